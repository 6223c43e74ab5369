"""A dock on the session bus as Unity's launcher protocol has it: it listens
for com.canonical.Unity.LauncherEntry.Update from any sender and, with
--own-name, owns com.canonical.Unity as Ubuntu's dock, Dash to Dock and
KDE's task manager do while they run. Without it, it only listens, as a
program watching the bus would.

Run as a program (with /usr/bin/python3) on the bus in
DBUS_SESSION_BUS_ADDRESS. It prints one line per event on standard output:

    ready
    update <JSON: sender, path, app_uri, properties, at (monotonic seconds)>
"""

import json
import queue
import subprocess
import sys
import threading
import time

UNITY_NAME = "com.canonical.Unity"
ENTRY_IFACE = "com.canonical.Unity.LauncherEntry"


def serve(own_name):
    import dbus
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    # Each value with the D-Bus type it came as: the protocol's readers
    # expect exactly these.
    types = ((dbus.Boolean, "b", bool), (dbus.Int64, "x", int), (dbus.Int32, "i", int),
             (dbus.UInt64, "t", int), (dbus.Double, "d", float), (dbus.String, "s", str))

    def typed(value):
        for dbus_type, code, plain in types:
            if isinstance(value, dbus_type):
                return [code, plain(value)]
        return ["?", str(value)]

    def on_update(app_uri, properties, sender=None, path=None):
        print("update", json.dumps({"sender": str(sender), "path": str(path),
                                    "app_uri": str(app_uri),
                                    "properties": {str(k): typed(v) for k, v in properties.items()},
                                    "at": time.monotonic()}), flush=True)

    bus.add_signal_receiver(on_update, "Update", ENTRY_IFACE, None, None,
                            sender_keyword="sender", path_keyword="path")
    if own_name:
        reply = bus.request_name(UNITY_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            print("name taken", flush=True)
            return 1
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


class DockProcess:
    """The dock above, run as a peer process on a test desktop's bus."""

    def __init__(self, desktop, own_name=True):
        argv = ["/usr/bin/python3", __file__] + (["--own-name"] if own_name else [])
        self.proc = desktop.spawn(argv, stdout=subprocess.PIPE, text=True)
        self._lines = queue.Queue()
        self.updates = []
        threading.Thread(target=self._read, daemon=True).start()
        line = self._lines.get(timeout=15)
        if line != "ready":
            raise RuntimeError(f"the dock did not start: {line!r}")

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("update "):
                update = json.loads(line[len("update "):])
                update["types"] = {k: v[0] for k, v in update["properties"].items()}
                update["properties"] = {k: v[1] for k, v in update["properties"].items()}
                self.updates.append(update)
            self._lines.put(line)
        self._lines.put(None)

    def wait_for(self, predicate, timeout=20, what="an update"):
        """The first update that satisfies `predicate`, waiting for it."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            for update in self.updates[seen:]:
                seen += 1
                if predicate(update["properties"]):
                    return update
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no launcher update with {what} within {timeout}s: "
                                     f"{[u['properties'] for u in self.updates][-5:]}")
            try:
                self._lines.get(timeout=min(remaining, 0.2))
            except queue.Empty:
                pass

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(serve("--own-name" in sys.argv[1:]))
