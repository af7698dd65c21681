#include "backend/profile_folders.h"

#include "backend/data_files.h"
#include "platform/paths.h"

namespace quillmere {

Result<std::vector<ProfileFolder>> list_profile_folders(const std::filesystem::path& folder,
                                                        const char* marker_file) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail(io_error_text(error));
  std::vector<ProfileFolder> profiles;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;  // the listing cannot go on past an entry it failed to read
    const fs::path& path = entries->path();
    std::error_code marker_error;
    if (!fs::is_regular_file(platform::join_path(path, marker_file), marker_error)) continue;
    profiles.push_back({platform::path_text(path.filename()), path});
  }
  return profiles;
}

}  // namespace quillmere
