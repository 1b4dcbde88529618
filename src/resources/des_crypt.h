#pragma once

#include <string>

namespace krodu {

// DES in CBC mode with PKCS#7 padding; key and initialisation vector are both the
// ASCII bytes of the key text, which must be 8 characters. All static.
class DesCrypt {
 public:
  // The cipher bytes as upper-case hexadecimal digits.
  static std::string Encrypt(const std::string& text, const std::string& key);
  // Hexadecimal digits in (an odd last digit is ignored), UTF-8 text out.
  static std::string Decrypt(const std::string& hex, const std::string& key);
};

}  // namespace krodu
