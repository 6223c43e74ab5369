"""Windows the page opens, as web applications use them: a window opened
inside the click and pointed somewhere after asynchronous work, a server
that refuses requests without a Referer, windows opened only to download a
file, the page's own window.close(), and a page that asks before unsaved
work is lost."""

import os
import time

import harness
from harness import DesktopTestCase, UrlRecorder, WebServer, click_in, reporting_page, wait_until
from peers.notification_server import NotificationServerProcess
from peers.sni_watcher import WatcherProcess

# A click anywhere on the page runs the page's next action.
CLICKS = """
const actions = [%s];
let next = 0;
document.body.addEventListener('click', () => {
  const i = next++;
  if (i < actions.length) actions[i]();
});
report({ready: 1});
"""
FULL_PAGE = '<div style="position:fixed;inset:0"></div>'


def private_kib(pid):
    """The memory `pid` holds for itself: the resident pages of its anonymous
    and shared-memory mappings (the pages it gets rendered from the web
    process among them). Not counted: library code, whose resident pages
    depend on what ran, and the MIT-SHM segments through which GTK's drawing
    library hands images to the X server. Those are one pool, of which the
    library touches more as images of changing sizes come and go (measured
    with cairo 1.16: up to its 64 MiB, alike for a bare WebKitGTK window)."""
    total, counted = 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else ""
                counted = not name.startswith("/SYSV") and (
                    not name.startswith("/") or name.startswith("/memfd:"))
            elif fields[0] == "Rss:" and counted:
                total += int(fields[1])
    return total


def clicking_page(*actions):
    return reporting_page(CLICKS % ",".join(f"() => {{ {a} }}" for a in actions),
                          body=FULL_PAGE)


class PageWindowsTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        # WebKit stops a window's requests in flight when it closes.
        self.server._httpd.handle_error = lambda *args: None
        # A tray host to bring `main` back, so that closing it hides it.
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)

    def guarded(self, path, body, headers=None):
        """Serves `path` only to requests that say which page they come
        from, as a server does that defends its files against CSRF."""
        def serve(handler):
            referer = handler.headers.get("Referer", "")
            if not referer.startswith(self.server.origin + "/"):
                return 403, {"Content-Type": "text/plain"}, b"Forbidden: no Referer"
            return 200, headers or {}, body
        self.server.page(path, serve)

    def attachment(self, path, name, body):
        self.guarded(path, body, {"Content-Type": "application/octet-stream",
                                  "Content-Disposition": f'attachment; filename="{name}"'})

    def main_window(self):
        self.server.report("ready")
        main = self.desktop.wait_for_window()
        # Every X window of the application as it stands with the main window
        # alone, mapped or not (GTK's own unmapped leader window among them).
        self.baseline = set(self.desktop.windows(visible_only=False))
        return main

    def wait_for_windows(self, count):
        wait_until(lambda: len(self.desktop.windows()) == count, what=f"{count} windows")

    def wait_for_no_window_but_main(self):
        wait_until(lambda: set(self.desktop.windows(visible_only=False)) == self.baseline,
                   what="no window left but the main window")

    def test_window_open_gives_the_page_its_window_and_the_engine_loads_the_target(self):
        self.guarded("/doc", reporting_page(
            "report({doc: location.search, referrer: document.referrer,"
            " opener: String(window.opener === null ? null : window.opener.location.href)});"))
        self.server.page("/", clicking_page(
            # The web application's "New document": a window at once, inside
            # the click, and its address once the document exists.
            "const w = window.open();"
            "report({opened: String(w)});"
            "setTimeout(() => { w.location = '/doc?id=new'; }, 500);",
            # A plain window.open of an address the server guards.
            "report({opened: String(window.open('/doc?id=direct'))});"))
        self.launch()
        main = self.main_window()

        click_in(self.desktop, main)
        self.assertEqual(self.server.report("opened")["opened"], "[object Window]")
        report = self.server.report("doc")
        self.assertEqual(report["doc"], "?id=new")
        self.assertEqual(report["referrer"], self.server.url("/"))
        self.assertEqual(report["opener"], self.server.url("/"))
        self.wait_for_windows(2)

        click_in(self.desktop, main)
        self.assertEqual(self.server.report("opened")["opened"], "[object Window]")
        report = self.server.report("doc")
        self.assertEqual((report["doc"], report["referrer"]), ("?id=direct", self.server.url("/")))
        self.wait_for_windows(3)
        # No request went out without its Referer: nothing was refused.
        refused = [p for m, p, h in self.server.requests
                   if p.startswith("/doc") and "Referer" not in h]
        self.assertEqual(refused, [])

    def test_a_window_opened_for_a_download_closes_and_the_file_is_saved(self):
        notifications = NotificationServerProcess(self.desktop)
        self.addCleanup(notifications.stop)
        self.attachment("/export/report.pdf", "report.pdf", b"%PDF report")
        self.attachment("/export/later.csv", "later.csv", b"a,b\n1,2\n")
        self.server.page("/", clicking_page(
            "report({opened: String(window.open('/export/report.pdf'))});",
            # "Download as": a blank window at once, the file's address once
            # the server has made it.
            "const w = window.open();"
            "report({opened: String(w)});"
            "setTimeout(() => { w.location = '/export/later.csv'; }, 500);"))
        app = self.launch()
        main = self.main_window()

        click_in(self.desktop, main)
        self.assertEqual(self.server.report("opened")["opened"], "[object Window]")
        self.assertEqual(notifications.wait_for(1)[0]["body"],
                         os.path.join(self.desktop.downloads, "report.pdf"))
        self.wait_for_no_window_but_main()

        click_in(self.desktop, main)
        self.assertEqual(self.server.report("opened")["opened"], "[object Window]")
        self.assertEqual(notifications.wait_for(2)[1]["body"],
                         os.path.join(self.desktop.downloads, "later.csv"))
        self.wait_for_no_window_but_main()
        with open(os.path.join(self.desktop.downloads, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF report")
        with open(os.path.join(self.desktop.downloads, "later.csv"), "rb") as f:
            self.assertEqual(f.read(), b"a,b\n1,2\n")
        self.assertEqual(sorted(os.listdir(self.desktop.downloads)), ["later.csv", "report.pdf"])
        self.assertEqual(self.desktop.windows(), [main])
        self.assertTrue(app.alive())

    def test_a_window_that_showed_a_page_stays_when_it_downloads(self):
        self.attachment("/export/data.bin", "data.bin", b"data")
        self.server.page("/viewer", clicking_page("location.href = '/export/data.bin';"))
        self.server.page("/", clicking_page("window.open('/viewer');"))
        self.launch()
        main = self.main_window()
        click_in(self.desktop, main)
        self.wait_for_windows(2)
        viewer = (set(self.desktop.windows()) - {main}).pop()
        self.server.report("ready")
        click_in(self.desktop, viewer)
        saved = os.path.join(self.desktop.downloads, "data.bin")
        wait_until(lambda: os.path.exists(saved), what="the download")
        time.sleep(1)
        self.assertIn(viewer, self.desktop.windows())

    def test_another_origin_is_handed_over_and_window_open_gives_null(self):
        recorder = UrlRecorder(self.desktop, ["x-scheme-handler/http", "x-scheme-handler/https"])
        other = WebServer(host="127.0.0.2")
        self.addCleanup(other.close)
        away = other.url("/elsewhere")
        self.server.page("/", clicking_page(
            f"report({{opened: String(window.open('{away}'))}});"))
        self.launch()
        main = self.main_window()
        click_in(self.desktop, main)
        self.assertEqual(self.server.report("opened")["opened"], "null")
        recorder.wait_for(away)
        time.sleep(1)
        self.assertEqual(set(self.desktop.windows(visible_only=False)), self.baseline)
        self.assertEqual(other.requests, [])

    def test_window_close_from_the_page(self):
        self.server.page("/halt", clicking_page(
            "report({halting: 1}).then(() => window.close());"))
        self.server.page("/", reporting_page(
            "let opened = 0;"
            "document.body.addEventListener('click', () => {"
            "  if (opened++ === 0) { window.open('/halt'); return; }"
            "  report({closing: 1}).then(() => window.close());"
            "});"
            "document.addEventListener('visibilitychange', () =>"
            "  report({visibility: document.visibilityState}));"
            "report({ready: 1});", body=FULL_PAGE))
        app = self.launch()
        main = self.main_window()

        # "Close and Halt" in a window the page opened: it goes for good.
        click_in(self.desktop, main)
        self.wait_for_windows(2)
        halt = (set(self.desktop.windows()) - {main}).pop()
        self.server.report("ready")
        click_in(self.desktop, halt)
        self.server.report("halting")
        wait_until(lambda: halt not in self.desktop.windows(visible_only=False),
                   what="the page-opened window to be destroyed")

        # In the main window it is a close request: hidden, page kept.
        click_in(self.desktop, main)
        self.server.report("closing")
        wait_until(lambda: main not in self.desktop.windows(), what="the main window to hide")
        self.assertEqual(self.server.report("visibility")["visibility"], "hidden")
        self.assertIn(main, self.desktop.windows(visible_only=False))
        self.assertTrue(app.alive())
        # A second launch brings the same page back, and it still runs.
        self.launch().wait()
        wait_until(lambda: main in self.desktop.windows(), what="the main window to come back")
        self.assertEqual(self.server.report("visibility")["visibility"], "visible")
        self.assertTrue(app.alive())

    def test_unsaved_work_is_asked_about_before_a_page_opened_window_closes(self):
        # An editor that asks before its unsaved text is lost; it tells the
        # test when it is asked and when its page goes.
        editor = reporting_page(
            "let dirty = false;"
            "document.body.addEventListener('click', () => { dirty = true; report({edited: 1}); });"
            "addEventListener('beforeunload', (event) => {"
            "  navigator.sendBeacon('/report?asked=' + location.pathname);"
            "  if (dirty) { event.preventDefault(); event.returnValue = 'Unsaved changes'; }"
            "});"
            "addEventListener('pagehide', () => navigator.sendBeacon('/report?left=1'));"
            "report({ready: 1});", body=FULL_PAGE)
        self.server.page("/edit", editor)
        self.server.page("/", clicking_page("window.open('/edit');").replace(
            "report({ready: 1});",
            "report({ready: 1});"
            "addEventListener('beforeunload', (event) => {"
            "  navigator.sendBeacon('/report?asked=/'); event.preventDefault();"
            "  event.returnValue = 'Unsaved changes'; });"))
        app = self.launch()
        main = self.main_window()
        click_in(self.desktop, main)
        self.wait_for_windows(2)
        edit = (set(self.desktop.windows()) - {main}).pop()
        self.server.report("ready")
        # The engine asks only a page the user has worked in.
        click_in(self.desktop, edit)
        self.server.report("edited")
        # Measured: WebKit closes the page without asking when its web
        # process takes more than a moment to start the page's handler, as
        # on a machine under heavy load; let the page settle first.
        time.sleep(1)

        # The engine's own dialog, answered with the keyboard: Escape is its
        # "Stay on Page", Return its default "Leave Page".
        answers = [("Escape", "stays"), ("Return", "closes")]
        for key, outcome in answers:
            with self.subTest(key=key):
                self.desktop.request_close(edit)
                self.assertEqual(self.server.report("asked")["asked"], "/edit")
                time.sleep(0.5)  # the dialog is drawn inside the window
                self.assertIn(edit, self.desktop.windows())
                self.desktop.run(["xdotool", "windowactivate", "--sync", str(edit)])
                self.desktop.run(["xdotool", "key", "--clearmodifiers", key], check=True)
                if outcome == "stays":
                    time.sleep(1)
                    self.assertIn(edit, self.desktop.windows())
                    with self.assertRaises(AssertionError):
                        self.server.report("left", timeout=1)
                    # The page is there and still works.
                    click_in(self.desktop, edit)
                    self.server.report("edited")
                else:
                    self.server.report("left")
                    wait_until(lambda: edit not in self.desktop.windows(visible_only=False),
                               what="the editor window to be destroyed")

        # The main window hides at once, its page and its work kept: nothing
        # is asked.
        self.desktop.request_close(main)
        wait_until(lambda: main not in self.desktop.windows(), what="the main window to hide")
        with self.assertRaises(AssertionError):
            self.server.report("asked", timeout=2)
        self.assertIn(main, self.desktop.windows(visible_only=False))
        self.assertTrue(app.alive())

    def test_windows_that_come_and_go_leave_no_memory_and_no_web_process_behind(self):
        # Each window the page opens is a view with its content manager, page
        # scripts, hooks and rendered page; one that is closed but still
        # referenced keeps all of it, and its page in the web process.
        self.server.page("/doc", reporting_page(
            "report({doc: location.search.slice(1)});", body=FULL_PAGE))
        self.server.page("/", reporting_page(
            "let n = 0;"
            "document.body.addEventListener('click', () => window.open('/doc?' + ++n));"
            "report({ready: 1});", body=FULL_PAGE))
        app = self.launch()
        main = self.main_window()
        opened = 0

        def come_and_go(times):
            nonlocal opened
            for _ in range(times):
                opened += 1
                # The pointer moves first: the last window closed over it.
                self.desktop.run(["xdotool", "mousemove", "--window", str(main), "100", "100"])
                click_in(self.desktop, main)
                while self.server.report("doc", timeout=30)["doc"] != str(opened):
                    pass
                window = wait_until(lambda: set(self.desktop.windows()) - {main},
                                    what="the page-opened window").pop()
                for _ in range(5):  # a close sent while the window manager maps it is lost
                    self.desktop.request_close(window)
                    try:
                        wait_until(lambda: window not in self.desktop.windows(visible_only=False),
                                   timeout=6, what="the page-opened window to be destroyed")
                        break
                    except AssertionError:
                        pass
                self.wait_for_no_window_but_main()

        # The first windows set up what every later one shares (the engine's
        # script runtime for the page's messages, caches of the toolkit).
        come_and_go(5)
        time.sleep(2)
        before = private_kib(app.pid)
        come_and_go(20)
        time.sleep(2)
        grown = private_kib(app.pid) - before
        # Measured here: next to nothing for 20 windows; a closed window's
        # view kept alive, its page still open, about 750 KiB each.
        self.assertLess(grown, 20 * 100, f"{grown} KiB more after 20 windows")
        # The main window's page is the only one left, in the one process
        # the windows shared.
        self.assertEqual(len(harness.web_processes(app.pid)), 1)

    def test_navigation_rules_of_closed_windows_do_not_pile_up_in_the_cache(self):
        recorder = UrlRecorder(self.desktop, ["x-scheme-handler/http"])
        other = WebServer(host="127.0.0.2")
        self.addCleanup(other.close)
        rules = os.path.join(self.desktop.cache, harness.APP_ID, "navigation-rules")

        def compiled():
            return sorted(os.listdir(rules)) if os.path.isdir(rules) else []

        # The windows a page opens share its content rules (WebKit applies
        # the opener's to them): each refused address of any of them is
        # compiled into the one rule file of the main window and its
        # windows, and a window that comes and goes leaves none of its own.
        self.server.page("/away", clicking_page(
            f"location.href = '{other.url('/w')}' + location.search;", "window.close();"))
        self.server.page("/", clicking_page(
            "window.open('/away?1');", "window.open('/away?2');",
            f"location.href = '{other.url('/main')}';"))
        app = self.launch()
        main = self.main_window()
        for n in ("1", "2"):
            click_in(self.desktop, main)
            self.wait_for_windows(2)
            away = (set(self.desktop.windows()) - {main}).pop()
            self.server.report("ready")
            click_in(self.desktop, away)
            recorder.wait_for(other.url("/w?" + n))
            self.assertEqual(len(compiled()), 1, compiled())
            self.assertTrue(compiled()[0].endswith("-main"), compiled())
            click_in(self.desktop, away)
            self.wait_for_windows(1)
            self.wait_for_no_window_but_main()
        self.assertEqual(len(compiled()), 1, compiled())

        # What a run leaves behind (it ended with its window open) goes
        # when the next run opens its first window.
        click_in(self.desktop, main)
        recorder.wait_for(other.url("/main"))
        left = compiled()
        self.assertEqual(len(left), 1)
        app.stop()
        self.launch()
        self.server.report("ready")
        wait_until(lambda: left[0] not in compiled(), what="the last run's rules to go")

    # The main window's refused loads are never requested (test_navigation);
    # neither are those of a window the page opened, whose page WebKit runs
    # with the opener's content rules.
    def test_a_page_opened_windows_refused_navigation_is_never_requested(self):
        recorder = UrlRecorder(self.desktop, ["x-scheme-handler/http"])
        other = WebServer(host="127.0.0.2")
        self.addCleanup(other.close)
        once = other.url("/sign-in/once?token=s3cr3t")
        self.server.page("/away", clicking_page(f"location.href = '{once}';"))
        self.server.page("/", clicking_page("window.open('/away');"))
        self.launch()
        main = self.main_window()
        click_in(self.desktop, main)
        self.wait_for_windows(2)
        away = (set(self.desktop.windows()) - {main}).pop()
        self.server.report("ready")
        click_in(self.desktop, away)
        recorder.wait_for(once)
        self.assertEqual(other.requests, [])


if __name__ == "__main__":
    harness.main()
