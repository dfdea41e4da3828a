#!/usr/bin/env python3
"""vmtest.py --flash KV73-FLASH --sim KV73-BASE-SIM --kernel-cache DIR [--keep] [CASE...]

The terminal updater on the kernel's own USB serial driver: kv73-flash runs in a
QEMU guest booting Debian's kernel, whose emulated FT232 adapter (usb-serial on
qemu-xhci) ftdi_sio turns into /dev/ttyUSB0; QEMU carries that line to a
simulated Base on a host pseudo-terminal, line settings included. Each case boots
a guest of its own. Without CASE every case runs; `--list` names them.

Exit status: 0 when every case passed, 1 when one failed (the rig's own failures
included: a guest that cannot boot fails, never skips), 2 for bad usage."""

import argparse
import json
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmrig  # noqa: E402

SERIAL_A = "KV73A001"
SERIAL_B = "KV73B002"
PAGE = 256


def _firmware(size, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


# Packages: four pages (the last one filled up) for whole updates; sixteen and
# sixty-four for transfers long enough to be interrupted on purpose.
PACKAGES = {
    "/pkg": ("4.12 vm", "KV73_Base_4.12.bin", _firmware(4 * PAGE - 24, 412)),
    "/pkg16": ("4.16 vm", "KV73_Base_4.16.bin", _firmware(16 * PAGE - 100, 416)),
    "/pkg64": ("4.64 vm", "KV73_Base_4.64.bin", _firmware(64 * PAGE, 464)),
}


def padded(firmware):
    """What a Base holds after taking `firmware`: whole pages, filled up with 0xFF."""
    return firmware + b"\xff" * (-len(firmware) % PAGE)


def package_files():
    return {folder: {"Tarnel_KV73_Base.txt": ("%s\r\n%s\r\n" % (version, name)).encode(), name: data}
            for folder, (version, name, data) in PACKAGES.items()}


class CaseFailed(Exception):
    """A check that makes the rest of the case pointless has failed."""


class Run:
    """One kv73-flash process in the guest, as it ended (or did not)."""

    def __init__(self, name, pid):
        self.name, self.pid = name, pid
        self.status = None  # exit status; None while it runs or when it hung
        self.seconds = None  # from start to end, in the guest's clock
        self.ended_at = None  # the host's time of its end
        self.out = self.err = ""

    def events(self):
        events = []
        for line in self.out.splitlines():
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
        return events

    def stage(self, stage):
        return [e for e in self.events() if e.get("stage") == stage]

    def result(self):
        results = self.stage("result")
        return results[-1] if results else {}


class Case:
    """One case's guest, simulators, checks and figures."""

    def __init__(self, name, options, folder):
        self.name, self.options, self.folder = name, options, folder
        self.guest = None
        self.sims = []
        self.runs = []
        self.checks = []  # (passed, what, expected, seen)
        self.figures = []  # (name, value)
        self.failed = False

    # --- plumbing ---

    def sim(self, name, *args):
        s = vmrig.Sim(self.options.sim, self.folder, name, args)
        self.sims.append(s)
        return s

    def boot(self, udev=False):
        self.guest = vmrig.Guest(self.folder)
        self.figure("boot (QEMU start to the guest's shell)",
                    "%.1f s" % self.guest.start(self.options.kernel, self.options.initrd))
        if udev:
            self.guest.check("/lib/systemd/systemd-udevd --daemon && udevadm trigger --action=add "
                             "&& udevadm settle --timeout=20", 40)

    def flash_start(self, name, args):
        run = Run(name, self.guest.job(name, "kv73-flash " + args))
        self.runs.append(run)
        return run

    def flash_wait(self, run, timeout):
        """Waits up to `timeout` s for the run's end; whether it ended."""
        ended = self.guest.wait_job(run.name, timeout)
        if ended is None:
            return False
        run.status, run.ended_at = ended
        out = self.guest.sh("cat /tmp/jobs/%s.t0 /tmp/jobs/%s.t1" % (run.name, run.name))[1].split()
        if len(out) == 2:
            run.seconds = float(out[1]) - float(out[0])
        run.out, run.err = self.guest.job_output(run.name)
        return True

    def flash(self, name, args, timeout=90):
        """kv73-flash ARGS to its end (killed after `timeout` s, a failure)."""
        run = self.flash_start(name, args)
        if not self.flash_wait(run, timeout):
            self.kill(run)
            raise CaseFailed("kv73-flash %s did not end within %d s" % (args, timeout))
        return run

    def kill(self, run):
        """Ends a run that hangs (SIGKILL), keeping what it printed."""
        if run.status is None:
            self.guest.sh("kill -9 %d" % run.pid)
            self.guest.wait_job(run.name, 10)
            run.out, run.err = self.guest.job_output(run.name)

    def node_fds(self, run):
        """The run's open descriptors on ttyUSB nodes, as `ls -l` shows them."""
        out = self.guest.sh("ls -l /proc/%d/fd 2>/dev/null | grep ttyUSB" % run.pid)[1]
        return [line.split(" -> ", 1)[-1] for line in out.splitlines() if " -> " in line]

    def ports(self):
        """`kv73-flash list --json`, one dict a port."""
        out = self.guest.check("kv73-flash list --json")
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def com_of(self, serial):
        for port in self.ports():
            if port.get("usb_serial") == serial:
                return port["port"]
        return None

    def latency(self, node):
        return self.guest.sh("cat /sys/bus/usb-serial/devices/%s/latency_timer" % node)[1].strip()

    # --- what the case saw ---

    def expect(self, what, passed, expected, seen):
        self.checks.append((bool(passed), what, expected, seen))
        print("  %-5s %s: expected %s; saw %s" % ("ok" if passed else "FAIL", what, expected, seen), flush=True)
        if not passed:
            self.failed = True
        return bool(passed)

    def require(self, what, passed, expected, seen):
        if not self.expect(what, passed, expected, seen):
            raise CaseFailed("the case cannot go on without it")

    def figure(self, name, value):
        self.figures.append((name, value))
        print("  ..    %s: %s" % (name, value), flush=True)

    def image_check(self, sim, firmware, what="the Base's image"):
        image = sim.image_bytes()
        want = padded(firmware)
        if image is None:
            seen = "no image written (%s)" % (_last(sim.log(), "summary:") or "no summary")
        elif image == want:
            seen = "%d bytes, byte-exact" % len(image)
        else:
            first = next((i for i in range(min(len(image), len(want))) if image[i] != want[i]), min(len(image), len(want)))
            seen = "%d bytes, first difference at byte %d" % (len(image), first)
        return self.expect(what, image == want, "the firmware, 0xFF to whole pages (%d bytes)" % len(want), seen)

    def report_failure(self):
        print("  --- guest console (last 40 lines)")
        print(_indent(self.guest.console_tail(40) if self.guest else "(no guest)"))
        for run in self.runs:
            print("  --- kv73-flash %s: exit %s" % (run.name, run.status if run.status is not None else "none (killed)"))
            print(_indent("stdout:\n" + run.out[-3000:] + "stderr:\n" + run.err[-3000:]))
        for sim in self.sims:
            print("  --- simulated Base %s (last 15 lines)" % sim.name)
            print(_indent("".join(sim.log().splitlines(True)[-15:])))

    def close(self):
        if self.guest:
            self.guest.close()
        for s in self.sims:
            s.stop()


def _indent(text):
    return "\n".join("      " + line for line in text.rstrip("\n").splitlines())


def _last(text, prefix):
    lines = [line for line in text.splitlines() if line.startswith(prefix)]
    return lines[-1] if lines else ""


def _seconds(t):
    return "%.2f s" % t if t is not None else "time unknown"


# --- the cases ---------------------------------------------------------------

def case_update(c):
    """An update through /dev/ttyUSB0: reported updated, exit 0, the Base holds the firmware."""
    base = c.sim("base", "--reset-delay", "300")
    c.boot()
    node = c.guest.plug(SERIAL_A, base)
    run = c.flash("update", "--dir /pkg --port /dev/%s --json" % node)
    result = run.result()
    c.figure("run", "%s, exit %s, %s (elapsed_ms %s)" % (result.get("result"), run.status, _seconds(run.seconds),
                                                        result.get("elapsed_ms")))
    c.expect("the result", result.get("result") == "updated", "updated", result.get("result"))
    c.expect("the exit code", run.status == 0, 0, run.status)
    c.image_check(base, PACKAGES["/pkg"][2])


def _stage_lines(out):
    """The -v lines of a port's stages: [(kind, seconds or None, line)]."""
    kinds = [("start", r"starting$"), ("wake-up", r"opening the port"), ("reset", r"Press & release"),
             ("transfer", r"Boot loader version"), ("page", r"page \d+ of \d+")]
    lines = []
    for line in out.splitlines():
        m = re.match(r"^\S+: (?:\+(\d+\.\d) s )?(.*)$", line)
        if not m:
            continue
        for kind, pattern in kinds:
            if re.match(pattern, m.group(2)):
                lines.append((kind, float(m.group(1)) if m.group(1) else None, line))
    return lines


def case_wakeup(c):
    """-v: each stage line with its +N.N s; the wake-up (open to the reset prompt) under 2 s, no stall at the close."""
    base = c.sim("base", "--reset-delay", "300")
    c.boot()
    node = c.guest.plug(SERIAL_A, base)
    run = c.flash("verbose", "--dir /pkg --port /dev/%s -v" % node)
    lines = _stage_lines(run.out)
    c.figure("stage lines", "; ".join("%s +%s" % (k, t) for k, t, _ in lines if k != "page") +
             "; pages +%s to +%s" % (next((t for k, t, _ in lines if k == "page"), "-"),
                                     next((t for k, t, _ in reversed(lines) if k == "page"), "-")))
    kinds = [k for k, _, _ in lines]
    missing = [k for k in ("start", "wake-up", "reset", "transfer", "page") if k not in kinds]
    untimed = [line for _, t, line in lines if t is None]
    c.expect("a stage line for each stage", not missing, "start, wake-up, reset, transfer, page",
             "missing " + ", ".join(missing) if missing else "all")
    c.expect("every stage line carries +N.N s", lines and not untimed, "all %d" % len(lines),
             "untimed: %s" % untimed if untimed else "all %d" % len(lines))
    times = {k: t for k, t, _ in reversed(lines)}  # each kind's first time
    if "wake-up" in times and "reset" in times and None not in (times["wake-up"], times["reset"]):
        wake = times["reset"] - times["wake-up"]
        c.expect("the wake-up (opening the port to the reset prompt)", wake < 2.0, "under 2.0 s", "%.1f s" % wake)
    last_page = next((t for k, t, _ in reversed(lines) if k == "page"), None)
    if last_page is not None and run.seconds is not None:
        close = run.seconds - last_page
        c.expect("from the last page's line to the program's end", close < 2.0, "under 2.0 s",
                 "%.1f s (run %.1f s)" % (close, run.seconds))
    c.figure("run", "exit %s, %s" % (run.status, _seconds(run.seconds)))


def case_unplug_transfer(c):
    """The adapter pulled out while pages are on their way: a failure within 4 s, no hang, the node released."""
    # While the run waits for a page's answer, and while pages stream out back to back.
    moments = [("the answer to a page awaited", "/pkg16", ["--answer-delay", "150"], 2),
               ("pages streaming", "/pkg64", [], 8)]
    c.boot()
    earlier = None
    for number, (moment, folder, faults, page) in enumerate(moments, 1):
        base = c.sim("base%d" % number, "--reset-delay", "300", *faults)
        node = c.guest.plug(SERIAL_A, base)
        if earlier:
            # Plugged in again while the earlier run may still be there.
            c.expect("the node the adapter gets when plugged in again", node == "ttyUSB0", "ttyUSB0", node)
            c.kill(earlier)
        run = c.flash_start("transfer%d" % number, "--dir %s --port /dev/%s --json" % (folder, node))
        c.require("the transfer under way (%s)" % moment, base.wait_log("page %d accepted" % page, 60),
                  "page %d accepted within 60 s" % page, _last(base.log(), "base:") or "nothing")
        unplugged = c.guest.unplug(SERIAL_A)
        ended = c.flash_wait(run, 4.0) or c.flash_wait(run, 11.0)
        after = "%.2f s after the unplug" % (run.ended_at - unplugged) if ended else "still running 15 s after it"
        c.expect("the run's end (%s)" % moment, ended and run.ended_at - unplugged <= 4.0, "within 4 s of the unplug",
                 after)
        result = run.result()
        c.expect("the result (%s)" % moment, result.get("result") == "device-gone", "device-gone (the driver said so)",
                 ("%s: %s" % (result.get("result"), result.get("message", "")))[:160] if result else "none")
        c.expect("the exit code (%s)" % moment, run.status == 1, 1, run.status)
        c.figure("pages accepted (%s)" % moment, "%s of %s as the run says, %s as the Base says" % (
            result.get("page"), result.get("pages"), _last(base.log(), "base: page").replace("base: ", "") or "none"))
        if not ended:
            fds = c.node_fds(run)
            c.expect("the hung run's ttyUSB descriptors", not any("(deleted)" in f for f in fds), "none deleted",
                     fds or "none")
        earlier = run
    node = c.guest.plug(SERIAL_A, c.sim("again", "--reset-delay", "300"))
    c.expect("the node the adapter gets when plugged in again", node == "ttyUSB0", "ttyUSB0", node)
    c.kill(earlier)


def case_unplug_reset(c):
    """The adapter pulled out while the run waits for Reset: noticed within 2 s; plugged in again, it keeps its COM number."""
    base = c.sim("base", "--manual-reset")
    c.boot()
    node = c.guest.plug(SERIAL_A, base)
    com = c.com_of(SERIAL_A)
    c.require("the adapter's COM number", com, "one in list --json", com)
    run = c.flash_start("waiting", "--dir /pkg --port %s --json" % com)
    c.require("the Base waiting for its reset", base.wait_log("waiting for the reset button", 60),
              "within 60 s", _last(base.log(), "base:") or "nothing")
    prompt = c.guest.wait_for("grep -q '\"stage\":\"reset\"' /tmp/jobs/waiting.out", 10)
    c.require("the run at its reset prompt", prompt, "its reset event", "it" if prompt else "none within 10 s")
    time.sleep(0.5)
    unplugged = c.guest.unplug(SERIAL_A)
    ended = c.flash_wait(run, 2.0) or c.flash_wait(run, 13.0)
    after = "%.2f s after the unplug" % (run.ended_at - unplugged) if ended else "still waiting 15 s after the unplug"
    c.expect("the run's end", ended and run.ended_at - unplugged <= 2.0, "within 2 s of the unplug", after)
    result = run.result()
    c.expect("the result", result.get("result") == "device-gone", "device-gone",
             "%s: %s" % (result.get("result"), result.get("message", "")) if result else "none")
    c.figure("exit code", run.status)
    if not ended:
        c.figure("the waiting run's ttyUSB descriptors", c.node_fds(run) or "none")
    # Plugged in again, as a user would, whether or not the run has let go.
    c.guest.plug(SERIAL_A, c.sim("again", "--manual-reset"))
    ports = c.ports()
    c.figure("list --json after the adapter came back", "; ".join("%s %s %s" % (p["port"], p.get("device"),
                                                                             p.get("usb_serial", "")) for p in ports))
    back = c.com_of(SERIAL_A)
    c.expect("the adapter's COM number, plugged in again", back == com, com, back)
    c.kill(run)
    # Another adapter on the node meanwhile: the number stays with the adapter, not the node.
    c.guest.unplug(SERIAL_A)
    other = c.guest.plug(SERIAL_B, c.sim("other", "--manual-reset"))
    node = c.guest.plug(SERIAL_A, c.sim("third", "--manual-reset"))
    c.figure("nodes", "%s on %s, %s on %s" % (SERIAL_B, other, SERIAL_A, node))
    back = c.com_of(SERIAL_A)
    c.expect("its COM number with another adapter on %s meanwhile" % other, back == com, com,
             "%s (on %s)" % (back, node))


def case_repeat(c):
    """--repeat: a Base, the same adapter out and in with the next, each updated; then another adapter, which keeps
    a COM number of its own: the loop leaves it alone and names it."""
    first = c.sim("first", "--reset-delay", "300")
    c.boot()
    c.guest.plug(SERIAL_A, first)
    com = c.com_of(SERIAL_A)
    c.require("the adapter's COM number", com, "one in list --json", com)
    run = c.flash_start("loop", "--repeat --no-bell --dir /pkg --port %s --json" % com)

    def next_base(sim, count):
        done = sim.wait_log("summary:", 50)
        c.expect("Base %s's update" % sim.name, done and "result: complete" in _last(sim.log(), "summary:"),
                 "complete within 50 s", _last(sim.log(), "summary:") or _last(sim.log(), "base:"))
        waiting = c.guest.wait_for("[ $(grep -c '\"stage\":\"next\"' /tmp/jobs/loop.out) -ge %d ]" % count, 20)
        c.require("the loop waiting for Base %d's successor" % count, waiting, "its next event",
                  "it" if waiting else "none within 20 s")

    next_base(first, 1)
    c.guest.unplug(SERIAL_A)
    time.sleep(1.0)
    fds = c.node_fds(run)
    c.expect("the loop's ttyUSB descriptors while the adapter is out", not fds, "none", fds)
    second = c.sim("second", "--reset-delay", "300")
    node = c.guest.plug(SERIAL_A, second)
    c.expect("the node of the same adapter, back", node == "ttyUSB0", "ttyUSB0", node)
    next_base(second, 2)
    c.guest.unplug(SERIAL_A)
    third = c.sim("third", "--reset-delay", "300")
    node = c.guest.plug(SERIAL_B, third)
    other = c.com_of(SERIAL_B)
    c.figure("the other adapter", "%s on %s, list: %s" % (SERIAL_B, node, other))
    c.expect("the other adapter's COM number", other not in (None, com), "one of its own", other)
    named = c.guest.wait_for("grep '\"stage\":\"notice\"' /tmp/jobs/loop.out | grep -q '%s has come up'" % other, 10)
    c.expect("the loop's word on the other adapter", named, "a notice naming %s within 10 s" % other,
             "it" if named else "none")
    time.sleep(1.0)
    c.expect("the other adapter's Base", third.image_bytes() is None and "transfer" not in third.log(),
             "left alone", _last(third.log(), "base:") or "no traffic")
    c.guest.sh("kill -INT %d" % run.pid)
    ended = c.flash_wait(run, 10)
    c.expect("the loop's end on Ctrl-C", ended, "within 10 s", "exit %s" % run.status if ended else "still running")
    if not ended:
        c.kill(run)
    results = [e.get("result") for e in run.stage("result")]
    c.figure("results", ", ".join("%s" % r for r in results) or "none")
    c.expect("the results", results == ["updated"] * 2, "updated, updated", ", ".join(map(str, results)))
    c.expect("the exit code", run.status == 0, 0, run.status)
    for sim in (first, second):
        c.image_check(sim, PACKAGES["/pkg"][2], "Base %s's image" % sim.name)


def case_two_programs(c):
    """A second program on the adapter another holds: refused, and told it is kv73-flash (pid N)."""
    base = c.sim("base", "--manual-reset")
    c.boot()
    node = c.guest.plug(SERIAL_A, base)
    first = c.flash_start("first", "--dir /pkg --port /dev/%s --json" % node)
    opened = c.guest.wait_for("grep -q '\"stage\":\"wake-up\"' /tmp/jobs/first.out", 30)
    c.require("the first program's port open", opened, "its wake-up event within 30 s", "it" if opened else "none")
    second = c.flash("second", "--dir /pkg --port /dev/%s --json" % node, timeout=30)
    holder = "kv73-flash (pid %d)" % first.pid
    result = second.result()
    c.expect("the second program's result", result.get("result") == "open-failed", "open-failed", result.get("result"))
    c.expect("the second program's exit code", second.status == 1, 1, second.status)
    said = [where for where, text in (("stderr", second.err), ("JSON", second.out)) if holder in text]
    c.expect("who holds the port", len(said) == 2, "'%s' on stderr and in the JSON" % holder,
             ("in " + " and ".join(said)) if said else second.err.strip()[-300:] or "nothing on stderr")
    c.guest.sh("kill -INT %d" % first.pid)
    ended = c.flash_wait(first, 10)
    c.figure("the first program on Ctrl-C", "%s, exit %s" % (first.result().get("result"), first.status)
             if ended else "still running 10 s later")
    c.kill(first)


def case_list(c):
    """list --json shows each adapter (0403:6001, its serial); --port usb:SERIAL updates the Base behind that one only."""
    bases = {SERIAL_A: c.sim("a", "--reset-delay", "300"), SERIAL_B: c.sim("b", "--reset-delay", "300")}
    c.boot()
    nodes = {serial: c.guest.plug(serial, sim) for serial, sim in bases.items()}
    for serial, node in nodes.items():
        sysfs = c.guest.check("d=/sys/bus/usb-serial/devices/%s/../..; echo $(cat $d/idVendor $d/idProduct $d/serial)"
                              % node)
        c.expect("sysfs of %s" % node, sysfs.split() == ["0403", "6001", serial], "0403 6001 " + serial, sysfs.strip())
    ports = c.ports()
    c.figure("list --json", "; ".join(json.dumps({k: v for k, v in p.items() if k not in ("schema", "time")})
                                     for p in ports))
    for serial, node in nodes.items():
        mine = [p for p in ports if p.get("usb_serial") == serial]
        entry = mine[0] if mine else {}
        c.expect("%s's line in list --json" % serial, len(mine) == 1 and entry.get("usb_vendor") == "0403"
                 and entry.get("usb_product") == "6001", "one, usb_vendor 0403, usb_product 6001",
                 json.dumps({k: v for k, v in entry.items() if k not in ("schema", "time")}) if mine else "none")
        device = entry.get("device", "")
        real = c.guest.sh("readlink -f %s" % device)[1].strip() if device else ""
        c.expect("%s's device" % serial, real == "/dev/" + node, "/dev/" + node, "%s (%s)" % (device or "none", real))
    before = len(bases[SERIAL_A].log())
    run = c.flash("usb", "--dir /pkg --port usb:%s --json" % SERIAL_B)
    c.image_check(bases[SERIAL_B], PACKAGES["/pkg"][2], "the Base behind %s, updated" % SERIAL_B)
    # The other adapter's line: no setting and no byte during the run.
    heard = bases[SERIAL_A].log()[before:].splitlines()
    c.expect("the Base behind %s during the run" % SERIAL_A, not heard, "untouched", heard[:3] or "untouched")
    c.figure("run", "%s, exit %s, %s" % (run.result().get("result"), run.status, _seconds(run.seconds)))


def case_udev_rule(c):
    """udev-rule's rule, loaded by the guest's systemd-udevd: /dev/kv73-base-SERIAL appears and updates through it."""
    base = c.sim("base", "--reset-delay", "300")
    c.boot(udev=True)
    c.guest.plug(SERIAL_A, base)
    c.guest.check("udevadm settle --timeout=20", 30)
    com = c.com_of(SERIAL_A)
    c.require("the adapter's COM number", com, "one in list --json", com)
    status, rule = c.guest.sh("kv73-flash udev-rule --port %s >/tmp/rule && cat /tmp/rule" % com)
    c.require("udev-rule's exit code", status == 0, 0, status if status == 0 else "%s: %s" % (status, rule.strip()[-300:]))
    c.expect("the rule matches the adapter", 'ATTRS{serial}=="%s"' % SERIAL_A in rule, 'ATTRS{serial}=="%s"' % SERIAL_A,
             [line for line in rule.splitlines() if not line.startswith("#")])
    rules = "/etc/udev/rules.d/70-kv73-base-%s.rules" % SERIAL_A
    c.guest.check("cp /tmp/rule %s && udevadm control --reload" % rules)
    # As its comment says: reload, then plug the adapter in again.
    c.guest.unplug(SERIAL_A)
    c.guest.check("udevadm settle --timeout=20", 30)
    node = c.guest.plug(SERIAL_A, base)
    c.guest.check("udevadm settle --timeout=20", 30)
    link = "/dev/kv73-base-" + SERIAL_A
    seen = c.guest.sh("readlink -f %s && stat -L -c '%%a %%G' %s" % (link, link))[1].split()
    c.expect("the rule's link", seen[:1] == ["/dev/" + node], "%s -> /dev/%s" % (link, node), seen[:1] or "none")
    c.expect("the node's mode and group", seen[1:] == ["660", "dialout"], "660 dialout", seen[1:] or "none")
    c.figure("udev's links", c.guest.sh("ls -l /dev/kv73-base-* /dev/serial/by-id/ 2>&1")[1].strip().replace("\n", "; "))
    run = c.flash("link", "--dir /pkg --port %s --json" % link)
    c.image_check(base, PACKAGES["/pkg"][2], "the Base behind the link, updated")
    c.figure("run", "%s, exit %s, %s" % (run.result().get("result"), run.status, _seconds(run.seconds)))


def case_latency(c):
    """Low latency: the adapter's latency_timer reads 1 during a run and 16 again after it."""
    base = c.sim("base", "--manual-reset", "--answer-delay", "150")
    c.boot()
    node = c.guest.plug(SERIAL_A, base)
    c.require("latency_timer before the run", c.latency(node) == "16", "16", c.latency(node))
    run = c.flash_start("latency", "--dir /pkg16 --port /dev/%s --json" % node)
    c.require("the Base waiting for its reset", base.wait_log("waiting for the reset button", 60),
              "within 60 s", _last(base.log(), "base:") or "nothing")
    value = c.latency(node)
    c.expect("latency_timer while the run waits for Reset", value == "1", "1", value)
    base.press_reset()
    c.require("the transfer under way", base.wait_log("page 2 accepted", 30), "page 2 within 30 s",
              _last(base.log(), "base:"))
    value = c.latency(node)
    c.expect("latency_timer during the transfer", value == "1", "1", value)
    if not c.flash_wait(run, 60):
        c.kill(run)
        raise CaseFailed("the run did not end within 60 s of the reset")
    value = c.latency(node)
    c.expect("latency_timer after the run", value == "16", "16", value)
    c.figure("run", "%s, exit %s, %s" % (run.result().get("result"), run.status, _seconds(run.seconds)))


# Each case: its name (ctest's vm_<name>) and its function, whose first line says
# what it shows.
CASES = [
    ("update", case_update),
    ("wakeup", case_wakeup),
    ("unplug_transfer", case_unplug_transfer),
    ("unplug_reset", case_unplug_reset),
    ("repeat", case_repeat),
    ("two_programs", case_two_programs),
    ("list", case_list),
    ("udev_rule", case_udev_rule),
    ("latency", case_latency),
]


def run_case(name, function, options):
    folder = tempfile.mkdtemp(prefix="kv73-vm-%d-%s-" % (os.getpid(), name))
    c = Case(name, options, folder)
    started = time.monotonic()
    print("vm case %s: %s" % (name, function.__doc__), flush=True)
    try:
        function(c)
    except CaseFailed as e:
        c.failed = True
        print("  FAIL  %s" % e)
    except vmrig.RigError as e:
        c.failed = True
        print("  FAIL  the rig: %s" % e)
    except Exception:
        c.failed = True
        print("  FAIL  the harness: " + traceback.format_exc())
    finally:
        try:
            if c.failed:
                c.report_failure()
        except Exception:
            pass  # a report that cannot be made (a closed output) must not keep anything running
        finally:
            c.close()
            if options.keep:
                print("  kept: " + folder)
            else:
                shutil.rmtree(folder, ignore_errors=True)
    print("vm case %s: %s in %.1f s" % (name, "FAIL" if c.failed else "PASS", time.monotonic() - started), flush=True)
    return not c.failed


def remove_orphans():
    """The folders of harnesses killed outright (SIGKILL: no finally ran), known by
    their pid in the name; their QEMU and simulators died with them."""
    top = tempfile.gettempdir()
    for name in os.listdir(top):
        m = re.match(r"kv73-vm-(\d+)-", name)
        if m and not os.path.exists("/proc/" + m.group(1)):
            shutil.rmtree(os.path.join(top, name), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1], usage=__doc__.split("\n")[0])
    parser.add_argument("--flash", help="the kv73-flash to run in the guest")
    parser.add_argument("--sim", help="the kv73-base-sim to run on the host")
    parser.add_argument("--kernel-cache", help="where the kernel is kept between runs (e.g. build/vm/kernel)")
    parser.add_argument("--keep", action="store_true", help="keep each case's folder (logs, console)")
    parser.add_argument("--list", action="store_true", help="name the cases, each with what it shows")
    parser.add_argument("--names", action="store_true", help="the cases' names, one a line (for CMake)")
    parser.add_argument("cases", nargs="*")
    options = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # ctest and a log see each line as it comes
    names = [n for n, _ in CASES]
    if options.names:
        print("\n".join(names))
        return 0
    if options.list:
        for name, function in CASES:
            print("%-16s %s" % (name, function.__doc__))
        return 0
    unknown = [n for n in options.cases if n not in names]
    if unknown or not (options.flash and options.sim and options.kernel_cache):
        parser.print_usage(sys.stderr)
        if unknown:
            print("unknown case: %s (cases: %s)" % (", ".join(unknown), ", ".join(names)), file=sys.stderr)
        return 2
    for path in (options.flash, options.sim):
        if not os.access(path, os.X_OK):
            print("FAIL: %s is missing: build it first" % path)
            return 1

    # SIGTERM and SIGHUP end the harness as Ctrl-C does: every finally runs.
    def stop(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    started = time.monotonic()
    remove_orphans()
    image_folder = tempfile.mkdtemp(prefix="kv73-vm-%d-image-" % os.getpid())
    try:
        try:
            options.kernel, modules, package = vmrig.kernel(options.kernel_cache)
            options.initrd = vmrig.initramfs(image_folder, options.flash, modules, package_files())
        except vmrig.RigError as e:
            print("FAIL: the guest cannot be made: %s" % e)
            return 1
        print("vm: %s (%s), initramfs %.1f MiB, ready in %.1f s" % (
            package, os.path.basename(options.kernel), os.path.getsize(options.initrd) / 1048576.0,
            time.monotonic() - started), flush=True)
        passed = [name for name, function in CASES
                  if (not options.cases or name in options.cases) and run_case(name, function, options)]
        ran = [n for n in names if not options.cases or n in options.cases]
        failed = [n for n in ran if n not in passed]
        print("vm: %d of %d cases passed in %.1f s%s" % (len(passed), len(ran), time.monotonic() - started,
                                                        "; failed: " + ", ".join(failed) if failed else ""))
        return 1 if failed else 0
    except KeyboardInterrupt as e:
        print("vm: interrupted (%s)" % (str(e) or "Ctrl-C"))
        return 130
    finally:
        shutil.rmtree(image_folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
