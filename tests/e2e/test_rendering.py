"""The rendering chosen for the machine, seen in the web process the real
engine starts: WebKit's compositing runs on a thread of its own there
(ThreadedCompositor), which a view without hardware-accelerated compositing
never starts."""

import glob
import os
import time

import harness
from harness import DesktopTestCase, reporting_page


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class RenderingTest(DesktopTestCase):

    def composites(self, env):
        """Whether the main window's web process composites, once its page
        has loaded and painted."""
        self.server.page("/", reporting_page(
            "requestAnimationFrame(() => requestAnimationFrame(() => report({painted: 1})));",
            body="<p>Korrid</p>" * 50))
        app = self.launch(env=env)
        self.server.report("painted", timeout=30)
        self.desktop.wait_for_window()
        time.sleep(1)
        web = harness.web_processes(app.pid)
        self.assertEqual(len(web), 1, app.output())
        # Thread names hold 15 bytes; WebKit keeps the end of a long one.
        return any(name.endswith("Compositor") for name in thread_names(web[0])), app

    def test_the_variable_overrides_the_machine(self):
        for value, expected in (("on", True), ("off", False)):
            with self.subTest(KORRID_CLOUD_GPU=value):
                composites, app = self.composites({"KORRID_CLOUD_GPU": value})
                self.assertEqual(composites, expected)
                self.assertNotIn("KORRID_CLOUD_GPU", app.output())
                app.stop()

    def test_without_a_gpu_pages_are_painted_without_compositing(self):
        if glob.glob("/dev/dri/renderD*"):
            self.skipTest("this machine has a GPU render node")
        composites, _ = self.composites({})
        self.assertFalse(composites)

    def test_software_gl_asked_of_mesa_turns_compositing_off(self):
        composites, _ = self.composites({"LIBGL_ALWAYS_SOFTWARE": "1"})
        self.assertFalse(composites)

    def test_a_value_not_understood_is_named_and_the_machine_decides(self):
        composites, app = self.composites({"KORRID_CLOUD_GPU": "fast"})
        self.assertIn('KORRID_CLOUD_GPU is "fast", which is not auto, on or off; '
                      "choosing for this machine", app.output())
        self.assertTrue(app.alive())
        if not glob.glob("/dev/dri/renderD*"):
            self.assertFalse(composites)


if __name__ == "__main__":
    harness.main()
