"""The README's first command as a new user meets it: scripts/start builds
the release program, execs it, and what it leaves running shows its window on
the server's page and quits from the tray with status 0."""

import os

import dbus

from harness import DesktopTestCase, main, reporting_page, wait_until
from peers.sni_watcher import TrayItem, WatcherProcess

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
START = os.path.join(SOURCE, "scripts/start")
RELEASE_PROGRAM = os.path.join(SOURCE, "build/release/src/app/korrid-cloud")
# A release build from nothing on a CI machine's two cores, with room to spare.
BUILD_SECONDS = 1500


class StartCommandTest(DesktopTestCase):

    def test_start_builds_the_program_whose_window_shows_and_quits_from_the_tray(self):
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        self.server.page("/", reporting_page("report({loaded: location.href})"))
        start = self.launch(binary=START)

        # A failed build ends the script: say so at once, with its output,
        # rather than wait out the build's allowance. Every wait is bounded
        # and the desktop's cleanup ends the script's whole process group.
        wait_until(lambda: os.path.exists(RELEASE_PROGRAM) and self.desktop.windows()
                   or not start.alive(), timeout=BUILD_SECONDS, what="scripts/start's window")
        self.assertTrue(start.alive(), "scripts/start ended:\n" + start.output())
        window = self.desktop.wait_for_window()

        # The script execs the program: the process it started is the program
        # it built, not a child a stop or a signal would miss.
        self.assertEqual(os.path.realpath(f"/proc/{start.pid}/exe"), RELEASE_PROGRAM)
        pid = self.desktop.run(["xdotool", "getwindowpid", str(window)]).stdout.strip()
        self.assertEqual(pid, str(start.pid))
        self.assertEqual(self.server.report("loaded")["loaded"], self.server.url("/"))

        bus = dbus.bus.BusConnection(self.desktop.bus_address)
        self.addCleanup(bus.close)
        item = TrayItem(bus, *watcher.wait_registered())
        quit_id = next(e["id"] for e in item.layout() if e.get("label") == "Quit")
        try:
            item.click(quit_id)
        except dbus.exceptions.DBusException as e:
            # The process may end before the menu library answers.
            self.assertEqual(e.get_dbus_name(), "org.freedesktop.DBus.Error.NoReply")
        self.assertEqual(start.wait(timeout=15), 0, start.output())


if __name__ == "__main__":
    main()
