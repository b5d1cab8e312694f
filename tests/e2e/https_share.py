"""An HTTPS server on loopback that stands in for the file-share endpoint and
the download mirror. What each path answers is a route, switched between test
scenarios; run as a program it serves a folder, for the demo."""
import argparse
import http.server
import pathlib
import socket
import ssl
import threading
import time


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        share = self.server.share
        route = share.route(self.server.role, self.path.split("?", 1)[0])
        share.requests.append(f"{self.server.role}:{self.path}")
        if route is None:
            self._answer(404, b"not found\n")
            return
        kind = route.get("kind", "body")
        if kind == "status":
            self._answer(route["status"], f"status {route['status']}\n".encode())
        elif kind == "redirect":
            self.send_response(route.get("status", 302))
            self.send_header("Location", route["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "truncate":
            body = route["body"]
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body) + 100000))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif kind == "stall":
            self._answer_stalled(route)
        elif kind == "disk":
            self._answer_file(route["path"])
        else:
            self._answer(200, route["body"])

    def _answer_stalled(self, route):
        # The headers and the first bytes, then nothing for a while: the
        # client's transfer blocks as on a slow or hung share.
        body = route["body"]
        first = route.get("first_bytes", 0)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:first])
        self.wfile.flush()
        share = self.server.share
        share.released.wait(route["seconds"])
        share.stalls_ended[f"{self.server.role}:{self.path}"] = time.monotonic()
        self.wfile.write(body[first:])

    def _answer_file(self, path):
        # Streamed in pieces: the share's memory does not grow with the file.
        with open(path, "rb") as data:
            size = data.seek(0, 2)
            data.seek(0)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            while piece := data.read(1 << 20):
                self.wfile.write(piece)

    def _answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, share, role):
        self.share = share
        self.role = role
        super().__init__(address, _Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        # Small answers must not wait for the client's delayed acknowledgement.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs in the handler's thread, on first read.
        context = self.share.context
        return context.wrap_socket(sock, server_side=True,
                                   do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that drops or rejects the certificate is expected


class Share:
    """Listens on one port per role ("share", "mirror") of localhost."""

    def __init__(self, ports, cert, key):
        self.ports = dict(ports)
        self.routes = {}
        self.requests = []
        # When each stalled answer went on; set released to end every stall.
        self.stalls_ended = {}
        self.released = threading.Event()
        self.contexts = {}
        self.use_certificate("default", cert, key)
        self.context = self.contexts["default"]
        self._servers = {}

    def use_certificate(self, name, cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.contexts[name] = context

    def select_certificate(self, name):
        self.context = self.contexts[name]

    def route(self, role, path):
        return self.routes.get(f"{role}:{path}")

    def start(self):
        for role, port in self.ports.items():
            if role in self._servers:
                continue
            server = _Server(("127.0.0.1", port), self, role)
            thread = threading.Thread(target=server.serve_forever, daemon=True)
            thread.start()
            self._servers[role] = (server, thread)

    def stop(self):
        for server, thread in self._servers.values():
            server.shutdown()
            server.server_close()
            thread.join()
        self._servers = {}


def _serve_folder(args):
    root = pathlib.Path(args.folder)
    share = Share({"share": args.port}, args.cert, args.key)
    share.routes = {f"share:/{p.relative_to(root).as_posix()}": {"kind": "disk", "path": p}
                    for p in root.rglob("*") if p.is_file()}
    share.start()
    print(f"serving {root} on https://localhost:{args.port}/", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    _serve_folder(parser.parse_args())
