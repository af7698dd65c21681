/*
 * Checks the compiled page's asset table and the serving built on it. Each of the seven source
 * files is stored brotli-compressed and must come back byte for byte. Request paths resolve to a
 * file or fall back to the entry document. The served document, unlike its scripts and styles,
 * carries the content security policy, with the table's script hashes and any per-document hashes
 * inserted after the script-src sources. A fixture compresses its own small strings to cover
 * nested index documents, document hashes and damaged compressed bytes, and the last test checks
 * percent decoding.
 */
#include "app/asset_table.h"
#include "host/asset_serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "test_support.h"

namespace quillmere {
namespace {

// The checkout folder, given at build time, from which the original page files are read for
// comparison.
const std::string kSourceDir = QUILLMERE_SOURCE_DIR;

// Allocates the encoder's worst-case output size, compresses at quality 5, then shrinks the string
// to the length the encoder wrote back through `size`.
std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

struct PageFile {
  const char* path;
  const char* content_type;
};

// The source path and expected content type of each page file; its length is also the expected
// number of files in the table.
constexpr PageFile kPageFiles[] = {
    {"/index.html", "text/html"},        {"/styles.css", "text/css"},
    {"/main.js", "text/javascript"},     {"/threat-rules.js", "text/javascript"},
    {"/host.js", "text/javascript"},     {"/notification-api.js", "text/javascript"},
    {"/security.js", "text/javascript"},
};

TEST(CompiledPage, HoldsTheSevenPageFilesByteForByte) {
  AssetTable table(compiled_page_assets());
  ASSERT_EQ(table.descriptors().files.size(), std::size(kPageFiles));
  for (const PageFile& file : kPageFiles) {
    SCOPED_TRACE(file.path);
    const PageAsset* asset = table.find(file.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->content_type, file.content_type);
    auto plain = decompress_asset(*asset);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain.value(), test::read_file(kSourceDir + "/src" + file.path));
    // Compressed bytes must stay under the plain size plus 16, which leaves a little room for
    // overhead on very small files.
    EXPECT_LT(asset->compressed.size(), plain.value().size() + 16);
  }
}

// Unknown paths, paths without a leading slash and paths in another letter case fall back to the
// entry document rather than to null. "/index" gains ".html", a trailing slash is dropped, and
// "%6D" is decoded before lookup.
TEST(CompiledPage, RequestPathsResolveToFilesOrTheEntryDocument) {
  AssetTable table(compiled_page_assets());
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/index", "/index.html"},
      {"/main.js", "/main.js"},      {"/styles.css", "/styles.css"},
      {"/main.js/", "/main.js"},     {"/%6Dain.js", "/main.js"},
      {"/missing.js", "/index.html"}, {"/settings/notifications", "/index.html"},
      {"main.js", "/index.html"},    {"/MAIN.JS", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const PageAsset* asset = table.resolve(c.request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.served);
  }
}

TEST(CompiledPage, OnlyTheDocumentCarriesThePolicyWithTheFiveScriptSources) {
  AssetTable table(compiled_page_assets());
  const std::string policy = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost";
  auto document = serve_asset(table, policy, "/");
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(document.value().content_type, "text/html");
  ASSERT_TRUE(document.value().content_security_policy.has_value());

  const auto& hashes = table.descriptors().script_hashes;
  ASSERT_EQ(hashes.size(), 5u);
  std::string sources;
  for (std::string_view hash : hashes) {
    // A quote, "sha256-", the 44 base64 characters of a 32-byte SHA-256 digest, and a closing
    // quote: 1 + 7 + 44 + 1 = 53.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(hash.substr(0, 8), "'sha256-");
    sources += " " + std::string(hash);
  }
  // Each hash is inserted with a leading space right after "script-src 'self'", before the next
  // directive.
  EXPECT_EQ(*document.value().content_security_policy,
            "default-src 'self'; script-src 'self'" + sources +
                "; style-src 'self'; connect-src ipc: http://ipc.localhost");

  for (const char* path : {"/main.js", "/styles.css", "/host.js"}) {
    SCOPED_TRACE(path);
    auto served = serve_asset(table, policy, path);
    ASSERT_TRUE(served.ok());
    EXPECT_FALSE(served.value().content_security_policy.has_value());
  }
}

// A small table of our own: nested documents and document hashes the compiled page has none of.
class FixtureTable : public ::testing::Test {
 protected:
  // Members initialise top to bottom, so each compressed string exists before files_ is built from
  // it, and table_ is built last from the three arrays.
  const std::string index_ = brotli("<p>home</p>");
  const std::string guide_ = brotli("<p>guide</p>");
  const std::string about_ = brotli("<p>about</p>");
  std::array<PageAsset, 3> files_{{{"/index.html", "text/html", index_},
                                   {"/guide/index.html", "text/html", guide_},
                                   {"/about.html", "text/html", about_}}};
  std::array<std::string_view, 2> script_hashes_{"'sha256-one'", "'sha256-two'"};
  std::array<std::string_view, 1> guide_hashes_{"'sha256-inline'"};
  // Only the guide document has hashes of its own; the other two documents get just the table's
  // script hashes.
  std::array<DocumentHashes, 1> document_hashes_{{{"/guide/index.html", guide_hashes_}}};
  AssetTable table_{AssetDescriptors{files_, script_hashes_, document_hashes_}};
};

// Lookup tries the path as given, then with ".html", then with "/index.html": "/about" finds
// "/about.html" and "/guide" finds "/guide/index.html", with or without a trailing slash or
// escaped letters.
TEST_F(FixtureTable, TriesThePathThenHtmlThenIndexHtml) {
  EXPECT_EQ(table_.resolve("/about")->path, "/about.html");
  EXPECT_EQ(table_.resolve("/guide")->path, "/guide/index.html");
  EXPECT_EQ(table_.resolve("/guide/")->path, "/guide/index.html");
  EXPECT_EQ(table_.resolve("/gu%69de/")->path, "/guide/index.html");
}

TEST_F(FixtureTable, DocumentHashesFollowTheScriptHashes) {
  // The policy has a space before its semicolon. The expected text keeps " ;" and puts the script
  // hashes, then the document's own hash, after 'self'.
  auto guide = serve_asset(table_, "script-src 'self' ;default-src 'none'", "/guide");
  ASSERT_TRUE(guide.ok());
  EXPECT_EQ(guide.value().body, "<p>guide</p>");
  EXPECT_EQ(*guide.value().content_security_policy,
            "script-src 'self' 'sha256-one' 'sha256-two' 'sha256-inline' ;default-src 'none'");
  auto home = serve_asset(table_, "default-src 'self'; script-src 'self'", "/");
  // With script-src as the last directive, the hashes go at the end of the text, and the home
  // document adds no hashes of its own.
  EXPECT_EQ(*home.value().content_security_policy, "default-src 'self'; script-src 'self' 'sha256-one' 'sha256-two'");
}

TEST_F(FixtureTable, DamagedCompressedBytesAreAFailureNotAPage) {
  // Dropping the last two bytes, appending one byte, or plain text must each fail instead of
  // yielding a partial page.
  std::string truncated = index_.substr(0, index_.size() - 2);
  std::string trailing = index_ + "x";
  for (const std::string& bytes : {truncated, trailing, std::string("not brotli at all")}) {
    auto plain = decompress_asset(PageAsset{"/index.html", "text/html", bytes});
    EXPECT_FALSE(plain.ok());
  }
  // Compressing nothing still gives a valid stream, which must decode to an empty body rather than
  // a failure.
  std::string empty = brotli("");
  auto nothing = decompress_asset(PageAsset{"/empty.css", "text/css", empty});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing.value(), "");
}

TEST(PercentDecoding, DecodesEscapesAndKeepsBrokenOnes) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/a%20b", "/a b"}, {"/%2e%2E", "/.."}, {"/100%", "/100%"},
      {"/%4", "/%4"},     {"/%zz1", "/%zz1"}, {"/%00x", std::string("/\0x", 3)},
  };
  // Escapes decode in either letter case. A lone "%", a single hex digit or non-hex digits stay as
  // written, and "%00" gives a NUL byte, which is why that expected string is built with an
  // explicit length of 3.
  for (const Case& c : cases) EXPECT_EQ(percent_decoded(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillmere
