#pragma once
#include "json/document.h"
#include "common/result.h"

namespace quillmere {

// The whole notification inventory: the registry snapshot with `groups` added (the Windows group
// first, then the browser profiles).
Result<Json> collect_inventory();

}  // namespace quillmere
