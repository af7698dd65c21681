// What the inventory and action scripts do, played against standin.json. Each branch follows the
// script's own; where the script ends with an error, the answer carries the text PowerShell would
// write: the script's own thrown text as it stands, or a rendering of PowerShell's own error.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/os_error.h"
#include "platform/text_encoding.h"
#include "standin_machine.h"
#include "standin_powershell.h"
#include "standin_registry.h"

namespace quillmere::standin {
namespace {

constexpr std::string_view settings_path = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";
constexpr std::string_view push_path = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
// The longest name a registry key may have, in UTF-16 units.
constexpr std::size_t max_key_name_length = 255;
// SHLoadIndirectString writes into a buffer of this many characters, its terminator included.
constexpr std::size_t display_name_capacity = 2048;
// The inventory's walk below Settings: ids of at most this many keys, at most this many keys opened.
constexpr int max_sender_depth = 12;
constexpr int max_sender_keys = 10000;

Answer printed(const OrderedJson& value) { return convert_to_json(value); }

bool plays_failure(const Json& state, std::string_view failure) {
  auto failures = state.find("fail");
  if (failures == state.end() || !failures->is_array()) return false;
  for (const Json& entry : *failures) {
    if (entry.get_ref<const std::string&>() == failure) return true;
  }
  return false;
}

const Json& member_object(const Json& state, const char* name) {
  static const Json empty = Json::object();
  auto found = state.find(name);
  return found != state.end() && found->is_object() ? *found : empty;
}

std::int64_t utc_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The inventory script's state for one run: the machine and what the first steps found.
class InventoryRun {
 public:
  explicit InventoryRun(Json& state)
      : state_(state), registry_(state["registry"], member_object(state, "environment")) {}

  Answer run() {
    read_start_names();
    class_loaded_ = !plays_failure(state_, "Add-Type");
    if (!class_loaded_) warnings_.push_back("Some localized application names could not be loaded.");

    OrderedJson senders = OrderedJson::array();
    if (plays_failure(state_, "settings")) {
      return fail(method_error("OpenSubKey", 1, "Requested registry access is not allowed.", "SecurityException"));
    }
    if (!registry_.key_exists(settings_path)) {
      warnings_.push_back("Windows has no saved notification sender inventory for this user.");
    } else {
      add_sender_tree(std::string(settings_path), "", 1, senders);
    }
    OrderedJson global_enabled = read_global_switch();

    OrderedJson snapshot = OrderedJson::object();
    snapshot["capturedAt"] = utc_now_ms();
    snapshot["source"] = "windows-registry";
    snapshot["globalEnabled"] = std::move(global_enabled);
    snapshot["senders"] = std::move(senders);
    snapshot["warnings"] = warnings_;
    return printed(snapshot);
  }

 private:
  // Add-SenderTree: depth first in listing order, a key before the keys below it; a key with a
  // value, or with neither values nor subkeys, is a sender; an unreadable key is a warning and
  // nothing below it is read; both bounds cut with one warning each.
  void add_sender_tree(const std::string& key_path, const std::string& parent_id, int depth, OrderedJson& senders) {
    for (const std::string& name : registry_.subkey_names(key_path)) {
      if (opened_ >= max_sender_keys) {
        if (!count_cut_) {
          count_cut_ = true;
          warnings_.push_back("Only the first 10000 notification sender keys were read; the rest were not listed.");
        }
        return;
      }
      ++opened_;
      const std::string id = parent_id.empty() ? name : parent_id + "\\" + name;
      if (plays_failure(state_, "sender:" + id)) {
        warnings_.push_back("Could not read sender: " + id);
        continue;
      }
      const std::string path = key_path + "\\" + name;
      const bool has_subkeys = !registry_.subkey_names(path).empty();
      if (registry_.value_count(path) > 0 || !has_subkeys) senders.push_back(sender(id));
      if (!has_subkeys) continue;
      if (depth < max_sender_depth) {
        add_sender_tree(path, id, depth + 1, senders);
      } else if (!depth_cut_) {
        depth_cut_ = true;
        warnings_.push_back("Some notification senders were not listed: their keys lie more than 12 levels deep.");
      }
    }
  }

