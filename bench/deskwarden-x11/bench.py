"""The Deskwarden X11 benchmark; see ./run."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from xdesk import Deskwarden, end, start_xvfb, wait_for, x_environment  # noqa: E402

ROUNDS = 20


def main():
    build = sys.argv[1]
    client_program = os.path.join(build, "tests/deskwarden_logging_client")
    if not os.path.exists(client_program):
        sys.exit(f"missing: {client_program} (build deskwarden_logging_client in {build})")
    work = tempfile.mkdtemp(prefix="deskwarden-bench-")
    children = []
    try:
        xvfb, display = start_xvfb(work, "1920x1080")
        children.append(xvfb)
        env = dict(x_environment(display, work), LOGGING_CLIENT_TIMES="1")
        children.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        client_log = os.path.join(work, "client.txt")
        with open(client_log, "w") as out:
            children.append(subprocess.Popen([client_program, "300", "300", "500", "320"], env=env, stdout=out))
        wait_for(lambda: "ready" in open(client_log).read(), "the logging client")
        gateway = Deskwarden(build, env, work)
        children.append(gateway.process)
        call = gateway.call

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
        end(children)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
