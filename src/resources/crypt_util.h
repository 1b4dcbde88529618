#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace krodu {

// One entry of the sign-key table.
struct SignAndKey {
  // Raise engine::Exception for a key with no bytes.
  SignAndKey(std::string sign, std::string key);
  // `key` is left empty.
  SignAndKey(std::string sign, Bytes keyBytes);

  std::string sign;
  Bytes signBytes;  // ASCII of `sign`, "?" for every other character
  std::string key;  // empty for an entry made from key bytes
  Bytes keyBytes;   // ASCII of `key`, or the bytes given
};

// The sign-key table and the deciphering of sign-prefixed data by it. A file begins
// with the sign of one entry; the rest is enciphered with that entry's key, by XOR
// (the CXXTEA list) or by XXTEA (the XXTEA list). Data that begins with no known sign
// is plain. XOR signs are tried first, each list in registration order. All static;
// the table has no lock (it is filled on the main thread before anything reads it).
class CryptUtil {
 public:
  static void AddXXTEASignKey(const std::string& sign, const std::string& key);
  static void AddCXXTSignKey(const std::string& sign, const std::string& key);
  static void AddCXXTSignKey(const std::string& sign, const Bytes& key);
  // Remove every entry with this sign and key text (an entry made from key bytes has
  // the empty key text).
  static void RemoveXXTEASignKey(const std::string& sign, const std::string& key);
  static void RemoveCXXTEASignKey(const std::string& sign, const std::string& key);
  static void ClearXXTEASignKey();
  static void ClearCXXTEASignKey();
  static void Clear();

  // The payload deciphered by the entry whose sign begins `data`; the data unchanged
  // when none does; none when an XXTEA payload does not decipher (`failure`, when given,
  // then receives why).
  static std::optional<Bytes> DecryptToBytes(const Bytes& data, std::string* failure = nullptr);
  // DecryptToBytes read as UTF-8; the empty text where it gives none.
  static std::string Decrypt(const Bytes& data);
  // The text form: the sign's entry deciphers the text after it. Raises engine::Exception
  // when an XXTEA payload does not decipher.
  static std::string Decrypt(const std::string& text);

  static const std::vector<SignAndKey>& cxxteaSignKey();
  static const std::vector<SignAndKey>& xxteaSignKey();
};

}  // namespace krodu
