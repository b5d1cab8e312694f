"""An HTTPS file server on loopback for the download bench. Unlike the test
share it streams each body from disk in 1 MiB pieces, so that its own memory
does not grow with the file, and it turns off Nagle's algorithm: a small
answer written as headers then body would otherwise wait for the client's
delayed acknowledgement (about 40 ms) before the body leaves."""
import http.server
import socket
import ssl
import threading

PIECE = 1 << 20


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.server.files.get(self.path.split("?", 1)[0])
        if path is None:
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as data:
            size = data.seek(0, 2)
            data.seek(0)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            while piece := data.read(PIECE):
                self.wfile.write(piece)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, files, context):
        self.files = files
        self.context = context
        super().__init__(("127.0.0.1", port), _Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


def serve_forever(ports_files, cert, key, ready=None):
    """ports_files maps each port to {URL path: file path}; never returns."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    for port, files in ports_files.items():
        server = _Server(port, files, context)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if ready is not None:
        ready.set()
    threading.Event().wait()
