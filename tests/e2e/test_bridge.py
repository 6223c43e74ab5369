"""The page-to-native bridge with the real engine: every service command is
refused with the exact texts, unknown names are not found, malformed calls
are answered or dropped without harm, only the top-level document of a
window is answered, and the page's Notification stand-in says that
notifications are denied."""


import harness
from harness import DesktopTestCase, WebServer, click_in, reporting_page
from peers.notification_server import NotificationServerProcess

# Runs every call and reports all outcomes at once.
CALLS = r"""
const outcome = (promise) => promise.then(
  (value) => 'resolved:' + JSON.stringify(value),
  (error) => 'rejected:' + (typeof error) + ':' + String(error));
(async () => {
  const r = {};
  const k = window.__KORRID__;
  r.bridge = typeof k;
  r.notify = await outcome(k.invoke('plugin:notification|notify', {title: 'Hi', body: 'there'}));
  r.request_direct = await outcome(k.invoke('plugin:notification|request_permission', {}));
  r.dragging = await outcome(k.invoke('plugin:window|start_dragging', {}));
  r.unknown = await outcome(k.invoke('greet', {name: 'x'}));
  r.channel = await outcome(k.invoke('plugin:channel|fetch', {id: 1}));
  if (!ONLY_NOTIFY) {
    r.not_a_string = await outcome(k.invoke(5));
    const cyclic = {}; cyclic.self = cyclic;
    r.cyclic = await outcome(k.invoke('greet', cyclic));
    r.huge = await outcome(k.invoke('greet', 'a'.repeat(2 << 20)));
    r.lone_surrogate = await outcome(k.invoke('greet\ud800'));
    r.control = await outcome(k.invoke('gr\neet'));
    // What a page can put on the relay's channel by hand.
    for (const detail of [42, null, '', '{', '{"id":1e400}', JSON.stringify({id: 99, cmd: 7}),
                          JSON.stringify({id: 98, cmd: 'greet'}), 'x'.repeat(3 << 20)])
      window.dispatchEvent(new CustomEvent('korrid:invoke', {detail}));
    r.after_garbage = await outcome(k.invoke('greet'));

    r.permission = Notification.permission;
    const n = new Notification('Hello', {body: 'from the page'});
    r.constructed = [typeof n, n instanceof Notification, n.title, n.body].join(' ');
    // Both ways of listening hear the one error, and nothing is shown.
    r.error_event = await new Promise((resolve) => {
      const heard = [];
      n.onerror = () => heard.push('onerror');
      n.addEventListener('error', () => heard.push('listener'));
      n.onshow = () => heard.push('show');
      setTimeout(() => resolve(heard.join(' ')), 1000);
    });
    r.request = await outcome(Notification.requestPermission());
    r.legacy = await new Promise((resolve) => {
      Notification.requestPermission((answer) => resolve(String(answer)));
      setTimeout(() => resolve('no callback'), 3000);
    });
    r.permission_after = Notification.permission;
  }
  r.done = 1;
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
})();
"""

# A frame of another origin: no bridge of its own, and no way into the
# top document's.
FRAME = r"""
const r = {bridge: typeof window.__KORRID__,
           handler: String(!!(window.webkit && window.webkit.messageHandlers &&
                              window.webkit.messageHandlers.korrid)),
           notification: typeof Notification === 'undefined' ? 'none' : Notification.permission};
try {
  parent.dispatchEvent(new CustomEvent('korrid:invoke',
                                       {detail: JSON.stringify({id: 1, cmd: 'greet'})}));
  r.parent = 'dispatched';
} catch (e) { r.parent = e.name; }
r.replied = 'no';
window.addEventListener('korrid:reply', () => { r.replied = 'yes'; });
window.dispatchEvent(new CustomEvent('korrid:invoke',
                                     {detail: JSON.stringify({id: 2, cmd: 'greet'})}));
setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify(r)}), 2000);
"""

