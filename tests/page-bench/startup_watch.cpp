// quillmere-startup-watch APP [ARGS...]: starts the app and watches its window from outside, the
// way a user sees it, printing when each stage first appears on screen, in milliseconds from the
// moment the process was started:
//   window      the window "Quillmere" is mapped
//   frame       the page's frame is painted (the sidebar's colour fills a large area)
//   inventory   the first inventory is drawn (the source rows' icon tiles are painted)
// and, once the inventory is shown, when each child process of the app (the web view's web and
// network processes) was started, from the kernel's record of process start times (10 ms steps).
// Then it closes the window as a window manager would and waits for the app to end. The first line
// is "start EPOCH_NS", so a caller can place its own timestamps (e.g. of child processes) on the
// same time line. Exit code 0 when every stage appeared, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "close_window.h"

namespace {

int64_t now_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The stylesheet's colours that only each stage paints over a large area.
constexpr unsigned long kSidebar = 0xf0f3ed;
constexpr unsigned long kSourceTile = 0xe8eee3;
constexpr long kSidebarPixels = 50'000;  // the 210 px sidebar is about 160,000 pixels high
constexpr long kTilePixels = 1'000;      // one 43 x 43 tile is about 1,500 pixels

bool window_named(Display* display, Window window, const char* name) {
  char* title = nullptr;
  bool same = XFetchName(display, window, &title) != 0 && title != nullptr && std::strcmp(title, name) == 0;
  if (title != nullptr) XFree(title);
  return same;
}

// A viewable top-level window (or a child of one) named `name`, or 0.
Window find_window(Display* display, const char* name) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (window_named(display, children[i], name)) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct Counts {
  long sidebar = 0;
  long tile = 0;
};

Counts count_colours(Display* display, Window window) {
  Counts counts;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return counts;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return counts;
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image->data + static_cast<long>(y) * image->bytes_per_line);
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = (direct ? row[x] : XGetPixel(image, x, y)) & 0xffffff;
      if (pixel == kSidebar) ++counts.sidebar;
      else if (pixel == kSourceTile) ++counts.tile;
    }
  }
  XDestroyImage(image);
  return counts;
}

// Waits up to `seconds` for the child to end; kills it when it does not.
int wait_child(pid_t child, int seconds) {
  int status = 0;
  for (int waited = 0; waited < seconds * 100; ++waited) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10'000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

struct ProcessStat {
  std::string name;
  long parent = 0;
  long long started_ticks = 0;
};

// The fields of /proc/PID/stat that tell who started a process and when.
bool read_stat(long pid, ProcessStat& stat) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return false;
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int index = 3; rest >> field; ++index) {
    if (index == 4) stat.parent = std::stol(field);
    if (index == 22) {
      stat.started_ticks = std::stoll(field);
      return true;
    }
  }
  return false;
}

void print_children(pid_t app) {
  ProcessStat own;
  if (!read_stat(app, own)) return;
  const double ms_per_tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    ProcessStat stat;
    if (*end != '\0' || !read_stat(pid, stat) || stat.parent != app) continue;
    std::printf("process %s %.0f\n", stat.name.c_str(), static_cast<double>(stat.started_ticks - own.started_ticks) * ms_per_tick);
  }
  closedir(proc);
}

// A window that goes away or is not yet drawable between two requests is no fault of the watch.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillmere-startup-watch APP [ARGS...]\n");
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "quillmere-startup-watch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  std::printf("start %lld\n", static_cast<long long>(now_ns(CLOCK_REALTIME)));
  std::fflush(stdout);
  const int64_t start = now_ns(CLOCK_MONOTONIC);
  pid_t child = fork();
  if (child == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  auto elapsed_ms = [start] { return (now_ns(CLOCK_MONOTONIC) - start) / 1e6; };

  const double deadline_ms = 60'000;
  Window window = 0;
  bool frame = false;
  bool inventory = false;
  while (!inventory && elapsed_ms() < deadline_ms) {
    if (waitpid(child, nullptr, WNOHANG) == child) {
      std::printf("ended before the inventory was shown\n");
      XCloseDisplay(display);
      return 1;
    }
    if (window == 0) {
      window = find_window(display, "Quillmere");
      if (window != 0) std::printf("window %.0f\n", elapsed_ms());
    } else {
      Counts counts = count_colours(display, window);
      if (!frame && counts.sidebar >= kSidebarPixels) {
        frame = true;
        std::printf("frame %.0f\n", elapsed_ms());
      }
      if (counts.tile >= kTilePixels) {
        inventory = true;
        std::printf("inventory %.0f\n", elapsed_ms());
      }
    }
    std::fflush(stdout);
    usleep(2'000);
  }
  if (inventory) print_children(child);
  if (window != 0) quillmere::test::close_window(display, window);
  int code = window != 0 ? wait_child(child, 20) : (kill(child, SIGKILL), wait_child(child, 5));
  XCloseDisplay(display);
  if (!inventory) std::printf("the inventory was not shown within %.0f ms\n", deadline_ms);
  std::printf("exit %d\n", code);
  return inventory && code == 0 ? 0 : 1;
}
