#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace krodu {

// The repeating-key XOR of the sign-prefixed files (despite the name, no TEA cipher):
// byte i of the data is XORed with key byte i mod k. All static.
class CXXTEA {
 public:
  // The XOR of the text's UTF-8 bytes, read back as UTF-8 (invalid sequences become
  // U+FFFD, so only ASCII text with an ASCII key comes back exactly). An empty source
  // is returned unchanged.
  static std::string Crypt(const std::string& src, const std::string& key);
  static std::string Crypt(const std::string& src, const Bytes& key);
  // In place.
  static void Crypt(Bytes& src, const Bytes& key);

  // The text after `sign` XORed; `src` unchanged when it is empty or lacks the sign.
  static std::string Decrypt(const std::string& src, const std::string& sign,
                             const std::string& key);
  static std::string Decrypt(const std::string& src, const std::string& sign, const Bytes& key);
  // `sign` followed by the XOR of the whole of `src`. Unless `force`, a source that
  // already begins with the sign is returned unchanged, as is an empty one.
  static std::string Encrypt(const std::string& src, const std::string& sign,
                             const std::string& key, bool force);

  // XORs `size` bytes in place, the key starting over at data[0]. Raises engine::Exception
  // for an empty key when there is anything to XOR.
  static void XorInPlace(uint8_t* data, size_t size, const uint8_t* key, size_t keySize);
};

}  // namespace krodu
