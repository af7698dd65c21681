#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/text_encoding.h"
#endif

namespace quillmere::platform {

namespace {
std::string system_message(int code) {
#ifdef _WIN32
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Unknown error";
  std::wstring wide(buffer, length);
  LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
    wide.pop_back();
  }
  return utf16_to_utf8_lossy(std::u16string(wide.begin(), wide.end()));
#else
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text;
#endif
}
}  // namespace

std::string os_error_text(int code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string error_code_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return os_error_text(error.value());
#ifndef _WIN32
  // errno values are the system's codes here; on Windows they are not, and FormatMessage would
  // describe an unrelated error of the same number.
  if (error.category() == std::generic_category()) return os_error_text(error.value());
#endif
  return error.message();
}

std::error_code already_exists_error() {
#ifdef _WIN32
  return {ERROR_ALREADY_EXISTS, std::system_category()};
#else
  return {EEXIST, std::system_category()};
#endif
}

int last_os_error() {
#ifdef _WIN32
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

}  // namespace quillmere::platform
