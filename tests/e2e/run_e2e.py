"""Runs the launcher end to end, scenario by scenario, from scenarios.json.

Each scenario runs the real executable in a fresh temporary server folder,
with real bytes on standard input, against a real HTTPS share on loopback
(certificates checked against the test authority), and compares the exact
standard output, standard error, exit status, the files left in the folder
and the arguments that reached the stand-in programs."""
import argparse
import contextlib
import copy
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))
import https_share  # noqa: E402


class Posix:
    name = "posix"
    call_timeout = 10.0
    # How the launcher's runtime ends a line on standard output and error.
    line_end = "\n"

    def __init__(self, args):
        self.launchers = launcher_builds(args)
        self.recorder = HERE / "posix" / "recorder.sh"

    def command(self, extra_args, build="test"):
        return [str(self.launchers[build]), *extra_args]

    def environment(self):
        return dict(os.environ)

    def place_stand_in(self, folder, name):
        target = folder / name
        shutil.copyfile(self.recorder, target)
        target.chmod(0o755)

    def stand_in_file(self, name):
        return name

    def stand_in_bytes(self):
        return self.recorder.read_bytes()

    def failed_to_run(self, run):
        """Why a launcher run failed for a reason of the platform's own rather
        than the launcher's, or None."""
        return None

    @contextlib.contextmanager
    def held_open(self, folder, names):
        """Files held open by another program while the launcher runs. POSIX
        has no such lock: they stand in as files that the launcher may not
        read. No mode keeps root out, so as root the launcher then runs
        without the capabilities that override file modes. Yields what goes
        before the launcher's command."""
        for name in names:
            (folder / name).chmod(0)
        try:
            yield ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"] \
                if names and os.geteuid() == 0 else []
        finally:
            for name in names:
                (folder / name).chmod(0o644)


class Wine(Posix):
    """launcher.exe under Wine: the platform's own download, hashing and
    command interpreter. The stand-ins are copies of recorder.exe named
    NAME.exe, which start and the interpreter find in the working folder."""
    name = "wine"
    call_timeout = 30.0
    # The C runtime writes a line feed in text mode as CR LF, also to a pipe.
    line_end = "\r\n"

    def __init__(self, args):
        super().__init__(args)
        self.recorder = pathlib.Path(args.recorder).resolve()
        self.loader = args.wine
        self.prefix = args.wine_prefix
        self.hold_file = pathlib.Path(args.hold_file).resolve()

    def command(self, extra_args, build="test"):
        return [self.loader, str(self.launchers[build]), *extra_args]

    def environment(self):
        env = dict(os.environ)
        # No window may open: there may be no display, and Wine would offer
        # to install Mono and Gecko into a prefix that lacks them.
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        # Wine takes its language from the locale: the interpreter's texts
        # (pause, start) are compared in English.
        for name in [n for n in env if n.startswith("LC_")]:
            del env[name]
        env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=", "LANG": "C.UTF-8"})
        return env

    def stand_in_file(self, name):
        return name if name.endswith(".exe") else name + ".exe"

    def failed_to_run(self, run):
        # Wine's own loader, now and then: an assertion of the C library as
        # the process ends, or no start at all. The launcher prints its banner
        # before anything else can fail.
        if "Inconsistency detected by ld.so" in run["stderr"]:
            return "Wine's loader failed as the process ended"
        if run["status"] != 0 and not run["stdout"] and not run["stderr"]:
            return f"Wine did not start the launcher (exit status {run['status']}, no output)"
        return None

    def place_stand_in(self, folder, name):
        shutil.copyfile(self.recorder, folder / self.stand_in_file(name))

    @contextlib.contextmanager
    def held_open(self, folder, names):
        """Files held open by another program that shares them with nobody,
        as Windows lets a program do."""
        holders = []
        try:
            for name in names:
                holder = subprocess.Popen(
                    [self.loader, str(self.hold_file), name], cwd=folder,
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.environment())
                holders.append(holder)
                if holder.stdout.readline().strip() != b"held":
                    raise RuntimeError(f"hold_file.exe could not hold {name}")
            yield []
        finally:
            for holder in holders:
                holder.stdin.close()
                holder.wait(timeout=30)


