"""The rig of the USB adapter test tree: Debian's kernel and a small initramfs,
QEMU with an emulated FT232 adapter (usb-serial on qemu-xhci) whose line is a
simulated Base's pseudo-terminal, and a guest that runs shell scripts sent over
its second serial line.

Every wait here has a limit, and everything started here (QEMU, simulators, temporary
folders) goes when the case ends, however it ends. Should the harness itself be
killed, its children die with it (PR_SET_PDEATHSIG)."""

import base64
import ctypes
import fcntl
import json
import lzma
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

GUEST_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest")

# What the guest needs of the kernel's USB serial stack, in the order they load.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
# Their configuration symbols: a module the kernel has built in needs no loading.
MODULE_CONFIG = {"usb-common": "USB_COMMON", "usbcore": "USB", "xhci-hcd": "USB_XHCI_HCD",
                 "xhci-pci": "USB_XHCI_PCI", "usbserial": "USB_SERIAL", "ftdi_sio": "USB_SERIAL_FTDI_SIO"}

# The udev rules the guest's systemd-udevd gets: the defaults and the serial links.
UDEV_RULES = ["50-udev-default.rules", "60-serial.rules", "99-systemd.rules"]


class RigError(Exception):
    """The rig could not do its part (no kernel, QEMU would not start, the guest
    stopped answering): the case fails with this reason."""


def _die_with_parent():
    # Called in the child between fork and exec: SIGKILL when the harness goes.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _run(argv, timeout, cwd=None, what=None):
    try:
        done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, preexec_fn=_die_with_parent)
    except FileNotFoundError:
        raise RigError("%s: %s is not installed (scripts/kv73 setup installs it)" % (what or argv[0], argv[0]))
    except subprocess.TimeoutExpired:
        raise RigError("%s: no end within %d s" % (what or " ".join(argv), timeout))
    text = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        raise RigError("%s failed (exit %d): %s" % (what or " ".join(argv), done.returncode, text.strip()[-2000:]))
    return text


# --- the kernel ------------------------------------------------------------

