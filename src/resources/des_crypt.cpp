#include "resources/des_crypt.h"

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "engine/core/error.h"
#include "resources/openssl_util.h"
#include "resources/text_codec.h"

namespace krodu {

namespace {

// DES lives in OpenSSL's legacy provider. It is loaded into a library context of
// our own, so that the default context (AES, MD5, TLS) stays as it is.
class DesProvider {
 public:
  DesProvider() {
    context_ = OSSL_LIB_CTX_new();
    if (!context_) return;
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    default_ = OSSL_PROVIDER_load(context_, "default");
    if (legacy_ && default_) cipher_ = EVP_CIPHER_fetch(context_, "DES-CBC", nullptr);
    if (!cipher_) error_ = openssl_util::TakeError();
  }
  ~DesProvider() {
    EVP_CIPHER_free(cipher_);
    if (default_) OSSL_PROVIDER_unload(default_);
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    OSSL_LIB_CTX_free(context_);
  }
  DesProvider(const DesProvider&) = delete;
  DesProvider& operator=(const DesProvider&) = delete;

  const EVP_CIPHER* cipher() const {
    if (!cipher_)
      throw engine::Exception("DesCrypt: DES-CBC is unavailable (OpenSSL legacy provider): " +
                              error_);
    return cipher_;
  }

 private:
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
  std::string error_;
};

const EVP_CIPHER* DesCbc() {
  static DesProvider provider;
  return provider.cipher();
}

Bytes KeyOf(const std::string& key) {
  Bytes bytes = text_codec::Ascii(key);
  if (bytes.size() != 8) {
    throw engine::Exception(
        fmt::format("DesCrypt: the key must be 8 characters, it has {}", bytes.size()));
  }
  return bytes;
}

Bytes Run(bool encrypt, const uint8_t* data, size_t size, const Bytes& key) {
  if (size > static_cast<size_t>(INT32_MAX) - 16)
    throw engine::Exception("DesCrypt: the data is too long");
  const EVP_CIPHER* cipher = DesCbc();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) openssl_util::Fail("DesCrypt");
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), key.data(), encrypt ? 1 : 0, nullptr) != 1)
    openssl_util::Fail("DesCrypt");
  Bytes out(size + 16);
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data, static_cast<int>(size)) != 1)
    openssl_util::Fail("DesCrypt");
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
    openssl_util::Fail(encrypt ? "DesCrypt" : "DesCrypt: the data cannot be deciphered");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace

std::string DesCrypt::Encrypt(const std::string& text, const std::string& key) {
  Bytes cipher = Run(true, reinterpret_cast<const uint8_t*>(text.data()), text.size(), KeyOf(key));
  return text_codec::Hex(cipher.data(), cipher.size(), false);
}

std::string DesCrypt::Decrypt(const std::string& hex, const std::string& key) {
  Bytes k = KeyOf(key);
  Bytes cipher = text_codec::HexDecode(hex);
  return text_codec::Utf8(Run(false, cipher.data(), cipher.size(), k));
}

}  // namespace krodu
