"""End-to-end harness: the real korrid-cloud binary and web engine on a
private desktop.

A `Desktop` is an Xvfb display with openbox as window manager, a private
D-Bus session bus and isolated XDG folders (home, config, data, cache,
runtime, downloads). A `WebServer` serves test pages on 127.0.0.1 and
records every request, and pages report what they observe back to it
through /report. `App` starts the binary on that desktop.

Tests run inside their own network namespace (see `run_isolated`), so the
built-in default server is never reached and nothing leaves the machine.

Use /usr/bin/python3: it has python3-dbus and python3-gi.
"""

import contextlib
import http.server
import json
import os
import queue
import random
import re
import shutil
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

BUILD_DIR = os.environ.get("KORRID_BUILD_DIR", "")
APP = os.environ.get("KORRID_APP", os.path.join(BUILD_DIR, "src/app/korrid-cloud"))
APP_NOICON = os.environ.get(
    "KORRID_APP_NOICON", os.path.join(BUILD_DIR, "src/app/korrid-cloud-noicon"))
TITLE = "Tarnowell Korrid"
APP_ID = "com.tarnowell.KorridCloud"
# What the application says once on a desktop with no tray host.
NO_TRAY_HOST = ("no tray host: this desktop shows no tray icons, so closing the main window "
                "quits Tarnowell Korrid\n")


