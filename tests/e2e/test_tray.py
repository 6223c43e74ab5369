"""The tray icon as a desktop's tray host sees it: a StatusNotifierItem that
registers with the watcher on the session bus, its title and icon, and its
menu read and clicked over com.canonical.dbusmenu."""

import os
import stat
import struct
import subprocess
import time

import dbus
from gi.repository import GLib

import harness
from harness import DesktopTestCase, reporting_page, wait_until
from peers.sni_watcher import TrayItem, WatcherProcess

MENU = [("Open Tarnowell Korrid", "standard"), ("Start at login", "standard"),
        (None, "separator"), ("Quit", "standard")]



def child_commands(pid):
    """The command lines of a process's children, read from /proc."""
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            children += f.read().split()
    commands = []
    for child in children:
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                commands.append(f.read().replace(b"\0", b" ").decode(errors="replace").strip())
        except FileNotFoundError:
            pass
    return commands

class TrayTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.bus = dbus.bus.BusConnection(self.desktop.bus_address)
        self.addCleanup(self.bus.close)
        self.entry = os.path.join(self.desktop.config, "autostart",
                                  harness.APP_ID + ".desktop")

    def start_watcher(self):
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        return watcher

    def launch_with_tray(self, *args, **kwargs):
        watcher = self.start_watcher()
        app = self.launch(*args, **kwargs)
        item = TrayItem(self.bus, *watcher.wait_registered())
        return app, item, watcher

    def entries(self, item):
        return {e["label"] if e.get("type") != "separator" else "-": e for e in item.layout()}

    def toggle_state(self, item):
        return self.entries(item)["Start at login"].get("toggle-state")

    def click(self, item, label):
        item.click(self.entries(item)[label]["id"])

    def test_item_carries_the_title_the_icon_and_the_menu(self):
        app, item, _ = self.launch_with_tray("--hidden")
        self.assertEqual(item.title, "Tarnowell Korrid")
        self.assertEqual(str(item.prop("Status")), "Active")

        # The host finds the icon by name in the item's theme path: a PNG
        # of the largest embedded size, in a folder only this user can enter.
        folder = str(item.prop("IconThemePath"))
        self.assertEqual(os.path.dirname(folder), self.desktop.runtime)
        self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)
        with open(os.path.join(folder, str(item.prop("IconName")) + ".png"), "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]), (256, 256))

        layout = item.layout()
        self.assertEqual([(e.get("label"), e.get("type", "standard")) for e in layout], MENU)
        for entry in layout:
            self.assertTrue(entry.get("enabled", True), entry)
            self.assertTrue(entry.get("visible", True), entry)
        login = layout[1]
        self.assertEqual(login.get("toggle-type"), "checkmark")
        self.assertEqual(login.get("toggle-state"), 0)
        for entry in (layout[0], layout[3]):
            self.assertNotIn("toggle-type", entry)
        self.assertTrue(app.alive())

    def test_check_mark_shows_the_autostart_entry_found_at_start(self):
        cases = [
            ("no entry", None, 0),
            ("an entry of another path", "[Desktop Entry]\nType=Application\nExec=/old/korrid\n", 1),
            ("not a desktop entry", "REG_DWORD 0x1\n", 0),
            ("switched off by the desktop", "[Desktop Entry]\nExec=x\nHidden=true\n", 0),
        ]
        for name, text, state in cases:
            with self.subTest(name):
                if text is not None:
                    os.makedirs(os.path.dirname(self.entry), exist_ok=True)
                    with open(self.entry, "w") as f:
                        f.write(text)
                app, item, watcher = self.launch_with_tray("--hidden")
                self.assertEqual(self.toggle_state(item), state)
                app.stop()
                watcher.proc.terminate()
                watcher.proc.wait()
                if os.path.exists(self.entry):
                    os.remove(self.entry)

    def assert_entry_starts_us_hidden(self):
        keys = GLib.KeyFile()
        keys.load_from_file(self.entry, GLib.KeyFileFlags.NONE)
        self.assertEqual(keys.get_string("Desktop Entry", "Type"), "Application")
        self.assertEqual(keys.get_string("Desktop Entry", "Name"), "Tarnowell Korrid")
        _, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))
        self.assertEqual(argv, [os.path.realpath(harness.APP), "--hidden"])

    def test_start_at_login_click_switches_the_entry_and_the_mark(self):
        app, item, _ = self.launch_with_tray("--hidden")
        self.click(item, "Start at login")
        wait_until(lambda: self.toggle_state(item) == 1, what="the check mark to be set")
        self.assert_entry_starts_us_hidden()

        self.click(item, "Start at login")
        wait_until(lambda: self.toggle_state(item) == 0, what="the check mark to be cleared")
        self.assertFalse(os.path.exists(self.entry))

        # Switched on, then removed by another program: the mark is not
        # refreshed, and the next click switches on again, from the state
        # it finds, not from the mark.
        self.click(item, "Start at login")
        wait_until(lambda: os.path.exists(self.entry), what="the entry to be written")
        os.remove(self.entry)
        self.assertEqual(self.toggle_state(item), 1)
        self.click(item, "Start at login")
        wait_until(lambda: os.path.exists(self.entry), what="the entry to be written again")
        self.assert_entry_starts_us_hidden()
        self.assertEqual(self.toggle_state(item), 1)
        self.assertTrue(app.alive())

    def test_mark_stays_off_when_the_entry_cannot_be_written(self):
        # The mark shows the entry as read back after the switch: nothing
        # will start at login, so the mark must not say it will.
        with open(os.path.join(self.desktop.config, "autostart"), "w") as f:
            f.write("a file where the autostart folder belongs\n")
        app, item, _ = self.launch_with_tray("--hidden")
        self.click(item, "Start at login")
        time.sleep(1.0)
        self.assertEqual(self.toggle_state(item), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.desktop.config, "autostart")))
        self.assert_stays_alive(app, 0.5)

    def test_open_after_hidden_start_creates_the_main_window(self):
        self.server.page("/", reporting_page("report({loaded: location.href})"))
        app, item, _ = self.launch_with_tray("--hidden")
        time.sleep(0.5)
        self.assertEqual(self.desktop.windows(), [])
        # A start at login that shows nothing starts none of the engine's
        # processes either: they come with the first window.
        self.assertEqual(child_commands(app.pid), [])
        self.click(item, "Open Tarnowell Korrid")
        window = self.desktop.wait_for_window()
        self.assertEqual(self.server.report("loaded")["loaded"], self.server.url("/"))
        self.assertEqual(self.desktop.geometry(window), (1400, 900))
        self.assertTrue(any("WebKitNetworkProcess" in c for c in child_commands(app.pid)))
        self.desktop.screenshot(os.path.join(self.desktop.root, "tray-open.png"))

        # Hidden by a close, the same window comes back on the next Open.
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        self.click(item, "Open Tarnowell Korrid")
        self.assertEqual(self.desktop.wait_for_window(), window)
        self.assertTrue(app.alive())

    def test_quit_ends_the_process_with_status_zero(self):
        self.server.page("/", reporting_page("report({loaded: 1})"))
        for name, args in (("window never created", ["--hidden"]),
                           ("window hidden by a close", [])):
            with self.subTest(name):
                app, item, watcher = self.launch_with_tray(*args)
                if not args:
                    window = self.desktop.wait_for_window()
                    self.desktop.request_close(window)
                    wait_until(lambda: not self.desktop.windows(), what="the window to hide")
                try:
                    self.click(item, "Quit")
                except dbus.exceptions.DBusException as e:
                    # The process may end before the menu library answers.
                    self.assertEqual(e.get_dbus_name(), "org.freedesktop.DBus.Error.NoReply")
                self.assertEqual(app.wait(timeout=10), 0, app.output())
                watcher.proc.terminate()
                watcher.proc.wait()

    def test_without_an_icon_the_tray_is_reported_and_the_app_runs_on(self):
        watcher = self.start_watcher()
        app = self.launch("--hidden", binary=harness.APP_NOICON)
        # A loaded machine may take longer than the wait to get there.
        wait_until(app.output, what="the application to report its tray")
        self.assert_stays_alive(app, 2)
        self.assertEqual(app.output(), "no tray icon: asset not found: icon\n")
        self.assertEqual(watcher.registrations_within(0.5), [])
        self.assertEqual(self.desktop.windows(), [])

    def test_item_registers_with_a_tray_host_that_comes_later(self):
        app = self.launch("--hidden")
        wait_until(lambda: app.output() == harness.NO_TRAY_HOST,
                   what="the application to find no tray host")
        watcher = self.start_watcher()
        item = TrayItem(self.bus, *watcher.wait_registered())
        self.assertEqual(item.title, "Tarnowell Korrid")
        # Said once, while there was no host; nothing else.
        self.assertEqual(app.output(), harness.NO_TRAY_HOST)

    def test_tray_comes_up_on_every_start(self):
        # libayatana-appindicator can lose the race between its bus request
        # and its watch of the tray host (see tray_icon_gtk.cpp): measured, about
        # one start in seventeen left the item unregistered, and a build
        # without the remedy fails here within a few batches. Starts come in
        # batches that keep both cores busy, as a login does; each start has
        # a runtime folder of its own, so that it is a first instance.
        watcher = self.start_watcher()
        dbus_daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        batches, batch = int(os.environ.get("KORRID_TRAY_BATCHES", "10")), 6
        for round_ in range(batches):
            apps = {}
            for i in range(batch):
                runtime = os.path.join(self.desktop.root, f"runtime-{round_}-{i}")
                os.mkdir(runtime, 0o700)
                app = self.launch("--hidden", env={"XDG_RUNTIME_DIR": runtime})
                apps[app.pid] = app
            registered = set()
            deadline = time.monotonic() + 20
            while len(registered) < batch and time.monotonic() < deadline:
                try:
                    name, _ = watcher.wait_registered(timeout=deadline - time.monotonic())
                except AssertionError:
                    break
                registered.add(int(dbus_daemon.GetConnectionUnixProcessID(
                    name, dbus_interface="org.freedesktop.DBus")))
            for pid, app in apps.items():
                self.assertIn(pid, registered,
                              f"batch {round_ + 1}: a start's item never registered\n"
                              + app.output())
                self.assertNotIn("CRITICAL", app.output())
                app.stop()


if __name__ == "__main__":
    harness.main()