  // Get-StartApps into a table keyed without regard to letter case; a later id wins. An entry
  // without an AppID fails the hashtable assignment, which ends the filling with a warning.
  void read_start_names() {
    auto apps = state_.find("startApps");
    if (apps == state_.end() || apps->is_null()) {
      warnings_.push_back("Start menu names are unavailable. App registrations will be used where available.");
      return;
    }
    for (const Json& app : *apps) {
      auto id = app.find("AppID");
      if (id == app.end() || id->is_null()) {
        warnings_.push_back("Start menu names are unavailable. App registrations will be used where available.");
        return;
      }
      auto name = app.find("Name");
      start_names_[fold_case(id->get_ref<const std::string&>())] =
          name != app.end() && name->is_string() ? std::optional<std::string>(name->get<std::string>()) : std::nullopt;
    }
  }

  // The script leaves an indirect string from a UNC or device path unresolved.
  static bool names_remote_or_device_file(const std::string& name) {
    std::string_view location = std::string_view(name).substr(1);
    while (!location.empty() && std::isspace(static_cast<unsigned char>(location.front()))) location.remove_prefix(1);
    for (std::string_view start : {"\\\\", "//", "\\/", "/\\", "\\??\\"}) {
      if (location.starts_with(start)) return true;
    }
    return false;
  }

  // QuillmereDisplayNames.Resolve: the listed text up to its first NUL, cut to the buffer.
  std::optional<std::string> resolve_indirect(const std::string& source) const {
    if (!class_loaded_) return std::nullopt;
    const Json& strings = member_object(state_, "indirectStrings");
    auto found = strings.find(source);
    if (found == strings.end()) return std::nullopt;
    std::u16string units = utf8_to_utf16(found->get_ref<const std::string&>());
    units = units.substr(0, std::min(units.find(u'\0'), display_name_capacity - 1));
    return utf16_to_utf8_lossy(units);
  }

  // Resolve-RegisteredName: the user's registration first, then the machine's.
  std::optional<std::string> registered_name(const std::string& id) const {
    for (const char* hive : {"HKCU", "HKLM"}) {
      const std::string key = std::string(hive) + "\\Software\\Classes\\AppUserModelId\\" + id;
      if (!registry_.key_exists(key)) continue;
      const std::optional<Json> display = registry_.value(key, "DisplayName");
      if (!display || !display->is_string() || is_null_or_white_space(&display->get_ref<const std::string&>())) {
        continue;
      }
      std::optional<std::string> name =
          expand_environment_variables(display->get_ref<const std::string&>(), member_object(state_, "environment"));
      if (name->starts_with('@')) {
        if (names_remote_or_device_file(*name)) continue;
        name = resolve_indirect(*name);
      }
      if (name && !is_null_or_white_space(&*name) && !equal_ignoring_case(*name, id)) return name;
    }
    return std::nullopt;
  }

  OrderedJson sender(const std::string& id) const {
    const std::string key = std::string(settings_path) + "\\" + id;
    const std::optional<Json> enabled = registry_.value(key, "Enabled");
    const std::optional<Json> last_added = registry_.value(key, "LastNotificationAddedTime");
    auto last_notification = filetime_to_unix_ms(last_added ? &*last_added : nullptr);

    std::optional<std::string> name;
    if (auto listed = start_names_.find(fold_case(id)); listed != start_names_.end()) name = listed->second;
    if (!name || name->empty() || equal_ignoring_case(*name, id)) name = registered_name(id);
    const bool resolved = !is_null_or_white_space(name ? &*name : nullptr);

    OrderedJson sender = OrderedJson::object();
    sender["id"] = id;
    sender["name"] = resolved ? *name : std::string("Unidentified app");
    sender["nameResolved"] = resolved;
    sender["lastNotificationAt"] = last_notification ? OrderedJson(*last_notification) : OrderedJson(nullptr);
    sender["enabled"] = !enabled || equals_one(&*enabled);
    sender["settingSource"] = enabled ? "explicit" : "default";
    return sender;
  }

  OrderedJson read_global_switch() {
    if (plays_failure(state_, "global")) {
      warnings_.push_back("Could not read the global notification preference.");
      return nullptr;
    }
    const std::optional<Json> toast = registry_.value(push_path, "ToastEnabled");
    return !toast || equals_one(&*toast);
  }

