/*
 * Finds, decodes and serves the page's embedded files. resolve percent-decodes a request path and
 * tries it as a file, as a ".html" file and as a folder's "index.html", then falls back to the
 * entry document; find scans the descriptors for an exact path match. decompress_asset inflates an
 * asset's Brotli data. hash_sources gathers the hashes added to the script-src directive of the
 * policy served with HTML.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

namespace quillmere {
namespace {

// Gives one hex digit's value in either case, or -1, which percent_decoded takes to mean the "%"
// starts no escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

// The first match wins, so a later descriptor with the same path is never returned.
const PageAsset* AssetTable::find(std::string_view key) const {
  for (const PageAsset& asset : descriptors_.files) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

const PageAsset* AssetTable::resolve(std::string_view request_path) const {
  // Only one trailing "/" is dropped: "docs/" tries "docs", "docs.html" and "docs/index.html", and
  // "" or "/" becomes "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decoded(request_path);
  if (path.empty()) path = "index.html";
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const PageAsset* asset = find(candidate)) return asset;
  }
  // Any path that matches nothing gets the entry document rather than a failure; nullptr comes
  // back only when that document is missing too.
  return find(kEntryDocument);
}

std::vector<std::string_view> AssetTable::hash_sources(std::string_view key) const {
  // The page-wide script hashes come first, followed by those of each document entry whose path
  // equals key, in descriptor order.
  std::vector<std::string_view> sources(descriptors_.script_hashes.begin(), descriptors_.script_hashes.end());
  for (const DocumentHashes& document : descriptors_.document_hashes) {
    if (document.path == key) sources.insert(sources.end(), document.sources.begin(), document.sources.end());
  }
  return sources;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present: "%41" becomes "A", while a "%4" at the end or "%zz" is
    // copied as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Result<std::string> decompress_asset(const PageAsset& asset) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return fail("The page file " + std::string(asset.path) + " could not be decompressed.");
  std::string out;
  std::size_t available_in = asset.compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.compressed.data());
  BrotliDecoderResult state = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t written = out.size();
    // Each round grows the output by four times the compressed size plus four bytes. A 100-byte
    // asset adds 404 bytes per round, and rounds continue while Brotli reports it needs more
    // output.
    out.resize(written + (asset.compressed.size() + 1) * 4);
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    state = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Trims off the unused space, so the string holds only decoded bytes and the next round writes
    // after them.
    out.resize(out.size() - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // A stream that is corrupt, or that stops needing output before it ends, fails here, and so does
  // input left over after the stream's end.
  if (state != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return fail("The page file " + std::string(asset.path) + " could not be decompressed.");
  }
  return out;
}

std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string_view>& sources) {
  std::string appended;
  for (std::string_view source : sources) {
    appended += ' ';
    appended += source;
  }
  std::string out;
  bool found = false;
  std::size_t start = 0;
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
  if (!body.ok()) return fail(std::move(body).take_error());
  ServedAsset served{std::string(asset->content_type), std::move(body).value(), std::nullopt};
  if (asset->content_type == "text/html") {
    served.content_security_policy = policy_with_script_sources(policy, table.hash_sources(asset->path));
  }
  return served;
}

}  // namespace quillmere
