// Sign-prefixed deciphering and the cipher classes, checked against independent values:
// DES, AES and MD5 expectations come from the openssl and md5sum command lines, XXTEA
// from a published vector and from a textbook implementation written out below.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "resources/aes_crypt.h"
#include "resources/crypt_util.h"
#include "resources/cxxtea.h"
#include "resources/des_crypt.h"
#include "resources/md5.h"
#include "resources/xxtea.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using engine::LogLevel;
using krodu::AesCrypt;
using krodu::Bytes;
using krodu::CryptUtil;
using krodu::CXXTEA;
using krodu::DesCrypt;
using krodu::MD5;
using krodu::ToBytes;
using krodu::ToText;
using krodu::XXTEA;

// --- independent references ---

// Repeating-key XOR, the plain way.
Bytes RefXor(const Bytes& data, const Bytes& key) {
  Bytes out = data;
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= key[i % key.size()];
  return out;
}

// Corrected Block TEA as Wheeler and Needham published it, enciphering n > 1 words.
#define REF_MX (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z)))
void RefBtea(uint32_t* v, int n, const uint32_t k[4]) {
  uint32_t z = v[n - 1], y, sum = 0, e;
  unsigned p, q = 6 + 52 / n;
  while (q-- > 0) {
    sum += 0x9E3779B9;
    e = (sum >> 2) & 3;
    for (p = 0; p < static_cast<unsigned>(n - 1); p++) y = v[p + 1], z = v[p] += REF_MX;
    y = v[0];
    z = v[n - 1] += REF_MX;
  }
}
#undef REF_MX

// The files' convention around it: the key bytes made exactly 16, the data as
// little-endian words plus one word holding the byte length (or `lengthWord`).
Bytes RefXxteaEncrypt(const Bytes& data, const Bytes& key,
                      std::optional<uint32_t> lengthWord = std::nullopt) {
  uint8_t key16[16] = {};
  for (size_t i = 0; i < key.size() && i < 16; ++i) key16[i] = key[i];
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) {
    k[i] = key16[4 * i] | key16[4 * i + 1] << 8 | key16[4 * i + 2] << 16 |
           static_cast<uint32_t>(key16[4 * i + 3]) << 24;
  }
  std::vector<uint32_t> v((data.size() + 3) / 4 + 1, 0);
  for (size_t i = 0; i < data.size(); ++i) v[i / 4] |= uint32_t{data[i]} << (8 * (i % 4));
  v.back() = lengthWord.value_or(static_cast<uint32_t>(data.size()));
  RefBtea(v.data(), static_cast<int>(v.size()), k);
  Bytes out;
  for (uint32_t w : v)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
  return out;
}

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
Bytes Concat(const std::string& sign, const Bytes& payload) {
  return Concat(ToBytes(sign), payload);
}

// A table that starts and ends empty.
class SignTable : public ::testing::Test {
 protected:
  void SetUp() override { CryptUtil::Clear(); }
  void TearDown() override { CryptUtil::Clear(); }
};

// --- CryptUtil ---

