"""A browser's keys with real key presses: reload (the server sees it, and
the cache bypassed with Shift), history with Alt+arrows and the mouse's
back and forward buttons, Ctrl+W closing a page-opened window and hiding
the main one, F11 and Escape for full screen, Ctrl+Q; and a page that takes
a key itself (preventDefault) keeps it."""

import time

import harness
from harness import DesktopTestCase, click_in, reporting_page, wait_until
from peers.sni_watcher import WatcherProcess

# Reports each showing of the page, and the keys it saw; it takes for
# itself the keys named in its address (?take=ctrl-r,f5).
KEYS_PAGE = """
const take = new Set((new URLSearchParams(location.search).get('take') || '').split(','));
const name = (e) => [e.ctrlKey && 'ctrl', e.altKey && 'alt', e.shiftKey && 'shift',
                     e.key.toLowerCase()].filter(Boolean).join('-');
document.addEventListener('keydown', (e) => {
  const key = name(e);
  if (take.has(key)) {
    e.preventDefault();
    report({took: key});
  }
});
document.addEventListener('click', () => report({clicked: 1}));
window.addEventListener('pageshow', () => report({shown: location.pathname + location.search}));
"""


class BrowserKeysTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        for path in ("/", "/one", "/two"):
            self.server.page(path, reporting_page(KEYS_PAGE,
                                                  body='<div style="position:fixed;inset:0">'
                                                       '</div>'))

    def start(self, path="/"):
        self.watcher = WatcherProcess(self.desktop)
        self.addCleanup(self.watcher.proc.terminate)
        app = self.launch(env={"KORRID_CLOUD_URL": self.server.url(path)})
        window = self.desktop.wait_for_window()
        self.server.report("shown")
        click_in(self.desktop, window)
        self.server.report("clicked")
        return app, window

    def key(self, *keys):
        self.desktop.run(["xdotool", "key", *keys], check=True)

    def requests_of(self, path):
        with self.server._lock:
            return [h for m, p, h in self.server.requests if m == "GET" and p == path]

    def assert_nothing_reported(self, key, seconds=1.5):
        with self.assertRaises(AssertionError, msg=f"{key} was reported"):
            self.server.report(key, timeout=seconds)

    def test_reload_keys_send_the_request_again(self):
        app, window = self.start()
        for keys, bypass in ((["F5"], False), (["ctrl+r"], False),
                             (["shift+F5"], True), (["ctrl+shift+r"], True)):
            with self.subTest(keys[0]):
                before = len(self.requests_of("/"))
                self.key(*keys)
                self.assertEqual(self.server.report("shown")["shown"], "/")
                headers = self.requests_of("/")[-1]
                self.assertEqual(len(self.requests_of("/")), before + 1)
                # WebKit asks the server to revalidate on a reload, and
                # tells every cache on the way to step aside with Shift.
                self.assertEqual(headers.get("Pragma") == "no-cache", bypass, headers)
                click_in(self.desktop, window)
                self.server.report("clicked")
        self.assertTrue(app.alive())

    def test_history_moves_with_alt_arrows_and_the_mouse_buttons(self):
        self.server.page("/one", reporting_page(
            KEYS_PAGE + "document.addEventListener('click', () => { location.href = '/two'; });",
            body='<div style="position:fixed;inset:0"></div>'))
        app, window = self.start("/one")
        self.assertEqual(self.server.report("shown")["shown"], "/two")
        for back, forward in ((["alt+Left"], ["alt+Right"]), ("button 8", "button 9")):
            with self.subTest(back):
                if isinstance(back, str):
                    self.desktop.run(["xdotool", "mousemove", "--window", str(window), "300",
                                      "300", "click", back.split()[1]], check=True)
                else:
                    self.key(*back)
                self.assertEqual(self.server.report("shown")["shown"], "/one")
                if isinstance(forward, str):
                    self.desktop.run(["xdotool", "click", forward.split()[1]], check=True)
                else:
                    self.key(*forward)
                self.assertEqual(self.server.report("shown")["shown"], "/two")
        # Nothing further back than the first page: the key does nothing.
        self.key("alt+Left")
        self.assertEqual(self.server.report("shown")["shown"], "/one")
        self.key("alt+Left")
        self.assert_nothing_reported("shown")
        self.assertTrue(app.alive())

    def test_keys_the_page_takes_stay_the_pages(self):
        taken = "ctrl-r,f5,alt-arrowleft,ctrl-w,ctrl-q,f11"
        self.server.page("/start", reporting_page(
            KEYS_PAGE + "document.addEventListener('click', () => {"
                        f" if (location.pathname === '/start') location.href = '/?take={taken}'; }});",
            body='<div style="position:fixed;inset:0"></div>'))
        app, window = self.start("/start")
        self.assertEqual(self.server.report("shown")["shown"], f"/?take={taken}")
        for keys, name in ((["ctrl+r"], "ctrl-r"), (["F5"], "f5"), (["alt+Left"], "alt-arrowleft"),
                           (["ctrl+w"], "ctrl-w"), (["ctrl+q"], "ctrl-q"), (["F11"], "f11")):
            with self.subTest(name):
                self.key(*keys)
                self.assertEqual(self.server.report("took")["took"], name)
        # No reload, no step back, the window still there and not full
        # screen, the application running.
        self.assert_nothing_reported("shown")
        self.assertEqual(self.desktop.windows(), [window])
        self.assertNotIn("FULLSCREEN", self.desktop.window_state(window))
        self.assertTrue(app.alive(), app.output())

    def test_ctrl_w_closes_a_page_opened_window_and_hides_the_main_one(self):
        self.server.page("/", reporting_page(
            KEYS_PAGE + "document.addEventListener('click', () => window.open('/one', '_blank',"
                        " 'popup'), {once: true});",
            body='<div style="position:fixed;inset:0"></div>'))
        app, window = self.start()
        self.server.report("shown")
        opened = wait_until(lambda: [w for w in self.desktop.windows() if w != window],
                            what="the opened window")[0]
        click_in(self.desktop, opened)
        self.server.report("clicked")
        self.key("ctrl+w")
        wait_until(lambda: opened not in self.desktop.windows(visible_only=False),
                   what="the opened window to close")
        self.assertEqual(self.desktop.windows(), [window])
        click_in(self.desktop, window)
        self.server.report("clicked")
        self.key("ctrl+w")
        wait_until(lambda: not self.desktop.windows(), what="the main window to hide")
        # Hidden, not closed: the tray brings the same window back.
        self.assertIn(window, self.desktop.windows(visible_only=False))
        self.assertTrue(app.alive(), app.output())

    def test_f11_toggles_full_screen_and_escape_leaves_the_pages(self):
        self.server.page("/", reporting_page(
            KEYS_PAGE + """
document.addEventListener('click', () => {
  if (document.fullscreenElement) return;
  document.documentElement.requestFullscreen().then(() => report({full: 1}));
});
document.addEventListener('fullscreenchange', () => {
  if (!document.fullscreenElement) report({left: 1});
});""", body='<div style="position:fixed;inset:0"></div>'))
        app, window = self.start()
        self.server.report("full")
        wait_until(lambda: "FULLSCREEN" in self.desktop.window_state(window),
                   what="the page's full screen")
        self.key("Escape")
        self.server.report("left")
        wait_until(lambda: "FULLSCREEN" not in self.desktop.window_state(window),
                   what="the window to leave full screen")

        # F11 is the user's: the page stays as it is.
        for state in (True, False):
            self.key("F11")
            wait_until(lambda: ("FULLSCREEN" in self.desktop.window_state(window)) == state,
                       what=f"full screen {state}")
        self.assertTrue(app.alive(), app.output())


if __name__ == "__main__":
    harness.main()
