"""The main window on the server: start-up, size, --hidden, the server
address, close-to-hide and persistent sign-in."""

import os
import signal
import subprocess
import time

import harness
from harness import DesktopTestCase, WebServer, reporting_page, wait_until
from peers.sni_watcher import WatcherProcess


class MainWindowTest(DesktopTestCase):

    def test_window_shows_the_server_page_with_title_and_size(self):
        self.server.page("/", reporting_page("report({loaded: location.href})"))
        app = self.launch()
        window = self.desktop.wait_for_window()
        self.assertEqual(self.server.report("loaded")["loaded"], self.server.url("/"))
        self.assertEqual(self.desktop.geometry(window), (1400, 900))
        self.desktop.screenshot(os.path.join(self.desktop.root, "main-window.png"))
        self.assertTrue(app.alive())

    def test_window_does_not_shrink_below_its_minimum(self):
        self.server.page("/", reporting_page(""))
        self.launch()
        window = self.desktop.wait_for_window()
        self.desktop.run(["xdotool", "windowsize", "--sync", str(window), "300", "200"])
        time.sleep(0.5)
        width, height = self.desktop.geometry(window)
        self.assertGreaterEqual(width, 900)
        self.assertGreaterEqual(height, 600)
        hints = self.desktop.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
        self.assertIn("minimum size: 900 by 600", hints)

    def test_hidden_start_shows_no_window_and_keeps_running(self):
        for args in (["--hidden"], ["--verbose", "--hidden", "x"]):
            with self.subTest(args=args):
                self.server.requests.clear()
                app = self.launch(*args)
                self.assert_stays_alive(app, 3)
                self.assertEqual(self.desktop.windows(), [])
                self.assertNotIn("/", self.server.paths_requested())
                app.stop()

    def test_unreachable_server_still_gets_a_window(self):
        with socket_reserved() as port:
            app = self.launch(env={"KORRID_CLOUD_URL": f"http://127.0.0.1:{port}/"})
            self.desktop.wait_for_window()
            self.assertTrue(app.alive())

    def test_rejected_address_is_never_requested(self):
        # 127.0.0.2 is loopback too, but only "localhost" and "127.0.0.1"
        # count as local hosts; plain http elsewhere falls back to the
        # default server.
        other = WebServer(host="127.0.0.2")
        self.addCleanup(other.close)
        other.page("/", reporting_page("report({wrong: 1})"))
        app = self.launch(env={"KORRID_CLOUD_URL": other.url("/")})
        self.desktop.wait_for_window()
        time.sleep(2)
        self.assertEqual(other.requests, [])
        self.assert_refusal_named_once(app, other.url("/"))

    def test_another_scheme_on_localhost_is_refused_and_named_once(self):
        # Only http and https load a page a window can show; a WebSocket
        # address of the very server falls back to the default, said once
        # on standard error, its password hidden.
        self.server.page("/", reporting_page("report({wrong: 1})"))
        address = f"ws://ana:s3cret@localhost:{self.server.port}/"
        app = self.launch(env={"KORRID_CLOUD_URL": address})
        self.desktop.wait_for_window()
        time.sleep(2)
        self.assertEqual(self.server.requests, [])
        self.assert_refusal_named_once(app, f"ws://ana:***@localhost:{self.server.port}/")
        self.assertNotIn("s3cret", app.output())

    def assert_refusal_named_once(self, app, shown):
        lines = [line for line in app.output().splitlines() if "server address" in line]
        self.assertEqual(len(lines), 1, app.output())
        self.assertIn(f'server address "{shown}" from KORRID_CLOUD_URL refused', lines[0])

    def test_settings_file_names_the_server_when_the_variable_is_unset(self):
        self.server.page("/from-file", reporting_page("report({file: location.pathname})"))
        folder = os.path.join(self.desktop.config, "tarnowell-korrid-cloud")
        os.makedirs(folder)
        with open(os.path.join(folder, "server"), "w") as f:
            f.write(f"  {self.server.url('/from-file')}  \r\nignored second line\n")
        self.launch(server_url=False)
        self.assertEqual(self.server.report("file")["file"], "/from-file")

    def test_closing_the_main_window_hides_it_and_the_process_lives_on(self):
        # With a tray host to bring it back; without one, see test_desktops.
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        self.server.page("/", reporting_page("report({loaded: 1})"))
        app = self.launch()
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        self.desktop.request_close(window)
        wait_until(lambda: not self.desktop.windows(), what="the window to be hidden")
        self.assert_stays_alive(app, 1.5)
        # Hidden, not destroyed: the X window still exists, unmapped.
        self.assertIn(window, self.desktop.windows(visible_only=False))

    def test_web_content_runs_in_a_sandbox_without_the_users_files(self):
        self.server.page("/", reporting_page("report({loaded: 1})"))
        secret = os.path.join(self.desktop.home, "private.txt")
        with open(secret, "w") as f:
            f.write("not for web pages")
        app = self.launch()
        self.server.report("loaded")
        web = harness.web_processes(app.pid)
        self.assertTrue(web, "no web process found")
        for pid in web:
            self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"),
                                os.readlink("/proc/self/ns/mnt"))
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{secret}"))

    def test_sign_in_cookie_survives_a_restart(self):
        self.server.page("/", reporting_page("report({cookie: document.cookie || 'none'})"))
        self.server.page("/sign-in", reporting_page(
            "report({signed: 1})"), headers={
                "Set-Cookie": "session=s3cr3t; Max-Age=86400; Path=/; HttpOnly"})
        self.server.page("/check", lambda h: (
            200, {}, reporting_page(
                "report({seen: %r})" % (h.headers.get("Cookie") or "none"))))

        first = self.launch(env={"KORRID_CLOUD_URL": self.server.url("/sign-in")})
        self.server.report("signed")
        time.sleep(0.5)
        first.stop()

        self.launch(env={"KORRID_CLOUD_URL": self.server.url("/check")})
        self.assertEqual(self.server.report("seen")["seen"], "session=s3cr3t")


