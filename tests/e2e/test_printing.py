"""Printing: Ctrl+P opens the same print dialog as the page's
window.print(), and its "Print to File" proposes the Downloads folder and
the page's title, never the working directory. A page that handles Ctrl+P
itself keeps it. The dialog is read and answered as a screen reader user
would, through the accessibility bus."""

import json
import os
import time

import harness
from harness import PEERS, DesktopTestCase, click_in, reporting_page, wait_until

TITLE = "Quarterly report: Q3/2026"
# The title as a file name: a '/' has no place in one.
PROPOSED = "Quarterly report: Q3_2026.pdf"

PAGE = reporting_page(
    """
document.addEventListener('keydown', e => {
  if (e.ctrlKey && e.key === 'p' && document.body.dataset.ownPrint) {
    e.preventDefault();
    report({own: 'print'});
  }
});
document.querySelector('button').onclick = () => window.print();
report({loaded: 1});
""",
    title=TITLE,
    body='<h1>Figures</h1><button style="position:fixed;left:0;top:300px;width:400px;height:100px">'
         'Print</button>')


class PrintingTest(DesktopTestCase):
    # GTK's CUPS printer backend looks for printers on the system bus, which
    # the test's desktop does not have.
    tolerated_glib_trouble = "Couldn't connect to D-Bus system bus"

    def start(self, own_print=False):
        page = PAGE.replace("<body>", "<body data-own-print=1>") if own_print else PAGE
        self.server.page("/", page)
        self.launch(env={"NO_AT_BRIDGE": "0"})
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        click_in(self.desktop, window, 600, 150)
        return window

    def widgets(self):
        out = self.desktop.run(["/usr/bin/python3", os.path.join(PEERS, "accessible_widgets.py"),
                                harness.APP_ID], check=True).stdout
        return [json.loads(line) for line in out.splitlines()]

    def showing(self, role, name=None):
        return [w for w in self.widgets() if w["showing"] and w["role"] == role
                and (name is None or w["name"] == name)]

    def click(self, widget):
        x, y, width, height = widget["extents"]
        self.desktop.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                          "click", "1"], check=True)

    def proposed_file(self):
        """Picks "Print to File" in the open dialog; the name its file
        button shows (GTK shortens it at the front to fit)."""
        self.desktop.wait_for_window("Print")
        printer = wait_until(lambda: self.showing("table cell", "Print to File"),
                             what="the file printer in the dialog")[0]
        self.click(printer)

        def file_button():
            dialog = False
            for w in self.widgets():
                dialog = dialog or (w["role"] == "label" and w["name"] == "File:" and w["showing"])
                if dialog and w["role"] == "push button" and w["showing"] and w["name"]:
                    return w
            return None
        return wait_until(file_button, what="the dialog's file")["name"]

    def test_ctrl_p_proposes_downloads_and_the_title_and_prints_there(self):
        self.start()
        self.desktop.run(["xdotool", "key", "ctrl+p"], check=True)
        name = self.proposed_file()
        self.assertTrue(name.endswith(PROPOSED[-12:]), name)
        self.click(self.showing("push button", "Print")[-1])
        path = os.path.join(self.desktop.downloads, PROPOSED)
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0,
                   what="the printed file in Downloads", timeout=30)
        with open(path, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")
        wait_until(lambda: not self.desktop.windows("Print"), what="the dialog to close")

    def test_window_print_opens_the_same_dialog_with_the_same_proposal(self):
        window = self.start()
        click_in(self.desktop, window, 200, 350)
        name = self.proposed_file()
        self.assertTrue(name.endswith(PROPOSED[-12:]), name)
        self.click(self.showing("push button", "Cancel")[-1])
        wait_until(lambda: not self.desktop.windows("Print"), what="the dialog to close")
        self.assertEqual(os.listdir(self.desktop.downloads), [])

    def test_a_page_that_handles_ctrl_p_keeps_it(self):
        self.start(own_print=True)
        self.desktop.run(["xdotool", "key", "ctrl+p"], check=True)
        self.assertEqual(self.server.report("own")["own"], "print")
        time.sleep(1.5)
        self.assertEqual(self.desktop.windows("Print"), [])


if __name__ == "__main__":
    harness.main()