def kernel(cache):
    """The current Debian kernel package's kernel and the modules of MODULES,
    fetched with apt-get download and unpacked with dpkg-deb -x (never installed)
    into `cache`, which is reused while it holds them. Returns (kernel, {module: path},
    package name). The kernel is the ELF image inflated out of vmlinuz when it has
    a PVH entry: QEMU starts that directly, without the few seconds TCG takes to
    inflate it at every boot."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # two cases at once fetch it once
        stamp = os.path.join(cache, "package")
        if not os.path.exists(stamp):
            _fetch_kernel(cache)
        with open(stamp) as f:
            package = f.read().strip()
    modules = {}
    for m in MODULES:
        path = os.path.join(cache, "modules", m + ".ko")
        if os.path.exists(path):
            modules[m] = path
    image = os.path.join(cache, "vmlinux")
    return image if os.path.exists(image) else os.path.join(cache, "vmlinuz"), modules, package


def _fetch_kernel(cache):
    depends = _run(["apt-cache", "depends", "linux-image-amd64"], 60, what="apt-cache depends linux-image-amd64")
    found = re.search(r"Depends:\s*(linux-image-\d\S*-amd64)\b", depends)
    if not found:
        raise RigError("apt-cache depends linux-image-amd64 names no kernel package:\n" + depends)
    package = found.group(1)
    download = os.path.join(cache, "download")
    shutil.rmtree(download, ignore_errors=True)
    os.makedirs(download)
    try:
        _run(["apt-get", "download", package], 600, cwd=download,
             what="apt-get download %s (run apt-get update first if the lists are empty)" % package)
        debs = [f for f in os.listdir(download) if f.endswith(".deb")]
        if len(debs) != 1:
            raise RigError("apt-get download %s left %s" % (package, debs))
        tree = os.path.join(download, "tree")
        _run(["dpkg-deb", "-x", os.path.join(download, debs[0]), tree], 300, what="dpkg-deb -x " + debs[0])
        vmlinuz = [os.path.join(tree, "boot", f) for f in os.listdir(os.path.join(tree, "boot"))
                   if f.startswith("vmlinuz-")]
        configs = [os.path.join(tree, "boot", f) for f in os.listdir(os.path.join(tree, "boot"))
                   if f.startswith("config-")]
        if len(vmlinuz) != 1 or len(configs) != 1:
            raise RigError("%s holds no single vmlinuz and config in /boot" % debs[0])
        with open(configs[0]) as f:
            config = f.read()
        found = {}
        for root, _, files in os.walk(tree):
            for name in files:
                for m in MODULES:
                    for suffix in (".ko", ".ko.xz", ".ko.zst"):
                        if name == m + suffix:
                            found[m] = os.path.join(root, name)
        os.makedirs(os.path.join(cache, "modules"), exist_ok=True)
        for m in MODULES:
            symbol = MODULE_CONFIG[m]
            if re.search(r"^CONFIG_%s=y$" % symbol, config, re.M):
                continue  # built in
            if m not in found:
                raise RigError("%s has no module %s (CONFIG_%s is not m or y)" % (debs[0], m, symbol))
            # Decompressed here: busybox insmod takes plain modules only.
            source, target = found[m], os.path.join(cache, "modules", m + ".ko")
            if source.endswith(".xz"):
                _unpack(["xz", "-dc", source], target)
            elif source.endswith(".zst"):
                _unpack(["zstd", "-dcq", source], target)
            else:
                shutil.copyfile(source, target)
        shutil.copyfile(vmlinuz[0], os.path.join(cache, "vmlinuz"))
        if re.search(r"^CONFIG_PVH=y$", config, re.M):
            _inflate(vmlinuz[0], os.path.join(cache, "vmlinux"))
        shutil.copyfile(configs[0], os.path.join(cache, "config"))
        with open(os.path.join(cache, "package.new"), "w") as f:
            f.write(debs[0] + "\n")
        os.rename(os.path.join(cache, "package.new"), os.path.join(cache, "package"))
    finally:
        shutil.rmtree(download, ignore_errors=True)


def _inflate(vmlinuz, target):
    """The kernel's ELF image out of a bzImage compressed with xz (Debian's choice);
    none for any other compression: the bzImage boots as well, only slower."""
    with open(vmlinuz, "rb") as f:
        data = f.read()
    start = data.find(b"\xfd7zXZ\x00")
    if start < 0:
        return
    try:
        elf = lzma.LZMADecompressor().decompress(data[start:])
    except lzma.LZMAError:
        return
    if elf[:4] == b"\x7fELF":
        with open(target + ".new", "wb") as f:
            f.write(elf)
        os.rename(target + ".new", target)


def _unpack(argv, target):
    with open(target, "wb") as out:
        if subprocess.run(argv, stdout=out, timeout=120).returncode != 0:
            raise RigError("%s failed" % " ".join(argv))


# --- the initramfs ---------------------------------------------------------

def _libraries(program):
    """The shared libraries `ldd` names for `program`, the dynamic loader included."""
    text = _run(["ldd", program], 30, what="ldd " + program)
    paths = []
    for line in text.splitlines():
        m = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)\s+\(", line)
        if m:
            paths.append(m.group(1))
    return paths


def _install(root, source, target=None, mode=None):
    target = os.path.join(root, (target or source).lstrip("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)  # the file's bytes, through any links
    os.chmod(target, mode if mode is not None else (0o755 if os.access(source, os.X_OK) else 0o644))


def initramfs(work, flash, modules, packages):
    """A cpio archive (uncompressed: TCG unpacks it faster than it inflates it)
    with busybox, `flash` and its libraries, the modules, systemd-udevd and udevadm
    with their libraries and a few stock rules, the harness's guest scripts, and
    `packages`: {guest folder: {file name: bytes}}."""
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "dev", "proc", "sys", "tmp", "run", "root", "etc/udev/rules.d", "lib/modules", "usr/bin"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    busybox = shutil.which("busybox") or "/bin/busybox"
    linkage = subprocess.run(["ldd", busybox], capture_output=True, text=True)
    if "not a dynamic executable" not in linkage.stdout + linkage.stderr:
        raise RigError("%s is not statically linked: install busybox-static" % busybox)
    _install(root, busybox, "/bin/busybox", 0o755)
    _install(root, os.path.join(GUEST_DIR, "init"), "/init", 0o755)
    for name in ("kv73-agent", "kv73-job"):
        _install(root, os.path.join(GUEST_DIR, name), "/usr/bin/" + name, 0o755)
    _install(root, flash, "/usr/bin/kv73-flash", 0o755)
    udevadm = shutil.which("udevadm") or "/bin/udevadm"
    if not os.path.exists(udevadm):
        raise RigError("udevadm is missing: install udev")
    _install(root, udevadm, "/usr/bin/udevadm", 0o755)
    os.makedirs(os.path.join(root, "lib/systemd"), exist_ok=True)
    os.symlink("/usr/bin/udevadm", os.path.join(root, "lib/systemd/systemd-udevd"))
    for program in (flash, udevadm):
        for lib in _libraries(program):
            if not os.path.exists(os.path.join(root, lib.lstrip("/"))):
                _install(root, lib, lib, 0o755)
    for rule in UDEV_RULES:
        source = os.path.join("/lib/udev/rules.d", rule)
        if os.path.exists(source):
            _install(root, source, "/lib/udev/rules.d/" + rule, 0o644)
    if not os.path.exists(os.path.join(root, "lib/udev/rules.d/60-serial.rules")):
        raise RigError("/lib/udev/rules.d/60-serial.rules is missing: install udev")
    order = []
    for m in MODULES:
        if m in modules:
            _install(root, modules[m], "/lib/modules/%s.ko" % m, 0o644)
            order.append(m)
    with open(os.path.join(root, "lib/modules/order"), "w") as f:
        f.write("\n".join(order) + "\n")
    with open(os.path.join(root, "etc/passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\n")
    with open(os.path.join(root, "etc/group"), "w") as f:
        f.write("root:x:0:\ntty:x:5:\ndialout:x:20:\n")
    for folder, files in packages.items():
        for name, data in files.items():
            path = os.path.join(root, folder.lstrip("/"), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    archive = os.path.join(work, "initramfs.cpio")
    with open(archive, "wb") as out:
        find = subprocess.Popen(["find", ".", "-print0"], cwd=root, stdout=subprocess.PIPE)
        cpio = subprocess.run(["cpio", "--null", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root,
                              stdin=find.stdout, stdout=out, stderr=subprocess.PIPE, timeout=120)
        find.wait(30)
    if cpio.returncode != 0:
        raise RigError("cpio failed: " + cpio.stderr.decode(errors="replace"))
    shutil.rmtree(root, ignore_errors=True)
    return archive


# --- the simulated Base ----------------------------------------------------

class Sim:
    """kv73-base-sim on a host pseudo-terminal, linked at `link`; its output in a log."""

    def __init__(self, binary, folder, name, args):
        self.name = name
        self.link = os.path.join(folder, name + ".line")
        self.image = os.path.join(folder, name + ".image")
        self.log_path = os.path.join(folder, name + ".log")
        self.proc = None
        with open(self.log_path, "wb") as log:
            try:
                self.proc = subprocess.Popen([binary, "--link", self.link, "--image", self.image] + list(args),
                                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                             preexec_fn=_die_with_parent)
            except OSError as e:
                raise RigError("cannot start %s: %s" % (binary, e))
        end = time.monotonic() + 10
        while "link: " not in self.log():
            if self.proc.poll() is not None or time.monotonic() > end:
                self.stop()
                raise RigError("the simulated Base %s did not start: %s" % (name, self.log().strip()))
            time.sleep(0.02)

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_log(self, text, timeout):
        """Waits up to `timeout` s for `text` in the log; the time it came, or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.log():
                return time.monotonic()
            time.sleep(0.02)
        return time.monotonic() if text in self.log() else None

    def press_reset(self):
        self.proc.send_signal(signal.SIGUSR1)

    def image_bytes(self):
        try:
            with open(self.image, "rb") as f:
                return f.read()
        except OSError:
            return None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(3)


