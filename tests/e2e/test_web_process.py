"""A window whose web process ends (crashed, killed, out of memory) gets its
page back: loaded again once, and when the new process ends again soon after,
a local page that says so, whose "Try again" brings the page back."""

import os
import signal
import time

import harness
from harness import DesktopTestCase, reporting_page, wait_until
from peers.sni_watcher import WatcherProcess

# Each load reports itself, and a click in the page is reported too, so a
# test can tell a live page from a blank window.
PAGE = reporting_page("""
const load = Math.random().toString(36).slice(2);
report({loaded: load});
document.addEventListener('click', () => report({clicked: load}));
document.addEventListener('visibilitychange',
  () => report({visibility: document.visibilityState, load}));
""", body='<div style="position:fixed;inset:0"></div>')


class WebProcessTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.server.page("/", PAGE)

    def page_loads(self):
        return self.server.paths_requested().count("/")

    def kill_web_process(self, app):
        pids = wait_until(lambda: harness.web_processes(app.pid), what="the page's web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not set(pids) & set(harness.web_processes(app.pid)),
                   what="the web process to end")

    def click_page(self, window, load):
        harness.click_in(self.desktop, window)
        self.assertEqual(self.server.report("clicked")["clicked"], load)

    def test_shown_window_loads_its_page_again(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        first = self.server.report("loaded")["loaded"]
        self.kill_web_process(app)
        second = self.server.report("loaded")["loaded"]
        self.assertNotEqual(second, first)
        self.assertEqual(self.page_loads(), 2)
        self.assertEqual(self.desktop.windows(), [window])
        self.click_page(window, second)
        self.assertTrue(app.alive())

    def test_hidden_window_loads_its_page_again_and_comes_back_with_it(self):
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        app = self.launch()
        window = self.desktop.wait_for_window()
        first = self.server.report("loaded")["loaded"]
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        self.assertEqual(self.server.report("visibility"), {"visibility": "hidden", "load": first})
        self.kill_web_process(app)
        again = self.server.report("loaded")["loaded"]
        self.assertEqual(self.desktop.windows(), [])

        second = self.launch()
        self.assertEqual(second.wait(timeout=15), 0, second.output())
        self.assertEqual(self.desktop.wait_for_window(), window)
        self.assertEqual(self.server.report("visibility"), {"visibility": "visible", "load": again})
        self.click_page(window, again)
        self.assertEqual(self.page_loads(), 2)

    def test_a_process_that_ends_again_soon_gives_a_page_that_tries_again(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        self.kill_web_process(app)
        self.server.report("loaded")
        self.kill_web_process(app)
        # No third load on its own: the window shows the local page, which
        # asks the server for nothing.
        time.sleep(3)
        self.assertEqual(self.page_loads(), 2)
        self.assertEqual(self.desktop.windows(), [window])
        time.sleep(3)
        self.desktop.screenshot(os.path.join(self.desktop.root, "stopped.png"))

        # Its button sits in the middle of the window.
        width, height = self.desktop.geometry(window)
        harness.click_in(self.desktop, window, width // 2, height // 2)
        back = self.server.report("loaded")["loaded"]
        self.assertEqual(self.page_loads(), 3)
        self.click_page(window, back)
        self.assertTrue(app.alive())


if __name__ == "__main__":
    harness.main()
