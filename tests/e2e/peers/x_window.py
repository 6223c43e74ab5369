"""A bare X client: maps one top-level window, titled by its argument, the
moment it runs, and keeps it until it is ended. No toolkit comes between it
and the X server, so its MapRequest reaches the window manager within
milliseconds of the start.

Run with /usr/bin/python3 on the display in DISPLAY.
"""

import ctypes
import signal
import sys


def main():
    title = sys.argv[1].encode()
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x_window: cannot open the display")
    window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 640, 480,
                                     0, 0, 0)
    x11.XStoreName(display, window, title)
    x11.XMapWindow(display, window)
    x11.XFlush(display)
    signal.pause()


if __name__ == "__main__":
    main()
