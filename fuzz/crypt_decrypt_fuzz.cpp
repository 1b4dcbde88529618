// Feeds arbitrary bytes to the sign-prefixed deciphering under a table shaped like the
// boot's: one XXTEA sign and three XOR signs (one with a key given as bytes). Checks
// what each path promises; anything else aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "engine/core/log.h"
#include "resources/crypt_util.h"

namespace {

using krodu::Bytes;
using krodu::CryptUtil;

struct XorSign {
  const char* sign;
  Bytes key;
};

const XorSign kXorSigns[] = {
    {"d5EbZPog", krodu::ToBytes("Xk2pQm7v")},
    {"kkmwb9", Bytes{0x5A, 0xC3}},
    {"P46EuJ53", krodu::ToBytes("r8Lw0eTn")},
};
constexpr const char* kXxteaSign = "YUa0qpVb";
constexpr const char* kXxteaKey = "Fq3nZ8wd";

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "crypt_decrypt_fuzz: %s\n", what);
  std::abort();
}

bool Begins(const uint8_t* data, size_t size, const char* sign) {
  size_t n = std::strlen(sign);
  return size >= n && std::memcmp(data, sign, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Log::SetEnabled(false);
  CryptUtil::Clear();
  CryptUtil::AddXXTEASignKey(kXxteaSign, kXxteaKey);
  for (const XorSign& s : kXorSigns) {
    if (s.key.size() == 2)
      CryptUtil::AddCXXTSignKey(s.sign, s.key);
    else
      CryptUtil::AddCXXTSignKey(s.sign, krodu::ToText(s.key));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  std::optional<Bytes> out = CryptUtil::DecryptToBytes(input);
  Check(Bytes(data, data + size) == input, "the input was changed");

  const XorSign* xorSign = nullptr;
  for (const XorSign& s : kXorSigns) {
    if (Begins(data, size, s.sign)) {
      xorSign = &s;
      break;
    }
  }
  if (xorSign) {
    // The payload XORed with the key, index 0 at the first byte after the sign.
    size_t n = std::strlen(xorSign->sign);
    Check(out && out->size() == size - n, "XOR result has the wrong length");
    for (size_t i = 0; i < out->size(); ++i) {
      Check(((*out)[i] ^ xorSign->key[i % xorSign->key.size()]) == data[n + i],
            "XOR result differs from the payload");
    }
  } else if (Begins(data, size, kXxteaSign)) {
    // None, or at most the payload's words less the length word.
    size_t payload = size - std::strlen(kXxteaSign);
    size_t words = (payload + 3) / 4;
    if (payload == 0)
      Check(out && out->empty(), "an empty XXTEA payload must give empty data");
    else if (out)
      Check(out->size() + 4 <= words * 4 && out->size() + 7 >= words * 4,
            "XXTEA result length outside its words");
  } else {
    Check(out && *out == input, "unsigned data must pass unchanged");
  }

  // The text forms must fail only by an error, never otherwise.
  (void)CryptUtil::Decrypt(input);
  try {
    (void)CryptUtil::Decrypt(krodu::ToText(input));
  } catch (const std::exception&) {
  }
  return 0;
}
