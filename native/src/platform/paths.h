#pragma once
// Paths are std::filesystem paths inside the program and UTF-8 text at its edges (JSON, SQLite,
// messages). Joining uses the platform's own separator, which is the rule every caller relies on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

namespace fs = std::filesystem;

// The value of an environment variable as an operating-system path; nothing when it is not set.
std::optional<fs::path> environment_path(const char* name);

// The value of an environment variable as UTF-8 text; nothing when it is not set.
std::optional<std::string> environment_text(const char* name);

// base joined with a relative part: one platform separator between them unless base already
// ends with a separator. The relative part keeps whatever separators it holds.
fs::path join_path(const fs::path& base, std::string_view relative);

// The path with `suffix` appended to its last component, as UTF-8 ("history.sqlite" and "-wal"
// give "history.sqlite-wal"): the name of a file that belongs beside it.
fs::path path_with_suffix(const fs::path& path, std::string_view suffix);

// The path as UTF-8 text; characters that cannot be represented become U+FFFD.
std::string path_text(const fs::path& path);

// The path as UTF-8 text when it can be represented exactly.
std::optional<std::string> path_utf8(const fs::path& path);

// A path from UTF-8 text.
fs::path path_from_utf8(std::string_view text);

}  // namespace quillmere::platform
