#include "resources/md5.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "engine/core/error.h"
#include "engine/core/log.h"
#include "resources/openssl_util.h"
#include "resources/text_codec.h"

namespace krodu {

namespace {

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) openssl_util::Fail("MD5");
  }
  void Update(const void* data, size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) openssl_util::Fail("MD5");
  }
  void Final(uint8_t out[16]) {
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out, &n) != 1 || n != 16) openssl_util::Fail("MD5");
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

void DigestOf(const std::string& text, uint8_t out[16]) {
  Digest digest;
  digest.Update(text.data(), text.size());
  digest.Final(out);
}

std::string FileDigest(const std::string& filePath, bool lowCase) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(filePath.c_str(), "rb"),
                                                          &std::fclose);
  if (!file) throw engine::Exception(fmt::format("cannot open the file: {}", std::strerror(errno)));
  Digest digest;
  char buffer[64 * 1024];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) digest.Update(buffer, n);
  if (std::ferror(file.get()))
    throw engine::Exception(fmt::format("cannot read the file: {}", std::strerror(errno)));
  uint8_t out[16];
  digest.Final(out);
  return text_codec::Hex(out, 16, lowCase);
}

}  // namespace

std::string MD5::MD5String32(const std::string& text, bool lowCase) {
  uint8_t out[16];
  DigestOf(text, out);
  return text_codec::Hex(out, 16, lowCase);
}

std::string MD5::MD5String16(const std::string& text, bool lowCase) {
  uint8_t out[16];
  DigestOf(text, out);
  return text_codec::Hex(out + 4, 8, lowCase);
}

std::string MD5::MD5File(const std::string& filePath, bool lowCase) {
  try {
    return FileDigest(filePath, lowCase);
  } catch (const std::exception& e) {
    engine::Log::Error(fmt::format("MD5File error, filePath:{}, msg:{}", filePath, e.what()));
    return std::string();
  }
}

}  // namespace krodu
