#include "engine/lua/bind.h"
#include "resources/aes_crypt.h"
#include "resources/bindings.h"
#include "resources/crypt_util.h"
#include "resources/cxxtea.h"
#include "resources/des_crypt.h"
#include "resources/md5.h"
#include "resources/xxtea.h"

namespace krodu {

// Text and bytes are both Lua strings: of two overloads that differ only there, a
// string of valid UTF-8 takes the text form and any other string the byte form.
void BindCrypt() {
  static bool done = false;
  if (done) return;
  done = true;
  using engine::lua::Class;
  using Text = const std::string&;
  using Data = const Bytes&;

  Class<CryptUtil>("CryptUtil")
      .Constructor<>()
      .Static("AddXXTEASignKey", &CryptUtil::AddXXTEASignKey)
      .Static("AddCXXTSignKey", static_cast<void (*)(Text, Text)>(&CryptUtil::AddCXXTSignKey))
      .Static("AddCXXTSignKey", static_cast<void (*)(Text, Data)>(&CryptUtil::AddCXXTSignKey))
      .Static("RemoveXXTEASignKey", &CryptUtil::RemoveXXTEASignKey)
      .Static("RemoveCXXTEASignKey", &CryptUtil::RemoveCXXTEASignKey)
      .Static("ClearXXTEASignKey", &CryptUtil::ClearXXTEASignKey)
      .Static("ClearCXXTEASignKey", &CryptUtil::ClearCXXTEASignKey)
      .Static("Clear", &CryptUtil::Clear)
      .Static("DecryptToBytes", [](Data data) { return CryptUtil::DecryptToBytes(data); })
      .Static("Decrypt", static_cast<std::string (*)(Text)>(&CryptUtil::Decrypt))
      .Static("Decrypt", static_cast<std::string (*)(Data)>(&CryptUtil::Decrypt));

  Class<CXXTEA>("CXXTEA")
      .Constructor<>()
      .Static("Crypt", static_cast<std::string (*)(Text, Text)>(&CXXTEA::Crypt))
      .Static("Crypt", static_cast<std::string (*)(Text, Data)>(&CXXTEA::Crypt))
      // In place in C++; a Lua string cannot change, so here the result is returned.
      .Static("Crypt",
              [](Bytes src, Data key) {
                CXXTEA::Crypt(src, key);
                return src;
              })
      .Static("Decrypt", static_cast<std::string (*)(Text, Text, Text)>(&CXXTEA::Decrypt))
      .Static("Decrypt", static_cast<std::string (*)(Text, Text, Data)>(&CXXTEA::Decrypt))
      .Static("Encrypt", &CXXTEA::Encrypt);

  Class<XXTEA>("XXTEA")
      .Constructor<>()
      .Static("Encrypt", static_cast<Bytes (*)(Text, Text)>(&XXTEA::Encrypt))
      .Static("Encrypt", static_cast<Bytes (*)(Data, Text)>(&XXTEA::Encrypt))
      .Static("Encrypt", static_cast<Bytes (*)(Text, Data)>(&XXTEA::Encrypt))
      .Static("Encrypt", static_cast<Bytes (*)(Data, Data)>(&XXTEA::Encrypt))
      .Static("EncryptToBase64String",
              static_cast<std::string (*)(Text, Text)>(&XXTEA::EncryptToBase64String))
      .Static("EncryptToBase64String",
              static_cast<std::string (*)(Data, Text)>(&XXTEA::EncryptToBase64String))
      .Static("EncryptToBase64String",
              static_cast<std::string (*)(Text, Data)>(&XXTEA::EncryptToBase64String))
      .Static("EncryptToBase64String",
              static_cast<std::string (*)(Data, Data)>(&XXTEA::EncryptToBase64String))
      .Static("Decrypt", static_cast<std::optional<Bytes> (*)(Data, Text)>(&XXTEA::Decrypt))
      .Static("Decrypt", static_cast<std::optional<Bytes> (*)(Data, Data)>(&XXTEA::Decrypt))
      .Static("DecryptToString", static_cast<std::string (*)(Data, Text)>(&XXTEA::DecryptToString))
      .Static("DecryptToString", static_cast<std::string (*)(Data, Data)>(&XXTEA::DecryptToString))
      .Static("DecryptBase64String",
              static_cast<std::optional<Bytes> (*)(Text, Text)>(&XXTEA::DecryptBase64String))
      .Static("DecryptBase64String",
              static_cast<std::optional<Bytes> (*)(Text, Data)>(&XXTEA::DecryptBase64String))
      .Static("DecryptBase64StringToString",
              static_cast<std::string (*)(Text, Text)>(&XXTEA::DecryptBase64StringToString))
      .Static("DecryptBase64StringToString",
              static_cast<std::string (*)(Text, Data)>(&XXTEA::DecryptBase64StringToString));

  Class<DesCrypt>("DesCrypt")
      .Constructor<>()
      .Static("Encrypt", &DesCrypt::Encrypt)
      .Static("Decrypt", &DesCrypt::Decrypt);

  Class<AesCrypt>("AesCrypt")
      .Constructor<>()
      .Static("Encrypt", &AesCrypt::Encrypt)
      .Static("Decrypt", &AesCrypt::Decrypt);

  Class<MD5>("MD5")
      .Constructor<>()
      .Static("MD5String16", &MD5::MD5String16)
      .Static("MD5String32", &MD5::MD5String32)
      .Static("MD5File", &MD5::MD5File);
}

}  // namespace krodu
