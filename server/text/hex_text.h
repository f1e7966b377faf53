// Lower-case hexadecimal text of bytes and back, for salts, keys and session
// tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::server {

std::string HexText(const std::vector<uint8_t>& bytes);
std::string HexText(const uint8_t* bytes, size_t size);
// False when `text` has an odd length or a character other than 0-9, a-f
// and A-F.
bool ParseHexText(std::string_view text, std::vector<uint8_t>* bytes);

}  // namespace qs::server
