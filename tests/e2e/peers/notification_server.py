"""A freedesktop notification server (org.freedesktop.Notifications) on the
session bus, as a desktop's notification daemon provides it, that records
what it is asked to show.

Run as a program (with /usr/bin/python3) on the bus in
DBUS_SESSION_BUS_ADDRESS. It prints "ready" once it owns the name, then one
JSON line per Notify call on standard output:

    {"app_name": ..., "replaces_id": ..., "app_icon": ..., "summary": ...,
     "body": ..., "actions": [...], "hints": {...}, "expire_timeout": ...}
"""

import json
import queue
import subprocess
import sys
import threading
import time

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    import dbus
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    return value


def serve():
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Server(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, OBJECT_PATH)
            self.next_id = 1

        @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
        def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
                   expire_timeout):
            print(json.dumps({
                "app_name": plain(app_name), "replaces_id": plain(replaces_id),
                "app_icon": plain(app_icon), "summary": plain(summary), "body": plain(body),
                "actions": plain(actions), "hints": plain(hints),
                "expire_timeout": plain(expire_timeout),
            }), flush=True)
            number = self.next_id
            self.next_id += 1
            return number

        @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
        def GetCapabilities(self):
            return ["body", "actions"]

        @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
        def GetServerInformation(self):
            return ("korrid-test-notifications", "korrid", "1.0", "1.2")

        @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
        def CloseNotification(self, number):
            self.NotificationClosed(number, 3)

        @dbus.service.signal(INTERFACE, signature="uu")
        def NotificationClosed(self, number, reason):
            pass

    server = Server()
    # The name is owned as long as this object lives.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del server, name


class NotificationServerProcess:
    """The server above, run as a peer process on a test desktop's bus."""

    def __init__(self, desktop):
        self.proc = desktop.spawn(["/usr/bin/python3", __file__], stdout=subprocess.PIPE,
                                  text=True)
        self._lines = queue.Queue()
        self.received = []
        threading.Thread(target=self._read, daemon=True).start()
        if self._lines.get(timeout=15) != "ready":
            raise RuntimeError("the notification server did not start")

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _drain(self, timeout):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            return False
        if line:
            self.received.append(json.loads(line))
        return line is not None

    def wait_for(self, count, timeout=15):
        """The first `count` notifications, waiting for them to arrive."""
        deadline = time.monotonic() + timeout
        while len(self.received) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self._drain(remaining):
                raise AssertionError(
                    f"{len(self.received)} notifications arrived, {count} expected: "
                    f"{self.received}")
        return self.received[:count]

    def within(self, seconds):
        """Every notification that has arrived once `seconds` are over."""
        deadline = time.monotonic() + seconds
        while (remaining := deadline - time.monotonic()) > 0:
            if not self._drain(remaining):
                break
        return list(self.received)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(serve())
