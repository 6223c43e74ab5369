"""Downloads with the real engine: saved straight into the Downloads folder
without a question, never over a file that is there, and announced by one
notification each to a stand-in notification server on the private bus."""

import os
import urllib.parse
import socket
import threading
import time

import harness
from harness import DesktopTestCase, reporting_page, wait_until
from peers.notification_server import NotificationServerProcess

# The page follows links as a user clicks them; each waits at a gate the
# test opens, so that downloads start in the order the test wants.
PAGE = """
const links = %s;
// Measured: when a navigation turns into a download, WebKit stops the
// page's requests in flight too; a stopped request is simply made again.
const persist = async (url) => {
  while (true) {
    try { return await fetch(url, {cache: 'no-store'}); }
    catch (e) { await new Promise((resolve) => setTimeout(resolve, 100)); }
  }
};
(async () => {
  await persist('/report?ready=1');
  for (let i = 0; i < links.length; i++) {
    await persist('/gate/' + i);
    const a = document.createElement('a');
    a.href = links[i];
    document.body.append(a);
    a.click();
    await persist('/report?clicked=' + i);
  }
})();
"""


class DownloadsTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.gates = {}
        # Requests WebKit stops midway are expected here; not worth a trace.
        self.server._httpd.handle_error = lambda *args: None

    def serve_links(self, links):
        import json
        for i in range(len(links)):
            gate = self.gates[i] = threading.Event()
            self.server.page(f"/gate/{i}",
                             lambda h, gate=gate: (gate.wait(30), (200, {}, b""))[1])
        self.server.page("/", reporting_page(PAGE % json.dumps(links)))

    def click(self, i):
        self.gates[i].set()
        # A report made again after WebKit stopped it may arrive twice.
        while int(self.server.report("clicked")["clicked"]) != i:
            pass

    def attachment(self, path, name, body):
        self.server.page(path, body, headers={
            "Content-Type": "application/octet-stream",
            "Content-Disposition": f'attachment; filename="{name}"'})

    def downloads(self):
        return sorted(os.listdir(self.desktop.downloads))

    def read(self, name, folder=None):
        with open(os.path.join(folder or self.desktop.downloads, name), "rb") as f:
            return f.read()

    def wait_for_file(self, path, size):
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) == size,
                   what=f"{path} to be saved")

    def test_saved_into_downloads_beside_what_is_there_with_one_notification_each(self):
        notifications = NotificationServerProcess(self.desktop)
        self.addCleanup(notifications.stop)
        first, second, third = os.urandom(300_000), os.urandom(1000), b"new notes\n"
        self.attachment("/files/report.pdf", "report.pdf", first)
        self.attachment("/files/report-again.pdf", "report.pdf", second)
        self.attachment("/files/notes.txt", "notes.txt", third)
        # A file of the user's own, older than the application's run.
        mine = os.path.join(self.desktop.downloads, "notes.txt")
        with open(mine, "wb") as f:
            f.write(b"my own notes\n")
        os.utime(mine, (1_000_000_000, 1_000_000_000))
        self.serve_links(["/files/report.pdf", "/files/report-again.pdf", "/files/notes.txt"])
        app = self.launch()
        self.server.report("ready")

        saved = [os.path.join(self.desktop.downloads, name)
                 for name in ("report.pdf", "report (1).pdf", "notes (1).txt")]
        for i, (path, body) in enumerate(zip(saved, (first, second, third))):
            self.click(i)
            notification = notifications.wait_for(i + 1)[i]
            self.assertEqual(self.read(path), body)
            self.assertEqual(notification["summary"], "Download saved")
            # The body names the file actually written, in full.
            self.assertEqual(notification["body"], path)
            self.assertEqual(notification["app_name"], "Tarnowell Korrid")
            self.assertEqual(notification["hints"].get("desktop-entry"), harness.APP_ID)
            # Not installed, the icon is the application's image in a file
            # of the user's private runtime folder, by URI as servers take it.
            icon = notification["app_icon"]
            self.assertEqual(notification["hints"].get("image-path"), icon)
            self.assertTrue(icon.startswith("file://" + self.desktop.runtime + "/"), icon)
            with open(urllib.parse.unquote(icon[len("file://"):]), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        self.assertEqual(self.read("notes.txt"), b"my own notes\n")
        self.assertEqual(os.stat(mine).st_mtime, 1_000_000_000)
        self.assertEqual(self.downloads(),
                         ["notes (1).txt", "notes.txt", "report (1).pdf", "report.pdf"])
        self.assertEqual(len(notifications.within(1.0)), 3)
        self.assertTrue(app.alive())

    def test_a_failed_download_raises_nothing_and_leaves_nothing(self):
        notifications = NotificationServerProcess(self.desktop)
        self.addCleanup(notifications.stop)
        served = threading.Event()

        def cut_short(handler):
            # Promises a megabyte, sends a little, and goes away.
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
            handler.send_header("Content-Length", str(1 << 20))
            handler.end_headers()
            handler.wfile.write(b"x" * 4096)
            handler.wfile.flush()
            handler.connection.shutdown(socket.SHUT_RDWR)
            served.set()
            raise ConnectionAbortedError("cut short on purpose")

        self.server.page("/files/broken.bin", cut_short)
        self.attachment("/files/after.bin", "after.bin", b"after")
        self.serve_links(["/files/broken.bin", "/files/after.bin"])
        self.launch()
        self.server.report("ready")

        self.click(0)
        self.assertTrue(served.wait(20))
        time.sleep(1.5)
        self.click(1)
        self.assertEqual(notifications.wait_for(1)[0]["body"],
                         os.path.join(self.desktop.downloads, "after.bin"))
        # No partial file, no private folder: only the good download.
        self.assertEqual(self.downloads(), ["after.bin"])
        self.assertEqual(len(notifications.within(1.0)), 1)

    def test_where_a_download_goes_when_the_downloads_folder_is_missing(self):
        # No notification server on this desktop: downloads are saved all
        # the same.
        self.server.page("/get/data.bin", b"\x00\x01\x02",
                         headers={"Content-Type": "application/octet-stream"})
        self.attachment("/files/second.txt", "second.txt", b"second")
        self.serve_links(["/get/data.bin?version=2", "/files/second.txt"])
        user_dirs = os.path.join(self.desktop.config, "user-dirs.dirs")
        os.rmdir(self.desktop.downloads)
        app = self.launch()
        self.server.report("ready")

        # Named but missing: it is made, as the user's Downloads folder.
        self.click(0)
        self.wait_for_file(os.path.join(self.desktop.downloads, "data.bin"), 3)

        # Its parent missing too (a drive not mounted): the home folder. The
        # folder is read afresh for each download.
        with open(user_dirs, "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Unmounted/Downloads"\n')
        self.click(1)
        self.wait_for_file(os.path.join(self.desktop.home, "second.txt"), 6)
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, "Unmounted")))
        self.assertEqual(self.downloads(), ["data.bin"])
        self.assertTrue(app.alive())


if __name__ == "__main__":
    harness.main()
