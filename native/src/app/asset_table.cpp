#include "app/asset_table.h"

#include <brotli/decode.h>

namespace quillmere {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const PageAsset* AssetTable::find(std::string_view key) const {
  for (const PageAsset& asset : descriptors_.files) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

const PageAsset* AssetTable::resolve(std::string_view request_path) const {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decoded(request_path);
  if (path.empty()) path = "index.html";
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const PageAsset* asset = find(candidate)) return asset;
  }
  return find(kEntryDocument);
}

std::vector<std::string_view> AssetTable::hash_sources(std::string_view key) const {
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
    out.resize(written + (asset.compressed.size() + 1) * 4);
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    state = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(out.size() - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (state != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return fail("The page file " + std::string(asset.path) + " could not be decompressed.");
  }
  return out;
}

}  // namespace quillmere