def launcher_builds(args):
    """The launcher builds that scenarios name, by their "build": the test
    build, and one that pins no tunnel-client digest, as a release by default."""
    builds = {"test": args.launcher, "no_frpc_digest": args.launcher_no_frpc_digest}
    return {name: pathlib.Path(path).resolve() for name, path in builds.items() if path}


def stand_ins(scenario):
    """The stand-in programs placed in the scenario's folder."""
    return scenario.get("stand_ins", ["java", "winget"])


def merged(base, override):
    """base with the keys of override laid over it; a key set to None is removed."""
    result = copy.deepcopy(base)
    for key, value in override.items():
        if value is None:
            result.pop(key, None)
        elif isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = merged(result[key], value)
        else:
            result[key] = copy.deepcopy(value)
    return result


class Watch:
    """Standard output as a pipe, read as it comes and copied to a file: when
    was a text first on it, and was that before a stalled answer of the share
    went on? Without a watch, only the copy."""

    def __init__(self, watch=None, wanted=""):
        self.watch = watch
        self.wanted = wanted.encode()
        self.seen_at = None
        self.thread = None

    def read(self, pipe, copy_to):
        """Reads pipe in a thread of its own, copying it to copy_to."""
        def run():
            got = b""
            while chunk := pipe.read1(4096):
                got += chunk
                copy_to.write(chunk)
                if self.seen_at is None and self.wanted in got:
                    self.seen_at = time.monotonic()
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def wait(self):
        # A started program may hold a copy of the pipe for a while.
        self.thread.join(timeout=30)

    def faults(self, share):
        stall = self.watch["while_stalled"]
        ended = share.stalls_ended.get(stall)
        if self.seen_at is None:
            return [f"{self.watch['text']!r} never came on standard output"]
        if ended is None:
            return [f"the share's answer to {stall} never went on"]
        if self.seen_at >= ended:
            return [f"{self.watch['text']!r} came on standard output only "
                    f"{self.seen_at - ended:.2f} s after the stalled transfer went on"]
        return []


