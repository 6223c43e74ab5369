"""Many starts in a row: every one shows its window, and an application
ended right after its window appeared leaves its engine's processes quiet.

Each start gets a desktop of its own, as every test does, so what a desktop
that has just come up does to a new window is part of what is tried. The
suite makes KORRID_E2E_STARTS starts (40 by default); by hand,

    KORRID_E2E_STARTS=300 KORRID_BUILD_DIR=build/test /usr/bin/python3 tests/e2e/test_many_starts.py -v
"""

import contextlib
import os
import random
import signal
import subprocess
import threading
import time
import unittest

import harness
from harness import App, Desktop, DesktopTestCase, WebServer, reporting_page, wait_until

STARTS = int(os.environ.get("KORRID_E2E_STARTS", "40"))
SHOW_LIMIT = 10.0
# An address of a bus that is not there: the application then runs without
# any D-Bus (no tray, no notifications), which its window must not notice.
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}


@contextlib.contextmanager
def cpu_load(processes):
    """Busy loops beside the starts, as on a machine with other work."""
    load = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(processes)]
    try:
        yield
    finally:
        for proc in load:
            proc.kill()
            proc.wait()


def first_window(desktop, limit, title=harness.TITLE):
    """Seconds until a window titled `title` shows, or None after `limit`."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if desktop.windows(title):
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def live_members(pgid):
    """Processes of group `pgid` that still run: an ended helper that
    nobody has reaped yet (the application's children go to init) is no
    longer one."""
    return [entry for entry, _, fields in harness.process_stats()
            if int(fields[2]) == pgid and fields[0] != "Z"]


def wait_for_process_group(pgid, timeout=15):
    """Until no process of the application's group runs: its helpers write
    to the same log, and have said what they will once they are gone."""
    wait_until(lambda: not live_members(pgid), timeout=timeout,
               what="the application's processes to end")


def in_pairs(count, action):
    """Runs action(0) ... action(count - 1) two at a time beside two busy
    processes; the texts of the failures, in no order."""
    failures = []
    lock = threading.Lock()
    numbers = iter(range(count))

    def worker():
        while True:
            with lock:
                number = next(numbers, None)
            if number is None:
                return
            failure = action(number)
            if failure:
                with lock:
                    failures.append(failure)

    with cpu_load(2):
        threads = [threading.Thread(target=worker) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    return failures


class DesktopReadyTest(unittest.TestCase):
    """What every test here stands on: a desktop said to be ready manages a
    window mapped that very moment. Measured with openbox 3.6 beside this
    load: waiting only for _NET_SUPPORTING_WM_CHECK left about one such
    window in 30 unmapped for good, 1400 x 900 for the application's own,
    which maps later in its start and so met it less often."""

    def test_a_window_mapped_the_moment_the_desktop_is_ready_is_shown(self):
        def once(number):
            desktop = Desktop(session_bus=False)
            try:
                title = f"bare window {number}"
                desktop.spawn(["/usr/bin/python3", os.path.join(harness.PEERS, "x_window.py"),
                               title])
                if first_window(desktop, SHOW_LIMIT, title) is None:
                    return (f"desktop {number}: {title!r} not shown within {SHOW_LIMIT}s "
                            f"(windows: {desktop.windows(title, visible_only=False)})")
                return None
            finally:
                desktop.close()

        self.assertEqual(in_pairs(60, once), [])


class ManyStartsTest(unittest.TestCase):

    def setUp(self):
        self.server = WebServer()
        self.addCleanup(self.server.close)
        self.server.page("/", reporting_page("report({loaded: 1})"))

    def start_once(self, number):
        """One start on a desktop of its own; a text saying what went wrong,
        or None."""
        desktop = Desktop()
        try:
            env = {"KORRID_CLOUD_URL": self.server.url("/")}
            if number % 2:
                env.update(NO_BUS)
            app = App(desktop, env=env)
            shown = first_window(desktop, SHOW_LIMIT)
            if shown is None:
                unmapped = desktop.windows(visible_only=False)
                desktop.keep = True
                with contextlib.suppress(Exception):
                    desktop.screenshot(os.path.join(desktop.root, "failure.png"))
                app.stop()
                return (f"start {number} ({'no bus' if number % 2 else 'bus'}): no window "
                        f"within {SHOW_LIMIT}s, unmapped windows {unmapped}, folder "
                        f"{desktop.root}\n{app.output()}")
            alive = app.alive()
            app.stop()
            trouble = harness.glib_trouble(app.output(), app.pid)
            if not alive or trouble:
                desktop.keep = True
                return f"start {number}: ended early or logged trouble\n{app.output()}"
            return None
        finally:
            desktop.close()

    def test_every_start_shows_its_window_within_ten_seconds(self):
        began = time.monotonic()
        failures = in_pairs(STARTS, self.start_once)
        print(f"{STARTS} starts in {time.monotonic() - began:.0f}s", flush=True)
        self.assertEqual(failures, [], "\n\n".join(failures))


class EndedRightAfterShowingTest(DesktopTestCase):
    """Quit, closed with no tray host to hide into, or ended by the session:
    within a tenth of a second of the window appearing, the web process is
    still setting up. Nothing of the engine's is forgiven here, not even a
    helper's word that a connection closed."""

    ROUNDS = 6

    def setUp(self):
        super().setUp()
        self.server.page("/", reporting_page("report({loaded: 1})"))

    def end(self, how, app, window):
        if how == "ctrl+q":
            wait_until(lambda: self.desktop.active_window() == window, timeout=5, interval=0.01,
                       what="the window to take the focus")
            self.desktop.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
        elif how == "close":
            self.desktop.request_close(window)
        else:
            os.kill(app.pid, signal.SIGTERM)

    def test_an_application_ended_right_after_its_window_shows_says_nothing(self):
        # Without a session bus the web process still reaches the
        # accessibility bus, through the same proxy.
        for how, env, status in (("ctrl+q", {}, 0), ("close", {}, 0), ("close", NO_BUS, 0),
                                 ("sigterm", {}, -signal.SIGTERM)):
            for round_ in range(self.ROUNDS):
                with self.subTest(how=how, bus=not env, round=round_):
                    app = self.launch(env=env)
                    if how == "close" and not env:
                        # Closing quits only once the desktop is known to
                        # have no tray host; before that it hides.
                        wait_until(lambda: harness.NO_TRAY_HOST in app.output(), timeout=20,
                                   interval=0.01, what="the word that there is no tray host")
                    window = wait_until(self.desktop.windows, timeout=20, interval=0.01)[0]
                    time.sleep(random.uniform(0, 0.1))
                    self.end(how, app, window)
                    self.assertEqual(app.wait(timeout=20), status, app.output())
                    wait_for_process_group(app.pid)
                    self.assertEqual(harness.glib_trouble(app.output()), [], app.output())


if __name__ == "__main__":
    harness.main()
