"""What the benchmarks that drive Deskwarden on an X server share: a free
port, a bounded wait, Xvfb on a display of its own choosing, Deskwarden
started against it, and its HTTP calls."""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, bound=60, detail=lambda: ""):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    sys.exit(f"gave up waiting for {what} {detail()}")


def start_xvfb(work, size):
    """Xvfb on a display it picks itself; returns (process, ":N"). Xvfb
    writes the number and its newline apart and gives up if the pipe has
    closed in between, so the pipe stays open until the newline."""
    read_end, write_end = os.pipe()
    with open(os.path.join(work, "xvfb.txt"), "w") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stderr=log)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 32)
        if not chunk:
            sys.exit("Xvfb did not start; see " + os.path.join(work, "xvfb.txt"))
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def x_environment(display, home):
    env = dict(os.environ, DISPLAY=display, HOME=home)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Deskwarden:
    """Deskwarden on a free port with this environment, its log in `work`;
    `start` returns once it has taken control of the desktop."""

    def __init__(self, build, env, work):
        self.executable = os.path.join(build, "bundle/Tarrow.app/Contents/MacOS/Deskwarden")
        if not os.path.exists(self.executable):
            sys.exit(f"missing: {self.executable}")
        self.port = free_port()
        with open(os.path.join(work, "deskwarden.txt"), "w") as out:
            self.process = subprocess.Popen([self.executable, "--listen-port", str(self.port)], env=env,
                                            stdout=out, stderr=out)
        last = {}

        def active():
            nonlocal last
            last = self.call()
            return last.get("control") == "active"

        wait_for(active, "Deskwarden to take control", detail=lambda: json.dumps(last)[:400])

    def call(self, body=None):
        """POST / with the body, or GET /health without one; {} on any failure."""
        base = f"http://127.0.0.1:{self.port}/"
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(base if data else base + "health", data=data,
                                         headers={"Host": f"127.0.0.1:{self.port}"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read())
        except Exception:
            return {}


def end(children):
    for child in reversed(children):
        child.terminate()
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