class Suite:
    def __init__(self, table, platform, share, ports):
        self.table = table
        self.platform = platform
        self.share = share
        self.ports = ports
        self.outside = None  # the folder beside the server folder, per scenario
        self.held_modes = {}  # name: mode (octal) of the files while held
        self.runs = []  # every launcher run of the scenario: status and output

    def expand(self, lines):
        """The lines of an expected stream as (text, ends_the_line) pairs."""
        macros = merged(self.table["macros"],
                        self.table.get("platform_macros", {}).get(self.platform.name, {}))
        out = []
        for line in lines:
            if isinstance(line, dict):
                # {"text": T, "line_end": false}: T and nothing after it, as
                # a prompt that waits on the same line.
                out.append((line["text"], line["line_end"]))
            elif line.startswith("@"):
                if line not in macros:
                    raise KeyError(f"unknown macro {line}")
                out.extend(self.expand(macros[line]))
            else:
                out.append((line, True))
        return out

    def expected_text(self, lines):
        return "".join(text + (self.platform.line_end if ends else "")
                       for text, ends in self.expand(lines))

    def url(self, where):
        role, path = where.split(":", 1)
        return f"https://localhost:{self.ports[role]}{path}"

    def content(self, source):
        """The bytes that a file's or a route's description names."""
        if "file" in source:
            return (REPO / source["file"]).read_bytes()
        if "text" in source:
            return source["text"].encode(source.get("encoding", "utf-8"))
        if "macro" in source:
            return self.table["contents"][source["macro"]].encode()
        if "stand_in" in source:
            # The stand-in program of this platform, as a program file to serve.
            return self.platform.stand_in_bytes()
        raise ValueError(f"no content in {source}")

    def route(self, answer):
        """What the share sends for a route's description."""
        if "status" in answer:
            return {"kind": "status", "status": answer["status"]}
        if "redirect" in answer:
            return {"kind": "redirect", "location": self.url(answer["redirect"])}
        if "redirect_http" in answer:
            return {"kind": "redirect",
                    "location": self.url(answer["redirect_http"]).replace("https:", "http:", 1)}
        if "truncate" in answer:
            return {"kind": "truncate", "body": self.content(answer["truncate"])}
        if "stall" in answer:
            return {"kind": "stall", "body": self.content(answer["stall"]),
                    "seconds": answer["seconds"], "first_bytes": answer.get("first_bytes", 0)}
        return {"kind": "body", "body": self.content(answer)}

    def scenario_for_platform(self, scenario):
        own = scenario.get("platforms", {}).get(self.platform.name, {})
        if "expect" in own:
            scenario = dict(scenario, expect=merged(scenario["expect"], own["expect"]))
        return scenario, own.get("skip")

    def platform_note(self, scenario):
        """Why this platform's outcome differs, for the result line."""
        why = scenario.get("platforms", {}).get(self.platform.name, {}).get("why")
        return f" [{self.platform.name}: {why}]" if why else ""

    def run(self, scenario):
        """Runs one scenario; returns the list of what differed."""
        scenario, _ = self.scenario_for_platform(scenario)
        with tempfile.TemporaryDirectory(prefix="launcher-e2e-") as temp, \
                tempfile.TemporaryDirectory(prefix="launcher-e2e-outside-") as outside_temp:
            folder = pathlib.Path(temp)
            outside = pathlib.Path(outside_temp)
            self.outside = outside
            outside_files = self.prepare_outside(scenario, outside)
            placed = self.prepare(scenario, folder)
            routes = dict(self.table["routes"])
            routes.update(scenario.get("routes", {}))
            self.share.routes = {key: self.route(answer) for key, answer in routes.items()
                                 if answer is not None}
            self.share.requests = []
            self.held_modes = {}
            self.runs = []
            self.share.stalls_ended = {}
            self.share.released.clear()
            self.share.select_certificate(
                "unknown" if scenario.get("server") == "unknown_ca" else "default")
            if scenario.get("server") == "down":
                self.share.stop()
            try:
                with tempfile.TemporaryDirectory(prefix="launcher-e2e-out-") as out:
                    return self.run_in(scenario, folder, placed, pathlib.Path(out)) + \
                        self.compare_outside(outside, outside_files)
            finally:
                self.share.start()

    def run_in(self, scenario, folder, placed, out):
        """Runs the launcher in folder with its standard output and error in
        files under out, and compares once it has exited.

        Files, not pipes: a program started with "start" may keep a copy of
        the launcher's standard error open after the launcher has exited (so
        does its console host under Wine), and the end of a pipe would only
        come with the last copy. The files are read after the stand-ins have
        been waited for, so whatever those write is compared too.

        A scenario may give standard output another way: "stdout_closed" is a
        pipe whose reader has gone, "watch" a pipe read as the launcher
        writes, to see what is on the console while a transfer stalls.

        A second launcher may run in the same folder: "meanwhile" while the
        first one's stalled download holds the folder, "afterwards" once the
        first has exited (or was killed). Its output and exit status are
        compared with expect's "second_launcher"."""
        closed = scenario.get("stdout_closed", False)
        watch = None
        if "watch" in scenario:
            watch = Watch(scenario["watch"], self.expected_text([scenario["watch"]["text"]]))
        elif "file_size_limit" in scenario:
            # The limit holds for files, not for pipes.
            watch = Watch()
        with open(out / "stdout", "wb") as stdout_file, open(out / "stderr", "wb") as stderr, \
                self.platform.held_open(folder, scenario.get("held_open", [])) as prefix:
            stdout = stdout_file
            if closed:
                reader, stdout = os.pipe()
                os.close(reader)
            elif watch:
                stdout = subprocess.PIPE
            process = subprocess.Popen(
                prefix + self.limited(scenario) +
                self.platform.command(scenario.get("args", []), scenario.get("build", "test")),
                cwd=folder, stdin=subprocess.PIPE, stdout=stdout, stderr=stderr,
                env=self.platform.environment())
            if closed:
                os.close(stdout)
            elif watch:
                watch.read(process.stdout, stdout_file)
            try:
                # Not communicate(): it would read a watched pipe itself. The
                # input fits in the pipe; a launcher that ends without reading
                # it is no fault.
                with contextlib.suppress(BrokenPipeError):
                    process.stdin.write(scenario.get("stdin", "").encode())
                with contextlib.suppress(BrokenPipeError):
                    process.stdin.close()
                if "kill" in scenario:
                    self.kill_when_asked(process, scenario["kill"])
                second = None
                if "meanwhile" in scenario:
                    second = self.meanwhile(scenario, process, folder, placed, out)
                process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                return ["the launcher did not exit within 120 s"]
            finally:
                self.share.released.set()
            if watch:
                watch.wait()
        if "afterwards" in scenario:
            second = self.run_second(scenario["afterwards"], folder, out)
        faults = []
        if "launcher" in scenario.get("meanwhile", {}) or "afterwards" in scenario:
            faults += self.compare_second(scenario, second)
        run = self.record_run(process.returncode, out, "")
        faults += self.compare_run(scenario["expect"], run, "",
                                   ("stderr",) if closed else ("stdout", "stderr"))
        faults += self.compare(scenario, folder, placed)
        if watch and watch.watch:
            faults += watch.faults(self.share)
        return faults

    def record_run(self, status, out, prefix):
        """A launcher run's exit status and output, from the files under out
        whose names begin with prefix."""
        run = {"status": status}
        for stream in ("stdout", "stderr"):
            run[stream] = (out / (prefix + stream)).read_bytes().decode("utf-8", "replace")
        self.runs.append(run)
        return run

    def compare_run(self, expect, run, who, streams=("stdout", "stderr")):
        """What differs in a run's exit status and output; who names the
        launcher in the faults."""
        faults = []
        status = expect.get("status", 0)
        if run["status"] != status:
            faults.append(f"{who}exit status {run['status']}, expected {status}")
        for stream in streams:
            wanted = self.expected_text(expect.get(stream, []))
            if run[stream] != wanted:
                faults.append(f"{who}{stream} differs:\n{diff(wanted, run[stream])}")
        return faults

    @staticmethod
    def limited(scenario):
        """What goes before the command to hold the launcher to a largest file
        size, a full disk's stand-in: a write past it fails with EFBIG, as
        the signal that would end the process is ignored."""
        limit = scenario.get("file_size_limit")
        if limit is None:
            return []
        return ["sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh",
                "prlimit", f"--fsize={limit}", "--"]

    def wait_for_request(self, process, request):
        """Waits until the launcher has asked the share for request: its
        download holds the folder's lock from before the request until the
        share's answer ends. Whether it was asked."""
        deadline = time.monotonic() + 60
        while not any(r.startswith(request) for r in self.share.requests):
            if time.monotonic() > deadline or process.poll() is not None:
                return False
            time.sleep(0.05)
        return True

    def meanwhile(self, scenario, process, folder, placed, out):
        """While the first launcher's stalled download holds the folder: the
        scenario's files appear, and a second launcher runs to its end in the
        same folder. Then the stalled answers go on. What the second gave."""
        meanwhile = scenario["meanwhile"]
        second = None
        if self.wait_for_request(process, meanwhile["after_request"]):
            self.held_modes = {path.name: f"{stat.S_IMODE(path.lstat().st_mode):o}"
                               for path in folder.iterdir()}
            for name, source in meanwhile.get("files", {}).items():
                placed[name] = self.content(source)
                (folder / name).write_bytes(placed[name])
            # A new file in the name's place, as another program could make.
            for name, source in meanwhile.get("replace", {}).items():
                placed[name] = self.content(source)
                (folder / name).unlink(missing_ok=True)
                (folder / name).write_bytes(placed[name])
            if "launcher" in meanwhile:
                second = self.run_second(meanwhile["launcher"], folder, out)
        else:
            second = {"fault": f"the launcher never asked for {meanwhile['after_request']}"}
        self.share.released.set()
        return second

    def run_second(self, launcher, folder, out):
        """A second launcher in folder, with its own standard input, run to
        its end; its exit status and output."""
        with open(out / "second-stdout", "wb") as stdout, \
                open(out / "second-stderr", "wb") as stderr:
            try:
                process = subprocess.run(
                    self.platform.command([]), cwd=folder,
                    input=launcher.get("stdin", "").encode(), stdout=stdout, stderr=stderr,
                    env=self.platform.environment(), timeout=120)
            except subprocess.TimeoutExpired:
                return {"fault": "the second launcher did not exit within 120 s"}
        return self.record_run(process.returncode, out, "second-")

    def compare_second(self, scenario, second):
        if second is None:
            return ["the second launcher did not run"]
        if "fault" in second:
            return [second["fault"]]
        return self.compare_run(scenario["expect"].get("second_launcher", {}), second,
                                "the second launcher's ")

    def kill_when_asked(self, process, kill):
        """Kills the launcher (SIGKILL: nothing of its own runs after it) a
        moment after it has asked the share for the path kill names."""
        self.wait_for_request(process, kill["after_request"])
        time.sleep(kill.get("seconds", 1.0))
        process.kill()

    def prepare_outside(self, scenario, outside):
        """Files beside the server folder, which the run must never change;
        links in the folder may lead to them."""
        made = {}
        for name, source in scenario.get("outside", {}).items():
            made[name] = self.content(source)
            (outside / name).write_bytes(made[name])
        return made

    @staticmethod
    def compare_outside(outside, made):
        faults = []
        for name, data in made.items():
            path = outside / name
            if not path.is_file():
                faults.append(f"the file outside the folder, {name}, is gone")
            elif path.read_bytes() != data:
                faults.append(f"the file outside the folder, {name}, holds "
                              f"{path.read_bytes()[:200]!r}")
        for path in outside.iterdir():
            if path.name not in made:
                faults.append(f"a file appeared outside the folder: {path.name}")
        return faults

    def link_target(self, target):
        """A link's target: "outside/NAME" is a file beside the server folder."""
        if target.startswith("outside/"):
            return self.outside / target[len("outside/"):]
        return target

    def prepare(self, scenario, folder):
        placed = {}
        if "settings_text" in scenario:
            placed["settings.json"] = scenario["settings_text"].encode(
                scenario.get("settings_encoding", "utf-8"))
        elif not scenario.get("no_settings"):
            settings = merged(self.table["base_settings"], scenario.get("settings", {}))
            placed["settings.json"] = json.dumps(settings, indent=2).encode()
        for name, source in scenario.get("files", {}).items():
            placed[name] = self.content(source)
        for name, data in placed.items():
            (folder / name).write_bytes(data)
        for name, source in scenario.get("files", {}).items():
            if "mode" in source:
                (folder / name).chmod(int(source["mode"], 8))
        for name in scenario.get("folders", []):
            (folder / name).mkdir()
        for name in scenario.get("fifos", []):
            os.mkfifo(folder / name)
        for name, target in scenario.get("links", {}).items():
            (folder / name).symlink_to(self.link_target(target))
        for name, target in scenario.get("hard_links", {}).items():
            os.link(self.link_target(target), folder / name)
        for name in stand_ins(scenario):
            self.platform.place_stand_in(folder, name)
        return placed

    def compare(self, scenario, folder, placed):
        """What differs in the calls and the folder."""
        expect = scenario["expect"]
        faults = []
        calls = dict(self.table["default_calls"])
        calls.update(expect.get("calls", {}))
        faults += self.compare_calls(calls, folder)
        faults += self.compare_files(expect.get("files", {}), folder, placed, scenario)
        # The permissions of files while the download held the folder.
        for name, mode in expect.get("modes_while_held", {}).items():
            got = self.held_modes.get(name, "absent")
            if got != mode:
                faults.append(f"while the download was held, {name} was {got}, expected {mode}")
        for request in expect.get("requests_absent", []):
            if any(r.startswith(request) for r in self.share.requests):
                faults.append(f"the launcher fetched {request}")
        return faults

    def compare_calls(self, calls, folder):
        faults = []
        deadline = time.monotonic() + self.platform.call_timeout
        for name, arguments in calls.items():
            if arguments is None:
                continue
            record = folder / f"{name}.args"
            while not record.exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            if not record.exists():
                faults.append(f"{name} was not called")
                continue
            got = record.read_text()
            wanted = "".join(f"[{a}]\n" for a in arguments)
            if got != wanted:
                faults.append(f"{name} got arguments:\n{diff(wanted, got)}")
        time.sleep(0.3)
        for name, arguments in calls.items():
            if arguments is None and (folder / f"{name}.args").exists():
                faults.append(f"{name} was called: {(folder / f'{name}.args').read_text()!r}")
        return faults

    def compare_files(self, files, folder, placed, scenario):
        # Every run rewrites eula.txt and fetches the help text; any other
        # file placed in the folder must be left as it was.
        expected = {name: {"unchanged": True} for name in placed}
        expected["eula.txt"] = {"macro": "eula"}
        expected["launcher-help.txt"] = {"file": "share/f/a3auv/launcher-help.txt"}
        # {"absent": true} says the same as null where null cannot: in a
        # platform's override, null drops the key.
        absent = {k for k, v in files.items() if v is None or v.get("absent")}
        expected.update({k: v for k, v in files.items() if k not in absent})
        faults = []
        for name in absent:
            expected.pop(name, None)
            if (folder / name).exists():
                faults.append(f"{name} should not be in the folder")
        # A pipe or link that the scenario expects a file in place of must be
        # gone; any other must still be there, a link leading where it did.
        standing = [(name, "a named pipe", pathlib.Path.is_fifo, None)
                    for name in scenario.get("fifos", [])]
        standing += [(name, "a link", pathlib.Path.is_symlink, str(self.link_target(target)))
                     for name, target in scenario.get("links", {}).items()]
        for name, what, is_one, leads_to in standing:
            path = folder / name
            if name in expected or name in absent:
                if is_one(path):
                    faults.append(f"{name} should no longer be {what}")
            elif not is_one(path) or (leads_to is not None and os.readlink(path) != leads_to):
                faults.append(f"{name} should still be {what}" +
                              (f" to {leads_to}" if leads_to else ""))
        for name, wanted_file in expected.items():
            path = folder / name
            if wanted_file.get("any"):
                continue  # may be there or not, with anything in it
            if wanted_file.get("folder"):
                if not path.is_dir():
                    faults.append(f"{name} should still be a folder")
                continue
            if not path.is_file():
                faults.append(f"{name} is missing")
                continue
            wanted = placed[name] if wanted_file.get("unchanged") else self.content(wanted_file)
            got = path.read_bytes()
            if got != wanted:
                faults.append(f"{name} holds {got[:200]!r}, expected {wanted[:200]!r}")
            mode = stat.S_IMODE(path.stat().st_mode)
            if "mode" in wanted_file and mode != int(wanted_file["mode"], 8):
                faults.append(f"{name} has mode {mode:o}, expected {wanted_file['mode']}")
        known = set(expected) | absent | set(scenario.get("folders", []))
        known |= set(scenario.get("fifos", [])) | set(scenario.get("links", {}))
        known |= {self.platform.stand_in_file(n) for n in stand_ins(scenario)}
        for path in folder.iterdir():
            if path.name not in known and not path.name.endswith(".args"):
                faults.append(f"unexpected file left in the folder: {path.name}")
        return faults


