#include "app/configuration.h"

#include <charconv>

namespace quillmere {

// Compiled in from native/resources/quillmere.ico.
extern const std::string_view APP_ICON;

namespace {

Result<std::uint64_t> version_number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0')) {
    return fail("invalid version \"" + std::string(text) + "\": \"" + std::string(part) + "\" is not a version number");
  }
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string content_security_policy() {
  return std::string("default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: ") + kIpcOrigin;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(version.build)) return fail("invalid version \"" + std::string(text) + "\": bad build metadata");
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(version.pre_release)) return fail("invalid version \"" + std::string(text) + "\": bad pre-release");
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) {
      return fail("invalid version \"" + std::string(text) + "\": expected MAJOR.MINOR.PATCH");
    }
    auto number = version_number(core.substr(0, dot), text);
    RETURN_ON_FAILURE(number);
    *parts[i] = number.value();
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

std::vector<IconImage> icon_group_images(std::string_view icon_file) {
  static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
  std::vector<IconImage> images;
  if (icon_file.size() < 6 || little_endian(icon_file, 0, 2) != 0 || little_endian(icon_file, 2, 2) != 1) return images;
  std::size_t count = little_endian(icon_file, 4, 2);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    if (entry + 16 > icon_file.size()) return {};
    std::size_t size = little_endian(icon_file, entry + 8, 4);
    std::size_t offset = little_endian(icon_file, entry + 12, 4);
    if (offset > icon_file.size() || size > icon_file.size() - offset) return {};
    std::string_view data = icon_file.substr(offset, size);
    if (data.substr(0, 8) != kPngSignature) continue;
    int width = static_cast<unsigned char>(icon_file[entry]);
    images.push_back({width == 0 ? 256 : width, data});
  }
  return images;
}

Result<AppConfiguration> build_app_configuration(AssetDescriptors assets) {
  AppConfiguration configuration;
  configuration.product_name = kProductName;
  configuration.version = kVersion;
  configuration.identifier = kIdentifier;

  configuration.windows.push_back(WindowConfig{"main", kProductName, "index.html", 1040, 780, 540, 480});
  configuration.content_security_policy = content_security_policy();
  configuration.page_source_folder = "../src";
  configuration.assets = AssetTable(assets);
  configuration.window_icon = icon_group_images(APP_ICON);

  auto version = parse_semantic_version(configuration.version);
  RETURN_ON_FAILURE(version);
  configuration.package = PackageInfo{kProductName, std::move(version).value(), {}, "Quillmere development host", "quillmere"};

  configuration.grants = HostGrants{};
  return configuration;
}

}  // namespace quillmere
