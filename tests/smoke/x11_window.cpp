// quillmere-x11-window: what the window smoke test does to the window from outside.
//   close WINDOW             sends WM_DELETE_WINDOW, as a window manager does when the user clicks
//                            the close button
//   close-when FILE WINDOW   the same, as soon as FILE exists (looked for every millisecond, for up
//                            to 60 s), and prints how many milliseconds after FILE appeared the
//                            message was sent: a change in the page followed at once by a close
//   min-size WINDOW          prints the minimum size the window asks for, as WxH
//   popup-menus              prints how many popup menus (windows of the popup or drop-down menu
//                            type) are shown on the display
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "close_window.h"

namespace {

using quillmere::test::close_window;

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int close_when(Display* display, Window window, const char* file) {
  struct stat info {};
  double deadline = now_ms() + 60'000;
  while (stat(file, &info) != 0) {
    if (now_ms() > deadline) {
      std::fprintf(stderr, "quillmere-x11-window: %s did not appear\n", file);
      return 1;
    }
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  double seen = now_ms();
  int code = close_window(display, window) ? 0 : 1;
  std::printf("%.0f\n", now_ms() - seen);
  return code;
}

bool is_popup_menu(Display* display, Window window) {
  Atom type_property = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom popup = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  Atom dropdown = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, type_property, 0, 16, False, XA_ATOM, &actual, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return false;
  }
  bool menu = false;
  if (format == 32) {
    auto* types = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) menu = menu || types[i] == popup || types[i] == dropdown;
  }
  XFree(data);
  return menu;
}

int print_popup_menus(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 1;
  int menus = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        is_popup_menu(display, children[i])) {
      ++menus;
    }
  }
  if (children != nullptr) XFree(children);
  std::printf("%d\n", menus);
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
  std::string_view command = argc > 1 ? argv[1] : "";
  bool usable = (argc == 3 && (command == "close" || command == "min-size")) ||
                (argc == 4 && command == "close-when") || (argc == 2 && command == "popup-menus");
  if (!usable) {
    std::fprintf(stderr,
                 "usage: quillmere-x11-window close|min-size WINDOW | close-when FILE WINDOW | popup-menus\n");
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "quillmere-x11-window: cannot open the display\n");
    return 1;
  }
  auto window_at = [&](int index) { return static_cast<Window>(std::strtoul(argv[index], nullptr, 0)); };
  int code = 0;
  if (command == "close") {
    code = close_window(display, window_at(2)) ? 0 : 1;
  } else if (command == "close-when") {
    code = close_when(display, window_at(3), argv[2]);
  } else if (command == "min-size") {
    code = print_min_size(display, window_at(2));
  } else {
    code = print_popup_menus(display);
  }
  XCloseDisplay(display);
  return code;
}