def diff(wanted, got):
    """A unified diff of two texts that shows their line ends."""
    import difflib

    def lines(text):
        return [repr(line)[1:-1] for line in text.splitlines(keepends=True)]
    return "\n".join(difflib.unified_diff(lines(wanted), lines(got),
                                          "expected", "got", lineterm="", n=2))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--launcher-no-frpc-digest",
                        help="the same build with no tunnel-client digest pinned")
    parser.add_argument("--platform", choices=["posix", "wine"], default="posix")
    parser.add_argument("--certs", required=True, help="folder with the test authorities")
    parser.add_argument("--share-port", type=int, required=True)
    parser.add_argument("--mirror-port", type=int, required=True)
    parser.add_argument("--recorder", help="wine: the stand-in program recorder.exe")
    parser.add_argument("--wine", help="wine: the loader")
    parser.add_argument("--wine-prefix", help="wine: a prepared prefix that trusts the test CA")
    parser.add_argument("--hold-file", help="wine: the helper hold_file.exe")
    parser.add_argument("--only", action="append", help="run only the scenario of this name")
    parser.add_argument("--label", help="the name of this run in the summary line")
    args = parser.parse_args()

    # The modes of the files the launcher makes follow from the umask.
    os.umask(0o022)
    table = json.loads((HERE / "scenarios.json").read_text())
    platform = Wine(args) if args.platform == "wine" else Posix(args)
    certs = pathlib.Path(args.certs)
    ports = {"share": args.share_port, "mirror": args.mirror_port}
    share = https_share.Share(ports, certs / "test-server.pem", certs / "test-server.key")
    share.use_certificate("unknown", certs / "unknown-server.pem", certs / "unknown-server.key")
    share.start()
    suite = Suite(table, platform, share, ports)

    names = [s["name"] for s in table["scenarios"]]
    duplicates = {n for n in names if names.count(n) > 1}
    if duplicates:
        sys.exit(f"scenario names used twice: {sorted(duplicates)}")
    # A platform's own outcome must say why it differs.
    unexplained = [f"{s['name']} ({name})" for s in table["scenarios"]
                   for name, own in s.get("platforms", {}).items()
                   if "expect" in own and not own.get("why")]
    if unexplained:
        sys.exit(f"platform outcomes without a why: {unexplained}")
    unbuilt = {s.get("build", "test") for s in table["scenarios"]
               if not args.only or s["name"] in args.only} - platform.launchers.keys()
    if unbuilt:
        sys.exit(f"no launcher given for the builds {sorted(unbuilt)}")

    passed = failed = skipped = 0
    for scenario in table["scenarios"]:
        if args.only and scenario["name"] not in args.only:
            continue
        _, skip = suite.scenario_for_platform(scenario)
        if skip:
            skipped += 1
            print(f"SKIP {scenario['name']} ({platform.name}): {skip}", flush=True)
            continue
        started = time.monotonic()
        faults = suite.run(scenario)
        # Once more, and said, where the platform failed rather than the launcher.
        platform_fault = next(filter(None, map(platform.failed_to_run, suite.runs)), None)
        if faults and platform_fault:
            print(f"RETRY {scenario['name']}: {platform_fault}", flush=True)
            faults = suite.run(scenario)
        took = time.monotonic() - started
        if faults:
            failed += 1
            print(f"FAIL {scenario['name']} ({took:.1f}s){suite.platform_note(scenario)}",
                  flush=True)
            for fault in faults:
                print("    " + fault.replace("\n", "\n    "), flush=True)
        else:
            passed += 1
            print(f"ok   {scenario['name']} ({took:.1f}s){suite.platform_note(scenario)}",
                  flush=True)
    share.stop()
    print(f"{args.label or platform.name}: {passed} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed or passed == 0 else 0)


if __name__ == "__main__":
    main()
