#pragma once
#include <optional>
#include <string>

#include "json/document.h"
#include "common/result.h"

namespace quillmere {

// Turns one sender, or a whole group when no sender is given, on or off, with verification.
Result<Json> change_source_permission(const std::string& group_id,
                                      const std::optional<std::string>& sender_id, bool enabled);

}  // namespace quillmere
