#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Raw bytes (a file's content, a cipher's output, a field's data). Reaches Lua as a string.
using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
inline std::string ToText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace engine
