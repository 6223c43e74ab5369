"""The Settings portal of xdg-desktop-portal, as far as the appearance
goes: owns org.freedesktop.portal.Desktop on the session bus and answers
Read and ReadOne for org.freedesktop.appearance color-scheme (0 no
preference, 1 dark, 2 light), as GNOME's and KDE's portal backends do.

Run as a program (with /usr/bin/python3) on the bus in
DBUS_SESSION_BUS_ADDRESS, with the first value as its argument. It prints
"ready" once it owns the name; each line "set N" on its standard input
changes the value and sends SettingChanged, as a desktop's switch does.
"""

import subprocess
import sys

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"


def serve(scheme):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class NotFound(dbus.DBusException):
        _dbus_error_name = "org.freedesktop.portal.Error.NotFound"

    class Settings(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, PATH)
            self.scheme = scheme

        def value(self, namespace, key):
            if namespace != APPEARANCE or key != "color-scheme":
                raise NotFound("Requested setting not found")
            return self.scheme

        @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
        def ReadOne(self, namespace, key):
            return dbus.UInt32(self.value(namespace, key))

        # Version 1's method, whose answer is wrapped once more.
        @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
        def Read(self, namespace, key):
            return dbus.UInt32(self.value(namespace, key), variant_level=2)

        @dbus.service.signal(IFACE, signature="ssv")
        def SettingChanged(self, namespace, key, value):
            pass

    settings = Settings()
    bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    def on_line(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command, _, value = line.strip().partition(" ")
        if command == "set":
            settings.scheme = int(value)
            settings.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(settings.scheme))
            print("sent", flush=True)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    print("ready", flush=True)
    loop.run()


class PortalProcess:
    """The portal stand-in on `desktop`'s bus, for the length of a test."""

    def __init__(self, desktop, scheme):
        self.proc = desktop.spawn(["/usr/bin/python3", __file__, str(scheme)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the portal stand-in did not start")

    def set(self, scheme):
        self.proc.stdin.write(f"set {scheme}\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "sent"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


if __name__ == "__main__":
    sys.exit(serve(int(sys.argv[1])))
