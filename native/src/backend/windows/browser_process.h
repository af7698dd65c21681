#pragma once
// Whether a browser is running, asked of Windows through the action script's "process" action.
#include <string>

#include "common/result.h"

namespace quillmere {

// Succeeds when no process of that name runs; otherwise the "Close <browser>, ..." text or the
// runner's failure text.
Result<void> ensure_browser_closed(const std::string& process_name, const std::string& browser_name);

}  // namespace quillmere
