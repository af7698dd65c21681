/*
 * Answers one page request: the table resolves the path to an asset, the asset is decompressed,
 * and only an exact "text/html" content type gets a content-security policy, built from the given
 * policy and the table's hash sources for that asset. policy_with_script_sources copies the policy
 * one ";"-separated directive at a time and changes only the first script-src directive.
 */
#include "host/asset_serving.h"

namespace quillmere {
namespace {

std::string_view trimmed_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_script_src(std::string_view directive) {
  directive = trimmed_blanks(directive);
  std::string_view name = directive.substr(0, directive.find_first_of(" \t"));
  return name == "script-src";
}

}  // namespace

// Example: the policy "default-src 'self'; script-src 'self' ;img-src x" with sources {a, b} gives
// "default-src 'self'; script-src 'self' a b ;img-src x", because the sources go before the
// directive's trailing blanks. A policy without any script-src comes back unchanged, and the
// sources are not added anywhere.
std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string_view>& sources) {
  std::string appended;
  for (std::string_view source : sources) {
    appended += ' ';
    appended += source;
  }
  std::string out;
  bool found = false;
  std::size_t start = 0;
  // The "<=" bound lets an empty policy, or one ending in ";", yield a last empty directive; the
  // break after it ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    // Sources go right after the directive's own, before the blanks that precede the ";".
    std::size_t body = directive.size();
    while (body > 0 && (directive[body - 1] == ' ' || directive[body - 1] == '\t')) --body;
    out += directive.substr(0, body);
    if (!found && is_script_src(directive)) {
      out += appended;
      found = true;
    }
    out += directive.substr(body);
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy, std::string_view request_path) {
  const PageAsset* asset = table.resolve(request_path);
  if (asset == nullptr) return fail("The page has no entry document.");
  auto body = decompress_asset(*asset);
  RETURN_ON_FAILURE(body);
  ServedAsset served{std::string(asset->content_type), std::move(body).value(), std::nullopt};
  if (asset->content_type == "text/html") {
    served.content_security_policy = policy_with_script_sources(policy, table.hash_sources(asset->path));
  }
  return served;
}

}  // namespace quillmere
