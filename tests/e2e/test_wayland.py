"""The application on a real Wayland compositor: sway on wlroots' headless
backend, run with the application as an unprivileged user (sway refuses
root). The window and its size across close and show, the single-instance
hand-over, the tray with swaybar (a real tray host that has no menus) and
with a host that comes later and goes, and notifications through mako.
Ctrl+Q is tested on X11 only: keys typed through sway's virtual keyboard
(wtype) reach no client on the headless backend."""

import json
import os
import subprocess
import time

import dbus

import harness
from harness import SwayDesktop, WebServer, reporting_page, wait_until
from peers.sni_watcher import TrayItem, WatcherProcess, WATCHER_NAME, WATCHER_PATH

# WebKit's web process runs in its sandbox as a Flatpak would, so GDK in it
# reads its settings from the Settings portal; a desktop without one (sway
# on Debian 12 has none) gets this warning from it on every start, whatever
# the application does. GLib maps the D-Bus error name only later in that
# process, so GDK takes it for an unexpected error.
WEB_PROCESS_WITHOUT_SETTINGS_PORTAL = "(WebKitWebProcess:2): Gdk-WARNING **: "
PORTAL_WARNING = "Failed to read portal settings: "


def own_output(app):
    """What the application wrote to standard error, less that warning."""
    lines = app.output().splitlines(keepends=True)
    kept, skip_blank = [], False
    for line in lines:
        if line.startswith(WEB_PROCESS_WITHOUT_SETTINGS_PORTAL) and PORTAL_WARNING in line:
            if kept and kept[-1] == "\n":
                kept.pop()
            continue
        kept.append(line)
    return "".join(kept)


PAGE = reporting_page("""
const load = Math.random().toString(36).slice(2);
report({loaded: load});
""")


class WaylandTestCase(harness.unittest.TestCase):
    bar = False

    def setUp(self):
        self.desktop = SwayDesktop(bar=self.bar)
        self.addCleanup(self.desktop.close)
        self.server = WebServer()
        self.addCleanup(self.server.close)
        self.server.page("/", PAGE)
        self.apps = []
        self.addCleanup(lambda: [app.stop() for app in self.apps])
        self.bus = dbus.bus.BusConnection(self.desktop.bus_address)
        self.addCleanup(self.bus.close)

    def launch(self, *args, env=None):
        app = harness.App(self.desktop, args,
                          env=dict({"KORRID_CLOUD_URL": self.server.url("/")}, **(env or {})))
        self.apps.append(app)
        return app

    def launch_second(self, **kwargs):
        second = self.launch(**kwargs)
        self.assertEqual(second.wait(timeout=20), 0, second.output())
        self.assertEqual(own_output(second), "")

    def page_loads(self):
        return self.server.paths_requested().count("/")

    def gone(self, window):
        return lambda: window not in self.desktop.windows()


