#include "standin_registry.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>

#ifdef _WIN32
#include <windows.h>
#endif

#include "backend/data_files.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/text_encoding.h"
#include "standin_powershell.h"

namespace quillmere::standin {
namespace {


// Text before the last backslash, or empty when there is none: "HKCU\\A\\B" gives "HKCU\\A", and
// "HKCU" gives "".
std::string parent_of(std::string_view path) {
  auto last = path.rfind('\\');
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last));
}

std::string last_component(std::string_view path) {
  auto last = path.rfind('\\');
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

// At least one key is needed below the hive: "HKCU\\" fails because its second component is empty.
bool is_key_path(std::string_view path) {
  if (!(path.starts_with("HKCU\\") || path.starts_with("HKLM\\"))) return false;
  // Every component names a key: no empty ones, no doubled or trailing separators.
  std::size_t start = 0;
  // start may reach path.size(), so a path ending in a backslash meets one more, empty, component
  // and is refused.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end == start) return false;
    start = end + 1;
  }
  return true;
}

// Windows keeps key names to 255 UTF-16 units; no machine has a longer one.
bool has_overlong_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Lengths count UTF-16 units, so 200 characters outside the BMP (two units each) make 400
    // units and are refused.
    if (utf8_to_utf16(path.substr(start, end - start)).size() > 255) return true;
    start = end + 1;
  }
  return false;
}

// Absence passes; a present member, even null, must be an object whose every member is a text.
Result<void> check_text_map(const Json& state, const char* member) {
  auto found = state.find(member);
  if (found == state.end()) return {};
  if (!found->is_object()) return fail(std::string("\"") + member + "\" must be an object of texts");
  for (const auto& [name, text] : found->items()) {
    if (!text.is_string()) return fail(std::string("\"") + member + "\": \"" + name + "\" is not a text");
  }
  return {};
}

Result<void> check_text_list(const Json& state, const char* member) {
  auto found = state.find(member);
  // Unlike check_text_map, null passes here as well as absence.
  if (found == state.end() || found->is_null()) return {};
  if (!found->is_array()) return fail(std::string("\"") + member + "\" must be an array of texts");
  for (const Json& text : *found) {
    if (!text.is_string()) return fail(std::string("\"") + member + "\" must hold texts only");
  }
  return {};
}

// {"kind": K, "data": D}: the value kinds Windows stores besides the plain forms.
bool is_typed_value(const Json& value) {
  // An extra or missing member makes the object an ordinary value, which check_registry then
  // refuses.
  if (!value.is_object() || value.size() != 2 || !value.contains("kind") || !value.contains("data")) return false;
  const Json& kind = value.at("kind");
  const Json& data = value.at("data");
  if (!kind.is_string()) return false;
  const std::string& name = kind.get_ref<const std::string&>();
  if (name == "string" || name == "expand") return data.is_string();
  if (name == "multi") return data.is_array() && std::all_of(data.begin(), data.end(), [](const Json& text) { return text.is_string(); });
  if (name == "binary") {
    return data.is_array() && std::all_of(data.begin(), data.end(), [](const Json& byte) {
             return byte.is_number_unsigned() && byte.get<std::uint64_t>() <= 255;
           });
  }
  // 4294967295 is the largest DWORD accepted; negative data is refused because it never holds as
  // unsigned.
  if (name == "dword") return data.is_number_unsigned() && data.get<std::uint64_t>() <= 0xFFFFFFFFu;
  // nlohmann stores parsed non-negative integers as unsigned; the signed branch admits a
  // non-negative value held as signed.
  if (name == "qword") return data.is_number_unsigned() || (data.is_number_integer() && data.get<std::int64_t>() >= 0);
  return false;
}

Result<void> check_registry(const Json& state) {
  auto registry = state.find("registry");
  if (registry == state.end()) return {};
  if (!registry->is_object()) return fail("\"registry\" must be an object of keys");
  for (const auto& [path, values] : registry->items()) {
    if (!is_key_path(path)) return fail("\"" + path + "\" is not a full key path (HKCU\\... or HKLM\\...)");
    if (has_overlong_component(path)) return fail("\"" + path + "\" has a key name longer than the registry allows");
    if (!values.is_object()) return fail("key \"" + path + "\" must be an object of values");
    for (const auto& [name, value] : values.items()) {
      // Integers play DWORD and QWORD values, texts string values, objects the other kinds.
      if (!value.is_number_integer() && !value.is_string() && !is_typed_value(value)) {
        return fail("value \"" + name + "\" of \"" + path +
                    "\" must be an integer, a text or {\"kind\",\"data\"} of a kind Windows stores");
      }
    }
  }
  return {};
}

