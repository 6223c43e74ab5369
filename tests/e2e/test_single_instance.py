"""One running instance per session: every later launch hands over to it and
ends with status 0, and the running instance brings its main window
forward."""

import contextlib
import os
import signal
import socket
import struct
import subprocess
import threading
import time

import harness
from harness import DesktopTestCase, reporting_page, wait_until
from peers.sni_watcher import WatcherProcess

# The page tells which load it is and when it is shown or hidden, so a test
# can tell the same page (and its state) from a reloaded one.
PAGE = reporting_page("""
const load = Math.random().toString(36).slice(2);
report({loaded: load});
document.addEventListener('visibilitychange',
  () => report({visibility: document.visibilityState, load}));
""")


def x_server_time():
    """The X server's clock now: Xorg and Xvfb count milliseconds of
    CLOCK_MONOTONIC, the clock time.monotonic() reads."""
    return int(time.monotonic() * 1000) & 0xFFFFFFFF


class SingleInstanceTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.server.page("/", PAGE)
        self.watcher = WatcherProcess(self.desktop)
        self.addCleanup(self.watcher.proc.terminate)

    def launch_second(self, *args, **kwargs):
        second = self.launch(*args, **kwargs)
        self.assertEqual(second.wait(timeout=15), 0, second.output())
        self.assertEqual(second.output(), "")
        return second

    def page_loads(self):
        return self.server.paths_requested().count("/")

    def test_second_launch_ends_with_zero_and_adds_no_window_or_tray_item(self):
        primary = self.launch()
        window = self.desktop.wait_for_window()
        self.watcher.wait_registered()
        self.server.report("loaded")
        elsewhere = os.path.join(self.desktop.root, "elsewhere")
        os.makedirs(elsewhere)
        for args in ([], ["--hidden"], ["--hidden", "https://example.invalid/", "-x"]):
            with self.subTest(args=args):
                second = self.launch(*args)
                self.assertEqual(second.wait(timeout=15), 0, second.output())
                self.assertEqual(second.output(), "")
        self.assertEqual(self.watcher.registrations_within(1), [])
        self.assertEqual(self.desktop.windows(), [window])
        self.assertEqual(self.page_loads(), 1)
        self.assertTrue(primary.alive())

    def test_minimised_window_is_restored_focused_and_handed_the_launch_token(self):
        self.launch()
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        self.desktop.run(["xdotool", "windowminimize", "--sync", str(window)])
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.desktop.window_state(window),
                   what="the window to be minimised")
        # Another window has the focus, as after the user clicked elsewhere.
        decoy = self.desktop.spawn(["xmessage", "-title", "decoy", "decoy"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(decoy.kill)
        decoy_window = self.desktop.wait_for_window("decoy")
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(decoy_window)])

        stamp = x_server_time()
        token = f"korrid-test-{os.getpid()}_TIME{stamp}"
        self.launch_second(env={"DESKTOP_STARTUP_ID": token})
        wait_until(lambda: self.desktop.active_window() == window,
                   what="the main window to take the focus")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.desktop.window_state(window))
        # The launch's token reached the window, and with it the time of the
        # user's request: that is what lets a window manager with
        # focus-stealing prevention raise it.
        self.assertIn(f'_NET_STARTUP_ID(UTF8_STRING) = "{token}"', self.properties(window))
        self.assertIn(stamp, self.user_times(window))
        self.desktop.screenshot(os.path.join(self.desktop.root, "restored.png"))

    def properties(self, window, *names):
        return self.desktop.run(["xprop", "-id", str(window), *names]).stdout

    def user_times(self, window):
        """_NET_WM_USER_TIME of the window and of its user-time window, as
        far as they carry one."""
        windows = [window]
        out = self.properties(window, "_NET_WM_USER_TIME_WINDOW")
        if "window id #" in out:
            windows.append(int(out.rsplit("#", 1)[1].strip(), 16))
        times = []
        for w in windows:
            out = self.properties(w, "_NET_WM_USER_TIME")
            if "=" in out:
                times.append(int(out.split("=", 1)[1]))
        return times

    def test_window_hidden_by_a_close_comes_back_with_its_page(self):
        self.launch()
        window = self.desktop.wait_for_window()
        load = self.server.report("loaded")["loaded"]
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        self.assertEqual(self.server.report("visibility"), {"visibility": "hidden", "load": load})

        self.launch_second()
        self.assertEqual(self.desktop.wait_for_window(), window)
        self.assertEqual(self.server.report("visibility"), {"visibility": "visible", "load": load})
        wait_until(lambda: self.desktop.active_window() == window, what="the focus")
        self.assertEqual(self.page_loads(), 1)

    def test_a_neighbour_holding_connections_does_not_keep_a_launch_out(self):
        # Any process of the user can connect to the instance's socket: this
        # one opens 200 connections and sends nothing on them, opens another
        # and sends a hand-over a byte at a time, and opens a new connection
        # whenever the instance closes one of its own.
        self.launch()
        window = self.desktop.wait_for_window()
        load = self.server.report("loaded")["loaded"]
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        self.assertEqual(self.server.report("visibility"), {"visibility": "hidden", "load": load})
        path = os.path.join(self.desktop.runtime, harness.APP_ID, "instance.sock")
        stop = threading.Event()
        held = []

        def connect():
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            held.append(s)
            return s

        def hold():
            for _ in range(200):
                connect()
            while not stop.is_set():
                for s in list(held):
                    try:
                        if s.recv(1, socket.MSG_DONTWAIT) == b"":
                            raise ConnectionResetError
                    except BlockingIOError:
                        continue
                    except OSError:
                        held.remove(s)
                        s.close()
                        with contextlib.suppress(OSError):
                            connect()
                stop.wait(0.05)

        def trickle():
            message = b"KRH1" + struct.pack("=I", 12) + struct.pack("=I", 0) * 2 + b"\0" * 4
            while not stop.is_set():
                with contextlib.suppress(OSError), socket.socket(socket.AF_UNIX) as s:
                    s.connect(path)
                    for byte in message:
                        if stop.wait(0.2):
                            break
                        s.send(bytes([byte]))

        threads = [threading.Thread(target=hold), threading.Thread(target=trickle)]
        for thread in threads:
            thread.start()
        self.addCleanup(lambda: [s.close() for s in held])
        self.addCleanup(lambda: (stop.set(), [t.join() for t in threads]))
        wait_until(lambda: len(held) >= 200, what="the neighbour's connections")
        time.sleep(1)

        started = time.monotonic()
        self.launch_second()
        self.assertEqual(self.desktop.wait_for_window(timeout=10 - (time.monotonic() - started)),
                         window)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(self.server.report("visibility"), {"visibility": "visible", "load": load})

    def test_hidden_instance_builds_its_window_for_a_second_launch(self):
        primary = self.launch("--hidden")
        self.watcher.wait_registered()
        self.assertEqual(self.desktop.windows(), [])
        token = f"korrid-test-{os.getpid()}_TIME{x_server_time()}"
        self.launch_second("--hidden", env={"DESKTOP_STARTUP_ID": token})
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        self.assertEqual(self.desktop.geometry(window), (1400, 900))
        # The window built for the launch maps with the launch's token.
        self.assertIn(f'_NET_STARTUP_ID(UTF8_STRING) = "{token}"', self.properties(window))
        self.assertTrue(primary.alive())

    def test_five_launches_at_once_leave_one_instance(self):
        apps = [self.launch("--hidden") for _ in range(5)]
        wait_until(lambda: sum(app.alive() for app in apps) == 1, timeout=20,
                   what="four launches to end")
        running = [app for app in apps if app.alive()]
        for app in apps:
            if app is not running[0]:
                self.assertEqual(app.wait(), 0, app.output())
        self.watcher.wait_registered()
        self.assertEqual(self.watcher.registrations_within(1), [])
        # The four hand-overs asked for the window: exactly one was built.
        self.desktop.wait_for_window()
        self.server.report("loaded")
        time.sleep(0.5)
        self.assertEqual(len(self.desktop.windows()), 1)
        self.assertEqual(self.page_loads(), 1)
        self.assert_stays_alive(running[0], 0.5)

    def test_killed_instance_does_not_block_the_next_launch(self):
        primary = self.launch()
        self.desktop.wait_for_window()
        os.kill(primary.pid, signal.SIGKILL)
        primary.wait()
        wait_until(lambda: not self.desktop.windows(), what="the killed instance's window to go")
        self.server.requests.clear()

        successor = self.launch()
        self.desktop.wait_for_window()
        self.server.report("loaded")
        self.assert_stays_alive(successor, 1)
        self.launch_second()


class WithoutSessionBusTest(DesktopTestCase):
    """No session bus at all: the guard still holds, and the application runs
    on without a tray item."""

    session_bus = False
    # What the tray libraries and WebKit's processes say when no bus is
    # there to connect to; any other critical or warning still fails.
    tolerated_glib_trouble = (r"(Unable to get (the )?session bus|Failed to connect to bus|"
                              r"Can't connect to a11y bus): "
                              # The application hands its children the address
                              # "disabled:" once it found no bus.
                              r"(Could not connect|Unknown or unsupported transport)")

    def test_second_launch_still_hands_over(self):
        self.server.page("/", PAGE)
        # An address that leads nowhere: without one GLib would start a bus
        # of its own through X11 autolaunch.
        nowhere = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.desktop.root, "no-bus")}
        primary = self.launch("--hidden", env=nowhere)
        self.assert_stays_alive(primary, 1.5)
        second = self.launch(env=nowhere)
        self.assertEqual(second.wait(timeout=15), 0, second.output())
        self.desktop.wait_for_window()
        self.server.report("loaded")
        self.assertTrue(primary.alive())


if __name__ == "__main__":
    harness.main()
