#pragma once
// The page compiled into the executable: seven files, each Brotli-compressed and keyed by its
// absolute path, the script hash sources and the document hash map. The host answers every
// request of the page from here; nothing is read from disk at run time.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillmere {

struct PageAsset {
  std::string_view path;  // "/index.html", "/main.js", ...
  std::string_view content_type;
  std::string_view compressed;
};

// Extra content-security sources for one HTML document (hashes of its inline scripts and styles).
struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> sources;
};

struct AssetDescriptors {
  std::span<const PageAsset> files;
  std::span<const std::string_view> script_hashes;
  std::span<const DocumentHashes> document_hashes;
};

// The descriptors of the page as built into this executable (a generated source defines it).
AssetDescriptors compiled_page_assets();

inline constexpr std::string_view kEntryDocument = "/index.html";

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(AssetDescriptors descriptors) : descriptors_(descriptors) {}

  const AssetDescriptors& descriptors() const { return descriptors_; }

  // The file stored under exactly this key, if any.
  const PageAsset* find(std::string_view key) const;

  // The file that answers a request path: without one trailing "/", percent-decoded, an empty
  // path meaning "index.html"; then the path itself, with ".html", with "/index.html", and last
  // the entry document. Nothing only when the table lacks the entry document.
  const PageAsset* resolve(std::string_view request_path) const;

  // The script hash list followed by the document hash map's list for the path.
  std::vector<std::string_view> hash_sources(std::string_view key) const;

 private:
  AssetDescriptors descriptors_;
};

// Percent escapes decoded; an escape that is not two hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view text);

Result<std::string> decompress_asset(const PageAsset& asset);

}  // namespace quillmere
