#pragma once
// Finding browser profiles: the direct subfolders of a browser's folder that hold a given file.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillmere {

struct ProfileFolder {
  std::string name;             // the folder name as text; unrepresentable characters as U+FFFD
  std::filesystem::path path;   // the folder itself
};

// The entries of `folder`, in the order the file system lists them, whose path joined with
// `marker_file` names a regular file (links followed). Entries that cannot be read are skipped;
// a folder that cannot be listed is the failure.
Result<std::vector<ProfileFolder>> list_profile_folders(const std::filesystem::path& folder,
                                                        const char* marker_file);

}  // namespace quillmere
