#pragma once
// Closing a window from outside, as a window manager does when the user clicks the close button:
// the WM_DELETE_WINDOW protocol message. The test programs that drive the real window share it.
#include <X11/Xlib.h>

namespace quillmere::test {

// Sends the message and waits until the server has it; false when it could not be sent.
inline bool close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  return sent;
}

}  // namespace quillmere::test
