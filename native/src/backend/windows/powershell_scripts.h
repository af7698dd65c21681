#pragma once
// The two PowerShell scripts the program carries, compiled in from scripts/*.ps1 byte for byte.
#include <string_view>

namespace quillmere {

extern const std::string_view INVENTORY_SCRIPT;
extern const std::string_view ACTION_SCRIPT;

}  // namespace quillmere
