// Small X11 actions the end-to-end tests need and xdotool lacks:
//   watch-maps     prints "map <window> <monotonic ns>" for every top-level window mapped
//   delete WINDOW  asks the window to close, as a window manager's close button does
//   map-marker     maps a window of its own, prints its id, and ends (the window goes with it)
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Reads CLOCK_MONOTONIC, so a printed time can be compared with other monotonic readings on the
// same machine. Seconds are scaled to nanoseconds: 2 s and 5 ns give 2000000005.
static long long monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

_Noreturn static void watch_maps(Display* display) {
  // SubstructureNotify on the root reports a MapNotify for each child of the root, which means
  // each top-level window.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // XSync makes the server take the selection before "watching" is printed, so a reader that waits
  // for that line misses no later map.
  XSync(display, False);
  printf("watching\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // Override-redirect windows bypass the window manager and are not reported.
    if (event.type == MapNotify && !event.xmap.override_redirect) {
      printf("map %lu %lld\n", (unsigned long)event.xmap.window, monotonic_ns());
      fflush(stdout);
    }
  }
}

// Gives 1 only when the window's WM_PROTOCOLS list holds delete_atom. A window without the
// property, or a failed query, gives 0, and then nothing is freed.
static int supports_delete(Display* display, Window window, Atom delete_atom) {
  Atom* protocols = NULL;
  int count = 0;
  int found = 0;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    // Once one entry matches, found stays 1, so a repeated atom changes nothing.
    for (int i = 0; i < count; ++i) found |= protocols[i] == delete_atom;
    XFree(protocols);
  }
  return found;
}

static int delete_window(Display* display, Window window) {
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // A window that does not list the protocol is not sent anything, and the exit status is 1.
  if (!supports_delete(display, window, delete_atom)) {
    fprintf(stderr, "window %lu does not take WM_DELETE_WINDOW\n", (unsigned long)window);
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // The client message layout for WM_DELETE_WINDOW: type WM_PROTOCOLS, 32-bit data, the protocol
  // atom in l[0] and a timestamp in l[1].
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)delete_atom;
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window. XSync flushes it
  // before the program exits.
  if (!XSendEvent(display, window, False, NoEventMask, &event)) return 1;
  XSync(display, False);
  return 0;
}

static int map_marker(Display* display) {
  Window root = DefaultRootWindow(display);
  // A 1×1 window at the origin, with pixel 0 for both border and background.
  Window marker = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XMapWindow(display, marker);
  // The map is processed before the id is printed. XCloseDisplay in main then ends the connection,
  // and the window goes with it.
  XSync(display, False);
  printf("%lu\n", (unsigned long)marker);
  return 0;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  // watch_maps never returns, so this path never closes the display.
  if (argc == 2 && strcmp(argv[1], "watch-maps") == 0) watch_maps(display);
  // 2 is kept for a usage error, the same as for a display that cannot be opened.
  int status = 2;
  if (argc == 2 && strcmp(argv[1], "map-marker") == 0) {
    status = map_marker(display);
  } else if (argc == 3 && strcmp(argv[1], "delete") == 0) {
    // Base 0 accepts decimal, 0x hex or a leading-0 octal id; text that cannot be parsed becomes
    // window 0.
    status = delete_window(display, (Window)strtoul(argv[2], NULL, 0));
  } else {
    fprintf(stderr, "usage: %s watch-maps | delete WINDOW | map-marker\n", argv[0]);
  }
  XCloseDisplay(display);
  return status;
}
