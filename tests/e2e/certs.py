"""Makes a certificate authority and a certificate for 'localhost' signed by
it, with the openssl command. Nothing made here is ever committed."""
import pathlib
import subprocess
import sys


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(folder, name, common_name="Launcher Test CA"):
    """Writes NAME-ca.pem and NAME-ca.key, and NAME-server.pem and NAME-server.key
    for the host name localhost, into folder. Returns the four paths."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca_pem = f"{name}-ca.key", f"{name}-ca.pem"
    key, csr, pem = f"{name}-server.key", f"{name}-server.csr", f"{name}-server.pem"
    ext = f"{name}-server.ext"
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
             "-keyout", ca_key, "-out", ca_pem, "-subj", f"/CN={common_name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", key,
             "-out", csr, "-subj", "/CN=localhost", cwd=folder)
    (folder / ext).write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=DNS:localhost\n")
    _openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
             "-CAcreateserial", "-days", "30", "-sha256", "-extfile", ext,
             "-out", pem, cwd=folder)
    return tuple(folder / f for f in (ca_pem, ca_key, pem, key))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: certs.py FOLDER NAME")
    for path in make_authority(sys.argv[1], sys.argv[2]):
        print(path)
