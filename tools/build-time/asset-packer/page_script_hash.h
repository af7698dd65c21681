#pragma once
// The content-security source of one page script: 'sha256-' and the standard Base64 text of the
// SHA-256 digest of its text with every CRLF turned into LF, so the source does not depend on the
// line breaks the file happens to be stored with.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::packer {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string base64(std::span<const std::uint8_t> bytes);
std::string lf_line_breaks(std::string_view text);
std::string script_hash_source(std::string_view file_text);

}  // namespace quillmere::packer
