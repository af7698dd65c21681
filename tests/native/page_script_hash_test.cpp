#include "page_script_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/asset_table.h"
#include "test_support.h"

namespace quillmere {
namespace {

// Runs a shell command and returns its standard output without the last line break.
std::string command_output(const std::string& command) {
  std::string out;
#ifdef _WIN32
  (void)command;  // the tests that need it are skipped there
  return out;
#else
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
#endif
}

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Message lengths around the padding boundaries: one block, a second block for the length, two
// whole blocks, and several blocks.
TEST(Sha256, MatchesSha256sumAroundBlockBoundaries) {
#ifdef _WIN32
  GTEST_SKIP() << "compares with the host's sha256sum and openssl, which a Windows machine does not have";
#endif
  test::TempDir dir;
  for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string message;
    for (std::size_t i = 0; i < length; ++i) message += static_cast<char>('a' + i * 7 % 26);
    test::write_file(dir / "message", message);
    std::string expected = command_output("sha256sum '" + (dir / "message").string() + "' | cut -d' ' -f1");
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(hex(packer::sha256(message)), expected) << "length " << length;
  }
  EXPECT_EQ(hex(packer::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ScriptHashSource, IsTheSameForCrlfAndLfText) {
  EXPECT_EQ(packer::script_hash_source("a\r\nb\r\n"), packer::script_hash_source("a\nb\n"));
  EXPECT_NE(packer::script_hash_source("a\rb"), packer::script_hash_source("a\nb"));
  EXPECT_EQ(packer::lf_line_breaks("\r\r\n\n\r"), "\r\n\n\r");
  // Standard Base64 with padding: 32 bytes give 43 characters and one "=".
  EXPECT_EQ(packer::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// The compiled sources against digests taken by openssl over the files with CRLF made LF.
TEST(CompiledPage, ScriptHashSourcesAreTheDigestsOfTheScripts) {
#ifdef _WIN32
  GTEST_SKIP() << "compares with the host's sha256sum and openssl, which a Windows machine does not have";
#endif
  const char* scripts[] = {"main.js", "threat-rules.js", "host.js", "notification-api.js", "security.js"};
  auto hashes = compiled_page_assets().script_hashes;
  ASSERT_EQ(hashes.size(), std::size(scripts));
  for (std::size_t i = 0; i < std::size(scripts); ++i) {
    std::string path = std::string(QUILLMERE_SOURCE_DIR) + "/src/" + scripts[i];
    std::string digest =
        command_output("sed 's/\\r$//' '" + path + "' | openssl dgst -sha256 -binary | openssl base64 -A");
    ASSERT_EQ(digest.size(), 44u) << scripts[i];
    EXPECT_EQ(hashes[i], "'sha256-" + digest + "'") << scripts[i];
  }
}

}  // namespace
}  // namespace quillmere
