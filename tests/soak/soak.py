#!/usr/bin/env python3
"""soak.py [N] [options]: many simulated Bases with random faults through kv73-flash --repeat.

One kv73-base-sim serves a slot per port. The main kv73-flash --repeat takes --ports of them,
a second one (another process, writing the same history file) the next --second-ports. The
simulator draws a random fault for each Base from --seed; after each result on a port the
Base of that run is unplugged, and the slot's next Base comes in a second later,
until N Bases have been plugged in. Then both programs get SIGINT between Bases and the
simulator SIGTERM, and every Base's outcome is held against the simulator's truth: its
image and end marker, the outcome its fault gives (the fault table of
docs/simulated-base.md), the history file, the JSON summary lines and the exit codes.
Meanwhile each program's open files, threads and resident memory are sampled; after the
first 50 Bases they must stay flat. Exit 0 when every check held, 1 on any mismatch.
"""
import argparse
import json
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing of the soak lands in the source tree
import faulttable  # noqa: E402  (beside this file)

PAGE = 256
# Two whole pages and a part: the last page carries the 0xFF fill, and a fault drawn for
# page 4 never fires (that Base's story is that of no fault).
FIRMWARE_BYTES = 2 * PAGE + 188
PAGES = (FIRMWARE_BYTES + PAGE - 1) // PAGE

# Flat: after the first BASELINE_BASES Bases, a program's open files and threads stay within
# a fixed number per port plus a constant, and its resident memory within RSS_SLACK_KB of
# what it was at that point. A port has a thread of its own and, while the last bytes of a
# run drain, a second one that holds a copy of the device; per port a run holds its device,
# that copy, its page image and its page image folder (locked), and for a moment the
# history file or a folder it looks through. The constant: standard input, output and
# error, the interrupt pipe's two ends and one to spare; the main thread, the output's
# writer and the interrupts' watcher.
BASELINE_BASES = 50
FDS_PER_PORT = 5
FDS_CONSTANT = 6
THREADS_PER_PORT = 2
THREADS_CONSTANT = 3
RSS_SLACK_KB = 384

RESET_TIMEOUT_S = 5

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                   "runtime error:", "ERROR: UndefinedBehaviorSanitizer")


def parse_args(argv):
    p = argparse.ArgumentParser(prog="scripts/kv73 soak", description=__doc__.split("\n\n")[0])
    p.add_argument("bases", nargs="?", type=int, help="Bases to update (default 1000; --short: 60)")
    p.add_argument("--short", action="store_true", help="the short form: 60 Bases on 4 + 1 ports")
    p.add_argument("--seed", type=int, help="the simulator's fault seed (default: a random one, printed)")
    p.add_argument("--ports", type=int, help="ports of the main kv73-flash, 4 to 8 (default 6; --short: 4)")
    p.add_argument("--second-ports", type=int, choices=(1, 2),
                   help="ports of the second kv73-flash (default 2; --short: 1)")
    p.add_argument("--programs", default="build/linux",
                   help="the build tree holding app/kv73-flash and tools/basesim/kv73-base-sim "
                        "(default build/linux; a sanitizer tree such as build/linux-asan works too)")
    p.add_argument("--reset-delay", type=int, default=50, help="the simulated reset delay in ms (default 50)")
    p.add_argument("--stall", type=float, default=120.0,
                   help="seconds without a line from any program before the soak gives up (default 120)")
    p.add_argument("--keep", action="store_true", help="keep the work folder (logs, history, images)")
    p.add_argument("--sim-option", action="append", default=[], metavar="OPTION",
                   help="one more option for kv73-base-sim, to chase a mismatch (--sim-option=--trace); "
                        "may be given more than once")
    a = p.parse_args(argv)
    if a.bases is None:
        a.bases = 60 if a.short else 1000
    if a.ports is None:
        a.ports = 4 if a.short else 6
    if a.second_ports is None:
        a.second_ports = 1 if a.short else 2
    if a.seed is None:
        a.seed = random.SystemRandom().randrange(1, 2**63)
    if not 4 <= a.ports <= 8:
        p.error("--ports takes 4 to 8")
    if not 0 <= a.seed < 2**64:
        p.error("--seed takes an unsigned 64-bit number")
    if a.bases < a.ports + a.second_ports:
        p.error("give at least one Base a port")
    return a