// AppID and Name may each be missing, null or a text; other members of an app are not checked.
Result<void> check_start_apps(const Json& state) {
  auto apps = state.find("startApps");
  if (apps == state.end() || apps->is_null()) return {};
  if (!apps->is_array()) return fail("\"startApps\" must be an array or null");
  for (const Json& app : *apps) {
    if (!app.is_object()) return fail("\"startApps\" must hold objects");
    for (const char* member : {"AppID", "Name"}) {
      auto found = app.find(member);
      if (found != app.end() && !found->is_string() && !found->is_null()) {
        return fail(std::string("\"startApps\": ") + member + " must be a text or null");
      }
    }
  }
  return {};
}

// The first failure is the one reported, in this order: registry, startApps, the two text maps,
// then the two text lists.
Result<void> check_state(const Json& state) {
  if (!state.is_object()) return fail("the document must be an object");
  for (auto check : {&check_registry, &check_start_apps}) {
    auto checked = check(state);
    RETURN_ON_FAILURE(checked);
  }
  for (const char* member : {"indirectStrings", "environment"}) {
    auto checked = check_text_map(state, member);
    RETURN_ON_FAILURE(checked);
  }
  for (const char* member : {"processes", "fail"}) {
    auto checked = check_text_list(state, member);
    RETURN_ON_FAILURE(checked);
  }
  return {};
}

}  // namespace

std::string fold_case(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
#ifdef _WIN32
  // The C runtime's towupper knows only ASCII there; the system's invariant upper case is what
  // the registry and .NET compare with.
  if (!units.empty()) {
    std::u16string upper(units.size(), u'\0');
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<const wchar_t*>(units.data()),
                               static_cast<int>(units.size()), reinterpret_cast<wchar_t*>(upper.data()),
                               static_cast<int>(upper.size()), nullptr, nullptr, 0);
    // A result of another length is discarded and the text stays as it was, so folding never
    // changes a name's unit count.
    if (length == static_cast<int>(units.size())) units = std::move(upper);
  }
#else
  for (char16_t& unit : units) {
    // Surrogate halves are left as they are, and an upper case outside the BMP or in the surrogate
    // range is dropped because it cannot fit one unit.
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    auto upper = std::towupper(static_cast<wint_t>(unit));
    if (upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF)) unit = static_cast<char16_t>(upper);
  }
#endif
  return utf16_to_utf8_lossy(units);
}

bool equal_ignoring_case(std::string_view left, std::string_view right) {
  return left == right || fold_case(left) == fold_case(right);
}

// A read failure and a layout fault both come back prefixed with "standin.json: ".
Result<Json> read_machine_state(const std::filesystem::path& state_file) {
  auto state = read_json_file(state_file);
  if (!state.ok()) return fail("standin.json: " + state.error());
  auto checked = check_state(state.value());
  if (!checked.ok()) return fail("standin.json: " + checked.error());
  return state;
}

Result<void> replace_machine_state(const std::filesystem::path& state_file, const Json& state) {
  return platform::replace_file_contents(state_file, write_json(state) + "\n");
}

Registry::Registry(Json& keys, const Json& environment) : keys_(keys), environment_(environment) {
  // keys_ refers into the caller's document, so a missing or non-object registry member becomes an
  // empty object there too.
  if (!keys_.is_object()) keys_ = Json::object();
  index();
}

// Both passes use try_emplace, which keeps the first entry, so listed keys claim their folded
// paths before any implied parent can. For example, with "HKCU\\A\\B" and "hkcu\\a" listed,
// HKCU\\A stays listed under the spelling "hkcu\\a".
void Registry::index() {
  entries_.clear();
  for (const auto& [path, values] : keys_.items()) {
    entries_.try_emplace(fold_case(path), Entry{path, fold_case(parent_of(path)), last_component(path), true});
  }
  for (const auto& [path, values] : keys_.items()) {
    // Every parent below the hive exists through the listed key.
    for (std::string parent = parent_of(path); parent.find('\\') != std::string::npos; parent = parent_of(parent)) {
      // The loop stops once parent holds no backslash, so the hive itself gets no entry and
      // key_exists("HKCU") is false.
      entries_.try_emplace(fold_case(parent), Entry{parent, fold_case(parent_of(parent)), last_component(parent), false});
    }
  }
}

