#pragma once
// What a folder holds, file by file, with each file's bytes and modification time: a read that
// must leave another program's folder untouched is checked by comparing two of these.
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "test_support.h"

namespace quillmere::test {

using FolderSnapshot = std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>;

inline FolderSnapshot snapshot(const std::filesystem::path& folder) {
  FolderSnapshot files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = {read_file(entry.path()), std::filesystem::last_write_time(entry.path())};
  }
  return files;
}

// A temporary folder for the scope of the object, as both C libraries look it up.
class ScopedTemporaryFolder {
 public:
  explicit ScopedTemporaryFolder(const std::filesystem::path& folder)
      : tmpdir_("TMPDIR", folder.string()), tmp_("TMP", folder.string()), temp_("TEMP", folder.string()) {}

 private:
  ScopedEnv tmpdir_;
  ScopedEnv tmp_;
  ScopedEnv temp_;
};

}  // namespace quillmere::test