TEST_F(SignTable, DeciphersBySignXorFirstThenRegistrationOrder) {
  const Bytes k1 = ToBytes("K1"), k2 = {0x01, 0x02, 0x03};
  CryptUtil::AddXXTEASignKey("xy", "xxtea-key");
  CryptUtil::AddXXTEASignKey("QQ", "xxtea-key");
  CryptUtil::AddCXXTSignKey("ab", "K1");
  CryptUtil::AddCXXTSignKey("abc", k2);
  CryptUtil::AddCXXTSignKey("xy", k2);
  const Bytes body = ToBytes("cdefgh payload");
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  } cases[] = {
      {"empty", {}, {}},
      {"shorter than every sign", ToBytes("a"), ToBytes("a")},
      {"no sign", ToBytes("plain text"), ToBytes("plain text")},
      {"exactly an XOR sign", ToBytes("ab"), {}},
      {"exactly an XXTEA sign", ToBytes("QQ"), {}},
      {"first registered prefix", Concat("ab", body), RefXor(body, k1)},
      // "ab" was registered first: the "c" of "abc" is payload.
      {"longer sign registered later", Concat("abc", body), RefXor(Concat("c", body), k1)},
      {"XOR entry over XXTEA entry", Concat("xy", body), RefXor(body, k2)},
  };
  for (const Case& c : cases) {
    std::optional<Bytes> out = CryptUtil::DecryptToBytes(c.input);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

TEST_F(SignTable, XorKeyStartsAfterTheSignAtEveryLength) {
  // Key lengths around the word and block sizes the XOR works in, and one longer than
  // its block; data lengths around those sizes.
  for (size_t keySize : {1u, 2u, 3u, 6u, 7u, 8u, 13u, 4096u, 5000u}) {
    CryptUtil::Clear();
    Bytes key = Pattern(keySize, static_cast<uint32_t>(keySize));
    CryptUtil::AddCXXTSignKey("kkmwb9", key);
    for (size_t size : {1u, 7u, 8u, 9u, 4095u, 4096u, 4097u, 20000u}) {
      Bytes plain = Pattern(size, static_cast<uint32_t>(size + 1));
      const Bytes file = Concat("kkmwb9", RefXor(plain, key));
      std::optional<Bytes> out = CryptUtil::DecryptToBytes(file);
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, plain) << "key " << keySize << ", size " << size;
    }
  }
}

