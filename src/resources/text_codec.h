#pragma once

#include <string>
#include <string_view>

#include "common/bytes.h"

// Text forms shared by the ciphers: UTF-8 reading, ASCII bytes, Base64 and hexadecimal.
namespace krodu::text_codec {

// The bytes read as UTF-8: valid sequences as they are, each maximal invalid
// subsequence replaced by U+FFFD.
std::string Utf8(std::string_view bytes);
inline std::string Utf8(const Bytes& bytes) {
  return Utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The ASCII bytes of a UTF-8 text: one byte per character, "?" for every character
// outside ASCII (and for every invalid sequence).
Bytes Ascii(std::string_view text);

// Standard Base64 with padding.
std::string Base64Encode(const uint8_t* data, size_t size);
inline std::string Base64Encode(const Bytes& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}
// Standard Base64; ASCII white space is skipped. Raises engine::Exception on
// anything else that is no well-formed Base64.
Bytes Base64Decode(std::string_view text);

// Two hexadecimal digits per byte, upper-case unless `lowCase`.
std::string Hex(const uint8_t* data, size_t size, bool lowCase);
// Pairs of hexadecimal digits; an odd last digit is ignored. Raises engine::Exception
// on a character that is no hexadecimal digit.
Bytes HexDecode(std::string_view text);

}  // namespace krodu::text_codec
