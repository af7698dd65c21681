#pragma once
// The host's answer to a request of the page: the file the asset table resolves the path to,
// decompressed, with its content type, and on HTML documents the content-security policy with
// the page's hash sources. The same for every engine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/asset_table.h"
#include "common/result.h"

namespace quillmere {

// The policy with the sources appended to its script-src directive.
std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string_view>& sources);

// One answer of the host to a page request.
struct ServedAsset {
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // on HTML answers only
};

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy, std::string_view request_path);

}  // namespace quillmere