def run_isolated():
    """Re-executes this test file in a new network namespace with only the
    loopback interface up, unless it already runs in one. Without one the
    tests do not run: the application would reach the real network."""
    if os.environ.get("KORRID_E2E_NETNS") == "1":
        return
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        sys.exit("e2e: unshare and ip are needed to make the tests' network namespace")
    if os.geteuid() != 0:
        sys.exit("e2e: making the tests' network namespace needs root")
    env = dict(os.environ, KORRID_E2E_NETNS="1")
    cmd = ["unshare", "--net", "--", "sh", "-c",
           'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv
    os.execvpe("unshare", cmd, env)


def wait_until(predicate, timeout=15.0, interval=0.05, what="condition"):
    """Waits for `predicate()` to be truthy and returns its value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Desktop:
    """Xvfb + openbox + a private session bus + isolated XDG folders."""

    def __init__(self, window_manager=True, session_bus=True):
        self.root = tempfile.mkdtemp(prefix="korrid-e2e-")
        self.home = self._dir("home")
        self.config = self._dir("config")
        self.data = self._dir("data")
        self.cache = self._dir("cache")
        self.runtime = self._dir("runtime", 0o700)
        self.downloads = self._dir("home/Downloads")
        self.tmp = self._dir("tmp")
        self.keep = False  # set for a failed test: its folder stays for a look
        self._procs = []
        self.display = self._start_xvfb()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "DISPLAY": self.display,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "LANG": "C.UTF-8",
        }
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        if session_bus:
            self.bus_address = self._start_bus()
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if window_manager:
            self._start_window_manager()

    def _dir(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self._procs.append(proc)
        return proc

    def _start_xvfb(self):
        # Not the lowest free number, which -displayfd alone would take: it
        # is free per network namespace (X's abstract socket), while the
        # socket file that WebKit's sandboxed web process connects through,
        # /tmp/.X11-unix/X<n>, is shared by every test run on the machine,
        # and runs in namespaces of their own would all take :0.
        for _ in range(20):
            number = random.randrange(1000, 60000)
            if (os.path.exists(f"/tmp/.X{number}-lock")
                    or os.path.exists(f"/tmp/.X11-unix/X{number}")):
                continue
            read_fd, write_fd = os.pipe()
            self._spawn(["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0",
                         "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                        pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            os.close(write_fd)
            with os.fdopen(read_fd) as f:
                ready = f.readline().strip()
            if ready:
                return ":" + ready
        raise RuntimeError("Xvfb did not start")

    def _start_bus(self):
        proc = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           env=self.env)
        address = proc.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        # The accessibility bus starts on demand, when WebKit first asks for
        # its address; started then, on a loaded machine, it was sometimes
        # not there in time for the sandboxed web process, which then says it
        # cannot connect. A desktop's session has it running before any
        # application starts.
        subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
                        "--reply-timeout=30000", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                       env={**self.env, "DBUS_SESSION_BUS_ADDRESS": address},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return address

    def _start_window_manager(self):
        # Not ready when _NET_SUPPORTING_WM_CHECK appears: openbox sets it as
        # it takes the screen, before it listens for clients. A window mapped
        # in between has its MapRequest read into openbox's own queue, where
        # its main loop never looks (it asks Xlib whether events are
        # pending) until some other event reaches openbox, which on a test
        # desktop may be never. The start-up command runs once openbox has
        # taken in the windows already there and runs.
        ready = os.path.join(self.root, "openbox-ready")
        self._spawn(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(ready)],
                    env=self.env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(ready), what="openbox to manage the screen")

    def run(self, argv, check=False, timeout=20):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              check=check, timeout=timeout)

    def spawn(self, argv, env=None, **kwargs):
        return self._spawn(argv, env=dict(self.env, **(env or {})), **kwargs)

    # --- windows ------------------------------------------------------------

    def windows(self, name=TITLE, visible_only=True):
        """X window ids of top-level client windows whose title is `name`."""
        argv = ["xdotool", "search"]
        if visible_only:
            argv.append("--onlyvisible")
        argv += ["--name", f"^{name}$"]
        out = self.run(argv).stdout.split()
        return [int(w) for w in out]

    def wait_for_window(self, name=TITLE, timeout=20):
        return wait_until(lambda: self.windows(name), timeout=timeout,
                          what=f"a visible window titled {name!r}")[0]

    def geometry(self, window):
        """(width, height) of the client area of `window`."""
        out = self.run(["xwininfo", "-id", str(window)], check=True).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return int(values["Width"]), int(values["Height"])

    def window_state(self, window):
        out = self.run(["xprop", "-id", str(window), "_NET_WM_STATE"]).stdout
        return out.split("=", 1)[1].strip() if "=" in out else ""

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"]).stdout.strip()
        return int(out) if out else None

    def request_close(self, window):
        """Asks the window manager to close `window` (_NET_CLOSE_WINDOW), as
        the close button, Alt+F4 and the taskbar's close command do."""
        self.run(["wmctrl", "-i", "-c", hex(window)], check=True)

    def minimize(self, window):
        self.run(["xdotool", "windowminimize", "--sync", str(window)], check=True)

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], check=True, timeout=30)
        return path

    def close(self):
        for proc in reversed(self._procs):
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(proc.pid, signal.SIGTERM)
        for proc in reversed(self._procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            if proc.stdout:
                proc.stdout.close()
        if self.keep or os.environ.get("KORRID_E2E_KEEP"):
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


class WebServer:
    """A small HTTP server on 127.0.0.1 for test pages.

    `pages` maps a path to (status, headers, body) or to a callable taking
    the request handler and returning that triple. Every request is recorded
    in `requests` as (method, path, headers). Pages report observations with
    GET /report?key=value...; `report(key)` waits for one.
    """

    def __init__(self, host="127.0.0.1", port=0):
        self.pages = {}
        self.requests = []
        self._reports = queue.Queue()
        self._seen = []
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server._handle(self)

            def do_POST(self):
                server._handle(self)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                # A client that goes away mid-request (a page closed, the
                # application ended) is what browsers do; anything else
                # still prints its traceback.
                if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
                    super().handle_error(request, client_address)

        self._httpd = Server((host, port), Handler)
        self.port = self._httpd.server_address[1]
        self.host = host
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    @property
    def origin(self):
        return f"http://{self.host}:{self.port}"

    def url(self, path="/"):
        return self.origin + path

    def page(self, path, body, headers=None, status=200):
        """Serves `body` at `path`; a callable body is called with the request
        handler and returns (status, headers, body)."""
        self.pages[path] = body if callable(body) else (status, headers or {}, body)

    def _handle(self, handler):
        parsed = urllib.parse.urlsplit(handler.path)
        length = int(handler.headers.get("Content-Length") or 0)
        body_in = handler.rfile.read(length) if length else b""
        with self._lock:
            self.requests.append((handler.command, handler.path, dict(handler.headers)))
        if parsed.path == "/report":
            fields = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
            if body_in:
                with contextlib.suppress(ValueError):
                    fields.update(json.loads(body_in))
            self._reports.put(fields)
            self._reply(handler, 204, {}, b"")
            return
        entry = self.pages.get(parsed.path)
        if entry is None:
            self._reply(handler, 404, {"Content-Type": "text/plain"}, b"not found")
            return
        if callable(entry):
            entry = entry(handler)
        status, headers, body = entry
        if isinstance(body, str):
            body = body.encode()
        headers = dict(headers)
        headers.setdefault("Content-Type", "text/html; charset=utf-8")
        self._reply(handler, status, headers, body)

    @staticmethod
    def _reply(handler, status, headers, body):
        handler.send_response(status)
        for key, value in headers.items():
            if isinstance(value, (list, tuple)):
                for v in value:
                    handler.send_header(key, v)
            else:
                handler.send_header(key, value)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        handler.wfile.write(body)

    def paths_requested(self):
        with self._lock:
            return [urllib.parse.urlsplit(p).path for _, p, _ in self.requests]

    def report(self, key, timeout=20):
        """The first report (a dict) that carries `key`, waiting for it."""
        deadline = time.monotonic() + timeout
        for fields in self._seen:
            if key in fields:
                self._seen.remove(fields)
                return fields
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no page reported {key!r} within {timeout}s")
            try:
                fields = self._reports.get(timeout=remaining)
            except queue.Empty:
                continue
            if key in fields:
                return fields
            self._seen.append(fields)

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()


# A page that follows the links it is given (a %s for their JSON list) as a
# user clicks them one after another: each waits at /gate/<n> until the
# test opens it, so that downloads start in the order the test wants.
LINKS_PAGE = """
const links = %s;
// Measured: when a navigation turns into a download, WebKit stops the
// page's requests in flight too; a stopped request is simply made again.
const persist = async (url) => {
  while (true) {
    try { return await fetch(url, {cache: 'no-store'}); }
    catch (e) { await new Promise((resolve) => setTimeout(resolve, 100)); }
  }
};
(async () => {
  await persist('/report?ready=1');
  for (let i = 0; i < links.length; i++) {
    await persist('/gate/' + i);
    const a = document.createElement('a');
    a.href = links[i];
    document.body.append(a);
    a.click();
    await persist('/report?clicked=' + i);
  }
})();
"""


def reporting_page(script, title="test page", body=""):
    """A page whose script can call report({key: value}) to tell the test."""
    return f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>{title}</title>
<script>
function report(fields) {{
  const q = new URLSearchParams(fields).toString();
  return fetch('/report?' + q, {{cache: 'no-store'}});
}}
</script></head><body>{body}<script>{script}</script></body></html>"""


class App:
    """One run of the binary on a desktop."""

    def __init__(self, desktop, args=(), env=None, binary=None):
        self.desktop = desktop
        self.binary = binary or APP
        self.log_path = os.path.join(desktop.root, f"app-{time.monotonic_ns()}.log")
        self._log = open(self.log_path, "wb")
        self.proc = desktop.spawn([self.binary, *args], env=env, stdout=self._log,
                                  stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            self._log.flush()

    def output(self):
        if not self._log.closed:
            self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.alive():
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._log.close()


# GLib's log format for a critical or a warning, from any of the
# application's processes (WebKit's web and network processes share its
# standard error): "(prgname:pid): Domain-CRITICAL **: time: text", or
# "** (prgname:pid): WARNING **: ..." without a domain.
GLIB_TROUBLE = re.compile(r"^(?:\*\* )?\(([^():\s]+):(\d+)\): ([\w.+-]*)-?(CRITICAL|WARNING) \*\*: .*$",
                          re.MULTILINE)


# What WebKit's helper processes (and the bus proxy the sandbox runs for
# them) say when the other end of a connection has gone: the application
# ending, by Quit, by a signal or killed, takes their peers with it.
PEER_GONE = re.compile(r"The connection is closed|Broken pipe|Connection reset by peer")


def glib_trouble(output, pid=None):
    """The GLib criticals and warnings in an application's output; with the
    application's `pid`, less its helpers' word that a peer went away."""
    return [m.group(0) for m in GLIB_TROUBLE.finditer(output)
            if pid is None or int(m.group(2)) == pid or not PEER_GONE.search(m.group(0))]


def process_stats():
    """(pid, name, the fields after the name) of every process in /proc;
    one that ends while it is read is left out."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        yield int(entry), stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def web_processes(pid):
    """The WebKitWebProcess descendants of `pid` (the sandbox puts bwrap
    processes between them)."""
    children = {}
    for entry, name, fields in process_stats():
        children.setdefault(int(fields[1]), []).append((entry, name))
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            todo.append(child)
            if name == "WebKitWebProces":
                found.append(child)
    return found


class DesktopTestCase(unittest.TestCase):
    """A desktop and a web server per test; apps started with `launch` are
    stopped after the test. A failing test keeps its desktop's folder, with
    the applications' logs and a screenshot (failure.png) taken before they
    were stopped."""

    window_manager = True
    session_bus = True
    # A pattern of GLib warnings that the test's desktop provokes on purpose.
    tolerated_glib_trouble = None

    def setUp(self):
        self.desktop = Desktop(window_manager=self.window_manager,
                               session_bus=self.session_bus)
        self.addCleanup(self.desktop.close)
        self.server = WebServer()
        self.addCleanup(self.server.close)
        self.apps = []
        self.addCleanup(self._stop_apps)
        # Cleanups run last first: this one, while the apps still run.
        self.addCleanup(self._keep_evidence_of_failure)

    def _keep_evidence_of_failure(self):
        if self._outcome.success:
            return
        self.desktop.keep = True
        with contextlib.suppress(Exception):
            self.desktop.screenshot(os.path.join(self.desktop.root, "failure.png"))

    def _stop_apps(self):
        for app in self.apps:
            app.stop()
        # A critical or a warning means a call went wrong even when the test
        # saw nothing of it.
        trouble = [line for app in self.apps for line in glib_trouble(app.output(), app.pid)
                   if not (self.tolerated_glib_trouble
                           and re.search(self.tolerated_glib_trouble, line))]
        if trouble:
            self.fail("the application logged GLib trouble:\n" + "\n".join(trouble))

    def launch(self, *args, env=None, binary=None, server_url=True):
        extra = {}
        if server_url:
            extra["KORRID_CLOUD_URL"] = self.server.url("/")
        extra.update(env or {})
        app = App(self.desktop, args, env=extra, binary=binary)
        self.apps.append(app)
        return app

    def assert_stays_alive(self, app, seconds=1.0):
        time.sleep(seconds)
        self.assertTrue(app.alive(), "the application ended:\n" + app.output())


class LinksPageTestCase(DesktopTestCase):
    """A desktop whose server's page follows LINKS_PAGE's links, each when
    the test calls `click`."""

    def setUp(self):
        super().setUp()
        self.gates = {}
        # Requests WebKit stops midway are expected here; not worth a trace.
        self.server._httpd.handle_error = lambda *args: None

    def serve_links(self, links):
        for i in range(len(links)):
            gate = self.gates[i] = threading.Event()
            self.server.page(f"/gate/{i}",
                             lambda h, gate=gate: (gate.wait(60), (200, {}, b""))[1])
        self.server.page("/", reporting_page(LINKS_PAGE % json.dumps(links)))

    def click(self, i):
        self.gates[i].set()
        # A report made again after WebKit stopped it may arrive twice.
        while int(self.server.report("clicked")["clicked"]) != i:
            pass


def main():
    run_isolated()
    unittest.main(verbosity=2)


# --- helpers for the page-policy tests -------------------------------------

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers")


class UrlRecorder:
    """peers/url_recorder registered as the desktop's default handler for
    `mime_types` ("x-scheme-handler/https", "text/plain", ...) in the
    desktop's own XDG folders, as a browser or mail program registers: a
    desktop entry in $XDG_DATA_HOME/applications and the defaults in
    $XDG_CONFIG_HOME/mimeapps.list. GIO's default-application lookup then
    hands those addresses to it, and it writes each one to its log."""

    def __init__(self, desktop, mime_types):
        self.log = os.path.join(desktop.root, "handed-over.txt")
        applications = os.path.join(desktop.data, "applications")
        os.makedirs(applications, exist_ok=True)
        recorder = os.path.join(PEERS, "url_recorder")
        with open(os.path.join(applications, "korrid-url-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Address recorder\n"
                    f"Exec={recorder} {self.log} %u\nNoDisplay=true\n"
                    "MimeType=" + ";".join(mime_types) + ";\n")
        with open(os.path.join(desktop.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for mime_type in mime_types:
                f.write(f"{mime_type}=korrid-url-recorder.desktop\n")

    def urls(self):
        """Every address handed over so far, in order."""
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, url, timeout=15):
        return wait_until(lambda: url in self.urls(), timeout=timeout,
                          what=f"{url} to be handed to the default handler")


def page_text(desktop, window):
    """The text of the page `window` shows, as a user gets it: select all,
    copy, and paste elsewhere."""
    def activated():
        desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
        return desktop.active_window() == window
    wait_until(activated, interval=0.2, what=f"window {window} to be active")
    desktop.run(["xdotool", "key", "ctrl+a", "ctrl+c"], check=True)
    pasted = desktop.run([sys.executable, os.path.join(PEERS, "clipboard.py")])
    if pasted.returncode != 0:
        raise AssertionError("the clipboard could not be read: " + pasted.stderr)
    return pasted.stdout


def click_in(desktop, window, x=200, y=200):
    """Brings `window` to the front and clicks into it as a user would, so
    that the page sees a real user gesture."""
    # A window mapped a moment ago may still be taking the focus: the click
    # must land in `window`, not in one on top of it.
    def activated():
        desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
        return desktop.active_window() == window
    wait_until(activated, interval=0.2, what=f"window {window} to be active")
    desktop.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y),
                 "click", "1"], check=True)


