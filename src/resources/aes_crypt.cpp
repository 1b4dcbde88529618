#include "resources/aes_crypt.h"

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/bytes.h"
#include "engine/core/error.h"
#include "resources/openssl_util.h"
#include "resources/text_codec.h"

namespace krodu {

namespace {

const EVP_CIPHER* CipherFor(const std::string& key) {
  switch (key.size()) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      throw engine::Exception(
          fmt::format("AesCrypt: the key must be 16, 24 or 32 bytes, it has {}", key.size()));
  }
}

Bytes Run(bool encrypt, const uint8_t* data, size_t size, const std::string& key) {
  const EVP_CIPHER* cipher = CipherFor(key);
  if (size > static_cast<size_t>(INT32_MAX) - 32)
    throw engine::Exception("AesCrypt: the data is too long");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) openssl_util::Fail("AesCrypt");
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  if (EVP_CipherInit_ex2(ctx.get(), cipher, k, nullptr, encrypt ? 1 : 0, nullptr) != 1)
    openssl_util::Fail("AesCrypt");
  Bytes out(size + 32);
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data, static_cast<int>(size)) != 1)
    openssl_util::Fail("AesCrypt");
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
    openssl_util::Fail(encrypt ? "AesCrypt" : "AesCrypt: the data cannot be deciphered");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace

std::string AesCrypt::Encrypt(const std::string& text, const std::string& key) {
  if (text.empty()) return std::string();
  return text_codec::Base64Encode(
      Run(true, reinterpret_cast<const uint8_t*>(text.data()), text.size(), key));
}

std::string AesCrypt::Decrypt(const std::string& base64, const std::string& key) {
  if (base64.empty()) return std::string();
  Bytes cipher = text_codec::Base64Decode(base64);
  return text_codec::Utf8(Run(false, cipher.data(), cipher.size(), key));
}

}  // namespace krodu
