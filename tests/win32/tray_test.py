#!/usr/bin/env python3
"""korrid-cloud.exe's tray icon under Wine, driven with real pointer clicks.

Wine draws tray icons in its own "Wine System Tray" window when no tray host
is on the display, and menus as X windows, so an X server (Xvfb) and
xdotool's pointer see what a user would. The test has a Wine prefix and
wineserver of its own, with Wine's X11 driver, beside the null-driver prefix
the other Windows tests share.

    tray_test.py ROOT KORRID_CLOUD_EXE PROBE_EXE SHELL_PROBE_EXE

ROOT is the test's folder (the prefix lives there between runs). Pixel
positions inside menus come from Wine's fixed default metrics: the menu's
items are found relative to its window.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT, EXE, PROBE, SHELL_PROBE = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
VALUE = "Tarnowell Korrid"
RUNTIME_TEXT = (
    "Tarnowell Korrid needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
    "computer.\\n\\nInstall the WebView2 Runtime from Microsoft, then start Tarnowell Korrid again."
)


def tool(name):
    for folder in ["/usr/lib/wine", "/usr/lib64/wine", "/usr/libexec/wine"]:
        if os.access(os.path.join(folder, name), os.X_OK):
            return os.path.join(folder, name)
    found = shutil.which(name)
    if not found:
        raise unittest.SkipTest(f"{name} not found")
    return found


def wait_until(predicate, timeout, step=0.2):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Desktop:
    """Xvfb, and Wine on it with a private prefix."""

    def __init__(self):
        self.wine = tool("wine64")
        self.wineserver = tool("wineserver")
        os.makedirs(os.path.join(ROOT, "home"), exist_ok=True)
        os.makedirs(os.path.join(ROOT, "prefix"), exist_ok=True)
        self.log = open(os.path.join(ROOT, "x11-test.log"), "ab")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=self.log, stderr=self.log)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": self.display,
            "WINEPREFIX": os.path.join(ROOT, "prefix"),
            "HOME": os.path.join(ROOT, "home"),
            "WINEDEBUG": "-all",
            "WINESERVER": self.wineserver,
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        try:
            self._start_wine()
        except BaseException:
            self.close()
            raise

    def _start_wine(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True)
        subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True)
        subprocess.run(["setsid", "--wait", self.wineserver, "--persistent"], env=self.env,
                       stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL, check=True)
        # The first program creates or updates the prefix.
        self.run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "x11", "/f",
                 timeout=240)
        self.run("reg", "delete", RUN_KEY, "/v", VALUE, "/f")
        # Wine's desktop process lives as long as a program uses it; this one
        # keeps it for the whole test, with its output in the log.
        self.holder = subprocess.Popen([self.wine, PROBE, "hold-desktop"], env=self.env,
                                       stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL,
                                       start_new_session=True)

    def close(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True)
        subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True, timeout=60)
        if getattr(self, "holder", None):
            self.holder.kill()
            self.holder.wait(10)
        self.xvfb.terminate()
        self.xvfb.wait(10)
        self.log.close()

    def run(self, *args, timeout=60):
        """Runs a Windows program to its end. Its output goes through a file:
        Wine's own processes that it starts inherit its handles and live on,
        so a pipe would never reach its end."""
        with tempfile.TemporaryFile(dir=ROOT) as out:
            process = subprocess.Popen([self.wine, *args], env=self.env, stdout=out, stderr=out,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                code = process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                raise
            out.seek(0)
            text = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
        return subprocess.CompletedProcess(args, code, text, "")

    def start(self, *args, program=EXE):
        out = tempfile.TemporaryFile(dir=ROOT)
        process = subprocess.Popen([self.wine, program, *args], env=self.env, stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        process.output_file = out
        return process

    def probe(self, *args):
        return self.run(PROBE, *args)

    def x(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)

    def x_windows(self):
        """Mapped top-level X windows larger than a point: (id, name, class, x, y, w, h)."""
        found = []
        for line in self.x("xwininfo", "-root", "-children").stdout.splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            fields = line.split()
            window, geometry = fields[0], fields[-2]
            size, _, _ = geometry.partition("+")
            w, h = (int(v) for v in size.split("x"))
            if w <= 1 and h <= 1:
                continue
            position = fields[-1].lstrip("+").replace("-", "+-").split("+")
            x, y = int(position[0]), int(position[-1])
            tail = line[len(window):]
            name = tail[:tail.rfind(": (")].strip() if ": (" in tail else ""
            klass = tail[tail.rfind(": (") + 3:tail.rfind(")")] if ": (" in tail else ""
            if "IsViewable" not in self.x("xwininfo", "-id", window).stdout:
                continue
            found.append((window, name, klass, x, y, w, h))
        return found

    def click(self, x, y, button=1):
        self.x("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.2)
        self.x("xdotool", "click", str(button))

    def pixels(self, x, y, w, h):
        """RGB triples of a screen rectangle."""
        data = subprocess.run(
            ["import", "-display", self.display, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
             "-depth", "8", "rgb:-"], capture_output=True, timeout=30).stdout
        return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


class TrayIcon(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def tray(self):
        for window in self.desktop.x_windows():
            if window[1] == '"Wine System Tray"':
                return window
        return None

    def slot_filled(self, slot):
        """Whether the tray's icon slot (from 0) shows an icon: not all white."""
        tray = self.tray()
        if not tray:
            return False
        size = tray[6]
        pixels = self.desktop.pixels(tray[3] + slot * size + 2, tray[4] + 2, size - 4, size - 4)
        return any(p != (255, 255, 255) for p in pixels)

    def slot_center(self, slot):
        tray = self.tray()
        return tray[3] + slot * tray[6] + tray[6] // 2, tray[4] + tray[6] // 2

    def menu_after(self, action):
        """Does `action` and returns the menu window it opened."""
        before = {w[0] for w in self.desktop.x_windows()}
        action()
        def opened():
            for w in self.desktop.x_windows():
                if w[0] not in before and "korrid-cloud.exe" in w[2] and w[5] > 40 and w[6] > 40:
                    return w
            return None
        return wait_until(opened, 10)

    # Item rows of the menu: Wine's menu font gives items 17 pixels and the
    # separator 9, below a 3-pixel border.
    def item_point(self, menu, row):
        offsets = {"open": 11, "login": 28, "quit": menu[6] - 12}
        return menu[3] + 30, menu[4] + offsets[row]

    def login_marked(self, menu):
        x, y = menu[3] + 4, menu[4] + 21
        return any(sum(p) < 300 for p in self.desktop.pixels(x, y, 14, 14))

    def run_value(self):
        result = self.desktop.run("reg", "query", RUN_KEY, "/v", VALUE)
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            if VALUE in line and "REG_SZ" in line:
                return line.split("REG_SZ", 1)[1].strip()
        return None

    def windows_of(self, pid):
        listed = self.desktop.probe("windows", str(pid)).stdout.splitlines()
        return [line.split("\t") for line in listed if line]

    # korrid-cloud.exe finishes no download without a runtime; the helper
    # raises the same notification through the same shell.
    def test_download_notification_is_the_tray_icons_balloon(self):
        d = self.desktop
        before = {w[0] for w in d.x_windows()}
        path = r"C:\users\korrid\Downloads\report (1).pdf"
        helper = d.start("balloon", "Download saved", path, "8", program=SHELL_PROBE)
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
        first = d.start("--hidden")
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
            second = d.start()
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
            d.run("reg", "delete", RUN_KEY, "/v", VALUE, "/f")


if __name__ == "__main__":
    unittest.main(verbosity=2)