  Json& state_;
  Registry registry_;
  std::map<std::string, std::optional<std::string>> start_names_;
  bool class_loaded_ = true;
  std::vector<std::string> warnings_;
  int opened_ = 0;
  bool depth_cut_ = false;
  bool count_cut_ = false;
};

// `$request.name`: an object's member, found without regard to letter case. On an array (a
// request that is a JSON array) PowerShell enumerates members: each element's, an array result
// taken apart one level; one result stands alone, none is no member at all.
std::optional<Json> request_member(const Json& request, std::string_view name) {
  if (request.is_object()) {
    for (const auto& [member, value] : request.items()) {
      if (equal_ignoring_case(member, name)) return value;
    }
    return std::nullopt;
  }
  if (!request.is_array()) return std::nullopt;
  Json found = Json::array();
  for (const Json& element : request) {
    std::optional<Json> member = request_member(element, name);
    if (!member) continue;
    if (member->is_array()) {
      for (Json& item : *member) found.push_back(std::move(item));
    } else {
      found.push_back(std::move(*member));
    }
  }
  if (found.empty()) return std::nullopt;
  if (found.size() == 1) return std::move(found[0]);
  return found;
}

const Json* present(const std::optional<Json>& member) { return member ? &*member : nullptr; }

Result<void> convert_request(const std::optional<std::string>& text, Json& request) {
  const char* binding = "ParameterBindingValidationException";
  if (!text) {
    return fail(powershell_error(
        "ConvertFrom-Json : Cannot bind argument to parameter 'InputObject' because it is null.",
        std::string("InvalidData: (:) [ConvertFrom-Json], ") + binding,
        "ParameterArgumentValidationErrorNullNotAllowed,Microsoft.PowerShell.Commands.ConvertFromJsonCommand"));
  }
  if (text->empty()) {
    return fail(powershell_error(
        "ConvertFrom-Json : Cannot bind argument to parameter 'InputObject' because it is an empty string.",
        std::string("InvalidData: (:) [ConvertFrom-Json], ") + binding,
        "ParameterArgumentValidationErrorEmptyStringNotAllowed,Microsoft.PowerShell.Commands.ConvertFromJsonCommand"));
  }
  auto parsed = parse_json_text(*text);
  if (!parsed.ok()) {
    return fail(powershell_error("ConvertFrom-Json : Invalid JSON primitive: " + trim_white_space(*text) + ".",
                                 "NotSpecified: (:) [ConvertFrom-Json], ArgumentException",
                                 "System.ArgumentException,Microsoft.PowerShell.Commands.ConvertFromJsonCommand"));
  }
  request = std::move(parsed).value();
  return {};
}

// The names Get-Process -Name is given: a text, or each element of a list, as text.
std::vector<std::string> process_patterns(const Json& names) {
  std::vector<std::string> patterns;
  auto add = [&patterns](const Json& name) {
    patterns.push_back(name.is_string() ? name.get<std::string>() : write_json(name));
  };
  if (names.is_array()) {
    for (const Json& name : names) add(name);
  } else {
    add(names);
  }
  return patterns;
}

Answer check_process(const Json& state, const Json& request) {
  const std::optional<Json> names = request_member(request, "process");
  // -Name takes no null and no empty text, neither alone nor in a list.
  auto unusable = [](const Json& name) { return name.is_null() || (name.is_string() && name.get_ref<const std::string&>().empty()); };
  bool empty = !names || unusable(*names) || (names->is_array() && names->empty());
  if (names && names->is_array()) {
    for (const Json& name : *names) empty = empty || unusable(name);
  }
  if (empty) {
    return fail(powershell_error(
        "Get-Process : Cannot validate argument on parameter 'Name'. The argument is null or empty. Provide an "
        "argument that is not null or empty, and then try the command again.",
        "InvalidData: (:) [Get-Process], ParameterBindingValidationException",
        "ParameterArgumentValidationError,Microsoft.PowerShell.Commands.GetProcessCommand"));
  }
  bool running = false;
  for (const std::string& pattern : process_patterns(*names)) {
    // Every name is a wildcard pattern, checked against each running process.
    std::optional<WildcardPattern> wildcard = parse_wildcard(pattern);
    if (!wildcard) {
      return fail(powershell_error("Get-Process : The specified wildcard character pattern is not valid: " + pattern,
                                   "NotSpecified: (:) [Get-Process], WildcardPatternException",
                                   "RuntimeException,Microsoft.PowerShell.Commands.GetProcessCommand"));
    }
    if (auto processes = state.find("processes"); processes != state.end() && processes->is_array()) {
      for (const Json& process : *processes) {
        running = running || wildcard_matches(*wildcard, process.get_ref<const std::string&>());
      }
    }
  }
  return printed(OrderedJson{{"running", running}});
}

Answer open_settings(const Json& state) {
  if (plays_failure(state, "open")) {
    return fail(powershell_error(
        "Start-Process : This command cannot be run due to the error: The system cannot find the file specified.",
        "InvalidOperation: (:) [Start-Process], InvalidOperationException",
        "InvalidOperationException,Microsoft.PowerShell.Commands.StartProcessCommand"));
  }
  return printed(OrderedJson{{"opened", true}});
}

struct Target {
  std::string key_path;
  std::string value_name;
};

// The registry key's name as .NET shows it in messages.
std::string dotnet_key_name(const std::string& key_path) { return "HKEY_CURRENT_USER" + key_path.substr(4); }

Answer set_preference(const Machine& machine, const Json& request) {
  const std::optional<Json> id_member = request_member(request, "id");
  const Json* id = present(id_member);
  const bool global = id != nullptr && id->is_string() && id->get_ref<const std::string&>() == "__global__";
  Target target{std::string(push_path), "ToastEnabled"};
  if (!global) {
    if (id == nullptr || !id->is_string()) return fail("Invalid Windows sender.");
    const std::string& sender = id->get_ref<const std::string&>();
    // "\\" separates the keys of a nested id; each must be named, and "/" is no separator.
    if (sender.empty() || sender.find('/') != std::string::npos || sender.find("\\\\") != std::string::npos ||
        sender.front() == '\\' || sender.back() == '\\') {
      return fail("Invalid Windows sender.");
    }
    // .NET checks each key name's length before it asks the registry: a longer one is no key
    // Windows could have, and the opening call itself fails.
    for (std::size_t start = 0; start <= sender.size();) {
      std::size_t end = std::min(sender.find('\\', start), sender.size());
      if (utf8_to_utf16(std::string_view(sender).substr(start, end - start)).size() > max_key_name_length) {
        return fail(method_error("OpenSubKey", 2, "Registry key names should not be greater than 255 characters.",
                                 "ArgumentException"));
      }
      start = end + 1;
    }
    target = {std::string(settings_path) + "\\" + sender, "Enabled"};
  }
  const bool enabled = equals_true(present(request_member(request, "enabled")));
  const int value = enabled ? 1 : 0;

  // Two set requests never rewrite standin.json from the same old state.
  platform::FolderLock lock(machine.system_root, "standin.lock");
  auto loaded = read_machine_state(machine.state_file());
  RETURN_ON_FAILURE(loaded);
  Json& state = loaded.value();
  Registry registry(state["registry"]);

  // A refused write fails where .NET's does: opening the sender's key for writing, or creating
  // the switch's key, before anything is written or created.
  if (global) {
    if (plays_failure(state, "write")) {
      return fail(method_error("CreateSubKey", 1,
                               "Access to the registry key '" + dotnet_key_name(target.key_path) + "' is denied.",
                               "UnauthorizedAccessException"));
    }
    registry.create_key(target.key_path);
  } else {
    if (!registry.key_exists(target.key_path)) return fail("This Windows sender is no longer available. Refresh the list.");
    if (plays_failure(state, "write")) {
      return fail(method_error("OpenSubKey", 2, "Requested registry access is not allowed.", "SecurityException"));
    }
  }

  // A value that does not stick reads back as the other state.
  const int kept = plays_failure(state, "readback") ? 1 - value : value;
  registry.set_value(target.key_path, target.value_name, kept);
  auto saved = replace_machine_state(machine.state_file(), state);
  if (!saved.ok()) return fail("The stand-in could not rewrite standin.json: " + saved.error());
  return kept == value ? printed(OrderedJson{{"enabled", enabled}}) : fail("Windows did not retain the requested setting.");
}

}  // namespace

Answer run_inventory(const Machine& machine) {
  auto state = read_machine_state(machine.state_file());
  RETURN_ON_FAILURE(state);
  return InventoryRun(state.value()).run();
}

Answer run_action(const Machine& machine, const std::optional<std::string>& request_text) {
  Json request;
  RETURN_ON_FAILURE(convert_request(request_text, request));

  const std::optional<Json> action_member = request_member(request, "action");
  const Json* action = present(action_member);
  if (equals_text(action, "process") || equals_text(action, "open")) {
    auto state = read_machine_state(machine.state_file());
    RETURN_ON_FAILURE(state);
    return equals_text(action, "process") ? check_process(state.value(), request) : open_settings(state.value());
  }
  return set_preference(machine, request);
}

}  // namespace quillmere::standin