TEST_F(SignTable, XxteaPayloadDeciphersOrGivesNone) {
  const std::string key = "8charKey";
  CryptUtil::AddXXTEASignKey("YUa0qpVb", key);
  for (size_t size : {1u, 3u, 4u, 5u, 31u, 32u, 33u, 10000u}) {
    Bytes plain = Pattern(size, static_cast<uint32_t>(size));
    Bytes file = Concat("YUa0qpVb", RefXxteaEncrypt(plain, ToBytes(key)));
    EXPECT_EQ(CryptUtil::DecryptToBytes(file), plain) << size;
  }

  // Five plain bytes fill two data words: only a length word of 5 to 8 fits them.
  auto withLength = [&](uint32_t length) {
    return CryptUtil::DecryptToBytes(
        Concat("YUa0qpVb", RefXxteaEncrypt(ToBytes("fives"), ToBytes(key), length)));
  };
  EXPECT_EQ(withLength(5), ToBytes("fives"));
  EXPECT_EQ(withLength(6), (Bytes{'f', 'i', 'v', 'e', 's', 0}));
  EXPECT_EQ(withLength(8), (Bytes{'f', 'i', 'v', 'e', 's', 0, 0, 0}));
  for (uint32_t bad : {0u, 4u, 9u, 0x80000005u, 0xFFFFFFFFu})
    EXPECT_EQ(withLength(bad), std::nullopt) << bad;

  // Truncated and corrupted files give none, never a read past the data.
  const Bytes good = Concat("YUa0qpVb", RefXxteaEncrypt(Pattern(100, 7), ToBytes(key)));
  for (size_t cut : {1u, 2u, 3u, 4u, 5u, 99u, 103u}) {
    Bytes truncated(good.begin(), good.end() - static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(CryptUtil::DecryptToBytes(truncated), std::nullopt) << "cut " << cut;
  }
  Bytes flipped = good;
  flipped[20] ^= 0x40;
  EXPECT_EQ(CryptUtil::DecryptToBytes(flipped), std::nullopt);
  // The text forms: the empty text from bytes, an error from text.
  EXPECT_EQ(CryptUtil::Decrypt(flipped), "");
  EXPECT_THROW(CryptUtil::Decrypt(ToText(flipped)), engine::Exception);
}

TEST_F(SignTable, TextFormsDecipherWithTheEntrysKey) {
  const Bytes keyBytes = {0x05, 0x11};
  CryptUtil::AddCXXTSignKey("kkmwb9", keyBytes);
  CryptUtil::AddXXTEASignKey("YUa0qpVb", "8charKey");
  const std::string plain = "print('fish')";
  // A key given as bytes deciphers the text form too.
  std::string xorFile = "kkmwb9" + ToText(RefXor(ToBytes(plain), keyBytes));
  EXPECT_EQ(CryptUtil::Decrypt(xorFile), plain);
  EXPECT_EQ(CryptUtil::Decrypt(ToBytes(xorFile)), plain);
  std::string xxteaFile = "YUa0qpVb" + ToText(RefXxteaEncrypt(ToBytes(plain), ToBytes("8charKey")));
  EXPECT_EQ(CryptUtil::Decrypt(ToBytes(xxteaFile)), plain);
  EXPECT_EQ(CryptUtil::Decrypt("no sign here"), "no sign here");
  EXPECT_EQ(CryptUtil::Decrypt(std::string()), "");
  EXPECT_EQ(CryptUtil::Decrypt(Bytes()), "");
  // Deciphered bytes that are no UTF-8 read as U+FFFD.
  EXPECT_EQ(CryptUtil::Decrypt(Concat("kkmwb9", RefXor({'o', 0xFF, 'k'}, keyBytes))),
            "o\xEF\xBF\xBDk");
}

TEST_F(SignTable, RegistrationRemovalAndEmptyKeys) {
  CryptUtil::AddCXXTSignKey("s1", "k1");
  CryptUtil::AddCXXTSignKey("s2", Bytes{1, 2});
  CryptUtil::AddCXXTSignKey("s1", "k1");
  CryptUtil::AddCXXTSignKey("s1", "k2");
  CryptUtil::AddXXTEASignKey("s1", "k1");
  ASSERT_EQ(CryptUtil::cxxteaSignKey().size(), 4u);
  EXPECT_EQ(CryptUtil::cxxteaSignKey()[1].key, "");
  EXPECT_EQ(CryptUtil::cxxteaSignKey()[1].keyBytes, (Bytes{1, 2}));
  EXPECT_EQ(CryptUtil::cxxteaSignKey()[0].keyBytes, ToBytes("k1"));

  // Every duplicate goes, the other entries keep their order; the other list is untouched.
  CryptUtil::RemoveCXXTEASignKey("s1", "k1");
  ASSERT_EQ(CryptUtil::cxxteaSignKey().size(), 2u);
  EXPECT_EQ(CryptUtil::cxxteaSignKey()[0].sign, "s2");
  EXPECT_EQ(CryptUtil::cxxteaSignKey()[1].key, "k2");
  EXPECT_EQ(CryptUtil::xxteaSignKey().size(), 1u);
  // An entry made from bytes is matched by the empty key text.
  CryptUtil::RemoveCXXTEASignKey("s2", "\x01\x02");
  EXPECT_EQ(CryptUtil::cxxteaSignKey().size(), 2u);
  CryptUtil::RemoveCXXTEASignKey("s2", "");
  EXPECT_EQ(CryptUtil::cxxteaSignKey().size(), 1u);
  CryptUtil::RemoveXXTEASignKey("s1", "k1");
  EXPECT_TRUE(CryptUtil::xxteaSignKey().empty());

  // Non-ASCII sign characters become "?" in the sign's bytes.
  CryptUtil::AddCXXTSignKey("鱼1", "k");
  EXPECT_EQ(CryptUtil::cxxteaSignKey().back().signBytes, ToBytes("?1"));

  // A key with no bytes is refused, with the sign in the message.
  size_t before = CryptUtil::cxxteaSignKey().size();
  try {
    CryptUtil::AddCXXTSignKey("empty", "");
    ADD_FAILURE() << "an empty key was accepted";
  } catch (const engine::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("\"empty\" is empty"), std::string::npos) << e.what();
  }
  EXPECT_THROW(CryptUtil::AddCXXTSignKey("empty", Bytes()), engine::Exception);
  EXPECT_THROW(CryptUtil::AddXXTEASignKey("empty", ""), engine::Exception);
  EXPECT_EQ(CryptUtil::cxxteaSignKey().size(), before);
  EXPECT_TRUE(CryptUtil::xxteaSignKey().empty());
}

// --- CXXTEA ---

