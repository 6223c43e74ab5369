"""Downloads with the real engine: saved straight into the Downloads folder
without a question, never over a file that is there, and announced by one
notification each to a stand-in notification server on the private bus."""

import gzip
import os
import urllib.parse
import signal
import socket
import struct
import threading
import time

import dbus

import harness
from harness import LinksPageTestCase, page_text, wait_until
from peers.notification_server import NotificationServerProcess
from peers.sni_watcher import TrayItem, WatcherProcess


class DownloadsTest(LinksPageTestCase):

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

    def raw_response(self, path, name, head, body, ending):
        """Serves `path` as a server of its own making would: the status line
        and headers as given, `body`, and then `ending`: "close" shuts the
        connection cleanly (FIN), "reset" aborts it (RST)."""
        def serve(handler):
            lines = [head[0], "Content-Type: application/octet-stream",
                     f'Content-Disposition: attachment; filename="{name}"', *head[1:]]
            handler.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
            handler.wfile.flush()
            if ending == "reset":
                handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                              struct.pack("ii", 1, 0))
                handler.connection.close()
            handler.close_connection = True
            raise ConnectionAbortedError(f"{ending} on purpose")
        self.server.page(path, serve)

    def test_only_a_complete_body_is_saved_and_announced(self):
        notifications = NotificationServerProcess(self.desktop)
        self.addCleanup(notifications.stop)
        data = os.urandom(200_000)
        text = b"the same line again and again\n" * 20_000
        packed = gzip.compress(text)
        # (file name, status and headers, body sent, how it ends, saved?)
        cases = [
            ("short-1.0.bin", ["HTTP/1.0 200 OK", "Content-Length: 1048576"],
             data[:4096], "close", False),
            ("short-1.1.bin", ["HTTP/1.1 200 OK", "Content-Length: 1048576"],
             data[:4096], "close", False),
            ("reset.bin", ["HTTP/1.1 200 OK", "Content-Length: 1048576"],
             data[:65536], "reset", False),
            ("packed-cut.txt", ["HTTP/1.1 200 OK", "Content-Encoding: gzip",
                                f"Content-Length: {len(packed)}"],
             packed[:len(packed) // 2], "close", False),
            # No length announced: complete when the server ends it.
            ("unannounced.bin", ["HTTP/1.0 200 OK"], data, "close", True),
            ("exact.bin", ["HTTP/1.1 200 OK", f"Content-Length: {len(data)}"],
             data, "close", True),
            # The announced length is that of the encoded body.
            ("packed.txt", ["HTTP/1.1 200 OK", "Content-Encoding: gzip",
                            f"Content-Length: {len(packed)}"], packed, "close", True),
            # Measured: with no byte of the body the engine never gets to a
            # download (it fails the navigation while it waits for bytes to
            # sniff): nothing is saved, and the window shows the page that
            # says the server could not be reached, so this one comes last.
            ("empty.bin", ["HTTP/1.1 200 OK", "Content-Length: 2000000"], b"", "close", False),
        ]
        links = []
        for i, (name, head, body, ending, _) in enumerate(cases):
            self.raw_response(f"/raw/{i}", name, head, body, ending)
            links.append(f"/raw/{i}")
        self.serve_links(links)
        app = self.launch()
        self.server.report("ready")

        announced = 0
        for i, (name, head, body, ending, saved) in enumerate(cases):
            with self.subTest(name=name):
                if i == len(cases) - 1:
                    # The page that replaces the links page may stop its
                    # report of the click.
                    self.gates[i].set()
                    wait_until(lambda: "Cannot reach Korrid" in page_text(
                        self.desktop, self.desktop.wait_for_window()),
                        interval=0.5, what="the page that says the server failed")
                else:
                    self.click(i)
                path = os.path.join(self.desktop.downloads, name)
                if saved:
                    announced += 1
                    notification = notifications.wait_for(announced)[announced - 1]
                    self.assertEqual(notification["body"], path)
                    self.assertEqual(self.read(name),
                                     text if "Content-Encoding: gzip" in head else body)
                else:
                    # Long enough for the engine to finish with it either way.
                    time.sleep(2)
                    self.assertFalse(os.path.exists(path))
                    self.assertEqual(len(notifications.within(0.1)), announced)
                # Nothing private or partial left behind beside the files.
                self.assertEqual([n for n in self.downloads() if n.startswith(".")], [])
        self.assertEqual(self.downloads(), sorted(c[0] for c in cases if c[4]))
        self.assertEqual(len(notifications.within(1.0)), announced)
        self.assertTrue(app.alive())

    def stalled(self, path, name):
        """A download that sends its first bytes and then waits, mid-body,
        until the test is over."""
        release = threading.Event()
        self.addCleanup(release.set)

        def serve(handler):
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Disposition", f'attachment; filename="{name}"')
            handler.send_header("Content-Length", str(1 << 20))
            handler.end_headers()
            handler.wfile.write(b"x" * 8192)
            handler.wfile.flush()
            release.wait(60)
            raise ConnectionAbortedError("never finished")
        self.server.page(path, serve)

    def private_folders(self):
        return [n for n in self.downloads() if n.startswith(".korrid-download-")]

    def test_nothing_of_a_download_stays_when_the_application_ends_mid_way(self):
        # Killed outright (a crash, the OOM killer): its private folder is
        # left, and the next download, in the next run, removes it.
        self.stalled("/files/stalled.bin", "stalled.bin")
        self.attachment("/files/later.bin", "later.bin", b"later")
        self.serve_links(["/files/stalled.bin"])
        app = self.launch()
        self.server.report("ready")
        self.click(0)
        wait_until(lambda: self.private_folders(), what="the download to start")
        os.kill(app.pid, 9)
        app.wait()
        leftover = self.private_folders()
        self.assertEqual(len(leftover), 1)

        self.serve_links(["/files/later.bin"])
        self.server.requests.clear()
        app = self.launch()
        self.server.report("ready")
        self.click(0)
        self.wait_for_file(os.path.join(self.desktop.downloads, "later.bin"), 5)
        self.assertEqual(self.downloads(), ["later.bin"])

        # Ended on purpose, by Quit in the tray or by the session's SIGTERM:
        # nothing is left at all.
        self.stalled("/files/stalled-again.bin", "stalled-again.bin")
        self.serve_links(["/files/stalled-again.bin"])
        for name in ("quit", "sigterm"):
            with self.subTest(name):
                # The running instance would register with a tray host that
                # comes up beside it; only the next one's registration counts.
                app.stop()
                watcher = WatcherProcess(self.desktop)
                self.addCleanup(watcher.proc.terminate)
                app = self.launch()
                bus = dbus.bus.BusConnection(self.desktop.bus_address)
                self.addCleanup(bus.close)
                item = TrayItem(bus, *watcher.wait_registered())
                self.server.report("ready")
                self.click(0)
                wait_until(lambda: self.private_folders(), what="the download to start")
                if name == "quit":
                    quit_id = next(e["id"] for e in item.layout() if e.get("label") == "Quit")
                    try:
                        item.click(quit_id)
                    except dbus.exceptions.DBusException as e:
                        # The process may end before the menu library answers.
                        self.assertEqual(e.get_dbus_name(), "org.freedesktop.DBus.Error.NoReply")
                    self.assertEqual(app.wait(timeout=10), 0, app.output())
                else:
                    os.kill(app.pid, signal.SIGTERM)
                    self.assertEqual(app.wait(timeout=10), -signal.SIGTERM, app.output())
                self.assertEqual(self.downloads(), ["later.bin"])
                watcher.proc.terminate()
                watcher.proc.wait()

    def test_a_live_private_folder_of_another_instance_is_left_alone(self):
        # Another instance (another session of the user sharing the folder)
        # holds its private folder locked while its download runs.
        import fcntl
        theirs = os.path.join(self.desktop.downloads, ".korrid-download-theirs")
        os.mkdir(theirs, 0o700)
        with open(os.path.join(theirs, "file"), "wb") as f:
            f.write(b"their bytes so far")
        fd = os.open(theirs, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX)
        self.attachment("/files/mine.bin", "mine.bin", b"mine")
        self.serve_links(["/files/mine.bin"])
        self.launch()
        self.server.report("ready")
        self.click(0)
        self.wait_for_file(os.path.join(self.desktop.downloads, "mine.bin"), 4)
        self.assertEqual(self.read("file", theirs), b"their bytes so far")
        self.assertEqual(self.downloads(), [".korrid-download-theirs", "mine.bin"])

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
