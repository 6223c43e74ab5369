"""Quit asks every page whether it may be left, as a browser does when it
quits: a page with unsaved work asks its user with the engine's own dialog
(its window shown first when it was hidden), Stay keeps the application
running and Leave ends it with status 0; a page that never answers is given
five seconds at most; a second Quit while the pages are asked ends at once; and a
page that asks nothing adds no delay."""

import subprocess
import time

import dbus

import harness
from harness import DesktopTestCase, click_in, reporting_page, wait_until
from peers.sni_watcher import TrayItem, WatcherProcess

# Unsaved work once the user has typed: browsers show the question only on a
# page the user has interacted with.
EDITOR = """
let dirty = false;
document.addEventListener('keydown', () => {
  dirty = true;
  report({typed: 1});
});
window.addEventListener('beforeunload', (event) => {
  navigator.sendBeacon('/report?asked=' + Date.now());
  if (!dirty) return;
  event.preventDefault();
  event.returnValue = 'unsaved';
});
report({loaded: 1});
"""

# Busy for a minute after the click that starts it: its beforeunload can
# neither agree nor ask. (A page without one is not asked at all: the engine
# knows it has nothing to say.)
HUNG = """
window.addEventListener('beforeunload', (event) => event.preventDefault());
document.addEventListener('click', () => {
  navigator.sendBeacon('/report?hanging=1');
  setTimeout(() => {
    const until = Date.now() + 60000;
    while (Date.now() < until) {}
  }, 100);
});
report({loaded: 1});
"""


class QuitTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.bus = dbus.bus.BusConnection(self.desktop.bus_address)
        self.addCleanup(self.bus.close)
        self.watcher = WatcherProcess(self.desktop)
        self.addCleanup(self.watcher.proc.terminate)

    def start(self, page):
        self.server.page("/", reporting_page(page, body='<textarea autofocus></textarea>'))
        app = self.launch()
        item = TrayItem(self.bus, *self.watcher.wait_registered())
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        return app, item, window

    def quit(self, item):
        quit_id = next(e["id"] for e in item.layout() if e.get("label") == "Quit")
        try:
            item.click(quit_id)
        except dbus.exceptions.DBusException as e:
            # The process may end before the menu library answers.
            self.assertEqual(e.get_dbus_name(), "org.freedesktop.DBus.Error.NoReply")

    def type_into(self, window):
        click_in(self.desktop, window)
        self.desktop.run(["xdotool", "type", "--delay", "50", "draft"], check=True)
        self.server.report("typed")

    def image(self, window):
        return subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"],
                              env=self.desktop.env, capture_output=True, timeout=30).stdout

    def wait_for_question(self, window, before):
        """Waits until the page was asked and the engine's dialog is drawn
        over it, which changes what the window shows."""
        self.server.report("asked")
        wait_until(lambda: self.image(window) != before, timeout=15,
                   what="the engine's leave dialog")
        # Its buttons take keys once it has the focus.
        time.sleep(0.5)

    def answer(self, window, key):
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
        self.desktop.run(["xdotool", "key", key], check=True)

    def test_stay_keeps_the_application_and_leave_ends_it(self):
        app, item, window = self.start(EDITOR)
        self.type_into(window)
        for _ in range(2):
            before = self.image(window)
            self.quit(item)
            self.wait_for_question(window, before)
            self.desktop.screenshot(self.desktop.root + "/leave-dialog.png")
            self.answer(window, "Escape")
            # Past the patience given to pages that do not answer: a user
            # who stayed is no such page.
            self.assert_stays_alive(app, 6.5)
            self.assertEqual(self.desktop.windows(), [window])
        # Every Quit asks afresh.
        before = self.image(window)
        self.quit(item)
        self.wait_for_question(window, before)
        self.answer(window, "Return")
        self.assertEqual(app.wait(timeout=10), 0, app.output())

    def test_a_hidden_window_with_unsaved_work_is_shown_to_ask(self):
        app, item, window = self.start(EDITOR)
        self.type_into(window)
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to hide")
        self.quit(item)
        self.assertEqual(self.desktop.wait_for_window(), window)
        self.server.report("asked")
        time.sleep(1.0)
        self.answer(window, "Return")
        self.assertEqual(app.wait(timeout=10), 0, app.output())

    def test_a_second_quit_while_the_user_is_asked_ends_at_once(self):
        app, item, window = self.start(EDITOR)
        self.type_into(window)
        before = self.image(window)
        self.quit(item)
        self.wait_for_question(window, before)
        self.quit(item)
        self.assertEqual(app.wait(timeout=5), 0, app.output())

    def test_a_page_that_never_answers_delays_quit_five_seconds_at_most(self):
        app, item, window = self.start(HUNG)
        click_in(self.desktop, window)
        self.server.report("hanging")
        time.sleep(0.5)
        started = time.monotonic()
        self.quit(item)
        # WebKit itself gives a page that does not take the question within
        # 50 ms up, well inside our patience.
        self.assertEqual(app.wait(timeout=20), 0, app.output())
        self.assertLess(time.monotonic() - started, 7.0)

    def test_pages_that_ask_nothing_add_no_delay(self):
        # The main window and one it opened, neither with unsaved work.
        self.server.page("/popup", reporting_page(EDITOR, title="popup"))
        app, item, window = self.start(
            EDITOR + "document.addEventListener('click', () => window.open('/popup', '_blank',"
                     " 'popup'));")
        click_in(self.desktop, window)
        self.server.report("loaded")
        wait_until(lambda: len(self.desktop.windows()) + len(self.desktop.windows("popup")) == 2,
                   what="the opened window")
        started = time.monotonic()
        self.quit(item)
        self.assertEqual(app.wait(timeout=10), 0, app.output())
        self.assertLess(time.monotonic() - started, 3.0)


if __name__ == "__main__":
    harness.main()
