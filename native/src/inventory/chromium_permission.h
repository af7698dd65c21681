#pragma once
#include <optional>
#include <string>

#include "inventory/chromium_browsers.h"
#include "inventory/json_document.h"
#include "inventory/result.h"

namespace quillmere {

// Turns one website (or, with no pattern, every listed website) of one Chromium profile on or
// off, through a verified rewrite of its Preferences file. Answers {"changed":N,"enabled":B}.
Result<Json> change_chromium_permission(const ChromiumBrowser& browser, const std::string& profile,
                                        const std::optional<std::string>& pattern, bool enabled);

}  // namespace quillmere
