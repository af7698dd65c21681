#pragma once
// The object every command answers with: {"ok":true,"value":...} or
// {"error":{"message":...},"ok":false}; get_notification_settings adds a code to its errors.
#include <string>

#include "json/document.h"
#include "commands/command_runtime.h"

namespace quillmere {

inline constexpr const char* kSettingsUnavailableCode = "NOTIFICATION_SETTINGS_UNAVAILABLE";

Json to_envelope(BodyResult result);
Json settings_envelope(BodyResult result);

}  // namespace quillmere
