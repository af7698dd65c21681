/*
 * Builds the application configuration from the compiled page assets and checks what it must
 * contain: the product identity, one main window, the content security policy, the page source
 * folder, the package fields and an empty set of grants. It then checks the window icon images,
 * that damaged icon group files give no images at all, and that semantic version parsing accepts a
 * full version and refuses malformed ones.
 */
#include "app/configuration.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(AppConfiguration, CarriesTheIdentityWindowPolicyAndNoGrants) {
  // ASSERT rather than EXPECT stops the test on failure, so value() is never read from a failed
  // result; the error text is printed with it.
  auto built = build_app_configuration(compiled_page_assets());
  ASSERT_TRUE(built.ok()) << built.error();
  const AppConfiguration& config = built.value();

  EXPECT_EQ(config.product_name, "Quillmere");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "app.quillmere.desktop");

  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& window = config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Quillmere");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.width, 1040);
  EXPECT_EQ(window.height, 780);
  EXPECT_EQ(window.min_width, 540);
  EXPECT_EQ(window.min_height, 480);

  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(config.page_source_folder, "../src");
  // find gives a pointer, so a non-null result only shows the compiled table holds the entry
  // document.
  EXPECT_NE(config.assets.find("/index.html"), nullptr);

  EXPECT_EQ(config.package.product_name, "Quillmere");
  EXPECT_EQ(config.package.version.major, 0u);
  EXPECT_EQ(config.package.version.minor, 1u);
  EXPECT_EQ(config.package.version.patch, 0u);
  EXPECT_TRUE(config.package.authors.empty());
  EXPECT_EQ(config.package.description, "Quillmere development host");
  EXPECT_EQ(config.package.package_name, "quillmere");

  // Both the catalogue and the granted list are empty, so this configuration grants nothing.
  EXPECT_TRUE(config.grants.catalogue.empty());
  EXPECT_TRUE(config.grants.granted.empty());
}

// Reads four bytes from `at` as an unsigned integer, most significant first; bytes 00 00 01 00
// give 256. The cast to unsigned char keeps bytes above 127 from sign-extending into the upper
// bits. The caller must leave at + 4 within the string.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The window icon is the executable's icon group: six square 32-bit PNG images.
TEST(AppConfiguration, WindowIconIsTheSixPngSizesOfTheIconGroup) {
  auto built = build_app_configuration(compiled_page_assets());
  ASSERT_TRUE(built.ok());
  const auto& images = built.value().window_icon;
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  ASSERT_EQ(images.size(), std::size(sizes));
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(images[i].size, sizes[i]);
    std::string_view png = images[i].png;
    // Checked first so the reads up to index 25 stay in range. The PNG standard puts the chunk
    // type "IHDR" at 12, width at 16, height at 20, then bit depth and colour type at 24 and 25.
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(png, 16), std::uint32_t(sizes[i]));
    EXPECT_EQ(big_endian(png, 20), std::uint32_t(sizes[i]));
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

TEST(IconGroup, DamagedFilesGiveNoImages) {
  // The header is six bytes and the entry sixteen, so header + entry is the 22-byte file the
  // comment below describes.
  std::string header("\0\0\1\0\1\0", 6);
  std::string entry(16, '\0');
  entry[8] = 100;  // claims 100 bytes at offset 0 of a 22-byte file
  // Each damaged input must give an empty list, not a partial one: empty text, a header with no
  // entry, an entry whose data runs past the file's end, and a cursor file.
  EXPECT_TRUE(icon_group_images("").empty());
  EXPECT_TRUE(icon_group_images(header).empty());
  EXPECT_TRUE(icon_group_images(header + entry).empty());
  EXPECT_TRUE(icon_group_images(std::string("\0\0\2\0\0\0", 6)).empty());  // a cursor file
}

TEST(SemanticVersion, ParsesTheCoreAndRefusesWhatIsNotOne) {
  auto full = parse_semantic_version("12.0.7-beta.2+build-5");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full.value().major, 12u);
  EXPECT_EQ(full.value().minor, 0u);
  EXPECT_EQ(full.value().patch, 7u);
  EXPECT_EQ(full.value().pre_release, "beta.2");
  EXPECT_EQ(full.value().build, "build-5");
  // Each must be refused: missing or extra parts, a leading zero, a non-digit, an empty part, an
  // empty pre-release, an empty build identifier, a leading space, and a patch number too large
  // for any 64-bit unsigned value.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", "1.2.3-", "1.2.3+a..b", " 1.2.3",
                           "1.2.99999999999999999999"}) {
    EXPECT_FALSE(parse_semantic_version(text).ok()) << text;
  }
}

}  // namespace
}  // namespace quillmere
