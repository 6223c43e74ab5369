"""What korrid-cloud costs, measured in one run against a bare WebKitGTK
window (sandbox on and the same compositing choice, so like for like) and
Chromium's app mode, on local pages under Xvfb (the e2e harness's desktop).

    /usr/bin/python3 bench/startup/startup.py BUILD_DIR [ROUNDS] [SECTION[:ROUNDS] ...]

Sections (all but launch by default):

  startup    spawn to the page's load event reaching the local server; PSS of
             the whole process tree (UI, web and network processes, sandbox
             helpers) 3 s after load; CPU time and context switches of the UI
             process over 10 idle seconds, well after the page settled.
  launch     start-up and memory only, without the idle wait.
  windows    PSS of the tree with the main window and 3 windows the page
             opened (one click each, as a user would), all loaded.
  downloads  a 1 GiB file from the loopback server into the Downloads folder:
             throughput from the request to the file under its final name,
             against curl writing into the same folder; korrid-cloud with its
             window shown and hidden; the CPU time of korrid-cloud's UI and
             network processes meanwhile.
  second     a second launch against a running instance: spawn to the
             second process's exit, and spawn to the running instance's
             window viewable again, hidden by a close and minimised; the
             same for a second Chromium --app launch against a running one
             (spawn to its new window viewable), and the floor: a program
             that links the C library alone and exits. The window figures
             come from X events (window-wait), not from polling.
  soak       korrid-cloud alone: the UI process's RSS over 200 cycles of
             opening and closing a page-opened window, split into its kinds
             of pages, and the web processes left after them; its file
             descriptors over 50 downloads.

A section may carry its own number of rounds (launch:10).
KORRID_BENCH_BEFORE_APP=path adds another build of korrid-cloud (the one
before a change) to the startup, launch and second sections.

Candidates take turns within each round, so that the load other programs
put on the machine falls on all of them alike; the ratios are of medians
taken in the same run. Reported as min / median / max. This is a benchmark,
not a test: it never fails on a number.
"""

import array
import contextlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
from peers.sni_watcher import WatcherProcess  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
GIB = 1 << 30
CHILD_WINDOWS = 3
SOAK_CYCLES = int(os.environ.get("KORRID_BENCH_SOAK_CYCLES", 200))
SOAK_DOWNLOADS = int(os.environ.get("KORRID_BENCH_SOAK_DOWNLOADS", 50))

MAIN_PAGE = harness.reporting_page(
    "window.addEventListener('load', () => report({loaded: performance.now()}));"
    "let n = 0; const features = new URLSearchParams(location.search).get('features');"
    "document.body.addEventListener('click', () => {"
    "  const url = '/child?n=' + (++n);"
    "  features ? window.open(url, '_blank', features) : window.open(url); });",
    title="bench main",
    body='<div style="position:fixed;inset:0"></div><h1>Korrid</h1>'
    + "<p>Lorem ipsum dolor sit amet.</p>" * 200)
CHILD_PAGE = harness.reporting_page(
    "window.addEventListener('load', () => report({child: location.search.slice(3)}));",
    title="bench child",
    body="<h1>Korrid</h1>" + "<p>Lorem ipsum dolor sit amet.</p>" * 200)
# The page follows one download link per gate the benchmark opens.
DOWNLOAD_PAGE = harness.reporting_page("""
const persist = async (url) => {
  // WebKit stops a page's requests in flight when a navigation turns into
  // a download; a stopped request is made again.
  while (true) {
    try { return await fetch(url, {cache: 'no-store'}); }
    catch (e) { await new Promise((resolve) => setTimeout(resolve, 50)); }
  }
};
window.addEventListener('load', async () => {
  await persist('/report?loaded=1');
  for (let i = 0; ; i++) {
    const next = await (await persist('/gate/' + i)).text();
    if (!next) return;
    const a = document.createElement('a');
    a.href = next;
    document.body.append(a);
    a.click();
  }
});
""", title="bench main")


# --- processes ---------------------------------------------------------------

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


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1


