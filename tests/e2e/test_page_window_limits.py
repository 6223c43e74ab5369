"""What a page cannot do with windows, as browsers' popup blockers and the
application's own rules have it: one window per click or key press, none
without one, and none for a frame of another origin."""

import time

import harness
from harness import DesktopTestCase, UrlRecorder, WebServer, click_in, reporting_page, wait_until
from test_page_windows import FULL_PAGE, clicking_page

DOC = reporting_page("report({doc: location.search})")


class PageWindowLimitsTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.server._httpd.handle_error = lambda *args: None
        self.server.page("/doc", DOC)

    def start(self):
        self.launch()
        main = self.desktop.wait_for_window()
        self.server.report("ready")
        return main

    def docs_requested(self):
        return self.server.paths_requested().count("/doc")

    def assert_windows_stay(self, count, seconds=3):
        time.sleep(seconds)
        self.assertEqual(len(self.desktop.windows()), count)

    def test_one_click_opens_one_window_however_often_it_asks(self):
        self.server.page("/", clicking_page(
            "let given = 0;"
            "for (let i = 0; i < 100; i++) if (window.open('/doc?n=' + i)) given++;"
            "report({given});"))
        main = self.start()
        click_in(self.desktop, main)
        self.assertEqual(self.server.report("given")["given"], "1")
        self.assertEqual(self.server.report("doc")["doc"], "?n=0")
        self.wait_for_windows(2)
        self.assert_windows_stay(2)
        self.assertEqual(self.docs_requested(), 1)

    def wait_for_windows(self, count):
        wait_until(lambda: len(self.desktop.windows()) == count, what=f"{count} windows")

    def test_no_window_without_a_click(self):
        self.server.page("/", reporting_page(
            "setTimeout(() => report({timer: String(window.open('/doc?timer'))}), 500);"
            "report({ready: 1});", body=FULL_PAGE))
        self.start()
        self.assertEqual(self.server.report("timer")["timer"], "null")
        self.assert_windows_stay(1)
        self.assertEqual(self.docs_requested(), 0)

    def test_a_window_opened_after_the_clicks_own_fetch_still_opens(self):
        self.server.page("/slow", lambda h: (time.sleep(0.1), (200, {}, b"{}"))[1])
        self.server.page("/", clicking_page(
            "(async () => {"
            "  await (await fetch('/slow', {cache: 'no-store'})).text();"
            "  report({opened: String(window.open('/doc?after-fetch') !== null)});"
            "})();"))
        main = self.start()
        click_in(self.desktop, main)
        self.assertEqual(self.server.report("opened")["opened"], "true")
        self.assertEqual(self.server.report("doc")["doc"], "?after-fetch")
        self.wait_for_windows(2)

    def frame_of_another_origin_asks_for_windows(self, opened):
        """A page whose whole area is a frame of another origin that, in
        its clicks, asks for a window of content of its choosing and then
        for one of another site. `opened`: the page is in a window that the
        server's page opened, not in the main window."""
        recorder = UrlRecorder(self.desktop, ["x-scheme-handler/http", "x-scheme-handler/https"])
        # Another port of the same host: another origin.
        other = WebServer()
        self.addCleanup(other.close)
        other.page("/frame", clicking_page(
            "report({fake: String(window.open("
            "'data:text/html,<title>Sign in</title><h1>Sign in again</h1>'))});",
            "report({away: String(window.open('https://elsewhere.invalid/offer'))});"))
        framed = reporting_page(
            "report({ready: 1});",
            body=f'<iframe src="{other.url("/frame")}" '
                 'style="position:fixed;inset:0;width:100%;height:100%;border:0"></iframe>')
        if opened:
            self.server.page("/framed", framed)
            self.server.page("/", clicking_page("report({opened: String(!!window.open('/framed'))});"))
        else:
            self.server.page("/", framed)
        window = self.start()
        if opened:
            main = window
            click_in(self.desktop, main)
            self.assertEqual(self.server.report("opened")["opened"], "true")
            self.server.report("ready")
            self.wait_for_windows(2)
            window = (set(self.desktop.windows()) - {main}).pop()
        windows = len(self.desktop.windows())
        other.report("ready")
        click_in(self.desktop, window)
        self.assertEqual(other.report("fake")["fake"], "null")
        click_in(self.desktop, window)
        self.assertEqual(other.report("away")["away"], "null")
        recorder.wait_for("https://elsewhere.invalid/offer")
        self.assert_windows_stay(windows)
        self.assertEqual(recorder.urls(), ["https://elsewhere.invalid/offer"])

    def test_a_frame_of_another_origin_gets_no_window(self):
        self.frame_of_another_origin_asks_for_windows(opened=False)

    def test_a_frame_of_another_origin_in_a_window_the_page_opened_gets_no_window(self):
        self.frame_of_another_origin_asks_for_windows(opened=True)

if __name__ == "__main__":
    harness.main()
