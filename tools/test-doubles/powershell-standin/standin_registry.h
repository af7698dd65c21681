#pragma once
// The stand-in machine's state: standin.json, checked once when read, and the registry it holds.
// Key paths and value names compare as Windows compares them, without regard to letter case.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "common/result.h"

namespace quillmere::standin {

// Upper-cases every character, so that two names are the same name when their folds are equal.
std::string fold_case(std::string_view text);
bool equal_ignoring_case(std::string_view left, std::string_view right);

// standin.json read and checked against the layout the stand-in understands.
Result<Json> read_machine_state(const std::filesystem::path& state_file);

// Writes a new file beside standin.json and renames it over, so a reader never sees half a file.
Result<void> replace_machine_state(const std::filesystem::path& state_file, const Json& state);

// The "registry" member of a checked state. Full key paths: hive, backslash, path
// ("HKCU\\Software\\..."). A key exists when it is listed or when a listed key lies below it, as
// a registry key cannot exist without its parents.
class Registry {
 public:
  // `environment`: the machine's variables, which expandable string values are expanded with.
  explicit Registry(Json& keys, const Json& environment = Json::object());

  bool key_exists(std::string_view path) const;
  // Names of the keys one component below, in the order Windows lists them: each UTF-16 unit
  // upper-cased, then compared by value.
  std::vector<std::string> subkey_names(std::string_view path) const;
  // How many values the key holds (none for a key only implied by one below it).
  std::size_t value_count(std::string_view path) const;
  // The value as RegistryKey.GetValue gives it to PowerShell, or nothing when the key or the value
  // is absent: a text (a string value, or an expandable one already expanded), an array of texts
  // (multi-string), an array of byte numbers (binary), or a signed integer (a DWORD as Int32, a
  // QWORD as Int64: the bits of larger data read back negative).
  std::optional<Json> value(std::string_view key_path, std::string_view name) const;

  // Lists the key (its parents exist through it).
  void create_key(std::string_view path);
  // The key must exist; an existing value of that name (in any letter case) is replaced.
  void set_value(std::string_view key_path, std::string_view name, Json value);

 private:
  struct Entry {
    std::string path;           // as spelled where first met
    std::string folded_parent;  // folded path without the last component
    std::string name;           // last component
    bool listed = false;        // false: only implied by a listed key below it
  };
  void index();
  Json as_read(const Json& stored) const;
  const Entry* find(std::string_view path) const;

  Json& keys_;
  Json environment_;
  std::map<std::string, Entry> entries_;  // by folded path; the first spelling in byte order wins
};

}  // namespace quillmere::standin
