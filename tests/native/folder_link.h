#pragma once
// A link from one folder to another as a user or another program can make one: a symbolic link on
// POSIX, a junction on Windows (which needs no privilege there). And what a folder holds, at every
// depth, to show that nothing reached through such a link was touched.
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include "test_support.h"

namespace quillmere::test {

#ifdef _WIN32
// Wine makes no junction, but shows a Unix symbolic link to a folder as a reparse point, as Windows
// shows a junction: Unix's own ln makes one in the junction's place.
inline void make_folder_link_under_wine(const std::filesystem::path& target, const std::filesystem::path& link) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) throw std::runtime_error("cannot make a junction at " + link.string());
  auto unix_text = [&](const std::filesystem::path& path) {
    char* name = unix_name(std::filesystem::absolute(path).c_str());
    std::string text = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return std::wstring(text.begin(), text.end());
  };
  std::filesystem::remove(link);
  std::wstring command = L"ln -s " + unix_text(target) + L" " + unix_text(link);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    throw std::runtime_error("cannot run ln for " + link.string());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine hands back no handle that waits for a Unix program: the link is awaited instead.
  auto is_made = [&] {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  const ULONGLONG give_up = GetTickCount64() + 30000;
  while (!is_made()) {
    if (GetTickCount64() > give_up) throw std::runtime_error("cannot make a link at " + link.string());
    Sleep(10);
  }
}
#endif

inline void make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directories(link.parent_path());
#ifdef _WIN32
  // A junction is a folder with a mount-point reparse point naming the target in NT form.
  std::filesystem::create_directory(link);
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const std::wstring substitute = L"\\??\\" + print;
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(8 + 8 + names);
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<unsigned char>(value & 0xFF);
    buffer[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, 8 + names);                                        // ReparseDataLength
  put16(8, 0);                                                // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));             // SubstituteNameLength
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));       // PrintNameOffset
  put16(14, print.size() * sizeof(wchar_t));                  // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + link.string());
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  if (!made) make_folder_link_under_wine(target, link);
#else
  std::filesystem::create_directory_symlink(target, link);
#endif
}

// Every file under the folder, by its path inside it, with its bytes.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
  }
  return files;
}

}  // namespace quillmere::test
