"""Wine on an Xvfb display of its own, with a private prefix and wineserver.

Wine draws tray icons in its own "Wine System Tray" window when no tray host
is on the display, and menus as X windows, so an X server (Xvfb) and
xdotool's pointer see what a user would. Used by the tests that need Wine's
X11 driver (tray_test.py, installer_test.py), beside the null-driver prefix
that the other Windows tests share.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "Tarnowell Korrid"
# What the program's dialog says when no WebView2 Runtime is found.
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

    def __init__(self, root, probe, private_mounts=False):
        """With `private_mounts`, the wineserver, which opens and creates
        every file for Wine's programs, runs in a mount namespace of its own
        when the test runs as root, so that `read_only` can refuse writes
        even to root."""
        self.root = root
        self.probe_exe = probe
        self.private_mounts = private_mounts and os.geteuid() == 0
        self.wine = tool("wine64")
        self.wineserver = tool("wineserver")
        os.makedirs(os.path.join(self.root, "home"), exist_ok=True)
        os.makedirs(os.path.join(self.root, "prefix"), exist_ok=True)
        self.log = open(os.path.join(self.root, "x11-test.log"), "ab")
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
            "WINEPREFIX": os.path.join(self.root, "prefix"),
            "HOME": os.path.join(self.root, "home"),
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
        private = ["unshare", "--mount", "--propagation", "private"] if self.private_mounts else []
        subprocess.run([*private, "setsid", "--wait", self.wineserver, "--persistent"], env=self.env,
                       stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL, check=True)
        # The first program creates or updates the prefix.
        self.run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "x11", "/f",
                 timeout=240)
        self.run("reg", "delete", RUN_KEY, "/v", RUN_VALUE, "/f")
        # Wine's desktop process lives as long as a program uses it; this one
        # keeps it for the whole test, with its output in the log.
        self.holder = subprocess.Popen([self.wine, self.probe_exe, "hold-desktop"], env=self.env,
                                       stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL,
                                       start_new_session=True)

    def server_pid(self):
        """The pid of this prefix's wineserver."""
        mark = ("WINEPREFIX=" + self.env["WINEPREFIX"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if not os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("wineserver"):
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        return int(pid)
            except OSError:
                continue
        raise AssertionError("no wineserver of this prefix")

    def read_only(self, folder):
        """Makes `folder` refuse writes from Wine's programs; returns what
        undoes it."""
        if not self.private_mounts:
            os.chmod(folder, 0o555)
            return lambda: os.chmod(folder, 0o755)
        enter = ["nsenter", "--target", str(self.server_pid()), "--mount", "--"]
        subprocess.run([*enter, "mount", "--bind", folder, folder], check=True)
        subprocess.run([*enter, "mount", "-o", "remount,ro,bind", folder, folder], check=True)
        return lambda: subprocess.run([*enter, "umount", folder], check=True)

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
        with tempfile.TemporaryFile(dir=self.root) as out:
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

    def start(self, program, *args):
        out = tempfile.TemporaryFile(dir=self.root)
        process = subprocess.Popen([self.wine, program, *args], env=self.env, stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        process.output_file = out
        return process

    def probe(self, *args):
        return self.run(self.probe_exe, *args)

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


class TrayDriving:
    """What a user does with the tray icon, for a test case with `desktop`."""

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
        result = self.desktop.run("reg", "query", RUN_KEY, "/v", RUN_VALUE)
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            if RUN_VALUE in line and "REG_SZ" in line:
                return line.split("REG_SZ", 1)[1].strip()
        return None

    def windows_of(self, pid):
        listed = self.desktop.probe("windows", str(pid)).stdout.splitlines()
        return [line.split("\t") for line in listed if line]
