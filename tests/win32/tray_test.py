#!/usr/bin/env python3
"""korrid-cloud.exe's tray icon under Wine, driven with real pointer clicks,
on a desktop of its own (wine_desktop.py).

    tray_test.py ROOT KORRID_CLOUD_EXE PROBE_EXE SHELL_PROBE_EXE

ROOT is the test's folder (the prefix lives there between runs). Pixel
positions inside menus come from Wine's fixed default metrics: the menu's
items are found relative to its window.
"""
import os
import subprocess
import sys
import unittest

from wine_desktop import Desktop, RUN_KEY, RUN_VALUE, RUNTIME_TEXT, TrayDriving, wait_until

ROOT, EXE, PROBE, SHELL_PROBE = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]



class TrayIcon(TrayDriving, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(ROOT, PROBE)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    # korrid-cloud.exe finishes no download without a runtime; the helper
    # raises the same notification through the same shell.
    def test_download_notification_is_the_tray_icons_balloon(self):
        d = self.desktop
        before = {w[0] for w in d.x_windows()}
        path = r"C:\users\korrid\Downloads\report (1).pdf"
        helper = d.start(SHELL_PROBE, "balloon", "Download saved", path, "8")
        try:
            balloon = wait_until(lambda: [w for w in d.x_windows() if w[0] not in before and
                                          "explorer.exe" in w[2] and w[5] > 150 and w[6] > 40], 30)
            self.assertTrue(balloon, "no balloon on the tray icon")
            x, y, w, h = balloon[0][3:7]
            # Wine draws the title and the path in it; the picture is kept.
            self.assertTrue(wait_until(lambda: sum(1 for p in d.pixels(x, y, w, h) if sum(p) < 200) > 50, 5),
                            "the balloon shows no text")
            subprocess.run(["import", "-display", d.display, "-window", "root", "-crop",
                            f"{w + 120}x{h + 40}+{max(0, x - 20)}+{max(0, y - 20)}",
                            os.path.join(ROOT, "balloon.png")], timeout=30)
            self.assertEqual(helper.wait(30), 0)
            helper.output_file.seek(0)
            self.assertEqual(helper.output_file.read().replace(b"\r", b""), b"shown\n")
            self.assertTrue(wait_until(lambda: not self.slot_filled(0), 10), "the helper's icon stayed")
        finally:
            if helper.poll() is None:
                helper.kill()
                helper.wait(10)
            helper.output_file.close()

    def test_tray_menu_login_start_taskbar_restart_second_launch_and_quit(self):
        d = self.desktop
        first = d.start(EXE, "--hidden")
        try:
            self.assertTrue(wait_until(lambda: self.slot_filled(0), 90),
                            "no icon in Wine's tray window")
            pid = wait_until(lambda: d.probe("find", "KorridCloudTray").stdout.strip(), 10)
            self.assertTrue(pid, "no tray window of korrid-cloud.exe")

            # The tooltip, shown by Wine's tray while the pointer rests.
            x, y = self.slot_center(0)
            before = {w[0] for w in d.x_windows()}
            d.x("xdotool", "mousemove", str(x - 1), str(y - 1))
            d.x("xdotool", "mousemove", str(x), str(y))
            tip = wait_until(lambda: [w for w in d.x_windows() if w[0] not in before and
                                      "explorer.exe" in w[2]], 10)
            self.assertTrue(tip, "no tooltip")
            d.x("xdotool", "mousemove", "600", "600")

            # Left click: the menu; "Start at login" writes the value.
            menu = self.menu_after(lambda: d.click(*self.slot_center(0), button=1))
            self.assertTrue(menu, "a left click opened no menu")
            self.assertFalse(self.login_marked(menu))
            d.click(*self.item_point(menu, "login"))
            self.assertTrue(wait_until(self.run_value, 10), "no Run value written")
            self.assertTrue(self.run_value().endswith('korrid-cloud.exe" --hidden'), self.run_value())

            # Right click: the menu, with the mark; clicking removes the value.
            menu = self.menu_after(lambda: d.click(*self.slot_center(0), button=3))
            self.assertTrue(menu, "a right click opened no menu")
            self.assertTrue(self.login_marked(menu), "the mark does not follow the value")
            d.click(*self.item_point(menu, "login"))
            self.assertTrue(wait_until(lambda: self.run_value() is None, 10), "Run value not removed")
            menu = self.menu_after(lambda: d.click(*self.slot_center(0), button=1))
            self.assertTrue(menu)
            self.assertFalse(self.login_marked(menu), "the mark stayed after the value went")
            d.x("xdotool", "key", "Escape")
            wait_until(lambda: not [w for w in d.x_windows() if w[0] == menu[0]], 5)

            # Explorer forgets the icons when it restarts and says so.
            self.assertEqual(d.probe("tray-forget", pid).returncode, 0)
            self.assertTrue(wait_until(lambda: not self.slot_filled(0), 10), "icon not removed")
            self.assertEqual(d.probe("taskbar-created").returncode, 0)
            self.assertTrue(wait_until(lambda: self.slot_filled(0), 10), "not re-added on TaskbarCreated")
            self.assertFalse(self.slot_filled(1))

            # A second launch hands over and ends; the running instance tries
            # to show its window and, without a runtime, asks for one.
            second = d.start(EXE)
            self.assertEqual(second.wait(30), 0)
            second.output_file.close()
            dialog = wait_until(lambda: [w for w in self.windows_of(pid) if w[0] == "#32770" and w[2] == "1"], 20)
            self.assertTrue(dialog, "the running instance did not react")
            self.assertEqual(len(dialog), 1)
            self.assertEqual(dialog[0][1], "Tarnowell Korrid")
            self.assertEqual(dialog[0][3], RUNTIME_TEXT)
            self.assertFalse(self.slot_filled(1), "a second tray icon")
            self.assertEqual(d.probe("press-ok", pid).returncode, 0)
            self.assertTrue(wait_until(lambda: not [w for w in self.windows_of(pid) if w[2] == "1"], 10),
                            "a window stayed after the dialog")
            self.assertIsNone(first.poll(), "the instance ended after the dialog")

            # Quit ends with 0 and takes the icon along.
            menu = self.menu_after(lambda: d.click(*self.slot_center(0), button=1))
            self.assertTrue(menu)
            d.click(*self.item_point(menu, "quit"))
            self.assertEqual(first.wait(30), 0)
            self.assertTrue(wait_until(lambda: not self.slot_filled(0), 10), "icon left after Quit")
            first.output_file.seek(0)
            self.assertEqual(first.output_file.read(), b"")
        finally:
            if first.poll() is None:
                first.kill()
                first.wait(10)
            first.output_file.close()
            d.run("reg", "delete", RUN_KEY, "/v", RUN_VALUE, "/f")


if __name__ == "__main__":
    unittest.main(verbosity=2)
