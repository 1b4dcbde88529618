#include "resources/cxxtea.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/core/error.h"
#include "resources/text_codec.h"

namespace krodu {

namespace {

const uint8_t* BytesOf(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

std::string XorText(const std::string& src, const uint8_t* key, size_t keySize) {
  if (src.empty()) return src;
  std::string out = src;
  CXXTEA::XorInPlace(reinterpret_cast<uint8_t*>(out.data()), out.size(), key, keySize);
  return text_codec::Utf8(out);
}

bool StartsWith(const std::string& src, const std::string& sign) {
  return src.starts_with(sign);
}

}  // namespace

void CXXTEA::XorInPlace(uint8_t* data, size_t size, const uint8_t* key, size_t keySize) {
  if (size == 0) return;
  if (keySize == 0) throw engine::Exception("CXXTEA: the key is empty");
  // The key repeated over a block that holds whole key periods and whole 8-byte words,
  // so that the data is XORed a word at a time.
  constexpr size_t kBlock = 4096;
  size_t period = keySize / std::gcd(keySize, size_t{8}) * 8;
  if (period > kBlock) {
    for (size_t i = 0, k = 0; i < size; ++i) {
      data[i] ^= key[k];
      if (++k == keySize) k = 0;
    }
    return;
  }
  // Never more of it than the data needs.
  size_t block = std::min(kBlock / period, (size + period - 1) / period) * period;
  alignas(8) uint8_t pattern[kBlock];
  for (size_t i = 0; i < block; ++i) pattern[i] = key[i % keySize];
  size_t offset = 0;
  while (offset < size) {
    size_t n = std::min(block, size - offset);
    uint8_t* p = data + offset;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, pattern + i, 8);
      a ^= b;
      std::memcpy(p + i, &a, 8);
    }
    for (; i < n; ++i) p[i] ^= pattern[i];
    offset += n;
  }
}

std::string CXXTEA::Crypt(const std::string& src, const std::string& key) {
  return XorText(src, BytesOf(key), key.size());
}

std::string CXXTEA::Crypt(const std::string& src, const Bytes& key) {
  return XorText(src, key.data(), key.size());
}

void CXXTEA::Crypt(Bytes& src, const Bytes& key) {
  XorInPlace(src.data(), src.size(), key.data(), key.size());
}

std::string CXXTEA::Decrypt(const std::string& src, const std::string& sign,
                            const std::string& key) {
  if (src.empty() || !StartsWith(src, sign)) return src;
  return Crypt(src.substr(sign.size()), key);
}

std::string CXXTEA::Decrypt(const std::string& src, const std::string& sign, const Bytes& key) {
  if (src.empty() || !StartsWith(src, sign)) return src;
  return Crypt(src.substr(sign.size()), key);
}

std::string CXXTEA::Encrypt(const std::string& src, const std::string& sign, const std::string& key,
                            bool force) {
  if (src.empty()) return src;
  if (!force && StartsWith(src, sign)) return src;
  return sign + Crypt(src, key);
}

}  // namespace krodu
