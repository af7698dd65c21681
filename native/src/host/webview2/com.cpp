#include "host/webview2/com.h"

#include <cstdio>

#include "platform/text_encoding.h"

namespace quillmere::host::webview2 {

std::wstring wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  std::wstring_view view(text);
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return "HRESULT " + std::string(code);
}

}  // namespace quillmere::host::webview2
