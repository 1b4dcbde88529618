#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// The length (1 to 4) of the UTF-8 sequence that starts at `i`, or, when the bytes there
// are no UTF-8 (a stray or cut-short sequence, an overlong form, an encoded surrogate, a
// value past U+10FFFF), minus the length of their maximal bad subsequence (at least 1).
int Utf8SequenceAt(std::string_view text, std::size_t i);

// The offset of the first byte of `text` that is not valid UTF-8; npos when all of it is.
std::size_t Utf8InvalidAt(std::string_view text);

// `text` with valid sequences as they are and each maximal bad subsequence replaced by
// U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace engine
