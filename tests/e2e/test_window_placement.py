"""The main window opens where the user left it: size, place and maximised
state, kept in the state folder; a place on no monitor and a damaged file
open it where a first start does."""

import os
import re
import time

import harness
from harness import DesktopTestCase, reporting_page, wait_until

DEFAULT_SIZE = (1400, 900)


class WindowPlacementTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.server.page("/", reporting_page("report({loaded: 1})"))
        self.state_file = os.path.join(self.desktop.home, ".local/state/tarnowell-korrid-cloud",
                                       "main-window")

    def saved(self):
        try:
            with open(self.state_file) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def position(self, window):
        out = self.desktop.run(["xdotool", "getwindowgeometry", str(window)], check=True).stdout
        x, y = re.search(r"Position: (-?\d+),(-?\d+)", out).groups()
        return int(x), int(y)

    def start(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        # Mapped and placed by the window manager before anything is asked.
        self.server.report("loaded")
        return app, window

    def test_size_and_place_come_back_at_the_next_start(self):
        app, window = self.start()
        self.desktop.run(["xdotool", "windowsize", "--sync", str(window), "1000", "700"],
                         check=True)
        # Kept while the application runs, once the window keeps still.
        wait_until(lambda: (self.saved() or "").startswith("size 1000 700\n"),
                   what="the new size to be kept")
        # Moved a moment before the end: the clean end keeps it all the same.
        self.desktop.run(["xdotool", "windowmove", "--sync", str(window), "310", "220"],
                         check=True)
        time.sleep(0.1)
        left_at = self.position(window)
        app.stop()
        self.assertIn("position", self.saved())
        self.assertEqual([f for f in os.listdir(os.path.dirname(self.state_file))],
                         ["main-window"])

        app, window = self.start()
        self.assertEqual(self.desktop.geometry(window), (1000, 700))
        self.assertEqual(self.position(window), left_at)
        self.assertNotIn("placement", app.output())

    def test_maximised_window_comes_back_maximised_over_its_normal_size(self):
        app, window = self.start()
        self.desktop.run(["xdotool", "windowsize", "--sync", str(window), "1100", "750"],
                         check=True)
        wait_until(lambda: (self.saved() or "").startswith("size 1100 750\n"),
                   what="the new size to be kept")
        self.desktop.run(["wmctrl", "-i", "-r", hex(window), "-b",
                          "add,maximized_vert,maximized_horz"], check=True)
        wait_until(lambda: "maximized" in (self.saved() or ""), what="the maximised state kept")
        self.assertTrue(self.saved().startswith("size 1100 750\n"), self.saved())
        app.stop()

        app, window = self.start()
        wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in self.desktop.window_state(window)
                   and "_NET_WM_STATE_MAXIMIZED_VERT" in self.desktop.window_state(window),
                   what="the window to open maximised")
        self.desktop.run(["wmctrl", "-i", "-r", hex(window), "-b",
                          "remove,maximized_vert,maximized_horz"], check=True)
        wait_until(lambda: self.desktop.geometry(window) == (1100, 750),
                   what="the normal size back when unmaximised")

    def test_place_on_no_monitor_and_damaged_file_open_at_the_default(self):
        cases = [
            # A monitor unplugged since: the place lies outside the screen.
            ("off screen", "size 1000 700\nposition 5000 4000\n", False),
            ("damaged", "size 1000 seven hundred\n", True),
            ("written by nobody", "", True),
        ]
        for name, text, named in cases:
            with self.subTest(name):
                os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
                with open(self.state_file, "w") as f:
                    f.write(text)
                app, window = self.start()
                self.assertEqual(self.desktop.geometry(window), DEFAULT_SIZE)
                x, y = self.position(window)
                self.assertTrue(0 <= x < 1920 and 0 <= y < 1080, (x, y))
                lines = [line for line in app.output().splitlines() if "placement" in line]
                if named:
                    self.assertEqual(len(lines), 1, app.output())
                    self.assertIn(self.state_file, lines[0])
                else:
                    self.assertEqual(lines, [])
                app.stop()

    def test_first_start_is_a_plain_start(self):
        app, window = self.start()
        self.assertEqual(self.desktop.geometry(window), DEFAULT_SIZE)
        self.assertNotIn("placement", app.output())
        # What the system chose is kept too, once the window settled.
        wait_until(lambda: (self.saved() or "").startswith("size 1400 900\n"),
                   what="the first placement to be kept")


if __name__ == "__main__":
    harness.main()