REFUSED = "rejected:string:Command {} not allowed by ACL"


class BridgeTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.notifications = NotificationServerProcess(self.desktop)
        self.addCleanup(self.notifications.stop)

    def test_every_call_of_the_top_document_is_refused_or_not_found(self):
        other = WebServer(host="127.0.0.2")
        self.addCleanup(other.close)
        other.page("/frame", reporting_page(FRAME))
        self.server.page("/", reporting_page(
            CALLS.replace("ONLY_NOTIFY", "false"),
            body=f'<iframe src="{other.url("/frame")}"></iframe>'))
        app = self.launch()

        r = self.server.report("done", timeout=40)
        self.assertEqual(r["bridge"], "object")
        self.assertEqual(r["notify"], REFUSED.format("plugin:notification|notify"))
        self.assertEqual(r["dragging"], REFUSED.format("plugin:window|start_dragging"))
        self.assertEqual(r["unknown"], "rejected:string:Command greet not found")
        # The shell's own channel fetch needs no grant; no channel has data.
        self.assertEqual(r["channel"], "resolved:null")
        self.assertEqual(r["not_a_string"],
                         "rejected:string:invalid bridge call: the command is not a string")
        self.assertTrue(r["cyclic"].startswith("rejected:string:TypeError"), r["cyclic"])
        self.assertEqual(r["huge"], "rejected:string:invalid bridge call: too large")
        self.assertEqual(r["lone_surrogate"],
                         "rejected:string:invalid bridge call: a lone surrogate")
        self.assertEqual(
            r["control"],
            "rejected:string:invalid bridge call: the command name holds a control character")
        self.assertEqual(r["after_garbage"], "rejected:string:Command greet not found")

        # The page's Notification says it is denied, as a browser does.
        self.assertEqual(r["permission"], "denied")
        self.assertEqual(r["constructed"], "object true Hello from the page")
        self.assertEqual(r["error_event"], "onerror listener")
        self.assertEqual(r["request"], 'resolved:"denied"')
        self.assertEqual(r["legacy"], "denied")
        self.assertEqual(r["permission_after"], "denied")
        # The bridge's own answer to a page that asks it directly.
        self.assertEqual(r["request_direct"],
                         REFUSED.format("plugin:notification|request_permission"))

        frame = other.report("replied")
        self.assertEqual((frame["bridge"], frame["handler"], frame["parent"], frame["replied"]),
                         ("undefined", "false", "SecurityError", "no"))
        self.assertNotEqual(frame["notification"], "granted")

        # Nothing reached the desktop, and the application lives on.
        self.assertEqual(self.notifications.within(1.0), [])
        self.assertTrue(app.alive(), app.output())

    def test_a_window_opened_on_request_is_refused_alike(self):
        self.server.page("/", reporting_page(
            "report({ready: 1});"
            "document.body.addEventListener('click', () => {"
            "  window.open('/popup');"
            # The window and the one it opened share one handler: each
            # gets its own answers.
            "  setTimeout(() => window.__KORRID__.invoke('greet').then("
            "    (v) => report({main: 'resolved'}), (e) => report({main: String(e)})), 500);"
            "});",
            body='<div style="position:fixed;inset:0"></div>'))
        self.server.page("/popup", reporting_page(CALLS.replace("ONLY_NOTIFY", "true")))
        self.launch()
        self.server.report("ready")
        click_in(self.desktop, self.desktop.wait_for_window())

        r = self.server.report("done")
        self.assertEqual(len(self.desktop.windows()), 2)
        self.assertEqual(r["notify"], REFUSED.format("plugin:notification|notify"))
        self.assertEqual(r["unknown"], "rejected:string:Command greet not found")
        self.assertEqual(r["channel"], "resolved:null")
        self.assertEqual(self.server.report("main")["main"], "Command greet not found")
        self.assertEqual(self.notifications.within(1.0), [])


if __name__ == "__main__":
    harness.main()
