#pragma once
// The members of the Chromium "Local State" and "Preferences" files that the program relies on.
// Everything else in those files belongs to the browser and is carried through untouched.
#include <cstdint>

#include "json/document.h"

namespace quillmere {

inline constexpr const char* kPreferencesFileName = "Preferences";
inline constexpr const char* kLocalStateFileName = "Local State";

// /profile/content_settings/exceptions/notifications when it is an object, else nullptr.
const Json* notification_exceptions(const Json& preferences);
Json* notification_exceptions(Json& preferences);

// /profile/content_settings/exceptions/notification_interactions when it is an object.
const Json* notification_interactions(const Json& preferences);

// The members above as the inventory reads them: "Preferences" with its name, the notification
// exceptions (of each entry only `setting`) and, in place of the interaction data, the answer of
// `interactions` read from it as it is parsed (a profile holds thousands of day records, which are
// checked but never built); "Local State" with the profiles' names. A profile's file is mostly
// other members, which are checked but not built either.
JsonSelection inventory_preferences_members(JsonFold interactions);
const JsonSelection& inventory_local_state_members();

// "Preferences" as a change reads it: only the notification exceptions, when the text is already in
// the form the change writes.
const JsonSelection& change_preferences_members();

// True when the value is a JSON integer (signed or unsigned, never a float) equal to the number.
bool is_integer_value(const Json& value, std::uint64_t number);

// The exceptions entry's `setting` when the entry is an object holding the integer 1 or 2;
// 0 otherwise.
int entry_setting(const Json& entry);

}  // namespace quillmere
