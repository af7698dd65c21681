#include "backend/chromium/profile_files.h"

#include <utility>

namespace quillmere {

namespace {

const Json* exceptions_member(const Json& preferences, const char* name) {
  const Json* node = &preferences;
  for (const char* step : {"profile", "content_settings", "exceptions", name}) {
    node = object_member(*node, step);
    if (node == nullptr) return nullptr;
  }
  return node->is_object() ? node : nullptr;
}

}  // namespace

const Json* notification_exceptions(const Json& preferences) {
  return exceptions_member(preferences, "notifications");
}

Json* notification_exceptions(Json& preferences) {
  return const_cast<Json*>(exceptions_member(preferences, "notifications"));
}

const Json* notification_interactions(const Json& preferences) {
  return exceptions_member(preferences, "notification_interactions");
}

JsonSelection inventory_preferences_members(JsonFold interactions) {
  return JsonSelection{{"/profile/name", "/profile/content_settings/exceptions/notifications/*/setting"},
                       {{"/profile/content_settings/exceptions/notification_interactions", std::move(interactions)}}};
}

const JsonSelection& inventory_local_state_members() {
  static const JsonSelection members{"/profile/info_cache/*/name"};
  return members;
}

const JsonSelection& change_preferences_members() {
  static const JsonSelection members{"/profile/content_settings/exceptions/notifications"};
  return members;
}

bool is_integer_value(const Json& value, std::uint64_t number) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == number;
  if (value.is_number_integer()) {
    auto signed_value = value.get<std::int64_t>();
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == number;
  }
  return false;
}

int entry_setting(const Json& entry) {
  const Json* setting = object_member(entry, "setting");
  if (setting == nullptr) return 0;
  if (is_integer_value(*setting, 1)) return 1;
  if (is_integer_value(*setting, 2)) return 2;
  return 0;
}

}  // namespace quillmere
