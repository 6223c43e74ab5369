"""The navigation policy with the real engine: what stays in the window,
what reaches the default browser or mail program (a recorder registered as
the default handler through the desktop's own XDG folders), what is dropped,
frames of other origins, server redirects and windows the page opens."""

import json
import time

import harness
from harness import (DesktopTestCase, UrlRecorder, WebServer, click_in, reporting_page,
                     wait_until)

# Every type the recorder takes: if the application handed over an address
# it must not, the recorder would see it.
HANDLED = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
           "x-scheme-handler/korrid-test", "x-scheme-handler/smb", "text/plain",
           "inode/directory"]


class NavigationTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.recorder = UrlRecorder(self.desktop, HANDLED)
        self.other = WebServer(host="127.0.0.2")
        self.addCleanup(self.other.close)

    def assert_nothing_handed_over_but(self, expected, settle=1.0):
        time.sleep(settle)
        self.assertEqual(self.recorder.urls(), expected)

    def test_each_kind_of_link_in_the_window(self):
        other_port = WebServer()  # same host, another port
        self.addCleanup(other_port.close)
        away = self.other.url("/away?from=link#part")
        # The characters a content rule would read as pattern syntax.
        odd = self.other.url("/a.b*c+d(e)[f]$g^h|i/\\j?k=l.*$#m")
        steps = [
            # (target, what becomes of it)
            ("/arrived", "proceeds"),
            (away, "handed over"),
            (odd, "handed over"),
            (other_port.url("/port"), "handed over"),
            ("mailto:someone@example.org?subject=Hi", "handed over"),
            ("file:///etc/hostname", "stays"),
            ("korrid-test:launch", "stays"),
            ("smb://server/share", "stays"),
            ("blob", "proceeds"),
            ("about:blank", "proceeds"),
        ]
        # Each step's page follows one link; a step that stays reports so
        # after a while and goes on to the next step itself.
        driver = """
const steps = %s;
const i = Number(location.pathname.split('/').pop());
const [target, outcome] = steps[i];
const next = () => { if (i + 1 < steps.length) location.href = '/step/' + (i + 1); };
window.addEventListener('pagehide', () => navigator.sendBeacon('/report?left' + i + '=1'));
let href = target;
if (target === 'blob') {
  const page = '<script>fetch(' + JSON.stringify(location.origin + '/report?blob=' + i) +
      ').then(() => { location.href = ' + JSON.stringify(location.origin + '/step/' + (i + 1)) +
      '; });<' + '/script>';
  href = URL.createObjectURL(new Blob([page], {type: 'text/html'}));
}
if (target === '/arrived') href = '/arrived/' + i;
const a = document.createElement('a');
a.href = href;
a.textContent = 'go';
document.body.append(a);
report({step: i}).then(() => {
  a.click();
  setTimeout(() => report({stayed: i}).then(next), 1500);
});
""" % json.dumps(steps)
        for i in range(len(steps)):
            self.server.page(f"/step/{i}", reporting_page(driver))
            self.server.page(f"/arrived/{i}", reporting_page(
                f"report({{arrived: {i}}}).then(() => {{ location.href = '/step/{i + 1}'; }})"))
        self.server.page("/", reporting_page("location.href = '/step/0';"))
        self.launch()

        for i, (target, outcome) in enumerate(steps):
            with self.subTest(step=i, target=target):
                self.assertEqual(int(self.server.report("step")["step"]), i)
                if target == "/arrived":
                    self.assertEqual(int(self.server.report("arrived")["arrived"]), i)
                elif target == "blob":
                    self.assertEqual(int(self.server.report("blob")["blob"]), i)
                elif target == "about:blank":
                    self.server.report(f"left{i}")
                else:
                    self.assertEqual(int(self.server.report("stayed")["stayed"]), i)

        handed = [target for target, outcome in steps if outcome == "handed over"]
        wait_until(lambda: len(self.recorder.urls()) >= len(handed),
                   what="the refused addresses to reach the default handler")
        # As the URL parser writes it: the backslash is a slash.
        odd_as_sent = self.recorder.urls()[1]
        self.assertTrue(odd_as_sent.startswith(self.other.url("/a.b*c+d(e)[f]$g")), odd_as_sent)
        # Nothing else reaches the desktop: not the file, the share or the
        # custom scheme, and nothing the window itself loaded.
        self.assert_nothing_handed_over_but(
            [away, odd_as_sent, other_port.url("/port"), "mailto:someone@example.org?subject=Hi"])
        # The window never sent the request: a one-time link stays unused.
        self.assertEqual(self.other.requests, [])
        self.assertEqual(other_port.requests, [])
        # about:blank was reached: no step stayed after it.
        with self.assertRaises(AssertionError):
            self.server.report("stayed", timeout=2)

    def test_frames_of_another_origin_load_in_place(self):
        third = WebServer(host="127.0.0.3")
        self.addCleanup(third.close)
        # The frame loads, follows a link of its own and a server redirect to
        # a third origin, all inside the frame.
        self.other.page("/embed", reporting_page(
            "report({embed: location.href}).then(() => {"
            " const a = document.createElement('a'); a.href = '/hop'; document.body.append(a);"
            " a.click(); });"))
        self.other.page("/hop", "", status=302, headers={"Location": third.url("/widget")})
        third.page("/widget", reporting_page("report({widget: location.href})"))
        self.server.page("/", reporting_page(
            "setTimeout(() => report({stayed: location.href}), 3000);",
            body=f'<iframe src="{self.other.url("/embed")}"></iframe>'))
        self.launch()

        self.assertEqual(self.other.report("embed")["embed"], self.other.url("/embed"))
        self.assertEqual(third.report("widget")["widget"], third.url("/widget"))
        self.assertEqual(self.server.report("stayed")["stayed"], self.server.url("/"))
        self.assert_nothing_handed_over_but([])

    def test_server_redirect_off_the_origin_is_refused_before_it_is_requested(self):
        one_time = self.other.url("/sign-in/once?token=s3cr3t")
        self.server.page("/", reporting_page(
            "report({loaded: 1}).then(() => { location.href = '/out'; });"
            "setTimeout(() => report({stayed: location.href}), 2500);"))
        self.server.page("/out", "", status=302, headers={"Location": one_time})
        self.launch()

        self.server.report("loaded")
        self.recorder.wait_for(one_time)
        # The window stays on the page it showed, and the link is unused.
        self.assertEqual(self.server.report("stayed")["stayed"], self.server.url("/"))
        self.assertIn("/out", self.server.paths_requested())
        self.assertEqual(self.other.requests, [])
        self.assert_nothing_handed_over_but([one_time], settle=0.2)

    def test_windows_the_page_opens(self):
        data_page = ("data:text/html,<script>new Image().src = "
                     f"'{self.server.url('/report?datawindow=1')}';</script>")
        opens = [
            ("open", "/popup?n=1"),
            ("open", "/popup?n=2"),
            ("open", self.other.url("/popup-away")),
            ("blank", "/popup?n=3"),
            ("open", "about:blank"),
            ("open", data_page),
        ]
        # Each click on the page asks for the next window.
        self.server.page("/", reporting_page(
            "let i = 0; const opens = %s;"
            "document.body.addEventListener('click', (event) => {"
            "  if (event.target.tagName === 'A') return;"  # the link's own click bubbles here
            "  const [how, target] = opens[i++];"
            "  if (how === 'open') { report({opened: String(window.open(target))}); return; }"
            "  const a = document.createElement('a'); a.href = target; a.target = '_blank';"
            "  document.body.append(a); a.click(); report({opened: 'link'});"
            "});"
            "report({ready: 1});" % json.dumps(opens).replace("</", "<\\/"),
            body='<div style="position:fixed;inset:0"></div>'))
        self.server.page("/popup", reporting_page(
            "report({popup: location.search, opener: String(window.opener)});"
            "document.body.addEventListener('click', () => window.open('/popup?n=from-popup'));",
            body='<div style="position:fixed;inset:0"></div>'))
        self.launch()
        self.server.report("ready")
        main = self.desktop.wait_for_window()

        def click_and_count(expected, opened="[object Window]"):
            before = set(self.desktop.windows())
            click_in(self.desktop, main)
            self.assertEqual(self.server.report("opened")["opened"], opened)
            wait_until(lambda: len(self.desktop.windows()) == expected,
                       what=f"{expected} windows")
            return (set(self.desktop.windows()) - before).pop()

        # The page gets the new application window as its own (window.open
        # returns it, and it knows its opener), and it shows the target.
        first_popup = click_and_count(2)
        report = self.server.report("popup")
        self.assertEqual((report["popup"], report["opener"]), ("?n=1", "[object Window]"))
        click_and_count(3)
        self.assertEqual(self.server.report("popup")["popup"], "?n=2")

        # A refused target opens no window (window.open gives null); the
        # browser gets it.
        click_in(self.desktop, main)
        self.assertEqual(self.server.report("opened")["opened"], "null")
        self.recorder.wait_for(self.other.url("/popup-away"))
        time.sleep(1)
        self.assertEqual(len(self.desktop.windows()), 3)
        self.assertEqual(self.other.requests, [])

        click_and_count(4, opened="link")
        self.assertEqual(self.server.report("popup")["popup"], "?n=3")
        click_and_count(5)  # the blank page: a window of its own
        click_and_count(6)
        self.server.report("datawindow")

        # A window opened on request opens the next one itself.
        click_in(self.desktop, first_popup)
        wait_until(lambda: len(self.desktop.windows()) == 7, what="a window opened from a popup")
        self.assertEqual(self.server.report("popup")["popup"], "?n=from-popup")
        self.assert_nothing_handed_over_but([self.other.url("/popup-away")], settle=0.2)

        # A window the page opened has the main window's settings, and
        # closing it destroys it for good while the main window lives on.
        self.assertEqual(self.desktop.geometry(first_popup), (1400, 900))
        self.desktop.request_close(first_popup)
        wait_until(lambda: first_popup not in self.desktop.windows(visible_only=False),
                   what="the popup to be destroyed")
        self.assertIn(main, self.desktop.windows())
        self.assertTrue(self.apps[0].alive())


if __name__ == "__main__":
    harness.main()
