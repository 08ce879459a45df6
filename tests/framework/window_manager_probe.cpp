// Kept apart: Xlib's macros (Status, Bool, ...) clash with our names.

#include "window_manager_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace framework_tests {

bool window_manager_running(const std::string& display) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long items = 0, left;
  unsigned char* data = nullptr;
  XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                     &left, &data);
  if (data != nullptr) XFree(data);
  XCloseDisplay(x);
  return items == 1;
}

}  // namespace framework_tests
