#pragma once

#include <string>

namespace krodu {

// AES in ECB mode with PKCS#7 padding; the key is the key text's UTF-8 bytes (16, 24
// or 32 bytes for AES-128, -192, -256). All static.
class AesCrypt {
 public:
  // Standard Base64 out; the empty text for an empty text (the key is not looked at).
  static std::string Encrypt(const std::string& text, const std::string& key);
  // Standard Base64 in, UTF-8 text out; the empty text for an empty text.
  static std::string Decrypt(const std::string& base64, const std::string& key);
};

}  // namespace krodu
