#pragma once
// The Chromium-family browsers the program knows.
#include <filesystem>
#include <string>
#include <vector>

#include "json/document.h"

namespace quillmere {

struct ChromiumBrowser {
  std::string name;     // "Chrome", "Edge", "Brave"
  std::string process;  // process name without extension
  std::filesystem::path user_data_dir;
};

// Chrome, Edge and Brave under LOCALAPPDATA, in this order, built afresh on every call.
std::vector<ChromiumBrowser> chromium_browsers();

}  // namespace quillmere
