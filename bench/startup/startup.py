"""Start-up time, memory and idle wakeups of korrid-cloud, measured in the
same run against a bare WebKitGTK window and Chromium's app mode, on the
same local page under Xvfb (the e2e harness's desktop).

    /usr/bin/python3 bench/startup/startup.py BUILD_DIR [RUNS]

Start-up: from spawning the process to the page's load event reaching the
local server. Memory: the proportional set size (PSS) of the whole process
tree (UI, web and network processes, sandbox helpers) once the page has
settled. Idle: context switches per second of the UI process's threads over
ten idle seconds, starting well after the page settled. Reported as medians and as ratios; this is a benchmark,
not a test: it never fails on a number.
"""

import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE = harness.reporting_page(
    "window.addEventListener('load', () => report({loaded: performance.now()}));",
    body="<h1>Korrid</h1>" + "<p>Lorem ipsum dolor sit amet.</p>" * 200)


def tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def context_switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if "ctxt_switches" in line:
                    total += int(line.split()[1])
    return total


def candidates(build_dir):
    yield "korrid-cloud", lambda url, d: [os.path.join(build_dir, "src/app/korrid-cloud")], True
    yield "bare WebKitGTK", lambda url, d: [
        os.path.join(build_dir, "bench/startup/bare-webkit"), url], False
    chromium = shutil.which("chromium")
    if chromium:
        yield "Chromium --app", lambda url, d: [
            chromium, f"--app={url}", f"--user-data-dir={d}", "--no-first-run",
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-default-browser-check"], False
    else:
        print("chromium is not installed (apt-get install chromium): skipped", file=sys.stderr)


def measure(name, argv_for, uses_env, runs, idle):
    starts, memories, wakeups = [], [], []
    for _ in range(runs):
        desktop = harness.Desktop()
        server = harness.WebServer()
        server.page("/", PAGE)
        try:
            profile = os.path.join(desktop.root, "profile")
            env = {"KORRID_CLOUD_URL": server.url("/")} if uses_env else {}
            begin = time.monotonic()
            proc = desktop.spawn(argv_for(server.url("/"), profile), env=env,
                                 stdout=open(os.devnull, "w"), stderr=open(os.devnull, "w"))
            server.report("loaded", timeout=60)
            starts.append(time.monotonic() - begin)
            time.sleep(3)
            memories.append(pss_kib(tree(proc.pid)) / 1024)
            if idle:
                # WebKit animates scrollbars and the first composites for a
                # few seconds after load; idle means after that.
                time.sleep(15)
                before = context_switches(proc.pid)
                time.sleep(idle)
                wakeups.append((context_switches(proc.pid) - before) / idle)
        finally:
            server.close()
            desktop.close()
    return starts, memories, wakeups


def main():
    harness.run_isolated()
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/test")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    results = {}
    for index, (name, argv_for, uses_env) in enumerate(candidates(build_dir)):
        idle = 10 if index < 2 else 0
        starts, memories, wakeups = measure(name, argv_for, uses_env, runs, idle)
        results[name] = (statistics.median(starts), statistics.median(memories),
                         statistics.median(wakeups) if wakeups else None)

    print(f"{'':18} {'start-up (s)':>13} {'memory PSS (MiB)':>17} {'idle wakeups/s':>15}")
    for name, (start, memory, wake) in results.items():
        wake_text = f"{wake:15.1f}" if wake is not None else f"{'-':>15}"
        print(f"{name:18} {start:13.3f} {memory:17.1f} {wake_text}")
    ours = results["korrid-cloud"]
    for other in results:
        if other == "korrid-cloud":
            continue
        start, memory, _ = results[other]
        print(f"korrid-cloud / {other}: start-up x{ours[0] / start:.2f}, "
              f"memory x{ours[1] / memory:.2f}")


if __name__ == "__main__":
    main()