def resident_pages(pid):
    """The physical pages `pid` has resident (needs root for the frame
    numbers)."""
    ranges = []
    with contextlib.suppress(OSError), open(f"/proc/{pid}/smaps") as f:
        current = None
        for line in f:
            head = line.split(maxsplit=1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = head.split("-")
                current = (int(start, 16), int(end, 16))
            elif head == "Rss:" and int(line.split()[1]) > 0:
                ranges.append(current)
    pages = set()
    with contextlib.suppress(OSError), open(f"/proc/{pid}/pagemap", "rb") as f:
        for start, end in ranges:
            f.seek(start // PAGE * 8)
            entries = array.array("Q")
            entries.frombytes(f.read((end - start) // PAGE * 8))
            pages.update(e & PFN_MASK for e in entries if e >> 63)
    return pages


def footprint_mib(pids):
    """The memory the process tree holds, each page counted once however many
    of its processes map it, and fully however many processes outside it
    map it too. PSS splits a shared library's pages among every process on
    the machine that maps it: with other WebKit programs running (the other
    builds and tests on this machine), WebKit's libraries then look cheaper
    to korrid-cloud than they are, and Chromium's, which nothing else maps,
    do not."""
    pages = set()
    for pid in pids:
        pages |= resident_pages(pid)
    return len(pages) * PAGE / 2**20


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def context_switches(pid):
    """{thread: its context switches so far}"""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(OSError), open(f"/proc/{pid}/task/{task}/status") as f:
            counts[task] = sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
    return counts


def switches_between(before, after):
    """Context switches of the threads that lived through both counts."""
    return sum(after[t] - before[t] for t in before.keys() & after.keys())


# The kinds of resident pages /proc/PID/status tells apart.
MEMORY_KINDS = {"VmRSS": "RSS", "RssAnon": "private (anonymous)", "RssFile": "file pages",
                "RssShmem": "shared memory"}


def memory_kib(pid):
    return {key: status_kib(pid, key) for key in MEMORY_KINDS}


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def web_processes(pid):
    return [p for p in tree(pid) if comm(p) == "WebKitWebProces"]


def network_process(pid):
    return next((p for p in tree(pid) if comm(p).startswith("WebKitNetwork")), None)


# --- desktop -----------------------------------------------------------------

class Desktop(harness.Desktop):
    """The harness's desktop on a display number of its own choosing.

    Measured here: Xvfb's first free display (-displayfd) is :0 in every
    network namespace, so parallel test runs each get a :0, and one that ends
    removes /tmp/.X11-unix/X0 under the others. A sandboxed web process
    reaches the X server only through that file, so the next one started
    fails ("cannot open display") and takes the UI process with it."""

    def _start_xvfb(self):
        for _ in range(50):
            number = random.randrange(300, 60000)
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            proc = self._spawn(["Xvfb", f":{number}", "-screen", "0", "1920x1080x24",
                                "-nolisten", "tcp", "-noreset"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while proc.poll() is None and time.monotonic() < deadline:
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    return f":{number}"
                time.sleep(0.02)
        raise RuntimeError("Xvfb did not start")


# --- candidates --------------------------------------------------------------

class Candidate:
    def __init__(self, name, argv, title, env=None, query=""):
        self.name, self._argv, self.title, self.env = name, argv, title, env or {}
        self.query = query  # added to the address of the page it starts on

    def argv(self, url, profile):
        return self._argv(url, profile)


def candidates(build_dir):
    # KORRID_BENCH_APP measures another build of korrid-cloud against the
    # same baselines.
    app = os.environ.get("KORRID_BENCH_APP") or os.path.join(build_dir, "src/app/korrid-cloud")
    out = [
        Candidate("korrid-cloud", lambda url, d: [app], harness.TITLE,
                  env={"KORRID_CLOUD_URL": "{url}"}),
        # What korrid-cloud did before it chose its rendering for the machine.
        Candidate("korrid-cloud, GPU=on", lambda url, d: [app], harness.TITLE,
                  env={"KORRID_CLOUD_URL": "{url}", "KORRID_CLOUD_GPU": "on"}),
        Candidate("bare WebKitGTK", lambda url, d: [
            os.path.join(build_dir, "bench/startup/bare-webkit"), url], "bare webkit"),
    ]
    before = os.environ.get("KORRID_BENCH_BEFORE_APP")
    if before:
        out.insert(1, Candidate("korrid-cloud before", lambda url, d: [before], harness.TITLE,
                                env={"KORRID_CLOUD_URL": "{url}"}))
    after = os.environ.get("KORRID_BENCH_AFTER_APP")
    if after:
        # Another build whose page-opened windows share their opener's web
        # process. It may predate the rendering choice, so WebKit's own
        # switch turns compositing off for it, as the choice does here.
        out.append(Candidate("korrid-cloud, related windows", lambda url, d: [after],
                             harness.TITLE, env={"KORRID_CLOUD_URL": "{url}",
                                                 "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}))
    chromium = shutil.which("chromium")
    if chromium:
        out.append(Candidate("Chromium --app", lambda url, d: [
            chromium, f"--app={url}", f"--user-data-dir={d}", "--no-first-run",
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-default-browser-check",
            "--password-store=basic"], "bench main",
            # Chromium makes a window.open() without features a tab of a
            # browser window; "popup" with korrid-cloud's size asks for a
            # window like the others'. (korrid-cloud ignores features, and
            # builds its windows at this size.)
            query="?features=popup%2Cwidth%3D1400%2Cheight%3D900"))
    else:
        print("chromium is not installed (apt-get install chromium): skipped", file=sys.stderr)
    return out


class Run:
    """One candidate started on a fresh desktop and server."""

    def __init__(self, candidate, path="/", pages=None, tray_host=False):
        self.candidate = candidate
        self.desktop = Desktop()
        # korrid-cloud hides its main window on close only where a tray host
        # can bring it back; elsewhere closing it quits.
        self.tray_host = WatcherProcess(self.desktop) if tray_host else None
        self.server = harness.WebServer()
        self.server._httpd.handle_error = lambda *args: None  # requests WebKit stops midway
        for page_path, body in (pages or {}).items():
            self.server.page(page_path, body)
        self.url = self.server.url(path) + (candidate.query if path == "/" else "")
        profile = os.path.join(self.desktop.root, "profile")
        env = {k: v.replace("{url}", self.url) for k, v in candidate.env.items()}
        self.begin = time.monotonic()
        self.proc = self.desktop.spawn(candidate.argv(self.url, profile), env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.proc.pid

    def close(self):
        if self.tray_host:
            self.tray_host.proc.terminate()
            self.tray_host.proc.wait()
        self.server.close()
        self.desktop.close()


def interleaved(rounds, cands, one):
    """{candidate name: [one(candidate) for each round]}, taking turns."""
    results = {c.name: [] for c in cands}
    for _ in range(rounds):
        for c in cands:
            try:
                value = one(c)
            except Exception as e:  # a benchmark reports, it does not stop
                print(f"  {c.name}: {e}", file=sys.stderr)
                continue
            if value is not None:
                results[c.name].append(value)
    return results


# --- report ------------------------------------------------------------------

def spread(values, fmt):
    if not values:
        return "-"
    return "/".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def table(title, unit, results, fmt="{:.1f}"):
    print(f"\n{title} ({unit}, min/median/max over {max(map(len, results.values()), default=0)})")
    for name, values in results.items():
        print(f"  {name:34} {spread(values, fmt):>24}")


def ratios(results, ours, against, label):
    mine = results.get(ours)
    for other in against:
        theirs = results.get(other)
        if mine and theirs and statistics.median(theirs):
            print(f"  {label}: {ours} / {other} = "
                  f"x{statistics.median(mine) / statistics.median(theirs):.2f}")


# --- sections ----------------------------------------------------------------

def bench_startup(cands, rounds, idle=True):
    def one(c):
        run = Run(c, pages={"/": MAIN_PAGE})
        try:
            run.server.report("loaded", timeout=60)
            start = time.monotonic() - run.begin
            time.sleep(3)
            pids = tree(run.pid)
            out = {"start": start, "pss": pss_mib(pids), "footprint": footprint_mib(pids)}
            if idle and c.name != "Chromium --app":
                # WebKit animates scrollbars and the first composites for a
                # few seconds after load; idle means after that.
                time.sleep(10)
                cpu, switches = cpu_seconds(run.pid), context_switches(run.pid)
                time.sleep(10)
                out["idle cpu"] = cpu_seconds(run.pid) - cpu
                out["wakeups"] = switches_between(switches, context_switches(run.pid)) / 10
            return out
        finally:
            run.close()

    cands = [c for c in cands if "related" not in c.name]
    raw = interleaved(rounds, cands, one)

    def figure(key):
        return {n: [r[key] for r in runs if key in r] for n, runs in raw.items()
                if any(key in r for r in runs)}

    others = [c.name for c in cands if c.name != "korrid-cloud"]
    table("start-up: spawn to page load", "s", figure("start"), "{:.3f}")
    ratios(figure("start"), "korrid-cloud", others, "start-up")
    table("memory: PSS of the process tree 3 s after load", "MiB", figure("pss"))
    ratios(figure("pss"), "korrid-cloud", others, "PSS")
    table("memory: footprint of the process tree (resident pages, each once)", "MiB",
          figure("footprint"))
    ratios(figure("footprint"), "korrid-cloud", others, "footprint")
    table("idle: CPU time of the UI process over 10 s", "s", figure("idle cpu"), "{:.2f}")
    table("idle: context switches of the UI process's threads", "per s", figure("wakeups"))


def click(desktop, window):
    """A user's click into `window`. The pointer moves there first: a window
    that closed over it leaves the pointer where it was, and WebKit drops
    a press that no motion announced."""
    desktop.run(["xdotool", "mousemove", "--window", str(window), "120", "120"])
    harness.click_in(desktop, window)


def open_windows(run, main_window):
    """Clicks into the main window once per child window, as a user would,
    and waits for each child's page to load."""
    for n in range(1, CHILD_WINDOWS + 1):
        click(run.desktop, main_window)
        while run.server.report("child", timeout=30)["child"] != str(n):
            pass


def bench_windows(cands, rounds):
    def one(c):
        run = Run(c, pages={"/": MAIN_PAGE, "/child": CHILD_PAGE})
        try:
            run.server.report("loaded", timeout=60)
            main_window = run.desktop.wait_for_window(c.title, timeout=30)
            time.sleep(3)
            one_window = footprint_mib(tree(run.pid))
            open_windows(run, main_window)
            time.sleep(3)
            pids = tree(run.pid)
            return (one_window, pss_mib(pids), footprint_mib(pids),
                    len([p for p in pids if comm(p) in ("WebKitWebProces", "chromium")
                         and p != run.pid]))
        finally:
            run.close()

    cands = [c for c in cands if "GPU=on" not in c.name]
    raw = interleaved(rounds, cands, one)
    names = [c.name for c in cands]
    others = [n for n in names if n != "korrid-cloud"]
    pss = {n: [r[1] for r in raw[n]] for n in names}
    table("windows: PSS of the tree with main + 3 page-opened windows", "MiB", pss)
    ratios(pss, "korrid-cloud", others, "4 windows, PSS")
    ratios(pss, "korrid-cloud, related windows", ["Chromium --app"], "4 windows, PSS")
    four = {n: [r[2] for r in raw[n]] for n in names}
    table("windows: footprint of the tree with main + 3 page-opened windows", "MiB", four)
    ratios(four, "korrid-cloud", others, "4 windows, footprint")
    ratios(four, "korrid-cloud, related windows", ["Chromium --app", "bare WebKitGTK"],
           "4 windows, footprint")
    extra = {n: [(r[2] - r[0]) / CHILD_WINDOWS for r in raw[n]] for n in names}
    table("windows: footprint each page-opened window adds", "MiB", extra)
    procs = {n: [r[3] for r in raw[n]] for n in names}
    table("windows: web/renderer processes in the tree (chromium: all but the browser)",
          "count", procs, "{:.0f}")


class BigFile:
    """Serves /big.bin from a sparse 1 GiB file with sendfile, so that the
    server is never what limits the throughput, and notes when each request
    arrived and when its last byte was handed to the socket."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "big.source")
        with open(self.path, "wb") as f:
            f.truncate(GIB)
        self.started = []

    def install(self, server):
        original = server._handle

        def handle(handler):
            if not handler.path.startswith("/big.bin"):
                return original(handler)
            self.started.append(time.monotonic())
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Disposition", 'attachment; filename="big.bin"')
            handler.send_header("Content-Length", str(GIB))
            handler.send_header("Cache-Control", "no-store")
            handler.end_headers()
            handler.wfile.flush()
            with open(self.path, "rb") as f:
                handler.connection.sendfile(f)

        server._handle = handle


class Gates:
    """/gate/N answers the page's Nth wait with the address of its next
    download once the benchmark opens it; an empty answer ends the page's
    loop."""

    def __init__(self, server):
        self._events = {}
        self._answers = {}
        self._lock = threading.Lock()
        original = server._handle

        def handle(handler):
            if not handler.path.startswith("/gate/"):
                return original(handler)
            n = int(handler.path.rsplit("/", 1)[1])
            self._event(n).wait(600)
            server._reply(handler, 200, {"Content-Type": "text/plain"},
                          self._answers.get(n, "").encode())

        server._handle = handle

    def _event(self, n):
        with self._lock:
            return self._events.setdefault(n, threading.Event())

    def open(self, n, address):
        self._answers[n] = address
        self._event(n).set()


def wait_for_path(path, timeout=120):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} did not appear")
        time.sleep(0.005)
    return time.monotonic()


def bench_downloads(cands, rounds, build_dir):
    source_folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"korrid-bench-{os.getpid()}")
    os.makedirs(source_folder)
    big = BigFile(source_folder)
    cands = [c for c in cands if "GPU=on" not in c.name and "related" not in c.name]
    curl = Candidate("curl", None, None)
    modes = []
    for c in cands:
        modes.append((c, False))
        if c.name == "korrid-cloud":
            modes.append((c, True))
    renamed = []
    results = {"curl": []}
    cpu = {}
    for c, hidden in modes:
        results[c.name + (" hidden" if hidden else " shown")] = []

    def one_curl():
        desktop = Desktop(window_manager=False, session_bus=False)
        server = harness.WebServer()
        big.install(server)
        try:
            target = os.path.join(desktop.downloads, "big.bin")
            os.sync()
            subprocess.run(["curl", "-s", "-o", target, server.url("/big.bin")], check=True)
            done = time.monotonic()
            results["curl"].append(GIB / (done - big.started[-1]) / 1e6)
        finally:
            server.close()
            desktop.close()

    def one_app(c, hidden):
        run = Run(c, pages={"/": DOWNLOAD_PAGE}, tray_host=hidden)
        big.install(run.server)
        gates = Gates(run.server)
        try:
            run.server.report("loaded", timeout=60)
            window = run.desktop.wait_for_window(c.title, timeout=30)
            if hidden:
                run.tray_host.wait_registered(timeout=30)
                run.desktop.request_close(window)  # korrid-cloud hides its main window
                harness.wait_until(lambda: not run.desktop.windows(c.title), what="hidden window")
            time.sleep(1)
            os.sync()
            ui_before = cpu_seconds(run.pid)
            net = network_process(run.pid)
            net_before = cpu_seconds(net) if net else 0
            gates.open(0, "/big.bin")
            final = os.path.join(run.desktop.downloads, "big.bin")
            # Whatever is being written in the folder meanwhile, by inode:
            # korrid-cloud's private folder, Chromium's .crdownload; the bare
            # window lets WebKit write at the final name itself, so the file
            # is done when it is whole.
            written = set()
            deadline = time.monotonic() + 300
            while True:
                with contextlib.suppress(OSError):
                    if os.stat(final).st_size == GIB:
                        break
                if time.monotonic() > deadline:
                    raise AssertionError("the download did not complete")
                if run.proc.poll() is not None:
                    raise AssertionError(f"{c.name} ended before the download completed")
                for folder, _, files in os.walk(run.desktop.downloads):
                    for name in files:
                        if os.path.join(folder, name) != final:
                            with contextlib.suppress(OSError):
                                written.add(os.stat(os.path.join(folder, name)).st_ino)
                time.sleep(0.01)
            done = time.monotonic()
            if c.name == "korrid-cloud":
                renamed.append(os.stat(final).st_ino in written)
            key = c.name + (" hidden" if hidden else " shown")
            results[key].append(GIB / (done - big.started[-1]) / 1e6)
            if c.name != "Chromium --app":
                cpu.setdefault(key + ": UI process", []).append(cpu_seconds(run.pid) - ui_before)
                if net:
                    cpu.setdefault(key + ": network process", []).append(
                        cpu_seconds(net) - net_before)
        finally:
            run.close()

    try:
        for _ in range(rounds):
            for c, hidden in [(curl, False)] + modes:
                try:
                    one_curl() if c is curl else one_app(c, hidden)
                except Exception as e:
                    print(f"  download {c.name}: {e}", file=sys.stderr)
    finally:
        os.remove(big.path)
        os.rmdir(source_folder)
    table("downloads: 1 GiB from loopback into Downloads, request to final name", "MB/s",
          results, "{:.0f}")
    ratios(results, "korrid-cloud shown", ["curl", "bare WebKitGTK shown", "Chromium --app shown"],
           "throughput")
    ratios(results, "korrid-cloud hidden", ["curl"], "throughput")
    table("downloads: CPU time of the WebKit processes during one 1 GiB download", "s", cpu,
          "{:.2f}")
    print(f"  the file in place is the one written (same inode, so moved by rename): "
          f"{sum(renamed)} of {len(renamed)} downloads")


def spawn_and_wait(argv, env):
    """(ns at spawn, ns at exit, exit status) of one run of `argv`."""
    begin = time.monotonic_ns()
    pid = os.posix_spawn(argv[0], argv, env)
    _, status = os.waitpid(pid, 0)
    return begin, time.monotonic_ns(), os.waitstatus_to_exitcode(status)


def launch_until_viewable(desktop, argv, watch, build_dir):
    """A launch's spawn to its exit and spawn to the window `watch` ("new":
    any new one) viewable, in ms."""
    waiter = subprocess.Popen([os.path.join(build_dir, "bench/startup/window-wait"), str(watch)],
                              env=desktop.env, stdout=subprocess.PIPE, text=True)
    try:
        if waiter.stdout.readline().strip() != "ready":
            raise RuntimeError("window-wait did not start")
        begin, end, status = spawn_and_wait(argv, desktop.env)
        if status != 0:
            raise RuntimeError(f"the second launch ended with {status}")
        line = waiter.stdout.readline().strip()
        shown = int(line) if line else None
        if shown is None:
            raise RuntimeError("no window came back")
        return (end - begin) / 1e6, (shown - begin) / 1e6
    finally:
        waiter.kill()
        waiter.wait()


def bench_second(cands, rounds, build_dir):
    ours = [c for c in cands if c.name in ("korrid-cloud", "korrid-cloud before")]
    chromium = [c for c in cands if c.name == "Chromium --app"]
    runs = {}
    exits = {name: [] for name in [c.name for c in ours + chromium] + ["floor: C library alone"]}
    shown = {f"{c.name}, {how}": [] for c in ours for how in ("hidden by a close", "minimised")}
    shown.update({f"{c.name}, its new window": [] for c in chromium})
    try:
        for c in ours + chromium:
            # korrid-cloud hides its window on close where a tray host is.
            run = Run(c, pages={"/": MAIN_PAGE}, tray_host=c in ours)
            runs[c.name] = run
            run.server.report("loaded", timeout=60)
            run.window = run.desktop.wait_for_window(c.title, timeout=30)
            env = {k: v.replace("{url}", run.url) for k, v in c.env.items()}
            run.second_env = dict(run.desktop.env, **env)
            run.second_argv = c.argv(run.url, os.path.join(run.desktop.root, "profile"))
        time.sleep(3)
        floor = os.path.join(build_dir, "bench/startup/launch-floor")
        for _ in range(rounds):
            for c in ours:
                run = runs[c.name]
                for how in ("hidden by a close", "minimised"):
                    try:
                        if how == "minimised":
                            run.desktop.minimize(run.window)
                            harness.wait_until(
                                lambda: "_NET_WM_STATE_HIDDEN" in run.desktop.window_state(run.window),
                                what="the window to be minimised")
                        else:
                            run.desktop.request_close(run.window)
                            harness.wait_until(lambda: not run.desktop.windows(c.title),
                                               what="the window to be hidden")
                        time.sleep(0.3)
                        run.desktop.env.update(run.second_env)
                        exit_ms, shown_ms = launch_until_viewable(
                            run.desktop, run.second_argv, run.window, build_dir)
                        exits[c.name].append(exit_ms)
                        shown[f"{c.name}, {how}"].append(shown_ms)
                        harness.wait_until(lambda: run.desktop.windows(c.title),
                                           what="the window back")
                        time.sleep(0.3)
                    except Exception as e:  # a benchmark reports, it does not stop
                        print(f"  {c.name}, {how}: {e}", file=sys.stderr)
            for c in chromium:
                run = runs[c.name]
                try:
                    before = set(run.desktop.windows(c.title))
                    run.desktop.env.update(run.second_env)
                    exit_ms, shown_ms = launch_until_viewable(
                        run.desktop, run.second_argv, "new", build_dir)
                    exits[c.name].append(exit_ms)
                    shown[f"{c.name}, its new window"].append(shown_ms)
                    new = harness.wait_until(lambda: set(run.desktop.windows(c.title)) - before,
                                             what="Chromium's new window")
                    for window in new:
                        run.desktop.request_close(window)
                    time.sleep(0.5)
                except Exception as e:
                    print(f"  {c.name}: {e}", file=sys.stderr)
            _, _, _ = spawn_and_wait([floor], os.environ)
            begin, end, _ = spawn_and_wait([floor], os.environ)
            exits["floor: C library alone"].append((end - begin) / 1e6)
    finally:
        for run in runs.values():
            run.close()
    table("second launch: spawn to its exit", "ms", exits, "{:.1f}")
    ratios(exits, "korrid-cloud", [n for n in exits if n != "korrid-cloud"], "exit")
    table("second launch: spawn to the running instance's window viewable", "ms", shown,
          "{:.1f}")
    for how in ("hidden by a close", "minimised"):
        ratios(shown, f"korrid-cloud, {how}",
               [n for n in shown if n.startswith(("korrid-cloud before", "Chromium"))
                and (how in n or "new window" in n)], "viewable")


def bench_soak(cands):
    only = os.environ.get("KORRID_BENCH_SOAK_ONLY")
    for c in cands:
        if c.name in ("korrid-cloud", "korrid-cloud, related windows") and only in (None, c.name):
            soak(c)


def soak(c):
    print(f"\nsoak of {c.name}", flush=True)
    run = Run(c, pages={"/": MAIN_PAGE, "/child": CHILD_PAGE})
    try:
        run.server.report("loaded", timeout=60)
        main_window = run.desktop.wait_for_window(c.title, timeout=30)
        time.sleep(3)
        rss = [(0, memory_kib(run.pid))]
        left = None
        stuck = []
        for n in range(1, SOAK_CYCLES + 1):
            before = set(run.desktop.windows())
            click(run.desktop, main_window)
            try:
                while run.server.report("child", timeout=30)["child"] != str(n):
                    pass
            except AssertionError:
                raise AssertionError(f"cycle {n}: no window opened; windows {before}, "
                                     f"requests {run.server.paths_requested()[-6:]}")
            # xdotool can miss a window for a moment: the main window is
            # never the new one.
            new = harness.wait_until(
                lambda: set(run.desktop.windows()) - before - {main_window},
                what="the page-opened window")
            child = new.pop()
            # A close sent while the window manager is still taking the
            # window on can go unheard; a user would click again.
            for attempt in range(6):
                run.desktop.request_close(child)
                with contextlib.suppress(AssertionError):
                    harness.wait_until(
                        lambda: child not in run.desktop.windows(visible_only=False),
                        timeout=10, what="the page-opened window to go")
                    break
            else:
                print(f"  cycle {n}: the page-opened window {child} did not close "
                      f"(korrid-cloud {'alive' if run.proc.poll() is None else 'gone'})",
                      flush=True)
                stuck.append(n)
            if n in (1, 10, 50, 100, 150, 200, SOAK_CYCLES):
                time.sleep(2)
                rss.append((n, memory_kib(run.pid)))
                print(f"  after {n:3} cycles: UI process RSS {rss[-1][1]['VmRSS'] / 1024:7.1f} MiB",
                      flush=True)
        time.sleep(3)
        left = len(web_processes(run.pid))
    finally:
        run.close()

    run = Run(c, pages={"/": DOWNLOAD_PAGE})
    gates = Gates(run.server)
    run.server.page("/file", b"x" * (1 << 20), headers={
        "Content-Type": "application/octet-stream",
        "Content-Disposition": 'attachment; filename="f.bin"'})
    try:
        run.server.report("loaded", timeout=60)
        fds = []
        net = network_process(run.pid)
        for n in range(SOAK_DOWNLOADS + 1):
            gates.open(n, f"/file?{n}")
            # Each gets a numbered name beside the ones before; the dot
            # folder is where a download is written until it is complete.
            harness.wait_until(
                lambda: len([f for f in os.listdir(run.desktop.downloads)
                             if not f.startswith(".")]) >= n + 1, timeout=30,
                what=f"download {n}")
            if n in (0, SOAK_DOWNLOADS):
                time.sleep(2)
                fds.append((n, open_fds(run.pid), open_fds(net) if net else None))
        gates.open(SOAK_DOWNLOADS + 1, "")
    finally:
        run.close()

    print(f"soak: {SOAK_CYCLES} cycles of opening and closing a page-opened window: "
          "the UI process's resident memory (MiB)")
    first = dict(rss).get(1, rss[0][1])
    print(f"  {'':22}" + "".join(f"{'after ' + str(n):>11}" for n, _ in rss)
          + f"{'change':>9}{'after the 1st':>15}")
    for key, label in MEMORY_KINDS.items():
        last = rss[-1][1][key]
        print(f"  {label:22}" + "".join(f"{kib[key] / 1024:11.1f}" for _, kib in rss)
              + f"{(last - rss[0][1][key]) / 1024:+9.1f}{(last - first[key]) / 1024:+15.1f}")
    print("  (shared memory: the MIT-SHM segments through which the toolkit hands images to "
          "the X server; file pages: libraries, mostly shared with the web process)")
    print(f"  web processes left after the cycles: {left} (the main window's own: 1)")
    if stuck:
        print(f"  page-opened windows that did not close: cycles {stuck}")
    print(f"soak: {SOAK_DOWNLOADS} downloads of 1 MiB (one first, to warm up)")
    for n, ui, network in fds:
        print(f"  after {n:3} downloads: UI process {ui} fds, network process {network} fds")


def main():
    harness.run_isolated()
    args = sys.argv[1:]
    build_dir = os.path.abspath(args.pop(0) if args else "build/test")
    default_rounds = int(args.pop(0)) if args and args[0].isdigit() else 5
    sections = args or ["startup", "windows", "downloads", "soak"]
    cands = candidates(build_dir)
    print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f} at start; "
          f"GPU render nodes: {', '.join(sorted(os.listdir('/dev/dri'))) if os.path.isdir('/dev/dri') else 'none'}")
    for section in sections:
        began = time.monotonic()
        section, _, own_rounds = section.partition(":")
        rounds = int(own_rounds) if own_rounds.isdigit() else default_rounds
        if section == "startup":
            bench_startup(cands, rounds)
        elif section == "launch":
            # start-up and memory alone, for more rounds in the same time
            bench_startup(cands, rounds, idle=False)
        elif section == "windows":
            bench_windows(cands, rounds)
        elif section == "downloads":
            bench_downloads(cands, max(1, rounds // 2 + 1), build_dir)
        elif section == "second":
            bench_second(cands, rounds, build_dir)
        elif section == "soak":
            bench_soak(cands)
        else:
            print(f"unknown section {section}", file=sys.stderr)
            continue
        print(f"  ({section}: {time.monotonic() - began:.0f} s, load {os.getloadavg()[0]:.1f})")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