TEST(CxxteaTest, XorForms) {
  const std::string key = "k3y";
  const std::string xored = ToText(RefXor(ToBytes("hello fish"), ToBytes(key)));
  EXPECT_EQ(CXXTEA::Crypt("hello fish", key), xored);
  EXPECT_EQ(CXXTEA::Crypt(xored, key), "hello fish");
  EXPECT_EQ(CXXTEA::Crypt("hello fish", ToBytes(key)), xored);
  EXPECT_EQ(CXXTEA::Crypt(std::string(), key), "");
  Bytes inPlace = ToBytes("hello fish");
  CXXTEA::Crypt(inPlace, ToBytes(key));
  EXPECT_EQ(inPlace, ToBytes(xored));
  // Text forms read their result as UTF-8: a byte at or above 0x80 alone is U+FFFD.
  EXPECT_EQ(CXXTEA::Crypt("A", "\x80"), "\xEF\xBF\xBD");
  // An empty key has no byte to XOR with.
  EXPECT_THROW(CXXTEA::Crypt("A", std::string()), engine::Exception);
  Bytes nothing;
  CXXTEA::Crypt(nothing, Bytes());
  EXPECT_TRUE(nothing.empty());
}

TEST(CxxteaTest, SignedEncryptAndDecrypt) {
  const std::string sign = "P46EuJ53", key = "abcdefgh";
  auto xorOf = [&](const std::string& s) { return ToText(RefXor(ToBytes(s), ToBytes(key))); };
  struct Case {
    std::string src;
    bool force;
    std::string expected;
  } cases[] = {
      {"fish", false, sign + xorOf("fish")},
      {"fish", true, sign + xorOf("fish")},
      {sign + "fish", false, sign + "fish"},
      // With force the old sign is XORed along with the rest.
      {sign + "fish", true, sign + xorOf(sign + "fish")},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CXXTEA::Encrypt(c.src, sign, key, c.force), c.expected) << c.src << " " << c.force;
  }
  EXPECT_EQ(CXXTEA::Decrypt(sign + xorOf("fish"), sign, key), "fish");
  EXPECT_EQ(CXXTEA::Decrypt(sign + xorOf("fish"), sign, ToBytes(key)), "fish");
  EXPECT_EQ(CXXTEA::Decrypt("unsigned", sign, key), "unsigned");
  EXPECT_EQ(CXXTEA::Decrypt(sign, sign, key), "");
  EXPECT_EQ(CXXTEA::Decrypt("", sign, key), "");
}

// --- XXTEA ---

// Published with the PHP extension of the same cipher convention.
const std::string kPublishedText = "Hello World! 你好，中国🇨🇳！";
const std::string kPublishedKey = "1234567890";
const std::string kPublishedBase64 = "D4t0rVXUDl3bnWdERhqJmFIanfn/6zAxAY9jD6n9MSMQNoD8TOS4rHHcGuE=";

TEST(XxteaTest, PublishedVector) {
  EXPECT_EQ(XXTEA::EncryptToBase64String(kPublishedText, kPublishedKey), kPublishedBase64);
  EXPECT_EQ(XXTEA::EncryptToBase64String(ToBytes(kPublishedText), ToBytes(kPublishedKey)),
            kPublishedBase64);
  EXPECT_EQ(XXTEA::DecryptBase64StringToString(kPublishedBase64, kPublishedKey), kPublishedText);
  EXPECT_EQ(XXTEA::DecryptBase64String(kPublishedBase64, ToBytes(kPublishedKey)),
            ToBytes(kPublishedText));
  // White space inside Base64 is skipped.
  EXPECT_EQ(
      XXTEA::DecryptBase64StringToString(
          kPublishedBase64.substr(0, 20) + "\r\n " + kPublishedBase64.substr(20), kPublishedKey),
      kPublishedText);
}

TEST(XxteaTest, MatchesTheTextbookCipher) {
  const std::vector<std::string> keys = {"", "k", "8charKey", "exactly16bytes!!",
                                         "a key longer than sixteen bytes"};
  for (const std::string& key : keys) {
    for (size_t size : {1u, 2u, 4u, 7u, 8u, 9u, 52u, 53u, 1000u}) {
      Bytes plain = Pattern(size, static_cast<uint32_t>(size * 31 + key.size()));
      Bytes expected = RefXxteaEncrypt(plain, ToBytes(key));
      EXPECT_EQ(XXTEA::Encrypt(plain, key), expected) << key << " " << size;
      EXPECT_EQ(XXTEA::Encrypt(plain, ToBytes(key)), expected) << key << " " << size;
      EXPECT_EQ(XXTEA::Decrypt(expected, key), plain) << key << " " << size;
    }
  }
  EXPECT_EQ(XXTEA::Encrypt(Bytes(), "k"), Bytes());
  EXPECT_EQ(XXTEA::Decrypt(Bytes(), "k"), Bytes());
  EXPECT_EQ(XXTEA::EncryptToBase64String("", "k"), "");
}

