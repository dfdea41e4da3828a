#!/usr/bin/env python3
"""pty-agent.py PREFIX COM -- COMMAND...

Gives a Windows test program under Wine a real serial line: creates a pseudo-
terminal, maps its slave as COM<COM> in the Wine prefix (a symlink
PREFIX/dosdevices/com<COM> -> /dev/pts/N, which Wine opens like any serial
device), runs COMMAND with KV73_TEST_COM=<COM> and holds the master side.

A Windows program cannot reach the master, so this script answers short
commands that arrive over the line itself and reports what the master sees:
  "?T\n"        -> "T <speed> <data bits> <parity N/E/O/M/S> <stop bits> <raw 0/1>\n"
                   read with tcgetattr on the master (a pty shares its settings)
  "?S <hex>\n"  -> writes those bytes into the line, towards the port
  "?L <ms> <hex>\n" -> writes those bytes into the line <ms> milliseconds later
  "?C <n>\n"    -> takes the next n bytes from the line and answers "C <hex>\n"
Bytes outside a command are ignored. The exit status is COMMAND's; 77 (skip)
when wine is not installed.
"""
import os
import pty
import shutil
import subprocess
import sys
import termios
import threading
import tty

SPEEDS = {getattr(termios, "B%d" % s): s
          for s in (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


def settings(master):
    iflag, oflag, cflag, lflag, _ispeed, ospeed, _cc = termios.tcgetattr(master)
    bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    cmspar = getattr(termios, "CMSPAR", 0o10000000000)
    if not cflag & termios.PARENB:
        parity = "N"
    elif cflag & cmspar:
        parity = "M" if cflag & termios.PARODD else "S"
    else:
        parity = "O" if cflag & termios.PARODD else "E"
    stop = 2 if cflag & termios.CSTOPB else 1
    raw = not (lflag & (termios.ICANON | termios.ECHO | termios.ISIG)) \
        and not (oflag & termios.OPOST) \
        and not (iflag & (termios.IXON | termios.IXOFF | termios.ICRNL | termios.INLCR | termios.ISTRIP)) \
        and not (cflag & termios.CRTSCTS)
    return "T %d %d %s %d %d\n" % (SPEEDS.get(ospeed, 0), bits, parity, stop, 1 if raw else 0)


def serve(master):
    pending = b""

    def more():
        nonlocal pending
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO while no one has the slave open
            chunk = b""
        if not chunk:
            threading.Event().wait(0.01)
        pending += chunk

    while True:
        end = pending.find(b"\n")
        if end < 0:
            more()
            continue
        line, pending = pending[:end], pending[end + 1:]
        start = line.rfind(b"?")
        command = line[start:].decode("latin-1") if start >= 0 else ""
        if command == "?T":
            os.write(master, settings(master).encode())
        elif command.startswith("?S "):
            os.write(master, bytes.fromhex(command[3:]))
        elif command.startswith("?L "):
            delay, data = command[3:].split(" ", 1)
            threading.Timer(int(delay) / 1000.0, os.write, args=(master, bytes.fromhex(data))).start()
        elif command.startswith("?C "):
            count = int(command[3:])
            while len(pending) < count:
                more()
            taken, pending = pending[:count], pending[count:]
            os.write(master, ("C " + taken.hex() + "\n").encode())


def main():
    prefix, com = sys.argv[1], int(sys.argv[2])
    command = sys.argv[sys.argv.index("--") + 1:]
    if shutil.which("wine") is None:
        print("SKIP: wine is not installed")
        return 77
    master, slave = pty.openpty()
    tty.setraw(slave)
    link = os.path.join(prefix, "dosdevices", "com%d" % com)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    # The slave stays open here too, so the line lives between the program's opens.
    threading.Thread(target=serve, args=(master,), daemon=True).start()
    try:
        return subprocess.call(command, env=dict(os.environ, KV73_TEST_COM=str(com)))
    finally:
        os.unlink(link)


if __name__ == "__main__":
    sys.exit(main())
