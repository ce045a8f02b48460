"""The Deskwarden X11 benchmark; see ./run."""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROUNDS = 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, bound=60):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    sys.exit(f"gave up waiting for {what}")


def main():
    build = sys.argv[1]
    deskwarden = os.path.join(build, "bundle/Tarrow.app/Contents/MacOS/Deskwarden")
    client_program = os.path.join(build, "tests/deskwarden_logging_client")
    for path in (deskwarden, client_program):
        if not os.path.exists(path):
            sys.exit(f"missing: {path} (build Deskwarden and deskwarden_logging_client in {build})")
    work = tempfile.mkdtemp(prefix="deskwarden-bench-")
    children = []
    try:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        children.append(xvfb)
        os.close(write_end)
        display = ":" + os.read(read_end, 32).decode().strip()
        os.close(read_end)
        env = dict(os.environ, DISPLAY=display, HOME=work, LOGGING_CLIENT_TIMES="1")
        env.pop("WAYLAND_DISPLAY", None)
        children.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        client_log = os.path.join(work, "client.txt")
        with open(client_log, "w") as out:
            children.append(subprocess.Popen([client_program, "300", "300", "500", "320"], env=env, stdout=out))
        wait_for(lambda: "ready" in open(client_log).read(), "the logging client")
        port = free_port()
        gateway_log = os.path.join(work, "deskwarden.txt")
        with open(gateway_log, "w") as out:
            children.append(subprocess.Popen([deskwarden, "--listen-port", str(port)], env=env, stdout=out))
        base = f"http://127.0.0.1:{port}/"

        def call(body=None):
            data = json.dumps(body).encode() if body is not None else None
            request = urllib.request.Request(base if data else base + "health", data=data,
                                             headers={"Host": f"127.0.0.1:{port}"})
            try:
                with urllib.request.urlopen(request, timeout=60) as response:
                    return json.loads(response.read())
            except Exception:
                return {}

        wait_for(lambda: call().get("control") == "active", "Deskwarden to take control")

        ours, theirs = [], []
        for i in range(ROUNDS):
            path = os.path.join(work, f"shot-{i}.png")
            start = time.monotonic()
            reply = call({"action": "screenshot", "path": path})
            ours.append(time.monotonic() - start)
            if "path" not in reply:
                sys.exit(f"screenshot failed: {reply}")
            path = os.path.join(work, f"import-{i}.png")
            start = time.monotonic()
            subprocess.run(["import", "-window", "root", path], env=env, check=True)
            theirs.append(time.monotonic() - start)
        ours_ms, theirs_ms = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
        print(f"screenshot 1920x1080 to PNG, median of {ROUNDS}:")
        print(f"  Deskwarden screenshot action  {ours_ms:8.1f} ms (a 1430x804 PNG)")
        print(f"  import -window root           {theirs_ms:8.1f} ms (a 1920x1080 PNG)")
        print(f"  ratio import / Deskwarden     {theirs_ms / ours_ms:8.2f}")

        latencies = []
        # Screenshot pixel (286, 268) is root pixel (384, 360), on the client.
        for i in range(ROUNDS):
            before = open(client_log).read().count("\npress 1 ")
            sent = time.monotonic_ns()
            reply = call({"action": "left_click", "coordinate": [286, 268]})
            if reply.get("ok") is not True:
                sys.exit(f"left_click failed: {reply}")
            wait_for(lambda: open(client_log).read().count("\npress 1 ") > before, "the click")
            line = [l for l in open(client_log).read().splitlines() if l.startswith("press 1 ")][-1]
            latencies.append((int(line.split()[-1]) - sent) / 1e6)
            time.sleep(0.1)  # apart from the next click: no double click
        print(f"left_click request to the click in the client, median of {ROUNDS}: "
              f"{statistics.median(latencies):.1f} ms (min {min(latencies):.1f}, max {max(latencies):.1f})")
    finally:
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
