#include "resources/crypt_util.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "resources/cxxtea.h"
#include "resources/text_codec.h"
#include "resources/xxtea.h"

namespace krodu {

namespace {

std::vector<SignAndKey>& XorList() {
  static std::vector<SignAndKey> list;
  return list;
}

std::vector<SignAndKey>& XxteaList() {
  static std::vector<SignAndKey> list;
  return list;
}

void RequireKey(const std::string& sign, const Bytes& keyBytes) {
  if (keyBytes.empty())
    throw engine::Exception(fmt::format("CryptUtil: the key of sign \"{}\" is empty", sign));
}

bool BeginsWith(const Bytes& data, const Bytes& prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Later entries first, as the list is walked from its end.
void RemoveFrom(std::vector<SignAndKey>& list, const std::string& sign, const std::string& key) {
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].sign == sign && list[i].key == key) list.erase(list.begin() + i);
  }
}

}  // namespace

SignAndKey::SignAndKey(std::string sign, std::string key)
    : sign(std::move(sign)), key(std::move(key)) {
  signBytes = text_codec::Ascii(this->sign);
  keyBytes = text_codec::Ascii(this->key);
  RequireKey(this->sign, keyBytes);
}

SignAndKey::SignAndKey(std::string sign, Bytes keyBytes)
    : sign(std::move(sign)), keyBytes(std::move(keyBytes)) {
  signBytes = text_codec::Ascii(this->sign);
  RequireKey(this->sign, this->keyBytes);
}

void CryptUtil::AddXXTEASignKey(const std::string& sign, const std::string& key) {
  XxteaList().emplace_back(sign, key);
}

void CryptUtil::AddCXXTSignKey(const std::string& sign, const std::string& key) {
  XorList().emplace_back(sign, key);
}

void CryptUtil::AddCXXTSignKey(const std::string& sign, const Bytes& key) {
  XorList().emplace_back(sign, key);
}

void CryptUtil::RemoveXXTEASignKey(const std::string& sign, const std::string& key) {
  RemoveFrom(XxteaList(), sign, key);
}

void CryptUtil::RemoveCXXTEASignKey(const std::string& sign, const std::string& key) {
  RemoveFrom(XorList(), sign, key);
}

void CryptUtil::ClearXXTEASignKey() {
  XxteaList().clear();
}
void CryptUtil::ClearCXXTEASignKey() {
  XorList().clear();
}

void CryptUtil::Clear() {
  ClearXXTEASignKey();
  ClearCXXTEASignKey();
}

const std::vector<SignAndKey>& CryptUtil::cxxteaSignKey() {
  return XorList();
}
const std::vector<SignAndKey>& CryptUtil::xxteaSignKey() {
  return XxteaList();
}

std::optional<Bytes> CryptUtil::DecryptToBytes(const Bytes& data, std::string* failure) {
  if (data.empty()) return data;
  for (const SignAndKey& entry : XorList()) {
    if (!BeginsWith(data, entry.signBytes)) continue;
    Bytes plain(data.begin() + static_cast<std::ptrdiff_t>(entry.signBytes.size()), data.end());
    CXXTEA::Crypt(plain, entry.keyBytes);
    return plain;
  }
  for (const SignAndKey& entry : XxteaList()) {
    if (!BeginsWith(data, entry.signBytes)) continue;
    size_t s = entry.signBytes.size();
    std::optional<Bytes> plain = XXTEA::Decrypt(data.data() + s, data.size() - s,
                                                reinterpret_cast<const uint8_t*>(entry.key.data()),
                                                entry.key.size(), failure);
    if (!plain && failure) *failure = "XXTEA sign \"" + entry.sign + "\": " + *failure;
    return plain;
  }
  return data;
}

std::string CryptUtil::Decrypt(const Bytes& data) {
  if (data.empty()) return std::string();
  std::optional<Bytes> plain = DecryptToBytes(data);
  if (!plain) return std::string();
  return text_codec::Utf8(*plain);
}

std::string CryptUtil::Decrypt(const std::string& text) {
  if (text.empty()) return text;
  for (const SignAndKey& entry : XorList()) {
    if (text.starts_with(entry.sign))
      return CXXTEA::Crypt(text.substr(entry.sign.size()), entry.keyBytes);
  }
  for (const SignAndKey& entry : XxteaList()) {
    if (!text.starts_with(entry.sign)) continue;
    return XXTEA::DecryptToString(ToBytes(std::string_view(text).substr(entry.sign.size())),
                                  entry.key);
  }
  return text;
}

}  // namespace krodu
