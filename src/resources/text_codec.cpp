#include "resources/text_codec.h"

#include <array>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/utf8.h"

namespace krodu::text_codec {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> Base64Values() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i)
    values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr auto kBase64Values = Base64Values();

bool IsBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Utf8(std::string_view bytes) {
  return engine::ValidUtf8(bytes);
}

Bytes Ascii(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    int n = engine::Utf8SequenceAt(text, i);
    out.push_back(n == 1 ? static_cast<uint8_t>(text[i]) : static_cast<uint8_t>('?'));
    i += static_cast<size_t>(n > 0 ? n : -n);
  }
  return out;
}

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  if (size - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Bytes Base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;    // digits in the current group
  int padding = 0;  // "=" seen so far
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsBase64Space(c)) continue;
    if (c == '=') {
      // Padding only completes the last group: "xx==" or "xxx=".
      if (count + padding < 2) {
        throw engine::Exception(fmt::format("invalid Base64 text: misplaced '=' at {}", i));
      }
      ++padding;
      if (count + padding > 4) throw engine::Exception("invalid Base64 text: too much padding");
      continue;
    }
    int8_t v = kBase64Values[static_cast<uint8_t>(c)];
    if (v < 0) {
      throw engine::Exception(
          fmt::format("invalid Base64 text: character 0x{:02X} at {}", static_cast<uint8_t>(c), i));
    }
    if (padding > 0) throw engine::Exception("invalid Base64 text: data after padding");
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  if (count + padding != 0 && count + padding != 4)
    throw engine::Exception("invalid Base64 text: its length is no multiple of 4");
  if (count == 3) {
    group <<= 6;
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
  } else if (count == 2) {
    group <<= 12;
    out.push_back(static_cast<uint8_t>(group >> 16));
  }
  return out;
}

std::string Hex(const uint8_t* data, size_t size, bool lowCase) {
  const char* digits = lowCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

Bytes HexDecode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = HexValue(text[i]);
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      throw engine::Exception(
          fmt::format("invalid hexadecimal text: \"{}\" at {}", text.substr(i, 2), i));
    }
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace krodu::text_codec
