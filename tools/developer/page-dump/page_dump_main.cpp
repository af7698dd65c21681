// quillmere-page-dump OUTDIR: writes the page exactly as the window serves it, for the browser
// suite's HTTP server. Each file of the compiled asset table goes into OUTDIR with the bytes the
// host answers with, and OUTDIR/manifest.json lists, per table path, the file and the response
// headers the host sends with it (the content type; the policy header on HTML documents):
//
//   {"entry":"/index.html","files":{"/main.js":{"file":"main.js","headers":{"Content-Type":...}}}}
//
// Taking everything from the compiled table and the real configuration keeps the suite on the
// bytes and policy the window ships, not on the files in src/.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "app/configuration.h"
#include "app/asset_table.h"
#include "host/asset_serving.h"
#include "json/document.h"

namespace {

namespace fs = std::filesystem;
using quillmere::Json;

// Table paths are "/name"; anything with another slash or a dot-only name could leave OUTDIR.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name != "manifest.json";
}

bool write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

int dump(const fs::path& folder) {
  auto configuration = quillmere::build_app_configuration(quillmere::compiled_page_assets());
  if (!configuration.ok()) {
    std::cerr << "quillmere-page-dump: " << configuration.error() << "\n";
    return 1;
  }
  const quillmere::AssetTable& table = configuration.value().assets;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    std::cerr << "quillmere-page-dump: cannot create " << folder.string() << ": " << error.message() << "\n";
    return 1;
  }
  Json files = Json::object();
  for (const quillmere::PageAsset& asset : table.descriptors().files) {
    std::string_view name = asset.path.substr(1);
    if (asset.path.front() != '/' || !plain_file_name(name)) {
      std::cerr << "quillmere-page-dump: unexpected table path " << asset.path << "\n";
      return 1;
    }
    // Served by exact key, so the answer is this file's, with the headers the host adds to it.
    auto served = quillmere::serve_asset(table, configuration.value().content_security_policy, asset.path);
    if (!served.ok()) {
      std::cerr << "quillmere-page-dump: " << served.error() << "\n";
      return 1;
    }
    Json headers = {{"Content-Type", served.value().content_type}};
    if (served.value().content_security_policy) {
      headers["Content-Security-Policy"] = *served.value().content_security_policy;
    }
    if (!write_bytes(folder / name, served.value().body)) {
      std::cerr << "quillmere-page-dump: cannot write " << (folder / name).string() << "\n";
      return 1;
    }
    files[std::string(asset.path)] = {{"file", std::string(name)}, {"headers", headers}};
  }
  Json manifest = {{"entry", std::string(quillmere::kEntryDocument)}, {"files", files}};
  if (!write_bytes(folder / "manifest.json", quillmere::write_json(manifest) + "\n")) {
    std::cerr << "quillmere-page-dump: cannot write the manifest\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quillmere-page-dump OUTDIR\n";
    return 64;
  }
  return dump(argv[1]);
}
