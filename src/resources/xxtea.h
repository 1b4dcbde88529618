#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace krodu {

// XXTEA (corrected Block TEA) in the single-class form the game's files use: the key
// made exactly 16 bytes (cut, or padded with zero bytes), the data as little-endian
// 32-bit words with its length in bytes appended as one more word. Texts and text keys
// are UTF-8; the Base64 forms use standard Base64. All static.
class XXTEA {
 public:
  // Empty data is returned unchanged.
  static Bytes Encrypt(const std::string& data, const std::string& key);
  static Bytes Encrypt(const Bytes& data, const std::string& key);
  static Bytes Encrypt(const std::string& data, const Bytes& key);
  static Bytes Encrypt(const Bytes& data, const Bytes& key);
  static std::string EncryptToBase64String(const std::string& data, const std::string& key);
  static std::string EncryptToBase64String(const Bytes& data, const std::string& key);
  static std::string EncryptToBase64String(const std::string& data, const Bytes& key);
  static std::string EncryptToBase64String(const Bytes& data, const Bytes& key);

  // None when the payload's length word does not fit it (truncated or corrupted data);
  // an empty payload is returned unchanged.
  static std::optional<Bytes> Decrypt(const Bytes& data, const std::string& key);
  static std::optional<Bytes> Decrypt(const Bytes& data, const Bytes& key);
  // `failure`, when given, receives why the payload does not decipher.
  static std::optional<Bytes> Decrypt(const uint8_t* data, size_t size, const uint8_t* key,
                                      size_t keySize, std::string* failure = nullptr);
  // The deciphered bytes read as UTF-8. Raise engine::Exception where Decrypt gives none.
  static std::string DecryptToString(const Bytes& data, const std::string& key);
  static std::string DecryptToString(const Bytes& data, const Bytes& key);
  // Base64 text in; malformed Base64 raises engine::Exception.
  static std::optional<Bytes> DecryptBase64String(const std::string& data, const std::string& key);
  static std::optional<Bytes> DecryptBase64String(const std::string& data, const Bytes& key);
  static std::string DecryptBase64StringToString(const std::string& data, const std::string& key);
  static std::string DecryptBase64StringToString(const std::string& data, const Bytes& key);

  static Bytes Encrypt(const uint8_t* data, size_t size, const uint8_t* key, size_t keySize);
};

}  // namespace krodu
