#!/usr/bin/env python3
"""Times the launcher's download of a 256 MiB tunnel client, with its
integrity check, against curl plus sha256sum fetching the same file from the
same HTTPS share on loopback, and compares the launcher's peak memory for the
256 MiB file with its peak for a 1 KiB one.

Run by hand from anywhere; it builds into build-bench/ of the repository.
Nothing here is a test: it prints figures and whether they meet the targets
(time ratio <= 1.0, peak memory for 256 MiB within 2 MiB of that for 1 KiB)."""
import argparse
import hashlib
import json
import multiprocessing
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import certs  # noqa: E402
import https_share  # noqa: E402

FRPC_PATH = "/f/E3gip/frpc_windows_386.exe"
HELP_PATH = "/f/a3auv/launcher-help.txt"
BIG = 256 << 20
SMALL = 1 << 10
TIME = "/usr/bin/time"

SETTINGS = {
    "frptoken": "", "frpid": "", "serverjarfile": "server.jar",
    # The server start must cost nothing: "start true ..." detaches a no-op.
    "javapath": "true", "xms": "1G", "xmx": "2G", "memcontrol": False,
    "download-java": False, "download-server": False,
    "download-frpc": True, "run-frpc": False,
}


def log(text):
    print(text, file=sys.stderr, flush=True)


def random_file(path, size):
    """Random bytes, made once: a later run reuses the file of the right size."""
    if path.is_file() and path.stat().st_size == size:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".part")
    with open(partial, "wb") as out:
        left = size
        while left:
            chunk = os.urandom(min(left, 1 << 20))
            out.write(chunk)
            left -= len(chunk)
    partial.rename(path)


def sha256_hex(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        while chunk := data.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def build(folder, port, ca, digest, jobs):
    configure = ["cmake", "-S", str(REPO), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                 f"-DLAUNCHER_FILESHARE_HOST=localhost:{port}",
                 f"-DLAUNCHER_CA_BUNDLE={ca}", f"-DLAUNCHER_FRPC_SHA256={digest}"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(folder), "-j", str(jobs)], check=True,
                   stdout=subprocess.DEVNULL)
    return folder / "launcher"


def serve(ports, cert, key, bodies, ready):
    """The share, in its own process so that it never shares an interpreter
    lock with the driver: one port per file size, each also answering the
    help text that every run fetches."""
    help_text = REPO / "share" / HELP_PATH.lstrip("/")
    share = https_share.Share(ports, cert, key)
    share.routes = {f"{size}:{path}": {"kind": "disk", "path": file}
                    for size in ports
                    for path, file in ((FRPC_PATH, bodies[size]), (HELP_PATH, help_text))}
    share.start()
    ready.set()
    threading.Event().wait()


def wait_for_port(port, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"the share did not open port {port}")


def report_field(report, name):
    for line in pathlib.Path(report).read_text().splitlines():
        if line.strip().startswith(name):
            return line.split("): ", 1)[1] if "): " in line else line.rsplit(": ", 1)[1]
    raise SystemExit(f"no '{name}' in {report}")


def max_rss_kib(report):
    return int(report_field(report, "Maximum resident set size"))


def wall_seconds(report):
    """GNU time's own wall clock, [h:]m:s.cc: only to split a side's time."""
    seconds = 0.0
    for part in report_field(report, "Elapsed (wall clock) time").split(":"):
        seconds = seconds * 60 + float(part)
    return seconds


def timed(shell_line, cwd):
    """Wall time of one shell line; both sides start through the same sh."""
    start = time.perf_counter()
    done = subprocess.run(["sh", "-c", shell_line], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"failed ({done.returncode}): {shell_line}\n{done.stderr.decode()}")
    return elapsed, done.stdout.decode()


class LauncherSide:
    def __init__(self, launcher, folder, digest, size):
        self.launcher, self.folder, self.digest, self.size = launcher, folder, digest, size
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        (folder / "settings.json").write_text(json.dumps(SETTINGS, indent=2))
        self.report = folder.parent / f"{folder.name}.time"

    def run(self, check=False):
        (self.folder / "frpc_windows_386.exe").unlink(missing_ok=True)
        elapsed, out = timed(f"{TIME} -v -o '{self.report}' '{self.launcher}' </dev/null",
                             self.folder)
        kept = self.folder / "frpc_windows_386.exe"
        if "[Integrity]" in out or out.count("[URLDownloadToFile]0") != 2:
            raise SystemExit(f"the launcher's run went wrong:\n{out}")
        if not kept.is_file() or kept.stat().st_size != self.size:
            raise SystemExit("the launcher kept no file of the right size")
        if check and sha256_hex(kept) != self.digest:
            raise SystemExit("the launcher kept a file with another digest")
        return elapsed, max_rss_kib(self.report)


