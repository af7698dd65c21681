#pragma once
#include <optional>
#include <string>

#include "inventory/json_document.h"
#include "common/result.h"

namespace quillmere {

// Turns one sender, or a whole group when no sender is given, on or off, with verification.
Result<Json> change_source_permission(const std::string& group_id,
                                      const std::optional<std::string>& sender_id, bool enabled);

// Succeeds when no process of that name runs; otherwise the "Close <browser>, ..." text or the
// runner's failure text.
Result<void> ensure_browser_closed(const std::string& process_name, const std::string& browser_name);

}  // namespace quillmere
