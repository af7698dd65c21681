// The app's one Win32 window around the web view: its class, its size and place on the screen at
// the monitor's DPI, its icon, and its window procedure, which also carries queued work to the
// window's thread.
#include <algorithm>
#include <cstdio>

#include "host/webview2/host_state.h"
#include "platform/os_error.h"
#include "platform/text_encoding.h"
#include "resource_ids.h"

namespace quillmere::host::webview2 {
namespace {

constexpr UINT kRunQueuedWork = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"QuillmereWindow";

// The per-monitor DPI calls came with Windows 10 1607 and 1703; earlier systems run the program
// too, at the system DPI that the manifest's older declaration gives it.
struct DpiCalls {
  using SetAwareness = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using ForWindow = UINT(WINAPI*)(HWND);
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  SetAwareness set_awareness = nullptr;
  ForWindow for_window = nullptr;
  AdjustForDpi adjust_for_dpi = nullptr;
};

template <class Function>
Function user32_call(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

const DpiCalls& dpi_calls() {
  static const DpiCalls calls{user32_call<DpiCalls::SetAwareness>("SetProcessDpiAwarenessContext"),
                              user32_call<DpiCalls::ForWindow>("GetDpiForWindow"),
                              user32_call<DpiCalls::AdjustForDpi>("AdjustWindowRectExForDpi")};
  return calls;
}

HostState* state_of(HWND window) { return reinterpret_cast<HostState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

UINT window_dpi(HWND window) {
  UINT dpi = 0;
  if (dpi_calls().for_window != nullptr) {
    dpi = dpi_calls().for_window(window);
  } else if (HDC screen = GetDC(nullptr)) {
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

// The outer size of a window whose page area is width x height device-independent pixels.
SIZE outer_size(HWND window, int width, int height) {
  UINT dpi = window_dpi(window);
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  auto extended = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  if (dpi_calls().adjust_for_dpi != nullptr) {
    dpi_calls().adjust_for_dpi(&rect, style, FALSE, extended, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, extended);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HostState* state = state_of(window);
  switch (message) {
    case kRunQueuedWork:
      if (state != nullptr) state->queue->run_all();
      return 0;
    case WM_GETMINMAXINFO:
      if (state != nullptr) {
        const WindowConfig& config = state->configuration.windows.front();
        SIZE minimum = outer_size(window, config.min_width, config.min_height);
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      }
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (state != nullptr && state->controller) {
        // A minimised web view is hidden, so the runtime can lower its work as the SDK asks.
        bool minimised = wparam == SIZE_MINIMIZED;
        state->controller->put_IsVisible(minimised ? FALSE : TRUE);
        if (!minimised) fit_web_view(state);
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (state != nullptr && state->controller) state->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE:
      if (state != nullptr && LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) focus_page(state);
      break;
    case WM_CLOSE:
      if (state != nullptr) close_web_view(state);
      break;
    case WM_DESTROY:
      // One window for the run: closing it ends the process at once, without waiting for the
      // command calls still running.
      if (state != nullptr) close_web_view(state);
      end_process(0);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HICON load_icon(int size, int fallback) {
  if (size <= 0) size = fallback;
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(QUILLMERE_ICON_ID), IMAGE_ICON,
                                       size, size, LR_DEFAULTCOLOR));
}

void set_window_icon(HWND window) {
  HICON icon = load_icon(GetSystemMetrics(SM_CXICON), 32);
  if (icon == nullptr) {
    std::fprintf(stderr, "Quillmere: the window icon could not be loaded: %s\n",
                 platform::os_error_text(static_cast<int>(GetLastError())).c_str());
    return;
  }
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  if (HICON small_icon = load_icon(GetSystemMetrics(SM_CXSMICON), 16)) {
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
  }
}

// The configured page area, made smaller where the monitor's work area is smaller, and centred in
// that work area.
void place_window(HWND window, const WindowConfig& config) {
  SIZE size = outer_size(window, config.width, config.height);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  const RECT& work = monitor.rcWork;
  LONG width = std::min<LONG>(size.cx, work.right - work.left);
  LONG height = std::min<LONG>(size.cy, work.bottom - work.top);
  SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void declare_dpi_awareness() {
  if (dpi_calls().set_awareness != nullptr) dpi_calls().set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

Result<void> register_window_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(QUILLMERE_CURSOR_ID));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) {
    return fail("the window class could not be registered: " +
                platform::os_error_text(static_cast<int>(GetLastError())));
  }
  return {};
}

HWND create_window(HostState* state) {
  const WindowConfig& config = state->configuration.windows.front();
  HWND window = CreateWindowExW(0, kWindowClass, utf8_to_wide(config.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    setup_failed("the window could not be created: " + platform::os_error_text(static_cast<int>(GetLastError())));
  }
  state->queue = std::make_unique<WindowThreadQueue>(
      [window]() { return PostMessageW(window, kRunQueuedWork, 0, 0) != FALSE; });
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  set_window_icon(window);
  place_window(window, config);
  return window;
}

void run_on_window_thread(HostState* state, std::function<void()> work) { state->queue->push(std::move(work)); }

void fit_web_view(HostState* state) {
  if (!state->controller) return;
  RECT client{};
  GetClientRect(state->window, &client);
  state->controller->put_Bounds(client);
}

void focus_page(HostState* state) {
  if (state->controller) state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace quillmere::host::webview2