class CurlSide:
    def __init__(self, url, ca, folder, digest):
        self.folder, self.digest = folder, digest
        folder.mkdir(parents=True, exist_ok=True)
        self.curl_report = folder / "curl.time"
        self.sum_report = folder / "sha256sum.time"
        self.file = folder / "frpc_windows_386.exe"
        self.line = (f"{TIME} -v -o '{self.curl_report}' curl -s -o '{self.file}' '{url}'"
                     f" --cacert '{ca}' && {TIME} -v -o '{self.sum_report}' sha256sum '{self.file}'")

    def run(self):
        self.file.unlink(missing_ok=True)
        elapsed, out = timed(self.line, self.folder)
        if out.split()[0] != self.digest:
            raise SystemExit(f"curl fetched a file with another digest: {out}")
        return (elapsed, max_rss_kib(self.curl_report), max_rss_kib(self.sum_report),
                wall_seconds(self.curl_report), wall_seconds(self.sum_report))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7, help="timed pairs after the warm-up (>= 5)")
    parser.add_argument("--port", type=int, default=48643,
                        help="share port of the 256 MiB build; the 1 KiB build uses the next one")
    parser.add_argument("--build", default=str(REPO / "build-bench"), help="build folder")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    for tool in (TIME, shutil.which("curl"), shutil.which("sha256sum")):
        if not tool or not os.access(tool, os.X_OK):
            raise SystemExit("needs GNU time (/usr/bin/time), curl and sha256sum")

    root = pathlib.Path(args.build).resolve()
    jobs = os.cpu_count() or 1
    cert_folder = root / "certs"
    if not (cert_folder / "bench-server.pem").is_file():
        certs.make_authority(cert_folder, "bench", "Launcher Bench CA")
    ca = cert_folder / "bench-ca.pem"
    big_file, small_file = root / "data" / "frpc-256MiB.bin", root / "data" / "frpc-1KiB.bin"
    log("making the test files ...")
    random_file(big_file, BIG)
    random_file(small_file, SMALL)
    big_digest, small_digest = sha256_hex(big_file), sha256_hex(small_file)

    big_port, small_port = args.port, args.port + 1
    log("building the two Release launchers ...")
    big_launcher = build(root / "launcher-256MiB", big_port, ca, big_digest, jobs)
    small_launcher = build(root / "launcher-1KiB", small_port, ca, small_digest, jobs)

    ready = multiprocessing.get_context("fork").Event()
    server = multiprocessing.get_context("fork").Process(
        target=serve, daemon=True,
        args=({"big": big_port, "small": small_port}, cert_folder / "bench-server.pem",
              cert_folder / "bench-server.key", {"big": str(big_file), "small": str(small_file)},
              ready))
    server.start()
    try:
        if not ready.wait(60):
            raise SystemExit("the share did not start")
        wait_for_port(big_port)
        wait_for_port(small_port)
        runs = root / "runs"
        big_side = LauncherSide(big_launcher, runs / "server-256MiB", big_digest, BIG)
        small_side = LauncherSide(small_launcher, runs / "server-1KiB", small_digest, SMALL)
        curl_side = CurlSide(f"https://localhost:{big_port}{FRPC_PATH}", ca, runs / "curl",
                             big_digest)

        log("warm-up ...")
        big_side.run(check=True)
        curl_side.run()
        small_side.run(check=True)

        pairs = []
        for i in range(args.runs):
            # Alternate which side goes first, so that neither always follows
            # the other's page-cache and writeback leftovers.
            if i % 2 == 0:
                launcher_time, launcher_rss = big_side.run()
                curl_time, curl_rss, sum_rss, curl_wall, sum_wall = curl_side.run()
            else:
                curl_time, curl_rss, sum_rss, curl_wall, sum_wall = curl_side.run()
                launcher_time, launcher_rss = big_side.run()
            small_time, small_rss = small_side.run()
            pair = dict(launcher=launcher_time, curl=curl_time, ratio=launcher_time / curl_time,
                        launcher_rss=launcher_rss, curl_rss=curl_rss, sum_rss=sum_rss,
                        small=small_time, small_rss=small_rss,
                        curl_wall=curl_wall, sum_wall=sum_wall)
            pairs.append(pair)
            log(f"pair {i + 1}: launcher {launcher_time:.3f} s ({launcher_rss} KiB)  "
                f"curl+sha256sum {curl_time:.3f} s (curl {curl_rss} KiB, sha256sum {sum_rss} KiB)  "
                f"ratio {pair['ratio']:.3f}  | 1 KiB launcher {small_time:.3f} s ({small_rss} KiB)")
        big_side.run(check=True)  # the build under test still keeps the right bytes
    finally:
        server.terminate()
        server.join()

    def med(key):
        return statistics.median(p[key] for p in pairs)

    ratio = med("ratio")
    big_peak = max(p["launcher_rss"] for p in pairs)
    small_peak = max(p["small_rss"] for p in pairs)
    growth = big_peak - small_peak
    print(f"machine: {jobs} cores; {args.runs} pairs after one warm-up; "
          f"{date_text()}")
    print(f"median time, launcher (256 MiB, whole run):  {med('launcher'):.3f} s")
    print(f"median time, curl + sha256sum (256 MiB):     {med('curl'):.3f} s")
    print(f"  of which (GNU time, 10 ms steps): curl {med('curl_wall'):.2f} s, "
          f"sha256sum {med('sum_wall'):.2f} s")
    print(f"median ratio launcher / (curl + sha256sum):  {ratio:.3f}  "
          f"[target <= 1.0: {'met' if ratio <= 1.0 else 'MISSED'}]")
    print(f"peak RSS, launcher 256 MiB: {big_peak} KiB (median {med('launcher_rss'):.0f})")
    print(f"peak RSS, launcher 1 KiB:   {small_peak} KiB (median {med('small_rss'):.0f}); "
          f"median time {med('small'):.3f} s")
    print(f"peak RSS, curl:             {max(p['curl_rss'] for p in pairs)} KiB")
    print(f"peak RSS, sha256sum:        {max(p['sum_rss'] for p in pairs)} KiB")
    print(f"launcher growth 1 KiB -> 256 MiB: {growth} KiB  "
          f"[target <= 2048 KiB: {'met' if growth <= 2048 else 'MISSED'}]")
    return 0 if ratio <= 1.0 and growth <= 2048 else 1


def date_text():
    return time.strftime("%Y-%m-%d")


if __name__ == "__main__":
    sys.exit(main())