TEST(XxteaTest, FailuresOfTheTextAndBase64Forms) {
  Bytes garbage = Pattern(16, 3);
  ASSERT_EQ(XXTEA::Decrypt(garbage, "k"), std::nullopt);
  EXPECT_THROW(XXTEA::DecryptToString(garbage, "k"), engine::Exception);
  EXPECT_THROW(XXTEA::DecryptToString(garbage, ToBytes("k")), engine::Exception);
  EXPECT_EQ(XXTEA::DecryptToString(Bytes(), "k"), "");
  EXPECT_THROW(XXTEA::DecryptBase64StringToString(kPublishedBase64, "wrong key"),
               engine::Exception);
  for (const char* bad :
       {"D4t", "D4t0r", "D4=0", "D===", "D4t0=", "D4t$", "D4==D4==", "D4t0\x80"}) {
    try {
      XXTEA::DecryptBase64String(bad, "k");
      ADD_FAILURE() << "accepted Base64 " << bad;
    } catch (const engine::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("invalid Base64"), std::string::npos) << e.what();
    }
  }
}

// --- DES, AES ---

TEST(DesCryptTest, MatchesOpenssl) {
  // openssl enc -des-cbc -K <hex key> -iv <hex key>, printed in upper-case hex.
  struct Case {
    const char* key;
    const char* text;
    const char* hex;
  } cases[] = {
      {"12345678", "hello", "B31A98651AB0ABE4"},
      {"12345678", "", "4431CC0267954866"},
      {"12345678", "12345678", "3D7595A98BFF809D5EEEA9668B47F4A5"},
      {"12345678", "The quick brown fox jumps over the lazy dog",
       "A362A7A411B0DF0F105C178D146401F092AC4C43A15E6F5DE7C21B5F0EA0B965596E15271B859C5044291"
       "9B21A87DC32"},
      {"12345678", "鱼游 fish", "FC2BC887616711549F5C046CD518F9A6"},
      {"abcdefgh", "Attack at dawn!", "76CFF61ADCBEFCAD7CE8021C1BC1C130"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesCrypt::Encrypt(c.text, c.key), c.hex) << c.text;
    EXPECT_EQ(DesCrypt::Decrypt(c.hex, c.key), c.text) << c.text;
  }
  // Lower-case digits read too, and an odd last digit is ignored.
  EXPECT_EQ(DesCrypt::Decrypt("b31a98651ab0abe4", "12345678"), "hello");
  EXPECT_EQ(DesCrypt::Decrypt("B31A98651AB0ABE4F", "12345678"), "hello");
}

