"""A server that cannot be reached: the window shows a page of the
application's own that says so, with "Try again", and asks again only when
the user does."""

import socket
import time

import harness
from harness import DesktopTestCase, WebServer, click_in, page_text, reporting_page, wait_until

PAGE = reporting_page("report({loaded: location.pathname});",
                      body='<div style="position:fixed;inset:0"></div>')


def unused_port():
    """A loopback port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class UnreachableServerTest(DesktopTestCase):

    def wait_for_text(self, window, wanted):
        return wait_until(lambda: (lambda text: text if wanted in text else None)(
            page_text(self.desktop, window)), timeout=20, interval=0.5,
            what=f"the window to say {wanted!r}")

    def try_again(self, window):
        # The button sits in the middle of the window.
        width, height = self.desktop.geometry(window)
        click_in(self.desktop, window, width // 2, height // 2)

    def test_a_server_that_cannot_be_reached_gives_a_page_that_tries_again(self):
        port = unused_port()
        for case, address, host in [
                ("nothing listens", f"http://127.0.0.1:{port}/", f"127.0.0.1:{port}"),
                ("no such host", "https://korrid-e2e.invalid/", "korrid-e2e.invalid"),
                # A server that answers in plain HTTP where TLS was asked for.
                ("no secure connection", f"https://127.0.0.1:{self.server.port}/",
                 f"127.0.0.1:{self.server.port}")]:
            with self.subTest(case):
                app = self.launch(env={"KORRID_CLOUD_URL": address})
                window = self.desktop.wait_for_window()
                text = self.wait_for_text(window, "Cannot reach Korrid")
                self.assertIn(f"Tarnowell Korrid could not reach {host}. "
                              "Check your connection, then try again.", text)
                self.assertIn("Try again", text)
                app.stop()
                wait_until(lambda: not self.desktop.windows(), what="the window to go")

    def test_try_again_loads_the_server_once_it_is_there_and_not_before(self):
        port = unused_port()
        app = self.launch(env={"KORRID_CLOUD_URL": f"http://127.0.0.1:{port}/"})
        window = self.desktop.wait_for_window()
        self.wait_for_text(window, "Cannot reach Korrid")
        # Pressing it while the server is still away shows the page again.
        self.try_again(window)
        self.wait_for_text(window, "Cannot reach Korrid")

        late = WebServer(port=port)
        self.addCleanup(late.close)
        late.page("/", PAGE)
        # Nothing asks by itself.
        time.sleep(3)
        self.assertEqual(late.requests, [])
        self.try_again(window)
        self.assertEqual(late.report("loaded")["loaded"], "/")
        self.assertEqual(self.desktop.windows(), [window])
        self.assertTrue(app.alive())

    def test_a_window_the_page_opened_says_so_too(self):
        self.server._httpd.handle_error = lambda *args: None
        away = {"now": True}

        def unreachable_for_a_while(handler):
            # While it is away, a request finds nobody answering: the
            # connection closes without a response.
            if away["now"]:
                handler.close_connection = True
                handler.connection.shutdown(socket.SHUT_RDWR)
                raise ConnectionAbortedError("away on purpose")
            return 200, {}, PAGE
        self.server.page("/doc", unreachable_for_a_while)
        self.server.page("/", reporting_page(
            "report({ready: 1});"
            "document.body.addEventListener('click', () => window.open('/doc'));",
            body='<div style="position:fixed;inset:0"></div>'))
        self.launch()
        main = self.desktop.wait_for_window()
        self.server.report("ready")
        click_in(self.desktop, main)
        opened = wait_until(lambda: (set(self.desktop.windows()) - {main}) or None,
                            what="the page's window").pop()
        text = self.wait_for_text(opened, "Cannot reach Korrid")
        self.assertIn(f"could not reach 127.0.0.1:{self.server.port}.", text)
        away["now"] = False
        self.try_again(opened)
        self.assertEqual(self.server.report("loaded")["loaded"], "/doc")
        self.assertEqual(len(self.desktop.windows()), 2)

    def test_a_frame_that_cannot_be_reached_leaves_the_page_alone(self):
        port = unused_port()
        self.server.page("/", reporting_page(
            "report({ready: 1});"
            "document.addEventListener('click', () => report({clicked: 1}));",
            body=f'<iframe src="http://127.0.0.1:{port}/frame"></iframe>'
                 '<p>The page itself</p><div style="position:fixed;inset:0"></div>'))
        self.launch()
        window = self.desktop.wait_for_window()
        self.server.report("ready")
        text = self.wait_for_text(window, "The page itself")
        self.assertNotIn("Cannot reach", text)
        click_in(self.desktop, window)
        self.server.report("clicked")


if __name__ == "__main__":
    harness.main()
