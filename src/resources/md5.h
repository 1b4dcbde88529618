#pragma once

#include <string>

namespace krodu {

// MD5 digests as hexadecimal digits. All static.
class MD5 {
 public:
  // All 16 digest bytes of the text's UTF-8 bytes (32 digits).
  static std::string MD5String32(const std::string& text, bool lowCase);
  // Digest bytes 4 to 11 (16 digits).
  static std::string MD5String16(const std::string& text, bool lowCase);
  // The digest of the file's content; the empty text when it cannot be read (logged
  // at error level).
  static std::string MD5File(const std::string& filePath, bool lowCase);
};

}  // namespace krodu