const Registry::Entry* Registry::find(std::string_view path) const {
  auto found = entries_.find(fold_case(path));
  return found == entries_.end() ? nullptr : &found->second;
}

bool Registry::key_exists(std::string_view path) const { return find(path) != nullptr; }

// Every entry is scanned, implied ones included, so a key that exists only through a deeper listed
// key still appears as a subkey.
std::vector<std::string> Registry::subkey_names(std::string_view path) const {
  const std::string folded = fold_case(path);
  std::vector<std::string> names;
  for (const auto& [folded_path, entry] : entries_) {
    if (entry.folded_parent == folded) names.push_back(entry.name);
  }
  // Folded names put "ab" before "a_": they fold to "AB" and "A_", and 'B' (0x42) is below '_'
  // (0x5F), though "a_" comes first as written. Each comparison folds both names again.
  std::sort(names.begin(), names.end(), [](const std::string& left, const std::string& right) {
    return utf8_to_utf16(fold_case(left)) < utf8_to_utf16(fold_case(right));
  });
  return names;
}

std::size_t Registry::value_count(std::string_view path) const {
  const Entry* entry = find(path);
  // entry->path is the spelling stored in keys_, so at() finds the listed key whatever case the
  // caller used.
  return entry == nullptr || !entry->listed ? 0 : keys_.at(entry->path).size();
}

std::optional<Json> Registry::value(std::string_view key_path, std::string_view name) const {
  const Entry* entry = find(key_path);
  if (entry == nullptr || !entry->listed) return std::nullopt;
  for (const auto& [value_name, value] : keys_.at(entry->path).items()) {
    // When two stored names differ only in case, the first in the object's order wins.
    if (equal_ignoring_case(value_name, name)) return as_read(value);
  }
  return std::nullopt;
}

Json Registry::as_read(const Json& stored) const {
  if (stored.is_string()) return stored;
  if (stored.is_number_unsigned()) {
    // A plain integer is a DWORD when it fits Int32, else a QWORD.
    return static_cast<std::int64_t>(stored.get<std::uint64_t>());
  }
  if (stored.is_number_integer()) return stored.get<std::int64_t>();
  // Only a {kind, data} object reaches this point; anything check_registry would refuse makes at()
  // throw.
  const std::string& kind = stored.at("kind").get_ref<const std::string&>();
  const Json& data = stored.at("data");
  if (kind == "expand") return expand_environment_variables(data.get_ref<const std::string&>(), environment_);
  // The 32 bits are read as signed: 4294967295 gives -1, and 2147483648 gives -2147483648.
  if (kind == "dword") return static_cast<std::int64_t>(static_cast<std::int32_t>(data.get<std::uint32_t>()));
  // Data above the Int64 range wraps the same way: 18446744073709551615 gives -1.
  if (kind == "qword") return static_cast<std::int64_t>(data.get<std::uint64_t>());
  return data;  // string, multi-string and binary as they are
}

void Registry::create_key(std::string_view path) {
  const Entry* entry = find(path);
  if (entry != nullptr && entry->listed) return;
  // An implied key is listed under its existing spelling, so creating "hkcu\\a" while "HKCU\\A\\B"
  // is listed adds "HKCU\\A" rather than a second spelling.
  keys_[entry != nullptr ? entry->path : std::string(path)] = Json::object();
  index();
}

void Registry::set_value(std::string_view key_path, std::string_view name, Json value) {
  create_key(key_path);
  // create_key has just listed the key, so find cannot return null here.
  Json& key = keys_[find(key_path)->path];
  for (auto& [value_name, existing] : key.items()) {
    if (equal_ignoring_case(value_name, name)) {
      // The existing name keeps its spelling; only the data changes, so setting "Enabled" over
      // "enabled" leaves the name "enabled".
      existing = std::move(value);
      return;
    }
  }
  key[std::string(name)] = std::move(value);
}

}  // namespace quillmere::standin
