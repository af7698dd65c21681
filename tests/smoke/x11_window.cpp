// quillmere-x11-window close WINDOW | min-size WINDOW: what the window smoke test does to the
// window from outside. `close` sends WM_DELETE_WINDOW, as a window manager does when the user
// clicks the close button; `min-size` prints the minimum size the window asks for, as WxH.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  if (XSendEvent(display, window, False, NoEventMask, &event) == 0) return 1;
  XSync(display, False);
  return 0;
}

int print_min_size(Display* display, Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display, window, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0) {
    std::puts("none");
    return 1;
  }
  std::printf("%dx%d\n", hints.min_width, hints.min_height);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "close") != 0 && std::strcmp(argv[1], "min-size") != 0)) {
    std::fprintf(stderr, "usage: quillmere-x11-window close|min-size WINDOW\n");
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "quillmere-x11-window: cannot open the display\n");
    return 1;
  }
  Window window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
  int code = std::strcmp(argv[1], "close") == 0 ? close_window(display, window) : print_min_size(display, window);
  XCloseDisplay(display);
  return code;
}
