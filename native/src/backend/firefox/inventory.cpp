#include "backend/firefox/inventory.h"

#include <vector>

#include "backend/data_files.h"
#include "backend/profile_folders.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

constexpr const char* kPermissionDatabase = "permissions.sqlite";

// Every notification permission of one profile, or the first failure; the connection and the
// statement are closed before this returns.
Result<Json> read_permission_senders(const std::filesystem::path& database_path) {
  auto database = SqliteDatabase::open_read_only_elsewhere(database_path, database_copies_folder());
  RETURN_ON_FAILURE(database);
  auto statement = database.value().prepare(kFirefoxPermissionQuery);
  RETURN_ON_FAILURE(statement);
  Json senders = Json::array();
  for (;;) {
    auto row = statement.value().step();
    RETURN_ON_FAILURE(row);
    if (!row.value()) return senders;
    auto sender = firefox_sender_from_row(statement.value());
    RETURN_ON_FAILURE(sender);
    senders.push_back(std::move(sender).value());
  }
}

Json firefox_group(const ProfileFolder& folder) {
  auto senders = read_permission_senders(platform::join_path(folder.path, kPermissionDatabase));
  Json group = Json::object();
  group["browser"] = "Firefox";
  group["error"] = senders.ok() ? Json(nullptr) : Json(senders.error());
  group["id"] = "Firefox:" + folder.name;
  group["kind"] = "browser";
  group["name"] = "Firefox \u2014 " + folder.name;
  group["note"] =
      "Website permissions are visible. Change them in Firefox Settings \u2192 Privacy & Security \u2192 "
      "Notifications.";
  group["senders"] = senders.ok() ? std::move(senders).value() : Json::array();
  group["supported"] = false;
  return group;
}

}  // namespace

Result<Json> firefox_sender_from_row(SqliteStatement& row) {
  auto origin = row.column_text(0);
  RETURN_ON_FAILURE(origin);
  auto permission = row.column_int64(1);
  RETURN_ON_FAILURE(permission);
  Json sender = Json::object();
  sender["enabled"] = permission.value() == 1;
  sender["id"] = origin.value();
  sender["name"] = std::move(origin).value();
  sender["settingSource"] = "explicit";
  return sender;
}

Json collect_firefox_groups() {
  const auto app_data = platform::environment_path("APPDATA").value_or(std::filesystem::path());
  Json groups = Json::array();
  auto folders = list_profile_folders(platform::join_path(app_data, "Mozilla/Firefox/Profiles"),
                                      kPermissionDatabase);
  if (!folders.ok()) return groups;
  for (const ProfileFolder& folder : folders.value()) groups.push_back(firefox_group(folder));
  return groups;
}

}  // namespace quillmere