class Proc:
    """A program started by the soak, its output lines queued as (name, line)."""

    def __init__(self, name, argv, events, env=None, stdin=subprocess.DEVNULL, stderr_path=None, log_path=None):
        self.name = name
        self.stderr_file = open(stderr_path, "wb") if stderr_path else None
        self.log = open(log_path, "w", encoding="utf-8") if log_path else None
        self.p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                  stderr=self.stderr_file or subprocess.STDOUT, env=env,
                                  text=True, encoding="utf-8", errors="replace", bufsize=1)
        self.pid = self.p.pid
        self.thread = threading.Thread(target=self._read, args=(events,), daemon=True)
        self.thread.start()

    def _read(self, events):
        for line in self.p.stdout:
            line = line.rstrip("\n")
            if self.log:
                self.log.write(line + "\n")
            events.put((self.name, line))
        events.put((self.name, None))

    def signal(self, sig):
        if self.p.poll() is None:
            os.kill(self.pid, sig)

    def wait(self, timeout):
        try:
            return self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.p.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            self.p.wait()
        self.thread.join(timeout=5)
        for f in (self.stderr_file, self.log):
            if f:
                f.close()


def open_files(pid):
    """What a process has open, one line a descriptor."""
    lines = []
    for fd in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
        try:
            lines.append(f"{fd} -> {os.readlink(f'/proc/{pid}/fd/{fd}')}")
        except OSError:
            pass
    return lines


def sample(pid):
    """(open files, threads, resident KB) of a live process, or None once it is gone."""
    try:
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        threads = len(os.listdir(f"/proc/{pid}/task"))
        rss = 0
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return fds, threads, rss
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


class Sampler(threading.Thread):
    """Samples each program about once a second, with the Bases done at the time."""

    def __init__(self, programs, done):
        super().__init__(daemon=True)
        self.programs = programs  # name -> pid
        self.done = done          # callable: Bases with a result so far
        self.samples = {name: [] for name in programs}
        self.peak_files = {name: [] for name in programs}  # what was open at the most
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            bases = self.done()
            for name, pid in self.programs.items():
                s = sample(pid)
                if s:
                    if s[0] > max((x[1] for x in self.samples[name]), default=0):
                        try:
                            self.peak_files[name] = open_files(pid)
                        except OSError:
                            pass
                    self.samples[name].append((bases,) + s)
            self.stop.wait(1.0)


SIM_LINE = re.compile(r"^slot (\d+) base (\d+): ([a-z]+): (.*)$")
SUMMARY = re.compile(r"^pages: (\d+), bytes: (\d+), resends: (\d+), result: (.*), fault: (.*)$")


