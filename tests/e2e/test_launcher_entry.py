"""Download progress on the launcher entry, as a dock reads it: Update
signals of com.canonical.Unity.LauncherEntry with the count and the combined
progress of the downloads under way, sent while something owns
com.canonical.Unity, cleared when the downloads end, and never many a
second."""

import os
import threading
import time

import harness
from harness import LinksPageTestCase, wait_until
from peers.launcher_dock import DockProcess

APP_URI = "application://com.tarnowell.KorridCloud.desktop"


class Served(Exception):
    """Ends a handler that wrote its own response."""


class Stream:
    """A download the server sends in chunks: `hold_at` bytes, then it waits
    until the test releases it, then the rest; `pause` between chunks."""

    def __init__(self, server, path, size, hold_at=None, chunk=64 * 1024, pause=0.0):
        self.size, self.hold_at, self.chunk, self.pause = size, hold_at, chunk, pause
        self.held = threading.Event()
        self.release = threading.Event()
        self.started = self.finished = None
        self.name = os.path.basename(path)
        server.page(path, self._serve)

    def _send(self, handler, count):
        block = b"k" * self.chunk
        while count > 0:
            n = min(count, self.chunk)
            handler.wfile.write(block[:n])
            handler.wfile.flush()
            count -= n
            if self.pause:
                time.sleep(self.pause)

    def _serve(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", f'attachment; filename="{self.name}"')
        handler.send_header("Content-Length", str(self.size))
        handler.end_headers()
        self.started = time.monotonic()
        first = self.size if self.hold_at is None else self.hold_at
        self._send(handler, first)
        if self.hold_at is not None:
            self.held.set()
            self.release.wait(60)
            self._send(handler, self.size - first)
        self.finished = time.monotonic()
        raise Served()


def near(value, target):
    return abs(value - target) < 0.005


class LauncherEntryTest(LinksPageTestCase):

    def start_dock(self, own_name=True):
        dock = DockProcess(self.desktop, own_name=own_name)
        self.addCleanup(lambda: dock.proc.poll() is None and dock.stop())
        return dock

    def saved(self, stream):
        path = os.path.join(self.desktop.downloads, stream.name)
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) == stream.size,
                   what=f"{stream.name} to be saved")

    def test_count_and_progress_weighed_by_size_then_cleared(self):
        dock = self.start_dock()
        # 0.8 MB of 1 MB and 0.6 MB of 3 MB: together 1.4 of 4 MB.
        small = Stream(self.server, "/files/small.bin", 1_000_000, hold_at=800_000)
        large = Stream(self.server, "/files/large.bin", 3_000_000, hold_at=600_000)
        self.serve_links(["/files/small.bin", "/files/large.bin"])
        app = self.launch()
        # Start-up may take a while on a loaded machine.
        self.server.report("ready", timeout=60)

        self.click(0)
        self.assertTrue(small.held.wait(30))
        self.click(1)
        self.assertTrue(large.held.wait(30), self.server.paths_requested())
        both = dock.wait_for(lambda p: p.get("count") == 2 and near(p.get("progress", -1), 0.35),
                             what="two downloads at 0.35")
        self.assertEqual(both["app_uri"], APP_URI)
        self.assertEqual(both["properties"], {"count": 2, "count-visible": True,
                                              "progress": both["properties"]["progress"],
                                              "progress-visible": True})
        self.assertEqual(both["types"], {"count": "x", "count-visible": "b", "progress": "d",
                                         "progress-visible": "b"})

        small.release.set()
        self.saved(small)
        dock.wait_for(lambda p: p.get("count") == 1 and near(p.get("progress", -1), 0.2),
                      what="the large download alone at 0.2")

        large.release.set()
        self.saved(large)
        dock.wait_for(lambda p: p.get("count-visible") is False
                      and p.get("progress-visible") is False, what="the badge cleared")
        # Nothing runs, nothing is sent.
        sent = len(dock.updates)
        time.sleep(1.5)
        self.assertEqual(len(dock.updates), sent)
        self.assertTrue(app.alive())

    def test_a_fast_download_sends_a_few_updates_a_second(self):
        dock = self.start_dock()
        # 24 MiB in 384 chunks over about two seconds: WebKit reports every
        # chunk as it arrives.
        fast = Stream(self.server, "/files/fast.bin", 24 << 20, pause=0.005)
        self.serve_links(["/files/fast.bin"])
        app = self.launch()
        # Start-up may take a while on a loaded machine.
        self.server.report("ready", timeout=60)

        self.click(0)
        self.saved(fast)
        dock.wait_for(lambda p: p.get("count-visible") is False, what="the badge cleared")
        updates = dock.updates
        seconds = updates[-1]["at"] - updates[0]["at"]
        self.assertGreater(fast.finished - fast.started, 1.0, "the download was not slow enough")
        # Four a second at most, plus the first and the clearing one.
        self.assertLessEqual(len(updates), seconds * 4 + 2, [u["at"] for u in updates])
        progress = [u["properties"]["progress"] for u in updates[:-1]]
        self.assertGreaterEqual(len(progress), 3, "no progress was shown on the way")
        self.assertEqual(progress, sorted(progress))
        self.assertTrue(app.alive())

    def test_nothing_is_sent_until_a_dock_owns_the_name_and_after_it_left(self):
        # Something that only listens is no dock: the bus shows no sign of it.
        listener = self.start_dock(own_name=False)
        first = Stream(self.server, "/files/first.bin", 2_000_000, hold_at=1_000_000)
        second = Stream(self.server, "/files/second.bin", 100_000)
        self.serve_links(["/files/first.bin", "/files/second.bin"])
        self.launch()
        # Start-up may take a while on a loaded machine.
        self.server.report("ready", timeout=60)

        self.click(0)
        self.assertTrue(first.held.wait(30))
        time.sleep(1.5)
        self.assertEqual(listener.updates, [])

        # A dock that starts during the download shows it at once.
        dock = self.start_dock()
        shown = dock.wait_for(lambda p: p.get("count") == 1 and near(p.get("progress", -1), 0.5),
                              timeout=10, what="the running download at 0.5")
        self.assertEqual(shown["app_uri"], APP_URI)
        first.release.set()
        self.saved(first)
        dock.wait_for(lambda p: p.get("count-visible") is False, what="the badge cleared")

        # The dock gone, a download goes unannounced again.
        dock.stop()
        time.sleep(0.5)
        heard = len(listener.updates)
        self.click(1)
        self.saved(second)
        time.sleep(1.0)
        self.assertEqual(len(listener.updates), heard)


if __name__ == "__main__":
    harness.main()
