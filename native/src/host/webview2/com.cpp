/*
 * Text helpers for the WebView2 host: runtime wide strings to UTF-8, and an HRESULT as eight
 * zero-padded uppercase hex digits.
 */
#include "host/webview2/com.h"

#include <cstdio>

#include "platform/text_encoding.h"

namespace quillmere::host::webview2 {

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  return wide_to_utf8_lossy(text);
}

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return "HRESULT " + std::string(code);
}

}  // namespace quillmere::host::webview2