# --- a Wayland desktop: sway ------------------------------------------------

TEST_USER = "korrid-e2e"


def unprivileged_user():
    """(uid, gid) to run a Wayland desktop as. sway refuses to run as root, so
    under root an unprivileged system account is made once (CI starts as
    root on a fresh machine); otherwise the desktop runs as ourselves."""
    import pwd
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        # Another test run may be making it at the same moment; either way
        # it exists afterwards.
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                        "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                        TEST_USER], capture_output=True)
        entry = pwd.getpwnam(TEST_USER)
    return entry.pw_uid, entry.pw_gid


_binaries = {}


def reachable_binary(path, uid):
    """`path`, or when `uid` may not run it from where it lies (a checkout in
    root's home), a copy it can run, kept for this test process."""
    if uid == os.geteuid():
        return path
    if path not in _binaries:
        folder = tempfile.mkdtemp(prefix="korrid-e2e-bin-")
        os.chmod(folder, 0o755)
        # The launcher finds the application's module relative to itself
        # (src/lib/ beside src/app/ in the build): the copy keeps the layout.
        program_folder = os.path.dirname(path)
        modules = os.path.join(os.path.dirname(program_folder), "lib")
        copy = os.path.join(folder, os.path.basename(program_folder), os.path.basename(path))
        os.makedirs(os.path.dirname(copy), mode=0o755)
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        if os.path.isdir(modules):
            shutil.copytree(modules, os.path.join(folder, "lib"))
            for parent, dirs, _ in os.walk(folder):
                for d in dirs:
                    os.chmod(os.path.join(parent, d), 0o755)
        import atexit
        atexit.register(shutil.rmtree, folder, True)
        _binaries[path] = copy
    return _binaries[path]


