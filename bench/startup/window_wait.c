/* Tells when a window becomes viewable, for the second-launch figures of
   startup.py: it selects the X events that report a mapping before the
   launch is spawned, so no polling stands between the event and the time.

     window-wait WINDOW   until WINDOW (a client window) is viewable
     window-wait new      until a top-level window that is not there now maps

   Prints "ready" once it listens, then the CLOCK_MONOTONIC time in
   nanoseconds at which it saw the window viewable. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: window-wait WINDOW|new\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "window-wait: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  int any_new = strcmp(argv[1], "new") == 0;
  Window target = any_new ? 0 : (Window)strtoul(argv[1], NULL, 0);
  Window* before = NULL;
  unsigned int count = 0;
  if (any_new) {
    Window parent, unused;
    XQueryTree(display, root, &unused, &parent, &before, &count);
  } else {
    XSelectInput(display, target, StructureNotifyMask);
  }
  /* A reparenting window manager shows a client by mapping its frame, a
     child of the root. */
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    int seen = 0;
    if (any_new) {
      seen = event.xmap.event == root;
      for (unsigned int i = 0; seen && i < count; ++i) seen = before[i] != event.xmap.window;
    } else {
      seen = viewable(display, target);
    }
    if (!seen) continue;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    return 0;
  }
}
