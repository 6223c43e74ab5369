"""A StatusNotifierWatcher on the session bus, as a desktop's tray host
provides it: items register with it, and it tells who did.

Run as a program (with /usr/bin/python3) on the bus in
DBUS_SESSION_BUS_ADDRESS. It prints one line per event on standard output:

    ready
    registered <bus name> <object path>
    unregistered <bus name> <object path>

The module also holds the client side a test needs to look at a registered
item: its properties and its menu over com.canonical.dbusmenu.
"""

import queue
import subprocess
import sys
import threading
import time

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_IFACE = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"


def serve():
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def say(*words):
        print(*words, flush=True)

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, WATCHER_PATH)
            self.items = []  # "<bus name><object path>", as the protocol lists them
            bus.add_signal_receiver(self._owner_changed, "NameOwnerChanged",
                                    "org.freedesktop.DBus", "org.freedesktop.DBus",
                                    "/org/freedesktop/DBus")

        @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="",
                             sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            # The argument is a bus name or, as libappindicator sends it, an
            # object path on the caller's connection.
            if service.startswith("/"):
                name, path = sender, service
            else:
                name, path = service, DEFAULT_ITEM_PATH
            entry = name + path
            if entry not in self.items:
                self.items.append(entry)
                self.StatusNotifierItemRegistered(entry)
            say("registered", name, path)

        @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER_IFACE, signature="s")
        def StatusNotifierItemRegistered(self, service):
            pass

        @dbus.service.signal(WATCHER_IFACE, signature="s")
        def StatusNotifierItemUnregistered(self, service):
            pass

        @dbus.service.signal(WATCHER_IFACE, signature="")
        def StatusNotifierHostRegistered(self):
            pass

        def _properties(self):
            return {
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0),
            }

        @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            return self._properties()[name]

        @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return self._properties() if interface == WATCHER_IFACE else {}

        def _owner_changed(self, name, old, new):
            if not old or new:
                return
            for entry in [e for e in self.items if e.startswith(name + "/")]:
                self.items.remove(entry)
                self.StatusNotifierItemUnregistered(entry)
                say("unregistered", name, entry[len(name):])

    watcher = Watcher()
    # The name last: an item that sees it appear can register at once.
    bus.request_name(WATCHER_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    say("ready")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del watcher


def plain(value):
    """A D-Bus value as the Python value it stands for."""
    import dbus
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Array):
        return [plain(v) for v in value]
    return value


class TrayItem:
    """A registered StatusNotifierItem, seen from the host's side."""

    def __init__(self, bus, name, path):
        import dbus
        self._dbus = dbus
        self.bus = bus
        self.name = name
        self.path = path
        self._item = bus.get_object(name, path)

    def prop(self, key):
        return self._item.Get(ITEM_IFACE, key, dbus_interface=PROPS_IFACE)

    @property
    def title(self):
        return str(self.prop("Title"))

    def menu(self):
        return self.bus.get_object(self.name, str(self.prop("Menu")))

    def layout(self):
        """The menu's top-level entries as dicts: id, type, label, enabled,
        visible, toggle-type and toggle-state where present."""
        _, (_, _, children) = self.menu().GetLayout(0, -1, [], dbus_interface=MENU_IFACE)
        entries = []
        for child in children:
            item_id, props, _ = child
            entry = {"id": int(item_id)}
            entry.update({str(key): plain(value) for key, value in props.items()})
            entries.append(entry)
        return entries

    def click(self, item_id):
        self.menu().Event(self._dbus.Int32(item_id), "clicked",
                          self._dbus.Int32(0, variant_level=1), self._dbus.UInt32(0),
                          dbus_interface=MENU_IFACE)

    def secondary_activate(self, x=0, y=0):
        """What a host does on a middle click: hosts without menus (swaybar)
        offer only this and Activate."""
        self._item.SecondaryActivate(self._dbus.Int32(x), self._dbus.Int32(y),
                                     dbus_interface=ITEM_IFACE)

    def about_to_show(self):
        return self.menu().AboutToShow(self._dbus.Int32(0), dbus_interface=MENU_IFACE)


class WatcherProcess:
    """The watcher above, run as a peer process on a test desktop's bus."""

    def __init__(self, desktop):
        self.proc = desktop.spawn(["/usr/bin/python3", __file__], stdout=subprocess.PIPE,
                                  text=True)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self.next_line(15) != "ready":
            raise RuntimeError("the StatusNotifierWatcher did not start")

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def next_line(self, timeout):
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def wait_registered(self, timeout=15):
        """(bus name, object path) of the next item that registers."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError(f"no tray item registered within {timeout}s")
            words = line.split(" ")
            if words[0] == "registered":
                return words[1], words[2]

    def registrations_within(self, seconds):
        """Every registration that arrives within `seconds`."""
        found = []
        deadline = time.monotonic() + seconds
        while (remaining := deadline - time.monotonic()) > 0:
            line = self.next_line(remaining)
            if line is None:
                break
            if line.startswith("registered "):
                found.append(line)
        return found


if __name__ == "__main__":
    sys.exit(serve())