class SwaybarTest(WaylandTestCase):
    """With swaybar's tray: a StatusNotifierWatcher and host, no menus."""
    bar = True

    def setUp(self):
        super().setUp()
        # swaybar's tray is there before us, as a panel is at login.
        wait_until(lambda: self.bus.name_has_owner(WATCHER_NAME), timeout=30,
                   what="swaybar to take the StatusNotifierWatcher name")

    def registered_items(self):
        watcher = self.bus.get_object(WATCHER_NAME, WATCHER_PATH)
        return [str(i) for i in watcher.Get(WATCHER_NAME, "RegisteredStatusNotifierItems",
                                            dbus_interface="org.freedesktop.DBus.Properties")]

    def test_window_keeps_its_size_across_close_and_second_launch(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        load = self.server.report("loaded")["loaded"]
        self.assertEqual(self.desktop.geometry(window), (1400, 900))
        self.assertEqual(self.desktop.view(window)["app_id"], harness.APP_ID)
        wait_until(lambda: any("KorridCloud" in i for i in self.registered_items()),
                   what="the item to register with swaybar")

        # Below the minimum, the window stops at it.
        self.desktop.command(window, "resize set 300 200")
        time.sleep(1)
        width, height = self.desktop.geometry(window)
        self.assertGreaterEqual(width, 900)
        self.assertGreaterEqual(height, 600)
        # The user's size; sway counts the title bar in it.
        self.desktop.command(window, "resize set 1100 750")
        size = wait_until(lambda: (g := self.desktop.geometry(window)) != (width, height) and g,
                          what="the window to take the new size")
        self.assertLess(size, (1400, 900))

        # With a tray host, closing hides; a second launch shows it again,
        # at the size the user gave it, with the same page.
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        self.assertTrue(app.alive(), app.output())
        self.launch_second()
        # sway makes a new container for the surface mapped again.
        window = self.desktop.wait_for_window()
        time.sleep(1)
        self.assertEqual(self.desktop.geometry(window), size)
        self.assertEqual(self.page_loads(), 1, load)
        # The second launch, with a token or not, adds no window or item.
        self.launch_second(env={"XDG_ACTIVATION_TOKEN": "not-a-token-sway-gave"})
        self.assertEqual(len(self.desktop.windows()), 1)
        self.assertEqual(len([i for i in self.registered_items() if "KorridCloud" in i]), 1)
        self.assertTrue(app.alive())
        self.assertEqual(own_output(app), "")

    def test_middle_click_on_the_item_opens_the_window(self):
        app = self.launch("--hidden")
        name = wait_until(lambda: [i for i in self.registered_items() if "KorridCloud" in i],
                          what="the item to register with swaybar")[0]
        bus_name, _, path = name.partition("/")
        item = TrayItem(self.bus, bus_name, "/" + path)
        item.secondary_activate()
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        item.secondary_activate()
        self.desktop.wait_for_window()
        self.assertEqual(self.page_loads(), 1)
        self.assertEqual(own_output(app), "")


class BareSwayTest(WaylandTestCase):
    """sway without a bar: no tray host at all, as GNOME without an
    extension."""

    def test_without_a_tray_host_it_says_so_once_and_closing_quits(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        wait_until(lambda: own_output(app) == harness.NO_TRAY_HOST,
                   what="the application to say there is no tray host")
        time.sleep(1)
        self.desktop.request_close(window)
        self.assertEqual(app.wait(timeout=15), 0, app.output())
        # No Gtk-CRITICAL from a status icon that cannot exist here.
        self.assertEqual(own_output(app), harness.NO_TRAY_HOST)

    def test_a_tray_host_that_comes_later_makes_closing_hide(self):
        app = self.launch()
        window = self.desktop.wait_for_window()
        wait_until(lambda: own_output(app) == harness.NO_TRAY_HOST,
                   what="the application to say there is no tray host")
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        item = TrayItem(self.bus, *watcher.wait_registered())
        self.server.report("loaded")
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        self.assertTrue(app.alive(), app.output())
        item.secondary_activate()
        self.desktop.wait_for_window()
        self.assertEqual(self.page_loads(), 1)

        # The host goes: closing quits again.
        watcher.proc.terminate()
        watcher.proc.wait()
        time.sleep(0.5)
        self.desktop.request_close(self.desktop.wait_for_window())
        self.assertEqual(app.wait(timeout=15), 0, app.output())
        self.assertEqual(own_output(app), harness.NO_TRAY_HOST)

    def test_a_hidden_instance_shows_its_window_for_a_second_launch(self):
        app = self.launch("--hidden")
        wait_until(lambda: own_output(app) == harness.NO_TRAY_HOST,
                   what="the application to say there is no tray host")
        self.assertEqual(self.desktop.windows(), [])
        self.launch_second()
        window = self.desktop.wait_for_window()
        self.assertEqual(self.desktop.geometry(window), (1400, 900))
        self.assertTrue(app.alive())

    def test_mako_shows_the_download_notification_with_our_icon(self):
        mako = self.desktop.spawn(["mako"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(mako.terminate)
        self.server.page("/files/notes.txt", b"notes\n", headers={
            "Content-Type": "text/plain",
            "Content-Disposition": 'attachment; filename="notes.txt"'})
        self.server.page("/", reporting_page("""
const a = document.createElement('a');
a.href = '/files/notes.txt';
document.body.append(a);
a.click();
"""))
        wait_until(lambda: self.desktop.run(["makoctl", "list"]).returncode == 0,
                   what="mako to take the notification service")
        app = self.launch()
        path = os.path.join(self.desktop.downloads, "notes.txt")

        def shown():
            listed = json.loads(self.desktop.run(["makoctl", "list"]).stdout or "{}")
            return [n for group in listed.get("data", []) for n in group
                    if n["summary"]["data"] == "Download saved"]
        notification = wait_until(shown, timeout=30, what="mako to show the notification")[0]
        self.assertEqual(notification["body"]["data"], path)
        self.assertEqual(notification["app-name"]["data"], "Tarnowell Korrid")
        icon = notification["app-icon"]["data"]
        self.assertTrue(icon.startswith("file://" + self.desktop.runtime + "/"), icon)
        self.assertEqual(own_output(app), harness.NO_TRAY_HOST)


if __name__ == "__main__":
    harness.main()