class SwayDesktop:
    """sway on wlroots' headless backend, software-rendered, as an
    unprivileged user, with that user's own private session bus and XDG
    folders. The test process (root in CI) may use the bus too: the bus lets
    root in besides the user, as the system's own session buses do.

    `bar` runs swaybar, whose tray is a StatusNotifierWatcher and host that
    shows items but has no menus."""

    def __init__(self, bar=False, floating=True):
        self.uid, self.gid = unprivileged_user()
        self.root = tempfile.mkdtemp(prefix="korrid-e2e-sway-")
        os.chmod(self.root, 0o755)
        self.home = self._dir("home")
        self.config = self._dir("config")
        self.data = self._dir("data")
        self.cache = self._dir("cache")
        self.runtime = self._dir("runtime", 0o700)
        self.downloads = self._dir("home/Downloads")
        self.tmp = self._dir("tmp")
        self._procs = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "USER": TEST_USER,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "LANG": "C.UTF-8",
        }
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.bus_address = self._start_bus()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self._start_sway(bar, floating)
        self.env["GDK_BACKEND"] = "wayland"

    def _dir(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        os.chown(path, self.uid, self.gid)
        return path

    def _spawn(self, argv, as_user=True, **kwargs):
        if as_user and self.uid != os.geteuid():
            kwargs.update(user=self.uid, group=self.gid, extra_groups=[])
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self._procs.append(proc)
        return proc

    def _start_bus(self):
        config = os.path.join(self.root, "session-bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration'
                    ' 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><include>/usr/share/dbus-1/session.conf</include>\n"
                    f"<listen>unix:path={self.runtime}/bus</listen>\n"
                    '<policy context="default"><allow user="root"/></policy></busconfig>\n')
        proc = self._spawn(["dbus-daemon", f"--config-file={config}", "--nofork",
                            "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           env=self.env)
        address = proc.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        return address

    def _start_sway(self, bar, floating):
        config = os.path.join(self.root, "sway.conf")
        with open(config, "w") as f:
            f.write("xwayland disable\n"
                    "output HEADLESS-1 resolution 1920x1080 position 0 0\n"
                    "default_border normal\n")
            if floating:
                # As a user who keeps this window floating does; tiling would
                # size it by the layout.
                f.write(f'for_window [app_id="{APP_ID}"] floating enable\n')
            if bar:
                f.write("bar {\n  position top\n  tray_output *\n}\n")
        env = dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_HEADLESS_OUTPUTS="1")
        self.sway_log = os.path.join(self.root, "sway.log")
        with open(self.sway_log, "wb") as log:
            self._sway = self._spawn(["sway", "--config", config], env=env, stdout=log,
                                     stderr=subprocess.STDOUT)
        socket_path = os.path.join(self.runtime, "wayland-1")

        def ready():
            if self._sway.poll() is not None:
                with open(self.sway_log, errors="replace") as f:
                    raise RuntimeError("sway ended:\n" + f.read()[-3000:])
            socks = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
            return os.path.exists(socket_path) and socks
        ipc = wait_until(ready, timeout=30, what="sway to start")
        self.env["WAYLAND_DISPLAY"] = "wayland-1"
        self.env["SWAYSOCK"] = os.path.join(self.runtime, ipc[0])
        wait_until(lambda: self.run(["swaymsg", "-t", "get_outputs"]).returncode == 0,
                   what="sway to answer")

    def run(self, argv, check=False, timeout=20, as_user=True):
        kwargs = {}
        if as_user and self.uid != os.geteuid():
            kwargs.update(user=self.uid, group=self.gid, extra_groups=[])
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              check=check, timeout=timeout, **kwargs)

    def spawn(self, argv, env=None, as_user=None, **kwargs):
        """Runs `argv` on this desktop, as its user; the test's own protocol
        peers run as the test process, which may read the checkout."""
        if as_user is None:
            as_user = not any(str(arg).startswith(PEERS) for arg in argv)
        if as_user and argv and argv[0] in (APP, APP_NOICON):
            argv = [reachable_binary(argv[0], self.uid), *argv[1:]]
        return self._spawn(argv, as_user=as_user, env=dict(self.env, **(env or {})), **kwargs)

    # --- windows ------------------------------------------------------------

    def tree(self):
        return json.loads(self.run(["swaymsg", "-t", "get_tree", "-r"], check=True).stdout)

    def views(self, name=TITLE):
        """The mapped windows titled `name`, as sway's tree nodes."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("name") == name \
                    and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.tree())
        return found

    def windows(self, name=TITLE):
        return [node["id"] for node in self.views(name)]

    def wait_for_window(self, name=TITLE, timeout=30):
        return wait_until(lambda: self.windows(name), timeout=timeout,
                          what=f"a mapped window titled {name!r}")[0]

    def view(self, con_id):
        for node in self.views():
            if node["id"] == con_id:
                return node
        return None

    def geometry(self, con_id):
        """(width, height) of the window's own surface."""
        rect = self.view(con_id)["window_rect"]
        return rect["width"], rect["height"]

    def command(self, con_id, text):
        self.run(["swaymsg", f"[con_id={con_id}]", text], check=True)

    def request_close(self, con_id):
        """Asks the client to close, as the title bar's button and $mod+Shift+q do."""
        self.command(con_id, "kill")

    def close(self):
        for proc in reversed(self._procs):
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(proc.pid, signal.SIGTERM)
        for proc in reversed(self._procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            if proc.stdout:
                proc.stdout.close()
        if os.environ.get("KORRID_E2E_KEEP"):
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
