#pragma once
#include "inventory/json_document.h"
#include "inventory/result.h"

namespace quillmere {

// The notifications Windows retains merged with the local history, newest first; with `record`
// the retained ones are stored in the history first.
Result<Json> collect_notification_logs(bool record);

// Empties the local history.
Result<Json> clear_saved_history();

}  // namespace quillmere