class Soak:
    def __init__(self, args):
        self.a = args
        tree = Path(args.programs)
        if not tree.is_absolute():
            tree = REPO / tree
        self.flash = tree / "app" / "kv73-flash"
        self.sim = tree / "tools" / "basesim" / "kv73-base-sim"
        for program in (self.flash, self.sim):
            if not os.access(program, os.X_OK):
                sys.exit(f"soak: {program} is missing: build it (cmake --build {args.programs} "
                         f"--target kv73-flash kv73-base-sim)")
        self.sanitized = sanitized(tree)
        self.table = faulttable.load(REPO / "docs" / "simulated-base.md")
        self.work = Path(tempfile.mkdtemp(prefix="kv73-soak-"))
        self.events = queue.Queue()
        self.procs = {}
        self.mismatches = []
        # Ports: the main program COM1..COM{ports}, the second the next ones; slot n is COMn.
        self.groups = {"flash": list(range(1, args.ports + 1)),
                       "flash2": list(range(args.ports + 1, args.ports + args.second_ports + 1))}
        self.port_group = {f"COM{n}": g for g, ports in self.groups.items() for n in ports}
        self.slot_bases = {n: [] for ports in self.groups.values() for n in ports}
        self.bases = {}      # number -> facts from the simulator
        self.results = {p: [] for p in self.port_group}    # port -> result events in order
        self.pending = {p: [] for p in self.port_group}    # results whose Base the simulator has yet to name
        self.owner = {}      # Base -> (port, index of its result)
        self.waiting = {p: False for p in self.port_group}  # the port waits for its next Base
        self.summaries = {g: {} for g in self.groups}        # program -> port (or None) -> summary event
        self.nexts = {p: [] for p in self.port_group}
        self.json_lines = []
        self.other_lines = []  # what a program wrote to standard output that is no JSON line
        self.done = 0
        self.lock = threading.Lock()
        self.unheard = []  # Bases updated whose end marker nobody could have seen them miss

    def fail(self, text):
        self.mismatches.append(text)

    # -- setting up -----------------------------------------------------------------------

    def make_package(self):
        rng = random.Random(self.a.seed)
        self.firmware = bytes(rng.randrange(256) for _ in range(FIRMWARE_BYTES))
        self.expected_image = self.firmware + b"\xff" * (PAGES * PAGE - len(self.firmware))
        package = self.work / "package"
        package.mkdir()
        (package / "Tarnel_KV73_Base.txt").write_bytes(b"KV7.3 Base soak\r\nKV73_Base_soak.bin\r\n")
        (package / "KV73_Base_soak.bin").write_bytes(self.firmware)
        return package

    def environment(self):
        env = dict(os.environ)
        for name in ("ports", "tmp", "config", "state", "home", "images"):
            (self.work / name).mkdir(exist_ok=True)
        for name in ("peers", "runtime"):
            (self.work / name).mkdir(mode=0o700, exist_ok=True)
        env.update({
            "KV73_PORT_MAP": str(self.work / "ports"),
            "TMPDIR": str(self.work / "tmp"),
            "XDG_CONFIG_HOME": str(self.work / "config"),
            "XDG_STATE_HOME": str(self.work / "state"),
            "XDG_RUNTIME_DIR": str(self.work / "runtime"),
            "HOME": str(self.work / "home"),
            "KV73_PEER_DIR": str(self.work / "peers"),
            "KV73_HISTORY": str(self.work / "history.jsonl"),
        })
        env.pop("TERM", None)
        return env

    def start(self):
        a = self.a
        package = self.make_package()
        env = self.environment()
        slots = a.ports + a.second_ports
        sim_argv = [str(self.sim), "--bases", str(slots), "--link", str(self.work / "ports" / "COM{n}"),
                    "--image", str(self.work / "images" / "base.bin"), "--reset-delay", str(a.reset_delay),
                    "--random-faults", str(a.seed),
                    "--max-bases", str(a.bases)] + a.sim_option
        if "--trace" not in a.sim_option:
            sim_argv.append("--quiet")  # a trace comes with the simulator's notes
        (self.work / "command-lines.txt").write_text(" ".join(sim_argv) + "\n")
        self.procs["sim"] = Proc("sim", sim_argv, self.events, env=env, stdin=subprocess.PIPE,
                                 stderr_path=self.work / "sim.stderr", log_path=self.work / "sim.log")
        # The programs start once every slot's Base is linked: a port not there yet is no port.
        linked = set()
        deadline = time.monotonic() + 10
        while len(linked) < slots:
            name, line = self.next_event(deadline)
            if line is None or line == "TIMEOUT":
                self.abort(f"the simulator did not link its {slots} slots (see sim.stderr)")
            self.on_sim(line)
            m = SIM_LINE.match(line)
            if m and m.group(3) == "link":
                linked.add(int(m.group(1)))
        for group, ports in self.groups.items():
            # A Base that never answers the poll waits for its reset for ever without a limit.
            argv = [str(self.flash), "--dir", str(package), "--repeat", "--json", "--no-remember", "--no-bell",
                    "--reset-timeout", str(RESET_TIMEOUT_S)]
            for n in ports:
                argv += ["-p", str(n)]
            with open(self.work / "command-lines.txt", "a") as f:
                f.write(" ".join(argv) + "\n")
            self.procs[group] = Proc(group, argv, self.events, env=env,
                                     stderr_path=self.work / f"{group}.stderr", log_path=self.work / f"{group}.jsonl")
        self.sampler = Sampler({g: self.procs[g].pid for g in self.groups}, lambda: self.done)
        self.sampler.start()

    # -- the run ----------------------------------------------------------------------------

    def next_event(self, deadline):
        try:
            return self.events.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None, "TIMEOUT"

    def abort(self, why):
        self.fail("soak stopped: " + why)
        raise StopSoak(why)

    def tell_sim(self, command):
        try:
            self.procs["sim"].p.stdin.write(command + "\n")
            self.procs["sim"].p.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def on_sim(self, line):
        m = SIM_LINE.match(line)
        if not m:
            return
        slot, number, kind, rest = int(m.group(1)), int(m.group(2)), m.group(3), m.group(4)
        base = self.bases.setdefault(number, {"slot": slot, "summaries": [], "image": None})
        if base["slot"] != slot:
            self.fail(f"Base {number}: named in slot {base['slot']} and in slot {slot}")
        if kind == "device":
            base["device"] = rest
            self.slot_bases[slot].append(number)
            self.settle(f"COM{slot}")
        elif kind == "image":
            base["image"] = rest.split(" (", 1)[0]
        elif kind == "summary":
            s = SUMMARY.match(rest)
            if not s:
                self.fail(f"Base {number}: a summary the soak cannot read: {rest}")
                return
            base["summaries"].append({"pages": int(s.group(1)), "resends": int(s.group(3)),
                                      "result": s.group(4), "fault": s.group(5)})

    def on_flash(self, group, line):
        try:
            event = json.loads(line)
        except ValueError:
            self.other_lines.append(f"{group}: {line}")
            return
        self.json_lines.append(event)
        stage, port = event.get("stage"), event.get("port")
        if port is not None and self.port_group.get(port) != group:
            self.fail(f"{group}: an event of a port it was not given: {line}")
            return
        if stage == "start":
            self.waiting[port] = False
        elif stage == "next":
            self.waiting[port] = True
            self.nexts[port].append(event)
        elif stage == "result":
            self.pending[port].append(event)
            self.settle(port)
        elif stage == "summary":
            self.summaries[group][port] = event

    def settle(self, port):
        """Gives each result its Base (the i-th result on a port is the i-th Base in its slot)
        and unplugs that Base, so that --repeat moves on."""
        slot = int(port[3:])
        while self.pending[port]:
            index = len(self.results[port])
            if index >= len(self.slot_bases[slot]):
                return  # the simulator's line naming it is still on its way
            event = self.pending[port].pop(0)
            number = self.slot_bases[slot][index]
            self.results[port].append(event)
            self.owner[number] = (port, index)
            with self.lock:
                self.done += 1
            self.tell_sim(f"unplug {number}")

    def run(self):
        self.started = time.monotonic()
        self.load = [os.getloadavg()[0]]
        last_progress = self.started
        done_before = 0
        while True:
            name, line = self.next_event(time.monotonic() + 1.0)
            if line == "TIMEOUT":
                pass
            elif line is None:
                self.abort(f"{name} ended before the soak was over (exit code {self.procs[name].p.poll()})")
            elif name == "sim":
                self.on_sim(line)
            else:
                self.on_flash(name, line)
            if line not in (None, "TIMEOUT"):
                last_progress = time.monotonic()
            if self.done != done_before:
                done_before = self.done
                if self.done % 100 == 0 or self.done == self.a.bases:
                    print(f"soak: {self.done} of {self.a.bases} Bases, {time.monotonic() - self.started:.0f} s",
                          flush=True)
            if self.done >= self.a.bases and all(self.waiting.values()):
                break
            if time.monotonic() - last_progress > self.a.stall:
                self.abort(f"no line from any program for {self.a.stall:.0f} s with {self.done} of "
                           f"{self.a.bases} Bases done; {self.stall_report()}")
        self.finish()

    def stall_report(self):
        parts = []
        for port in self.port_group:
            slot = int(port[3:])
            parts.append(f"{port}: {len(self.results[port])} results, {len(self.slot_bases[slot])} Bases plugged, "
                         f"{'waiting for the next' if self.waiting[port] else 'in a run'}")
        return "; ".join(parts)

    def finish(self):
        """SIGINT to the programs between Bases, then SIGTERM to the simulator."""
        for group in self.groups:
            self.procs[group].signal(signal.SIGINT)
        self.exit_codes = {}
        deadline = time.monotonic() + 30
        open_streams = set(self.groups)
        while open_streams and time.monotonic() < deadline:
            name, line = self.next_event(deadline)
            if line is None:
                open_streams.discard(name)
            elif line == "TIMEOUT":
                break
            elif name == "sim":
                self.on_sim(line)
            else:
                self.on_flash(name, line)
        for group in self.groups:
            self.exit_codes[group] = self.procs[group].wait(10)
        self.elapsed = time.monotonic() - self.started
        self.load.append(os.getloadavg()[0])
        self.sampler.stop.set()
        self.sampler.join()
        self.procs["sim"].signal(signal.SIGTERM)
        while True:
            name, line = self.next_event(time.monotonic() + 10)
            if line is None and name == "sim" or line == "TIMEOUT":
                break
            if name == "sim" and line is not None:
                self.on_sim(line)
        self.exit_codes["sim"] = self.procs["sim"].wait(10)

    # -- the checks -------------------------------------------------------------------------

    def check(self):
        counts = {}
        faults = {}
        for number in sorted(self.bases):
            base = self.bases[number]
            label = f"Base {number} (slot {base['slot']}"
            if len(base["summaries"]) != 1:
                self.fail(f"{label}): {len(base['summaries'])} summary lines from the simulator, not 1")
            summary = base["summaries"][-1] if base["summaries"] else {"fault": "?", "result": "?"}
            fault = summary["fault"]
            label += f", fault {fault})"
            if number not in self.owner:
                self.fail(f"{label}: plugged in, but no run of kv73-flash ended on it")
                continue
            port, index = self.owner[number]
            actual = self.results[port][index]["result"]
            counts[actual] = counts.get(actual, 0) + 1
            faults.setdefault(fault, {}).setdefault(actual, 0)
            faults[fault][actual] += 1
            image = self.read_image(base)
            holds = summary["result"] == "complete" and image == self.expected_image
            if actual == "updated" and not holds and self.end_marker_unheard(fault, summary):
                # The end marker has no answer on the wire: a Base that goes deaf after its
                # last page looks updated to any updater. Counted apart, not a mismatch.
                self.unheard.append(number)
            elif (actual == "updated") != holds:
                truth = ("the whole image and the end marker" if holds else
                         f"result {summary['result']}, image {describe_image(image, self.expected_image)}")
                self.fail(f"{label}: {actual} on {port}, but the Base holds {truth}")
            if image is not None and summary["result"] != "complete":
                self.fail(f"{label}: an image file without an end marker ({summary['result']})")
            try:
                expected = self.table.outcome(fault, PAGES)
            except faulttable.Unknown as e:
                self.fail(f"{label}: {e}")
                continue
            if actual != expected:
                said = (self.results[port][index].get("message") or "").split("\n")[0]
                self.fail(f"{label}: {actual} on {port}, expected {expected}" + (f" ({said})" if said else ""))
            event = self.results[port][index]
            if actual == "updated" and (event.get("page") != PAGES or event.get("pages") != PAGES):
                self.fail(f"{label}: updated on {port} with page {event.get('page')} of {event.get('pages')}, "
                          f"not {PAGES} of {PAGES}")
        if len(self.bases) != self.a.bases:
            self.fail(f"the simulator plugged in {len(self.bases)} Bases, not {self.a.bases}")
        for port, pending in self.pending.items():
            for event in pending:
                self.fail(f"{port}: a result ({event['result']}) with no Base plugged in for it")
        self.check_tallies()
        self.check_history()
        self.check_leftovers()
        self.check_programs()
        self.check_resources()
        self.counts, self.faults = counts, faults

    @staticmethod
    def end_marker_unheard(fault, summary):
        return (fault == f"silent-after-page {PAGES}" and summary.get("pages") == PAGES
                and summary["result"].startswith("unplugged after page"))

    def read_image(self, base):
        if base["image"] is None:
            return None
        try:
            return Path(base["image"]).read_bytes()
        except OSError:
            return None

    def check_tallies(self):
        for port, results in self.results.items():
            group = self.port_group[port]
            updated = sum(1 for r in results if r["result"] == "updated")
            failed = len(results) - updated
            running = [0, 0]
            for i, (result, nxt) in enumerate(zip(results, self.nexts[port])):
                running[0 if result["result"] == "updated" else 1] += 1
                if (nxt.get("updated"), nxt.get("failed")) != tuple(running):
                    self.fail(f"{port}: after Base {i + 1} the next line says {nxt.get('updated')} updated, "
                              f"{nxt.get('failed')} failed; the results say {running[0]} and {running[1]}")
            if len(self.nexts[port]) != len(results):
                self.fail(f"{port}: {len(results)} results but {len(self.nexts[port])} next lines")
            summary = self.summaries[group].get(port)
            if summary is None:
                self.fail(f"{port}: no summary line from {group}")
                continue
            if (summary.get("updated"), summary.get("failed")) != (updated, failed):
                self.fail(f"{port}: the summary says {summary.get('updated')} updated, {summary.get('failed')} "
                          f"failed; the results say {updated} and {failed}")
            if results and summary.get("result") != results[-1]["result"]:
                self.fail(f"{port}: the summary's result {summary.get('result')} is not the last run's "
                          f"{results[-1]['result']}")
        for group in self.groups:
            extra = set(self.summaries[group]) - set(f"COM{n}" for n in self.groups[group])
            if extra:
                self.fail(f"{group}: summary lines of no port of its own: {sorted(map(str, extra))}")

    def check_history(self):
        path = self.work / "history.jsonl"
        try:
            lines = path.read_text(encoding="utf-8").splitlines()
        except OSError as e:
            self.fail(f"the history file cannot be read: {e}")
            return
        per_port = {p: [] for p in self.port_group}
        for n, line in enumerate(lines, 1):
            try:
                record = json.loads(line)
            except ValueError:
                self.fail(f"history line {n} is no JSON object: {line[:120]}")
                continue
            if record.get("port") not in per_port:
                self.fail(f"history line {n}: a port the soak did not give: {record.get('port')}")
                continue
            per_port[record["port"]].append(record)
        if len(lines) != self.a.bases:
            self.fail(f"the history holds {len(lines)} lines for {self.a.bases} Bases")
        for port, records in per_port.items():
            slot = int(port[3:])
            results = self.results[port]
            for i in range(max(len(records), len(results))):
                number = self.slot_bases[slot][i] if i < len(self.slot_bases[slot]) else None
                record = records[i] if i < len(records) else None
                result = results[i]["result"] if i < len(results) else None
                label = f"Base {number} (slot {slot}, {port} run {i + 1})"
                if record is None or result is None:
                    self.fail(f"{label}: history {record and record.get('outcome')}, result {result}")
                    continue
                if record.get("outcome") != result:
                    self.fail(f"{label}: history says {record.get('outcome')}, the result {result}")
                device = self.bases.get(number, {}).get("device")
                if record.get("device") != device:
                    self.fail(f"{label}: history device {record.get('device')}, the Base was on {device}")
                if record.get("program") != "kv73-flash":
                    self.fail(f"{label}: history program {record.get('program')}")

    def check_leftovers(self):
        tmp = self.work / "tmp"
        for path in sorted(tmp.rglob("*")):
            if path.name == "Hex.tmp" or path.name.startswith("kv73-flash-"):
                self.fail(f"left behind: {path}")
        # The port map keeps what the programs numbered themselves (the machine's own serial
        # ports); a link of the simulator's, or one half made, is stray.
        for path in sorted((self.work / "ports").iterdir()):
            target = os.readlink(path) if path.is_symlink() else ""
            if target.startswith("/dev/pts/") or not re.fullmatch(r"COM\d+", path.name):
                self.fail(f"left behind: {path}" + (f" -> {target}" if target else ""))
        for path in sorted((self.work / "peers").iterdir()):
            self.fail(f"left behind: {path}")

    def check_programs(self):
        for group in self.groups:
            results = [r for p in self.groups[group] for r in self.results[f"COM{p}"]]
            expected = 0 if all(r["result"] == "updated" for r in results) else 1
            if self.exit_codes.get(group) != expected:
                self.fail(f"{group}: exit code {self.exit_codes.get(group)} after SIGINT between Bases, "
                          f"expected {expected}")
        if self.exit_codes.get("sim") != 0:
            self.fail(f"the simulator's exit code {self.exit_codes.get('sim')} after SIGTERM, expected 0")
        for name in list(self.groups) + ["sim"]:
            text = (self.work / f"{name}.stderr").read_text(encoding="utf-8", errors="replace")
            for mark in SANITIZER_MARKS:
                if mark in text:
                    self.fail(f"{name}: the sanitizer reported ({mark}); see {name}.stderr")
                    break
        for line in self.other_lines[:20]:
            self.fail(f"not a JSON line: {line}")
        self.check_schema()

    def check_schema(self):
        try:
            import jsonschema
        except ImportError:
            self.schema_note = "not checked against the schema (no python3-jsonschema)"
            return
        schema = json.loads((REPO / "docs" / "kv73-flash-events.schema.json").read_text(encoding="utf-8"))
        validator = jsonschema.Draft202012Validator(schema)
        bad = 0
        for event in self.json_lines:
            for error in validator.iter_errors(event):
                bad += 1
                if bad <= 10:
                    self.fail(f"a JSON line the schema refuses ({error.message}): {json.dumps(event)[:200]}")
                break
        self.schema_note = f"{len(self.json_lines)} JSON lines checked against the schema"

    def check_resources(self):
        self.resources = {}
        for group, samples in self.sampler.samples.items():
            ports = len(self.groups[group])
            fd_bound = FDS_PER_PORT * ports + FDS_CONSTANT
            thread_bound = THREADS_PER_PORT * ports + THREADS_CONSTANT
            after = [s for s in samples if s[0] >= BASELINE_BASES]
            row = {"samples": len(samples)}
            if samples:
                row.update(fds=(max(s[1] for s in samples), samples[-1][1]),
                           threads=(max(s[2] for s in samples), samples[-1][2]),
                           rss=(max(s[3] for s in samples), samples[-1][3]))
            if after:
                base = after[0]
                row["rss_at_baseline"] = base[3]
                for bases, fds, threads, rss in samples:
                    if fds > fd_bound:
                        self.fail(f"{group}: {fds} open files at Base {bases}, above {fd_bound} "
                                  f"({FDS_PER_PORT} a port + {FDS_CONSTANT}); at the peak: "
                                  + ", ".join(self.sampler.peak_files[group]))
                        break
                for bases, fds, threads, rss in samples:
                    if threads > thread_bound:
                        self.fail(f"{group}: {threads} threads at Base {bases}, above {thread_bound} "
                                  f"({THREADS_PER_PORT} a port + {THREADS_CONSTANT})")
                        break
                if self.sanitized:
                    row["rss_note"] = "not held (sanitizer tree)"
                else:
                    for bases, fds, threads, rss in after:
                        if rss > base[3] + RSS_SLACK_KB:
                            self.fail(f"{group}: resident memory {rss} KB at Base {bases}, more than "
                                      f"{RSS_SLACK_KB} KB above its {base[3]} KB at Base {base[0]}")
                            break
            elif self.a.bases > BASELINE_BASES:
                self.fail(f"{group}: no sample after Base {BASELINE_BASES}")
            self.resources[group] = row

    # -- the report -------------------------------------------------------------------------

    def report(self):
        a = self.a
        print()
        print(f"soak: seed {a.seed}, {a.bases} Bases, {a.ports} + {a.second_ports} ports, {PAGES} pages a Base "
              f"({FIRMWARE_BYTES} bytes), programs {a.programs}")
        print(f"{'outcome':<22}{'Bases':>7}")
        for outcome, count in sorted(self.counts.items(), key=lambda kv: (-kv[1], kv[0])):
            print(f"{outcome:<22}{count:>7}")
        if self.unheard:
            print(f"  of them updated, but deaf to the end marker (silent after the last page): {len(self.unheard)}")
        print(f"{'mismatches':<22}{len(self.mismatches):>7}")
        print()
        print(f"{'fault drawn':<26}outcomes")
        for fault, outcomes in sorted(self.faults.items(), key=lambda kv: (kv[0] != "none", kv[0])):
            text = ", ".join(f"{o} {c}" for o, c in sorted(outcomes.items()))
            print(f"{fault:<26}{text}")
        print()
        print(f"{'program':<9}{'ports':>6}{'fds peak/final':>16}{'threads peak/final':>20}"
              f"{'RSS KB peak/final':>20}{'at Base ' + str(BASELINE_BASES):>14}")
        for group, row in self.resources.items():
            if "fds" not in row:
                print(f"{group:<9}{len(self.groups[group]):>6}  (no samples)")
                continue
            base = row.get("rss_at_baseline", "-")
            if "rss_note" in row:
                base = f"{base} ({row['rss_note']})"
            print(f"{group:<9}{len(self.groups[group]):>6}{'%d/%d' % row['fds']:>16}{'%d/%d' % row['threads']:>20}"
                  f"{'%d/%d' % row['rss']:>20}{str(base):>14}")
        print(f"bounds: fds <= {FDS_PER_PORT} x ports + {FDS_CONSTANT}, threads <= {THREADS_PER_PORT} x ports + "
              f"{THREADS_CONSTANT}, RSS <= its level at Base {BASELINE_BASES} + {RSS_SLACK_KB} KB")
        print(self.schema_note)
        print(f"time: {self.elapsed:.1f} s; load average {self.load[0]:.1f} at the start, {self.load[-1]:.1f} at the end "
              f"({os.cpu_count()} cores)")
        if self.mismatches:
            print()
            print(f"soak: {len(self.mismatches)} mismatches (seed {a.seed}; repeat with "
                  f"scripts/kv73 soak {a.bases} --seed {a.seed} --ports {a.ports} --keep):")
            for m in self.mismatches:
                print("  " + m)

    def cleanup(self):
        for proc in self.procs.values():
            proc.close()
        if self.a.keep or self.mismatches:
            print(f"soak: the work folder is kept: {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)


class StopSoak(Exception):
    pass


def describe_image(image, expected):
    if image is None:
        return "none"
    if image == expected:
        return "as expected"
    return f"{len(image)} bytes, not the {len(expected)} expected"


def sanitized(tree):
    try:
        cache = (tree / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    except OSError:
        return False
    return "-fsanitize=" in cache


def main(argv):
    args = parse_args(argv)
    soak = Soak(args)
    print(f"soak: seed {args.seed}, {args.bases} Bases on {args.ports} + {args.second_ports} ports, "
          f"work folder {soak.work}", flush=True)
    interrupted = []

    def on_signal(sig, _frame):
        interrupted.append(sig)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    try:
        soak.start()
        soak.run()
        soak.check()
        soak.report()
    except StopSoak:
        print("soak: " + soak.mismatches[-1], file=sys.stderr)
    except KeyboardInterrupt:
        soak.fail("interrupted")
        print("soak: interrupted", file=sys.stderr)
    finally:
        soak.cleanup()
    return 1 if soak.mismatches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
