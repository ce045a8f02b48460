"""Deskwarden's resident memory once it has read real screens: starts Xvfb
(1568 x 980) with an xterm full of text, Deskwarden on a free port, asks for
the screen's elements ten times (each one runs text recognition on the whole
screen) and prints the time of each request and the resident memory after
the first and the last. Usage: deskwarden_memory.py BUILD_FOLDER"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from xdesk import Deskwarden, end, start_xvfb, x_environment  # noqa: E402

ROUNDS = 10


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="deskwarden-memory-")
    children = []
    try:
        xvfb, display = start_xvfb(work, "1568x980")
        children.append(xvfb)
        env = x_environment(display, work)
        text = "; ".join(f"echo 'line {i}: the backup of 1,284 files finished at 14:0{i % 10}.'" for i in range(30))
        children.append(subprocess.Popen(["xterm", "-geometry", "150x50+0+0", "-fa", "Monospace", "-fs", "11",
                                          "-e", f"sh -c \"{text}; sleep 600\""], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        gateway = Deskwarden(build, env, work)
        children.append(gateway.process)
        times = []
        for i in range(ROUNDS):
            start = time.monotonic()
            reply = gateway.call({"action": "elements"})
            times.append((time.monotonic() - start) * 1000)
            if "elements" not in reply:
                sys.exit(f"elements failed: {json.dumps(reply)[:300]}")
            if i == 0:
                first_rss = rss_mb(gateway.process.pid)
        texts = json.dumps(reply).count("line ")
        print(f"Deskwarden elements on an xterm screen: first {times[0]:.0f} ms, then median "
              f"{statistics.median(times[1:]):.0f} ms ({texts} xterm lines read in the last reply)")
        print(f"Deskwarden RSS after the first recognition {first_rss} MB, after {ROUNDS}: "
              f"{rss_mb(gateway.process.pid)} MB")
    finally:
        end(children)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