# --- the guest -------------------------------------------------------------

class _Lines(threading.Thread):
    """Reads a socket's lines and hands each, with the time it came, to `take`."""

    def __init__(self, sock, take):
        super().__init__(daemon=True)
        self.sock, self.take = sock, take

    def run(self):
        pending = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                if pending:
                    self.take(pending, time.monotonic())
                self.take(None, time.monotonic())
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.take(line.rstrip(b"\r"), time.monotonic())


class Guest:
    """A QEMU guest (start() boots it); its console in console.log. close() ends
    it, whatever state start() left it in."""

    def __init__(self, folder):
        self.folder = folder
        self.console = os.path.join(folder, "console.log")
        self.proc = None
        self.socks = []
        self.lock = threading.Condition()
        self.answers = {}  # request id -> [output, status]
        self.events = []  # (name, status, time)
        self.qmp_events = []  # (event, data, time)
        self.qmp_replies = queue.Queue()
        self.gone = False  # the command line closed: QEMU or the guest ended
        self.ready = False
        self.next_id = 1
        self.plugged = {}  # USB serial number -> (device id, chardev id)
        self.count = 0
        self.boot_seconds = None
        self.stderr_path = os.path.join(folder, "qemu.err")

    def start(self, vmlinuz, initrd, timeout=90):
        """Boots the guest and waits for its agent; the time that took."""
        started = time.monotonic()
        self._start(vmlinuz, initrd, timeout)
        self.boot_seconds = time.monotonic() - started
        return self.boot_seconds

    def _start(self, vmlinuz, initrd, timeout):
        qemu = shutil.which("qemu-system-x86_64")
        if not qemu:
            raise RigError("qemu-system-x86_64 is not installed (scripts/kv73 setup installs qemu-system-x86)")
        sock = {n: os.path.join(self.folder, n + ".sock") for n in ("qmp", "cmd", "ev")}
        argv = [qemu, "-nodefaults", "-no-user-config", "-display", "none", "-S", "-no-reboot",
                "-machine", "pc", "-m", "512", "-smp", "1",
                "-kernel", vmlinuz, "-initrd", initrd,
                "-append", "console=ttyS0 quiet panic=-1 8250.nr_uarts=3 rdinit=/init",
                "-chardev", "file,id=con,path=" + self.console, "-serial", "chardev:con",
                "-chardev", "socket,id=cmd,path=%s,server=on,wait=off" % sock["cmd"], "-serial", "chardev:cmd",
                "-chardev", "socket,id=ev,path=%s,server=on,wait=off" % sock["ev"], "-serial", "chardev:ev",
                "-chardev", "socket,id=qmp,path=%s,server=on,wait=off" % sock["qmp"], "-mon", "chardev=qmp,mode=control",
                "-device", "qemu-xhci,id=xhci"]
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=err, stderr=subprocess.STDOUT,
                                         preexec_fn=_die_with_parent)
        connected = {}
        end = time.monotonic() + 15
        while len(connected) < 3:
            if self.proc.poll() is not None:
                raise RigError("QEMU ended at start (exit %d): %s" % (self.proc.returncode, self._stderr()))
            if time.monotonic() > end:
                raise RigError("QEMU made no sockets within 15 s: " + self._stderr())
            for name, path in sock.items():
                if name in connected or not os.path.exists(path):
                    continue
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    s.connect(path)
                except OSError:
                    s.close()
                    continue
                connected[name] = s
                self.socks.append(s)
            time.sleep(0.02)
        _Lines(connected["cmd"], self._take_answer).start()
        _Lines(connected["ev"], self._take_event).start()
        _Lines(connected["qmp"], self._take_qmp).start()
        self.cmd_sock = connected["cmd"]
        self.qmp_sock = connected["qmp"]
        try:
            greeting = self.qmp_replies.get(timeout=10)
        except queue.Empty:
            raise RigError("QEMU's monitor said nothing" + (self._ended() or ": " + self._stderr()))
        if "QMP" not in greeting:
            raise RigError("QEMU's monitor greeted with %r" % greeting)
        self.qmp("qmp_capabilities")
        self.qmp("cont")
        with self.lock:
            if not self.lock.wait_for(lambda: self.ready or self.gone, timeout):
                raise RigError("the guest did not come up within %d s%s" % (timeout, self._ended()))
            if not self.ready:
                raise RigError("the guest ended while it booted" + self._ended())

    def _ended(self):
        """Why QEMU is gone, when it is: the rest of a failure's reason."""
        if self.proc is None or self.proc.poll() is None:
            return ""
        return " (QEMU ended with exit %d: %s)" % (self.proc.returncode, self._stderr() or "no message")

    def _stderr(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read().strip()[-2000:]
        except OSError:
            return ""

    def _take_answer(self, line, when):
        with self.lock:
            if line is None:
                self.gone = True
            else:
                text = line.decode(errors="replace")
                at = text.find("@@")
                if at >= 0:
                    parts = text[at:].split(" ", 2)
                    if parts[0] == "@@READY":
                        self.ready = True
                    elif parts[0] == "@@OUT" and len(parts) >= 2:
                        data = parts[2] if len(parts) == 3 else ""
                        try:
                            out = base64.b64decode(data).decode(errors="replace")
                        except ValueError:
                            out = "(undecodable output)"
                        self.answers.setdefault(parts[1], [None, None])[0] = out
                    elif parts[0] == "@@END" and len(parts) == 3:
                        self.answers.setdefault(parts[1], [None, None])[1] = int(parts[2])
            self.lock.notify_all()

    def _take_event(self, line, when):
        if line is None:
            return
        parts = line.decode(errors="replace").strip().split()
        if len(parts) == 3 and parts[0] == "@@EV":
            with self.lock:
                self.events.append((parts[1], int(parts[2]), when))
                self.lock.notify_all()

    def _take_qmp(self, line, when):
        if line is None:
            self.qmp_replies.put({"error": {"desc": "QEMU's monitor closed"}})
            return
        try:
            message = json.loads(line)
        except ValueError:
            return
        if "event" in message:
            with self.lock:
                self.qmp_events.append((message["event"], message.get("data", {}), when))
                self.lock.notify_all()
        else:
            self.qmp_replies.put(message)

    def qmp(self, command, **arguments):
        """One QMP command; its return value. A refused command raises RigError."""
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        try:
            self.qmp_sock.sendall(json.dumps(message).encode() + b"\n")
            reply = self.qmp_replies.get(timeout=10)
        except (OSError, queue.Empty):
            raise RigError("QEMU's monitor did not answer %s%s" % (command, self._ended()))
        if "error" in reply:
            raise RigError("QEMU refused %s %s: %s%s" % (command, json.dumps(arguments), reply["error"].get("desc"),
                                                       self._ended()))
        return reply.get("return")

    def sh(self, script, timeout=30):
        """Runs a shell script in the guest: (status, output)."""
        with self.lock:
            rid = str(self.next_id)
            self.next_id += 1
        request = rid + " " + base64.b64encode(script.encode()).decode() + "\n"
        try:
            self.cmd_sock.sendall(request.encode())
        except OSError as e:
            raise RigError("the guest's command line is closed: %s%s" % (e, self._ended()))
        with self.lock:
            done = self.lock.wait_for(lambda: self.gone or (rid in self.answers and self.answers[rid][1] is not None),
                                      timeout)
            if not done or rid not in self.answers:
                raise RigError("the guest did not finish within %d s: %s%s" % (timeout, script.strip()[:200],
                                                                               self._ended()))
            out, status = self.answers.pop(rid)
        return status, out or ""

    def check(self, script, timeout=30):
        """As sh(), for a script that must succeed: its output."""
        status, out = self.sh(script, timeout)
        if status != 0:
            raise RigError("in the guest, exit %d from: %s\n%s" % (status, script.strip()[:300], out.strip()[-1500:]))
        return out

    def job(self, name, command):
        """Starts `command` (a shell word list) in the background in the guest; its
        pid. Its end comes as an event (wait_job)."""
        with self.lock:
            self.events = [e for e in self.events if e[0] != name]
        return int(self.check("kv73-job %s %s && cat /tmp/jobs/%s.pid" % (name, command, name)).strip())

    def wait_job(self, name, timeout):
        """(status, time it ended) once the job has ended, or None after `timeout` s."""
        with self.lock:
            self.lock.wait_for(lambda: any(e[0] == name for e in self.events), timeout)
            for e in self.events:
                if e[0] == name:
                    return e[1], e[2]
        return None

    def job_output(self, name):
        out = self.sh("cat /tmp/jobs/%s.out" % name)[1]
        err = self.sh("cat /tmp/jobs/%s.err" % name)[1]
        return out, err

    def wait_for(self, condition, timeout):
        """Waits in the guest until the shell `condition` holds; whether it did."""
        status, _ = self.sh("i=0; until %s; do [ $i -ge %d ] && exit 1; i=$((i+1)); sleep 0.05; done"
                            % (condition, int(timeout * 20)), timeout + 15)
        return status == 0

    def plug(self, serial, sim):
        """Plugs in an FT232 adapter with USB serial number `serial` whose line is
        `sim`'s terminal; waits for the guest's ttyUSB node and returns its name.
        Its latency timer starts at 16 ms, as a real FT232's does (QEMU's reads 0)."""
        if serial in self.plugged:
            raise RigError("adapter %s is plugged in already" % serial)
        self.count += 1
        chardev, device = "line%d" % self.count, "adapter%d" % self.count
        self.qmp("chardev-add", id=chardev, backend={"type": "serial", "data": {"device": sim.link}})
        self.qmp("device_add", driver="usb-serial", id=device, bus="xhci.0", chardev=chardev, serial=serial)
        self.plugged[serial] = (device, chardev)
        script = ("for d in /sys/bus/usb-serial/devices/ttyUSB*; do [ -e \"$d\" ] || continue; "
                  "[ \"$(cat \"$d/../../serial\" 2>/dev/null)\" = %s ] && [ -c \"/dev/${d##*/}\" ] "
                  "&& echo \"${d##*/}\" && exit 0; done; exit 1") % serial
        end = time.monotonic() + 20
        while time.monotonic() < end:
            status, out = self.sh(script)
            if status == 0:
                node = out.strip()
                self.check("echo 16 >/sys/bus/usb-serial/devices/%s/latency_timer" % node)
                return node
            time.sleep(0.1)
        raise RigError("no ttyUSB node with USB serial %s within 20 s of device_add" % serial)

    def unplug(self, serial):
        """Pulls the adapter out (device_del); the host's time of it. Its line (the
        chardev) goes too once QEMU has let go of the device."""
        device, chardev = self.plugged.pop(serial)
        with self.lock:
            self.qmp_events = [e for e in self.qmp_events if e[0] != "DEVICE_DELETED"]
        at = time.monotonic()
        self.qmp("device_del", id=device)
        with self.lock:
            deleted = self.lock.wait_for(
                lambda: any(e[0] == "DEVICE_DELETED" and e[1].get("device") == device for e in self.qmp_events), 10)
        if not deleted:
            raise RigError("QEMU did not report %s deleted within 10 s" % device)
        self.qmp("chardev-remove", id=chardev)
        return at

    def console_tail(self, lines=40):
        try:
            with open(self.console, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no console log)"

    def close(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.qmp_sock.sendall(b'{"execute":"quit"}\n')
                self.proc.wait(3)
            except (OSError, AttributeError, subprocess.TimeoutExpired):
                pass
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait(5)
        for s in self.socks:
            try:
                s.close()
            except OSError:
                pass
