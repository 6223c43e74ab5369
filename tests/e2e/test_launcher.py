"""What a launch maps before it knows whether it is the running instance:
the program a launch starts takes the single-instance guard or hands over
with the C and C++ runtimes alone, and only the launch that becomes the
running instance loads the application proper, guard held."""

import glob
import os
import re
import shutil
import time

import harness
from harness import DesktopTestCase, reporting_page, wait_until
from peers.sni_watcher import WatcherProcess

PAGE = reporting_page("report({loaded: Math.random().toString(36).slice(2)});")

# A second launch maps the C library and nothing more (the launcher carries
# the parts of the C++ runtime it uses).
RUNTIMES = {"libc.so.6", "ld-linux-x86-64.so.2"}
MISSING_MODULE = re.compile(
    r"error while starting Tarnowell Korrid: cannot load the application: "
    r"/\S+/korrid-cloud\.so: cannot open shared object file: No such file or directory\n")


class LauncherTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.server.page("/", PAGE)
        # Where a tray host can bring it back, a close hides the window.
        self.watcher = WatcherProcess(self.desktop)
        self.addCleanup(self.watcher.proc.terminate)

    def loaded_libraries(self, app, log):
        """The libraries the dynamic loader mapped into `app`, by file name,
        as its LD_DEBUG=files log tells (the loader writes to `log`.PID)."""
        with open(f"{log}.{app.pid}") as f:
            names = re.findall(r"file=(\S+)\s+\[\d+\];\s+(?:needed|dynamically loaded) by", f.read())
        return {os.path.basename(name) for name in names}

    def launch_traced(self, name, *args):
        log = os.path.join(self.desktop.root, name)
        return self.launch(*args, env={"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": log}), log

    def test_second_launch_maps_only_the_runtimes_and_brings_the_window_back(self):
        primary, primary_log = self.launch_traced("primary")
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        # The trace sees what the application proper loads, so it would see
        # a second launch load it too.
        self.assertTrue({"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libstdc++.so.6",
                         "korrid-cloud.so"} <= self.loaded_libraries(primary, primary_log))
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")

        for args in ([], ["--hidden"]):
            with self.subTest(args=args):
                second, log = self.launch_traced(f"second{len(args)}", *args)
                self.assertEqual(second.wait(timeout=15), 0, second.output())
                self.assertEqual(second.output(), "")
                self.assertLessEqual(self.loaded_libraries(second, log), RUNTIMES)
                self.assertEqual(self.desktop.wait_for_window(), window)
        self.assertEqual(self.server.paths_requested().count("/"), 1)
        self.assertTrue(primary.alive())

    def test_hundred_launches_at_once_leave_one_instance_with_one_window(self):
        watcher = self.watcher
        apps = [self.launch() for _ in range(100)]
        wait_until(lambda: sum(app.alive() for app in apps) == 1, timeout=60,
                   what="99 launches to end")
        running = [app for app in apps if app.alive()]
        for app in apps:
            if app is not running[0]:
                self.assertEqual((app.wait(), app.output()), (0, ""))
        watcher.wait_registered()
        self.assertEqual(watcher.registrations_within(1), [])
        self.desktop.wait_for_window()
        self.server.report("loaded")
        time.sleep(0.5)
        self.assertEqual(len(self.desktop.windows()), 1)
        self.assertEqual(self.server.paths_requested().count("/"), 1)
        self.assert_stays_alive(running[0], 0.5)

    def launcher_without_its_module(self):
        """The launcher alone in a folder of its own, as a broken install
        leaves it."""
        folder = os.path.join(self.desktop.root, "bin")
        os.makedirs(folder)
        copy = os.path.join(folder, "korrid-cloud")
        shutil.copy2(harness.APP, copy)
        return copy

    def test_without_its_module_only_a_first_start_fails_and_says_why(self):
        lone = self.launcher_without_its_module()
        primary = self.launch()
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")

        # Handing over needs nothing of the application proper.
        second = self.launch(binary=lone)
        self.assertEqual((second.wait(timeout=15), second.output()), (0, ""))
        self.assertEqual(self.desktop.wait_for_window(), window)
        primary.stop()

        first = self.launch(binary=lone)
        self.assertEqual(first.wait(timeout=15), 101, first.output())
        self.assertRegex(first.output(), "^" + MISSING_MODULE.pattern + "$")
        # The guard it took went with it: the next launch is the instance.
        successor = self.launch()
        self.desktop.wait_for_window()
        self.assert_stays_alive(successor, 0.5)
        self.assertEqual(glob.glob(os.path.join(self.desktop.root, "bin", "*")), [lone])


if __name__ == "__main__":
    harness.main()