class LocalContentTest(DesktopTestCase):

    def test_remote_pages_can_neither_fetch_nor_frame_the_local_origin(self):
        self.server.page("/", reporting_page("""
fetch('korrid://localhost/index.html').then(
  r => r.text().then(t => report({fetch: 'read ' + t.length})),
  e => report({fetch: 'refused'}));
const frame = document.createElement('iframe');
frame.onload = () => report({frame: 'loaded'});
frame.src = 'korrid://localhost/';
document.body.appendChild(frame);
setTimeout(() => report({settled: 1}), 2000);
"""))
        self.launch()
        self.assertEqual(self.server.report("fetch")["fetch"], "refused")
        self.server.report("settled")
        with self.assertRaises(AssertionError):
            self.server.report("frame", timeout=0.5)


class NoDisplayTest(DesktopTestCase):
    window_manager = False

    def test_no_display_is_a_clear_start_up_failure(self):
        env = dict(self.desktop.env, KORRID_CLOUD_URL=self.server.url("/"))
        del env["DISPLAY"]
        result = subprocess.run([harness.APP], env=env, capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertEqual(
            result.stderr,
            "error while starting Tarnowell Korrid: "
            "no display to show windows on (DISPLAY is not set)\n")

    def test_unreachable_display_is_a_clear_start_up_failure(self):
        env = dict(self.desktop.env, DISPLAY=":999")
        result = subprocess.run([harness.APP], env=env, capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertIn("error while starting Tarnowell Korrid: cannot open display :999",
                      result.stderr)


class socket_reserved:
    """A loopback port that nothing listens on."""

    def __enter__(self):
        import socket
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        return self._sock.getsockname()[1]

    def __exit__(self, *exc):
        self._sock.close()


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    harness.main()
