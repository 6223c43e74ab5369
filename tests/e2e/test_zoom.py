"""Zoom with real keys and wheel turns: the browsers' steps from 67 % to
300 %, one level for every window, said briefly in the title, kept across
a restart, a damaged file meaning 100 %; and a page that takes a zoom key
keeps it."""

import os
import time

import harness
from harness import DesktopTestCase, click_in, reporting_page, wait_until
from peers.sni_watcher import WatcherProcess

# The page's width in CSS pixels: the window's width over the zoom level.
ZOOM_PAGE = """
const take = new URLSearchParams(location.search).has('take');
document.addEventListener('keydown', (e) => {
  if (take && e.ctrlKey && (e.key === '+' || e.key === '=')) {
    e.preventDefault();
    report({took: e.key});
  }
});
let last = 0;
const tell = () => {
  if (innerWidth === last) return;
  last = innerWidth;
  report({width: innerWidth});
};
// WebKit sends no resize event for a zoom.
setInterval(tell, 100);
document.addEventListener('click', () => report({clicked: 1}));
tell();
"""

PAGE_WIDTH = 1400  # the main window's inner width at 100 %


class ZoomTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        body = '<div style="position:fixed;inset:0"></div>'
        self.server.page("/", reporting_page(ZOOM_PAGE, body=body))
        self.zoom_file = os.path.join(self.desktop.home, ".local/state/tarnowell-korrid-cloud/zoom")

    def start(self, path="/"):
        app = self.launch(env={"KORRID_CLOUD_URL": self.server.url(path)})
        window = self.desktop.wait_for_window()
        level = self.level()
        click_in(self.desktop, window)
        self.server.report("clicked")
        return app, window, level

    def level(self):
        """The zoom level the page reports next, in percent."""
        width = int(self.server.report("width")["width"])
        return round(PAGE_WIDTH * 100 / width / 5) * 5 if width else 0

    def key(self, *keys):
        self.desktop.run(["xdotool", "key", *keys], check=True)

    def wheel(self, button):
        self.desktop.run(["xdotool", "keydown", "ctrl", "click", str(button), "keyup", "ctrl"],
                         check=True)

    def test_keys_and_the_wheel_step_through_the_browsers_levels(self):
        app, window, level = self.start()
        self.assertEqual(level, 100)
        # Levels rounded to 5 %, as the page's whole pixels give them.
        steps = [(lambda: self.key("ctrl+plus"), 110), (lambda: self.key("ctrl+equal"), 125),
                 (lambda: self.key("ctrl+KP_Add"), 150), (lambda: self.key("ctrl+minus"), 125),
                 (lambda: self.key("ctrl+0"), 100), (lambda: self.wheel(4), 110),
                 (lambda: self.wheel(5), 100), (lambda: self.key("ctrl+KP_Subtract"), 90)]
        for i, (press, expected) in enumerate(steps):
            with self.subTest(i=i, expected=expected):
                press()
                self.assertEqual(self.level(), expected)
        # The window says the level for a moment, then has its title back.
        self.assertEqual(self.desktop.windows("Tarnowell Korrid \u2014 90 %"), [window])
        wait_until(lambda: self.desktop.windows() == [window], timeout=5,
                   what="the title to come back")
        # Down to 67 % and no further; up to 300 % and no further. One key
        # at a time: the page sees only the level that its next look finds.
        for key, levels in (("ctrl+minus", [80, 75, 65]),
                            ("ctrl+plus", [75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300])):
            for expected in levels:
                self.key(key)
                self.assertEqual(self.level(), expected, key)
            self.key(key)
            with self.assertRaises(AssertionError, msg=f"{key} went past the end"):
                self.server.report("width", timeout=1.5)
        with open(self.zoom_file) as f:
            self.assertEqual(f.read(), "300\n")
        self.assertTrue(app.alive(), app.output())

    def test_one_level_for_every_window_and_after_a_restart(self):
        self.server.page("/", reporting_page(
            ZOOM_PAGE + "document.addEventListener('click', () => window.open('/two', '_blank',"
                        " 'popup'), {once: true});",
            body='<div style="position:fixed;inset:0"></div>'))
        self.server.page("/two", reporting_page(ZOOM_PAGE.replace("width:", "opened:"),
                                                title="Tarnowell Korrid"))
        app, window, _ = self.start()
        before = int(self.server.report("opened")["opened"])
        opened = wait_until(lambda: [w for w in self.desktop.windows() if w != window],
                            what="the opened window")[0]
        click_in(self.desktop, window)
        self.server.report("clicked")
        self.key("ctrl+plus")
        self.assertEqual(self.level(), 110)
        # The opened window follows.
        after = int(self.server.report("opened")["opened"])
        self.assertEqual(round(before * 100 / after / 5) * 5, 110)
        self.key("ctrl+plus")
        self.assertEqual(self.level(), 125)
        self.assertIn(opened, self.desktop.windows())

        self.key("ctrl+q")
        self.assertEqual(app.wait(timeout=15), 0, app.output())
        with open(self.zoom_file) as f:
            self.assertEqual(f.read(), "125\n")
        app, window, level = self.start()
        self.assertEqual(level, 125)
        self.assertEqual(app.output(), "")

    def test_a_damaged_zoom_file_means_one_hundred_percent(self):
        os.makedirs(os.path.dirname(self.zoom_file))
        for content in (b"1250\n", b"\xff\xfe", b"", b"110 %\n"):
            with self.subTest(content=content):
                with open(self.zoom_file, "wb") as f:
                    f.write(content)
                app, window, level = self.start()
                self.assertEqual(level, 100)
                self.assertEqual(app.output(),
                                 f"zoom: {self.zoom_file} holds no zoom level; 100 % it is\n")
                app.stop()
                wait_until(lambda: not self.desktop.windows(), what="the window to go")

    def test_a_page_that_takes_the_zoom_key_keeps_it(self):
        app, window, level = self.start("/?take")
        self.key("ctrl+plus")
        self.assertEqual(self.server.report("took")["took"], "+")
        with self.assertRaises(AssertionError):
            self.server.report("width", timeout=1.5)
        # A key it leaves still zooms.
        self.key("ctrl+minus")
        self.assertEqual(self.level(), 90)
        self.assertFalse(os.path.exists(self.zoom_file + ".new-" + str(app.pid)))


if __name__ == "__main__":
    harness.main()
