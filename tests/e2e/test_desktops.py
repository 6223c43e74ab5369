"""Linux desktops as they are, on X11: one without any tray host, an XEmbed
system tray (trayer) that comes after us and goes again, a tray host that
has no menus, Ctrl+Q, a real notification daemon (dunst), and a session bus
address that leads nowhere. Each case also holds the application to a clean
standard error: nothing but what it says itself."""

import json
import os
import subprocess
import time

import dbus

import harness
from harness import DesktopTestCase, reporting_page, wait_until
from peers.sni_watcher import TrayItem, WatcherProcess

PAGE = reporting_page("report({loaded: location.href})")

DOWNLOAD = """
report({loaded: location.href});
const a = document.createElement('a');
a.href = '/files/notes.txt';
document.body.append(a);
a.click();
"""

# What WebKit's sandbox says on its own where the session bus address
# leads nowhere: its D-Bus proxy and its web process cannot connect either.
SANDBOX_WITHOUT_BUS = ("Failed to connect to bus", "Can't connect to a11y bus")


def own_lines(output):
    """The application's lines, without blank ones."""
    return [line for line in output.splitlines() if line.strip()]


class DesktopsTest(DesktopTestCase):
    # WebKit's sandboxed processes say so when the application found no bus
    # and handed them the address "disabled:"; the broken-bus test checks that
    # these are the only lines, and any other critical or warning still fails.
    tolerated_glib_trouble = r"(Failed to connect to bus|Can't connect to a11y bus): "

    def setUp(self):
        super().setUp()
        self.server.page("/", PAGE)

    def xembed_tray(self):
        """trayer, an XEmbed system tray: it takes _NET_SYSTEM_TRAY_S0 and
        docks the icons that ask it to."""
        tray = self.desktop.spawn(["trayer", "--edge", "top", "--align", "right",
                                   "--widthtype", "request", "--SetDockType", "true"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(tray.terminate)
        return tray

    def docked_icon(self):
        """The X window of our icon inside the tray, if it has docked."""
        out = self.desktop.run(["xdotool", "search", "--classname",
                                f"^{harness.APP_ID}.main$"]).stdout.split()
        return [int(w) for w in out if self.desktop.run(
            ["xwininfo", "-id", w]).stdout.count("Map State: IsViewable")]

    def test_without_a_tray_host_it_says_so_once_and_closing_quits(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        wait_until(lambda: app.output() == harness.NO_TRAY_HOST,
                   what="the application to say there is no tray host")
        self.desktop.request_close(window)
        self.assertEqual(app.wait(timeout=15), 0, app.output())
        self.assertEqual(app.output(), harness.NO_TRAY_HOST)

    def test_hidden_start_without_a_tray_host_is_reached_by_a_second_launch(self):
        app = self.launch("--hidden")
        wait_until(lambda: app.output() == harness.NO_TRAY_HOST,
                   what="the application to say there is no tray host")
        second = self.launch()
        self.assertEqual(second.wait(timeout=15), 0, second.output())
        window = self.desktop.wait_for_window()
        self.desktop.request_close(window)
        self.assertEqual(app.wait(timeout=15), 0, app.output())
        self.assertEqual(app.output(), harness.NO_TRAY_HOST)

    def test_an_xembed_tray_that_comes_later_takes_the_icon_until_it_goes(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        wait_until(lambda: app.output() == harness.NO_TRAY_HOST,
                   what="the application to say there is no tray host")

        tray = self.xembed_tray()
        wait_until(self.docked_icon, what="the icon to dock in the tray")
        # Shown, not merely mapped: the icon has drawn itself into the tray.
        icon = self.docked_icon()[0]
        x, y = self.icon_position(icon)

        def icon_colours():
            shot = self.desktop.screenshot(os.path.join(self.desktop.root, "tray.png"))
            return int(self.desktop.run(["convert", shot, "-crop", f"16x16+{x + 4}+{y + 4}",
                                         "-format", "%k", "info:"], check=True).stdout)

        # A loaded machine may take a while to draw it after it docked.
        colours = icon_colours()
        deadline = time.monotonic() + 10
        while colours <= 3 and time.monotonic() < deadline:
            time.sleep(0.25)
            colours = icon_colours()
        self.assertGreater(colours, 3, "the docked icon drew nothing")

        # The docked icon is a window of that title too.
        def main_windows():
            return [w for w in self.desktop.windows() if w not in self.docked_icon()]
        self.desktop.request_close(window)
        wait_until(lambda: not main_windows(), what="the window to be hidden")
        self.assert_stays_alive(app, 1.0)

        # The tray goes: closing quits again.
        tray.terminate()
        tray.wait()
        second = self.launch()
        self.assertEqual(second.wait(timeout=15), 0, second.output())
        self.assertEqual(wait_until(main_windows, what="the window to come back"), [window])
        time.sleep(0.5)
        self.desktop.request_close(window)
        self.assertEqual(app.wait(timeout=15), 0, app.output())
        # No Gdk-CRITICAL from docking, nothing but the one line.
        self.assertEqual(app.output(), harness.NO_TRAY_HOST)

    def icon_position(self, icon):
        out = self.desktop.run(["xwininfo", "-id", str(icon)], check=True).stdout
        values = dict(line.strip().split(":", 1) for line in out.splitlines()
                      if line.strip().startswith("Absolute upper-left"))
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]))

    def test_a_tray_host_without_menus_opens_the_window_by_secondary_activation(self):
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        bus = dbus.bus.BusConnection(self.desktop.bus_address)
        self.addCleanup(bus.close)
        app = self.launch("--hidden")
        item = TrayItem(bus, *watcher.wait_registered())
        time.sleep(0.5)
        self.assertEqual(self.desktop.windows(), [])

        item.secondary_activate()
        window = self.desktop.wait_for_window()
        self.assertEqual(self.server.report("loaded")["loaded"], self.server.url("/"))
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        item.secondary_activate(10, 10)
        self.assertEqual(self.desktop.wait_for_window(), window)
        self.assertTrue(app.alive())
        self.assertEqual(app.output(), "")

    def test_ctrl_q_quits_from_every_window(self):
        opener = reporting_page("""
window.addEventListener('click', () => {
  window.open('/popup', '_blank', 'popup');
  report({opened: 1});
});
report({loaded: location.href});
""")
        self.server.page("/", opener)
        self.server.page("/popup", reporting_page("report({popup: 1})", title="popup"))
        for target in ("main", "opened"):
            with self.subTest(target):
                watcher = WatcherProcess(self.desktop)
                app = self.launch()
                window = self.desktop.wait_for_window()
                self.server.report("loaded")
                if target == "opened":
                    harness.click_in(self.desktop, window)
                    self.server.report("popup")
                    window = wait_until(lambda: [w for w in self.desktop.windows()
                                                 if w != window], what="the opened window")[0]
                self.desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
                # The page has the keyboard focus; the key still reaches us.
                self.desktop.run(["xdotool", "key", "ctrl+q"], check=True)
                self.assertEqual(app.wait(timeout=15), 0, app.output())
                self.assertEqual(app.output(), "")
                watcher.proc.terminate()
                watcher.proc.wait()

    def test_a_real_notification_daemon_shows_the_download_with_our_icon(self):
        daemon = self.desktop.spawn(["dunst"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(daemon.terminate)
        wait_until(lambda: self.desktop.run(["dunstctl", "is-paused"]).returncode == 0,
                   what="dunst to take the notification service")
        self.server.page("/files/notes.txt", b"notes\n", headers={
            "Content-Type": "text/plain",
            "Content-Disposition": 'attachment; filename="notes.txt"'})
        self.server.page("/", reporting_page(DOWNLOAD))
        app = self.launch()
        path = os.path.join(self.desktop.downloads, "notes.txt")
        wait_until(lambda: os.path.exists(path), what="the download to be saved")

        def shown():
            # dunst keeps a notification in its history once it is closed.
            self.desktop.run(["dunstctl", "close-all"])
            history = json.loads(self.desktop.run(["dunstctl", "history"]).stdout or "{}")
            return [n for group in history.get("data", []) for n in group
                    if n["summary"]["data"] == "Download saved"]
        notification = wait_until(shown, what="dunst to show the notification")[0]
        self.assertEqual(notification["body"]["data"], path)
        self.assertEqual(notification["appname"]["data"], "Tarnowell Korrid")
        # dunst found the icon it was given and reads it from that file.
        icon = notification["icon_path"]["data"]
        self.assertTrue(icon.startswith(self.desktop.runtime + "/"), icon)
        with open(icon, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(app.output(), harness.NO_TRAY_HOST)

    def test_a_session_bus_address_that_leads_nowhere_leaves_the_app_running(self):
        missing = os.path.join(self.desktop.root, "gone", "bus")
        self.server.page("/files/notes.txt", b"notes\n", headers={
            "Content-Type": "text/plain",
            "Content-Disposition": 'attachment; filename="notes.txt"'})
        self.server.page("/", reporting_page(DOWNLOAD))
        app = self.launch(env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={missing}"})
        window = self.desktop.wait_for_window()
        self.assertEqual(self.server.report("loaded")["loaded"], self.server.url("/"))
        # The download is saved; its notification has nowhere to go.
        path = os.path.join(self.desktop.downloads, "notes.txt")
        wait_until(lambda: os.path.exists(path), what="the download to be saved")
        self.assert_stays_alive(app, 1.0)
        self.assertFalse(os.path.exists(os.path.dirname(missing)))
        # No tray without a bus, so closing quits.
        self.desktop.request_close(window)
        self.assertEqual(app.wait(timeout=15), 0, app.output())
        lines = own_lines(app.output())
        self.assertEqual(lines[0], "no tray icon: tray icon error: no session bus: "
                                   "Could not connect: No such file or directory")
        for line in lines[1:]:
            self.assertTrue(any(text in line for text in SANDBOX_WITHOUT_BUS), line)


if __name__ == "__main__":
    harness.main()
