#include "resources/xxtea.h"

#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "resources/text_codec.h"

namespace krodu {

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

using Key = uint32_t[4];

const uint8_t* BytesOf(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Little-endian words of `size` bytes, the last one zero-padded, plus `extra` zero words.
std::vector<uint32_t> ToWords(const uint8_t* data, size_t size, size_t extra) {
  std::vector<uint32_t> words((size + 3) / 4 + extra);
  if constexpr (std::endian::native == std::endian::little) {
    if (size > 0) std::memcpy(words.data(), data, size);
  } else {
    for (size_t i = 0; i < size; ++i) words[i / 4] |= uint32_t{data[i]} << (8 * (i % 4));
  }
  return words;
}

// The first `size` bytes of the words, little-endian.
Bytes ToBytes(const std::vector<uint32_t>& words, size_t size) {
  Bytes out(size);
  if constexpr (std::endian::native == std::endian::little) {
    if (size > 0) std::memcpy(out.data(), words.data(), size);
  } else {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  }
  return out;
}

// The key cut or zero-padded to 16 bytes, as four little-endian words.
void FixKey(const uint8_t* key, size_t keySize, Key k) {
  uint8_t fixed[16] = {};
  if (keySize > 0) std::memcpy(fixed, key, keySize < 16 ? keySize : 16);
  for (int i = 0; i < 4; ++i) {
    k[i] = uint32_t{fixed[4 * i]} | uint32_t{fixed[4 * i + 1]} << 8 |
           uint32_t{fixed[4 * i + 2]} << 16 | uint32_t{fixed[4 * i + 3]} << 24;
  }
}

inline uint32_t Mix(uint32_t y, uint32_t z, uint32_t sum, size_t p, uint32_t e, const Key k) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

// Fewer than two words are left as they are.
void EncipherWords(uint32_t* v, size_t n, const Key k) {
  if (n < 2) return;
  size_t rounds = 6 + 52 / n;
  uint32_t sum = 0;
  uint32_t z = v[n - 1];
  while (rounds-- > 0) {
    sum += kDelta;
    uint32_t e = (sum >> 2) & 3;
    size_t p = 0;
    for (; p < n - 1; ++p) {
      uint32_t y = v[p + 1];
      z = v[p] += Mix(y, z, sum, p, e, k);
    }
    uint32_t y = v[0];
    z = v[n - 1] += Mix(y, z, sum, p, e, k);
  }
}

void DecipherWords(uint32_t* v, size_t n, const Key k) {
  if (n < 2) return;
  size_t rounds = 6 + 52 / n;
  uint32_t sum = static_cast<uint32_t>(rounds * kDelta);
  uint32_t y = v[0];
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3;
    size_t p = n - 1;
    for (; p > 0; --p) {
      uint32_t z = v[p - 1];
      y = v[p] -= Mix(y, z, sum, p, e, k);
    }
    uint32_t z = v[n - 1];
    y = v[0] -= Mix(y, z, sum, p, e, k);
    sum -= kDelta;
  }
}

std::string TextOf(std::optional<Bytes> plain) {
  if (!plain) throw engine::Exception("XXTEA: the data cannot be deciphered with this key");
  return text_codec::Utf8(*plain);
}

}  // namespace

Bytes XXTEA::Encrypt(const uint8_t* data, size_t size, const uint8_t* key, size_t keySize) {
  if (size == 0) return Bytes();
  // The length word must read as a non-negative 32-bit count.
  if (size > INT32_MAX) throw engine::Exception("XXTEA: the data is too long");
  Key k;
  FixKey(key, keySize, k);
  std::vector<uint32_t> words = ToWords(data, size, 1);
  words.back() = static_cast<uint32_t>(size);
  EncipherWords(words.data(), words.size(), k);
  return ToBytes(words, words.size() * 4);
}

std::optional<Bytes> XXTEA::Decrypt(const uint8_t* data, size_t size, const uint8_t* key,
                                    size_t keySize, std::string* failure) {
  if (size == 0) return Bytes();
  Key k;
  FixKey(key, keySize, k);
  std::vector<uint32_t> words = ToWords(data, size, 0);
  DecipherWords(words.data(), words.size(), k);
  // The length word must leave 0 to 3 bytes of padding in the words before it; a
  // length that reads as negative in 32 bits never fits.
  size_t m = words.size();
  uint32_t length = words.back();
  size_t capacity = 4 * (m - 1);
  if (length <= INT32_MAX && length <= capacity && length + 3 >= capacity)
    return ToBytes(words, length);
  if (failure) {
    if (size % 4 != 0)
      *failure = fmt::format("the payload of {} bytes is cut off inside a 32-bit word", size);
    else
      *failure = fmt::format(
          "the length word reads {} bytes, but a payload of {} bytes holds {} to {} (cut off or "
          "corrupted)",
          length, size, capacity < 3 ? 0 : capacity - 3, capacity);
  }
  return std::nullopt;
}

Bytes XXTEA::Encrypt(const std::string& data, const std::string& key) {
  return Encrypt(BytesOf(data), data.size(), BytesOf(key), key.size());
}
Bytes XXTEA::Encrypt(const Bytes& data, const std::string& key) {
  return Encrypt(data.data(), data.size(), BytesOf(key), key.size());
}
Bytes XXTEA::Encrypt(const std::string& data, const Bytes& key) {
  return Encrypt(BytesOf(data), data.size(), key.data(), key.size());
}
Bytes XXTEA::Encrypt(const Bytes& data, const Bytes& key) {
  return Encrypt(data.data(), data.size(), key.data(), key.size());
}

std::string XXTEA::EncryptToBase64String(const std::string& data, const std::string& key) {
  return text_codec::Base64Encode(Encrypt(data, key));
}
std::string XXTEA::EncryptToBase64String(const Bytes& data, const std::string& key) {
  return text_codec::Base64Encode(Encrypt(data, key));
}
std::string XXTEA::EncryptToBase64String(const std::string& data, const Bytes& key) {
  return text_codec::Base64Encode(Encrypt(data, key));
}
std::string XXTEA::EncryptToBase64String(const Bytes& data, const Bytes& key) {
  return text_codec::Base64Encode(Encrypt(data, key));
}

std::optional<Bytes> XXTEA::Decrypt(const Bytes& data, const std::string& key) {
  return Decrypt(data.data(), data.size(), BytesOf(key), key.size());
}
std::optional<Bytes> XXTEA::Decrypt(const Bytes& data, const Bytes& key) {
  return Decrypt(data.data(), data.size(), key.data(), key.size());
}

std::string XXTEA::DecryptToString(const Bytes& data, const std::string& key) {
  return TextOf(Decrypt(data, key));
}
std::string XXTEA::DecryptToString(const Bytes& data, const Bytes& key) {
  return TextOf(Decrypt(data, key));
}

std::optional<Bytes> XXTEA::DecryptBase64String(const std::string& data, const std::string& key) {
  return Decrypt(text_codec::Base64Decode(data), key);
}
std::optional<Bytes> XXTEA::DecryptBase64String(const std::string& data, const Bytes& key) {
  return Decrypt(text_codec::Base64Decode(data), key);
}

std::string XXTEA::DecryptBase64StringToString(const std::string& data, const std::string& key) {
  return TextOf(DecryptBase64String(data, key));
}
std::string XXTEA::DecryptBase64StringToString(const std::string& data, const Bytes& key) {
  return TextOf(DecryptBase64String(data, key));
}

}  // namespace krodu
