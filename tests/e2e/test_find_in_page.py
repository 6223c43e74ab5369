"""Find in page: Ctrl+F opens the window's find bar over the page, with the
count of matches, next and previous by Enter, Shift+Enter and F3, case
ignored; Escape closes it and the page has the keys again. A page that
handles Ctrl+F itself keeps it. The bar is read as a screen reader reads
it, through the accessibility bus."""

import json
import os
import re
import time

import harness
from harness import PEERS, DesktopTestCase, click_in, reporting_page, wait_until

# Four matches of "apple" whatever their case, one inside a field.
PAGE = reporting_page(
    """
document.addEventListener('selectionchange', () => {
  const s = getSelection();
  if (s.rangeCount && s.toString()) report({sel: s.anchorNode.parentElement.id});
});
document.addEventListener('keydown', e => {
  if (e.ctrlKey && e.key === 'f' && document.body.dataset.ownFind) {
    e.preventDefault();
    report({own: 'find'});
    return;
  }
  if (!e.ctrlKey) report({key: e.key});
});
report({loaded: 1});
""",
    body="""<p id=m1>apple</p><p id=m2>An Apple a day</p><p>pear</p>
<p id=m3>APPLE</p><p id=m4>pineapple</p>""")

COUNT = re.compile(r"^(No matches|1 match|\d+ matches)$")


class FindInPageTest(DesktopTestCase):

    def start(self, own_find=False):
        page = PAGE.replace("<body>", "<body data-own-find=1>") if own_find else PAGE
        self.server.page("/", page)
        # GTK offers its widgets to the accessibility bus, which the
        # harness's session runs.
        self.launch(env={"NO_AT_BRIDGE": "0"})
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        click_in(self.desktop, window, 600, 500)
        return window

    def widgets(self):
        out = self.desktop.run(["/usr/bin/python3", os.path.join(PEERS, "accessible_widgets.py"),
                                harness.APP_ID], check=True).stdout
        return [json.loads(line) for line in out.splitlines()]

    def find_bar(self):
        """The bar's field and count as shown, or None while it is closed."""
        widgets = self.widgets()
        field = [w for w in widgets if w["role"] == "text" and w["showing"]]
        count = [w for w in widgets if w["role"] == "label" and w["showing"]
                 and COUNT.match(w["text"] or "")]
        if not field:
            return None
        return {"field": field[0], "count": count[0]["text"] if count else ""}

    def keys(self, *keys):
        self.desktop.run(["xdotool", "key", "--delay", "80", *keys], check=True)

    def open_and_type(self, text):
        self.keys("ctrl+f")
        wait_until(lambda: (self.find_bar() or {}).get("field", {}).get("focused"),
                   what="the find bar's field to have the focus")
        self.desktop.run(["xdotool", "type", "--delay", "80", text], check=True)

    def wait_for_selection(self, match):
        # Every step of a search selects a match; the last one counts.
        while self.server.report("sel")["sel"] != match:
            pass

    def test_ctrl_f_counts_and_steps_through_matches_ignoring_case(self):
        self.start()
        self.assertIsNone(self.find_bar())
        self.open_and_type("apple")
        wait_until(lambda: self.find_bar()["count"] == "4 matches",
                   what="the count of four matches")
        self.wait_for_selection("m1")
        for keys, match in [(["Return"], "m2"), (["Return"], "m3"), (["shift+Return"], "m2"),
                            (["F3"], "m3"), (["F3"], "m4"), (["Return"], "m1"),
                            (["shift+F3"], "m4")]:
            self.keys(*keys)
            self.wait_for_selection(match)

        self.keys("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "z")
        wait_until(lambda: self.find_bar()["count"] == "No matches", what="no matches for z")

        self.keys("Escape")
        wait_until(lambda: self.find_bar() is None, what="the find bar to close")
        # The page has the focus again: its own keys reach it.
        self.keys("q")
        self.assertEqual(self.server.report("key")["key"], "q")

    def test_reopened_bar_counts_its_text_again_and_escape_in_the_page_closes_it(self):
        window = self.start()
        self.open_and_type("pear")
        wait_until(lambda: self.find_bar()["count"] == "1 match", what="one match")
        # Back in the page with the bar open: Escape there, which the page
        # leaves, closes it too.
        click_in(self.desktop, window, 600, 500)
        self.keys("Escape")
        self.assertEqual(self.server.report("key")["key"], "Escape")
        wait_until(lambda: self.find_bar() is None, what="the find bar to close")
        self.keys("F3")
        wait_until(lambda: (self.find_bar() or {}).get("count") == "1 match",
                   what="the bar open again on its text")

    def test_a_page_that_handles_ctrl_f_keeps_it(self):
        self.start(own_find=True)
        self.keys("ctrl+f")
        self.assertEqual(self.server.report("own")["own"], "find")
        self.keys("x")
        self.assertEqual(self.server.report("key")["key"], "x")
        time.sleep(0.5)
        self.assertIsNone(self.find_bar())


if __name__ == "__main__":
    harness.main()
