/*
 * Converts between operating-system paths and UTF-8 text, and reads environment variables as
 * paths. On Windows native paths are wide strings, so text goes through the UTF-16 helpers. On
 * POSIX the native bytes are checked or repaired as UTF-8.
 */
#include "platform/paths.h"

#include <cstdlib>

#include "platform/text_encoding.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillmere::platform {

#ifdef _WIN32
std::optional<fs::path> environment_path(const char* name) {
  std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  // Zero means either unset or set to an empty value; the last error tells them apart, so an empty
  // variable gives an empty path rather than nothing.
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return fs::path();
  }
  // The first call's size counts the terminator, while the second returns only the characters
  // written, so the resize drops the terminator.
  std::wstring value(size, L'\0');
  DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(written);
  return fs::path(value);
}
#else
std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}
#endif

std::optional<std::string> environment_text(const char* name) {
  auto value = environment_path(name);
  if (!value) return std::nullopt;
  return path_text(*value);
}

fs::path join_path(const fs::path& base, std::string_view relative) {
  // operator/ puts exactly one preferred separator in, unless base is empty or ends with one.
  return base / path_from_utf8(relative);
}

fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path suffixed = path;
  // Appending to the native string adds no separator, unlike operator/.
  suffixed += path_from_utf8(suffix).native();
  return suffixed;
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  return utf16_to_utf8_lossy(std::u16string(path.native().begin(), path.native().end()));
#else
  return decode_utf8_lossy(path.native());
#endif
}

std::optional<std::string> path_utf8(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  std::u16string units(wide.begin(), wide.end());
  if (!utf16_is_well_formed(units)) return std::nullopt;
  return utf16_to_utf8_lossy(units);
#else
  if (utf8_error_description(path.native())) return std::nullopt;
  return path.native();
#endif
}

fs::path path_from_utf8(std::string_view text) {
  // Copying into a u8string makes the path constructor read the bytes as UTF-8 rather than as the
  // native narrow encoding.
  std::u8string units(text.begin(), text.end());
  return fs::path(units);
}

}  // namespace quillmere::platform