TEST(DesCryptTest, Failures) {
  struct Case {
    const char* hex;
    const char* key;
    const char* message;
  } cases[] = {
      {"B31A98651AB0ABE4", "1234567", "8 characters"},
      {"B31A98651AB0ABE4", "123456789", "8 characters"},
      {"B31A98651AB0ABZ4", "12345678", "invalid hexadecimal"},
      {"B31A98651AB0AB", "12345678", "cannot be deciphered"},    // no whole block
      {"B31A98651AB0ABE4", "87654321", "cannot be deciphered"},  // bad padding
  };
  for (const Case& c : cases) {
    try {
      DesCrypt::Decrypt(c.hex, c.key);
      ADD_FAILURE() << "no error for " << c.hex << " / " << c.key;
    } catch (const engine::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(DesCrypt::Encrypt("hello", "key"), engine::Exception);
}

TEST(AesCryptTest, MatchesOpenssl) {
  // openssl enc -aes-<bits>-ecb -K <hex key> | base64
  struct Case {
    const char* key;
    const char* text;
    const char* base64;
  } cases[] = {
      {"0123456789abcdef", "hello", "Z0x+8454yr2c7JwSWCOmOQ=="},
      {"0123456789abcdef", "Sixteen byte msg", "sslqtE9BGuNLONksYgivDTdyIuBhqSTFkc2cJ+oWPtQ="},
      {"0123456789abcdef", "鱼游 fish, 金币 coins", "2Hzxd2xK5qmnmw5dDMPUSPkJSYwSw2PW9wvKsxfRiSA="},
      {"0123456789abcdef01234567", "hello", "96Mzp/yW0lz/FjdWJkjljA=="},
      {"0123456789abcdef01234567", "Sixteen byte msg",
       "JMImg0Z4qkclQLC3nlB5KwxnU7WuDCUICrbQ4y4xjTI="},
      {"0123456789abcdef0123456789abcdef", "hello", "pZwJZBLuy3mDACEQT4YTBw=="},
      {"0123456789abcdef0123456789abcdef", "鱼游 fish, 金币 coins",
       "ViAK7b0jy9plJeswsjfbepE/DS+jhtoJhZM5Jfaxhz8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AesCrypt::Encrypt(c.text, c.key), c.base64) << c.key << " " << c.text;
    EXPECT_EQ(AesCrypt::Decrypt(c.base64, c.key), c.text) << c.key << " " << c.text;
  }
}

TEST(AesCryptTest, Failures) {
  // The empty text never looks at the key.
  EXPECT_EQ(AesCrypt::Encrypt("", "short"), "");
  EXPECT_EQ(AesCrypt::Decrypt("", "short"), "");
  struct Case {
    const char* base64;
    const char* key;
    const char* message;
  } cases[] = {
      {"Z0x+8454yr2c7JwSWCOmOQ==", "0123456789abcde", "16, 24 or 32"},
      {"Z0x+8454yr2c7JwSWCOmOQ", "0123456789abcdef", "invalid Base64"},
      {"Z0x+8454yr2c7JwS", "0123456789abcdef", "cannot be deciphered"},  // no whole block
      {"Z0x+8454yr2c7JwSWCOmOQ==", "fedcba9876543210", "cannot be deciphered"},
  };
  for (const Case& c : cases) {
    try {
      AesCrypt::Decrypt(c.base64, c.key);
      ADD_FAILURE() << "no error for " << c.base64 << " / " << c.key;
    } catch (const engine::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(AesCrypt::Encrypt("hello", "0123456789abcdef0"), engine::Exception);
}

// --- MD5 ---

TEST(Md5Test, MatchesMd5sum) {
  struct Case {
    const char* text;
    const char* md5;  // md5sum
  } cases[] = {
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"鱼游", "39a46a6e06df6be4bdd4371d0b755507"},
  };
  for (const Case& c : cases) {
    std::string lower = c.md5, upper = c.md5;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(MD5::MD5String32(c.text, true), lower);
    EXPECT_EQ(MD5::MD5String32(c.text, false), upper);
    // Digest bytes 4 to 11: digits 9 to 24 of the long form.
    EXPECT_EQ(MD5::MD5String16(c.text, true), lower.substr(8, 16));
    EXPECT_EQ(MD5::MD5String16(c.text, false), upper.substr(8, 16));
  }
  EXPECT_EQ(MD5::MD5String16("abc", false), "3CD24FB0D6963F7D");
}

TEST(Md5Test, Files) {
  testing_support::TempDir dir;
  testing_support::LogCapture log;
  {
    std::ofstream out(dir / "fox.txt", std::ios::binary);
    out << "The quick brown fox jumps over the lazy dog";
  }
  EXPECT_EQ(MD5::MD5File(dir / "fox.txt", false), "9E107D9D372BB6826BD81D3542A419D6");
  // A file larger than one read buffer (md5sum of 200000 bytes "a").
  {
    std::ofstream out(dir / "big.bin", std::ios::binary);
    out << std::string(200000, 'a');
  }
  EXPECT_EQ(MD5::MD5File(dir / "big.bin", true), "561b1994f6baacd6e5eaf4baaa12849f");
  std::string missing = dir / "missing.txt";
  EXPECT_EQ(MD5::MD5File(missing, true), "");
  EXPECT_TRUE(log.Contains(LogLevel::Error, "MD5File error, filePath:" + missing + ", msg:"));
  EXPECT_EQ(MD5::MD5File(dir.path().string(), true), "");
  EXPECT_EQ(log.Count(LogLevel::Error), 2);
}

}  // namespace
