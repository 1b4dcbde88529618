// The crypt classes and FileUtil as the scripts reach them.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/application.h"
#include "engine/lua/env.h"
#include "engine/lua/error.h"
#include "resources/bindings.h"
#include "resources/crypt_util.h"
#include "resources/file_util.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using engine::lua::LuaEnv;
using engine::lua::LuaException;

class ResourceBindings : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // Twice on purpose: the second call adds nothing.
    krodu::BindCrypt();
    krodu::BindFileUtil();
    krodu::BindCrypt();
    krodu::BindFileUtil();
    krodu::CryptUtil::Clear();
    engine::Application::set_persistentDataPath(temp_.path().string());
    krodu::FileUtil::Init();
    env_ = LuaEnv::Create();
    env_->Global().Set("TEMP", temp_.path().string());
  }
  void TearDown() override {
    env_.reset();
    krodu::CryptUtil::Clear();
    PlayerTest::TearDown();
  }
  void Run(const std::string& code) { testing_support::RunLuaChunk(*env_, code); }

  testing_support::TempDir temp_;
  std::shared_ptr<LuaEnv> env_;
};

TEST_F(ResourceBindings, Crypt) {
  Run(R"(
    assert(CryptUtil() and CXXTEA() and XXTEA() and DesCrypt() and AesCrypt() and MD5())
    CryptUtil.AddCXXTSignKey("SG", "k")
    assert(CryptUtil.Decrypt("SG" .. CXXTEA.Crypt("hello", "k")) == "hello")
    assert(CryptUtil.DecryptToBytes("plain") == "plain")
    assert(CXXTEA.Encrypt("hi", "SG", "k", false) == "SG" .. CXXTEA.Crypt("hi", "k"))
    assert(CXXTEA.Decrypt(CXXTEA.Encrypt("hi", "SG", "k", false), "SG", "k") == "hi")
    CryptUtil.RemoveCXXTEASignKey("SG", "k")
    assert(CryptUtil.Decrypt("SGxx") == "SGxx")

    assert(MD5.MD5String32("abc", false) == "900150983CD24FB0D6963F7D28E17F72")
    assert(MD5.MD5String16("abc", true) == "3cd24fb0d6963f7d")
    assert(DesCrypt.Encrypt("hello", "12345678") == "B31A98651AB0ABE4")
    assert(DesCrypt.Decrypt("B31A98651AB0ABE4", "12345678") == "hello")
    assert(AesCrypt.Decrypt("Z0x+8454yr2c7JwSWCOmOQ==", "0123456789abcdef") == "hello")

    local text = "Hello World! 你好，中国🇨🇳！"
    local base64 = "D4t0rVXUDl3bnWdERhqJmFIanfn/6zAxAY9jD6n9MSMQNoD8TOS4rHHcGuE="
    assert(XXTEA.EncryptToBase64String(text, "1234567890") == base64)
    assert(XXTEA.DecryptToString(XXTEA.Encrypt(text, "1234567890"), "1234567890") == text)
    assert(XXTEA.Decrypt("0123456789abcdef", "k") == nil)
    local ok, err = pcall(XXTEA.DecryptToString, "0123456789abcdef", "k")
    assert(not ok and tostring(err):find("cannot be deciphered"), tostring(err))
    ok, err = pcall(DesCrypt.Encrypt, "hello", "short")
    assert(not ok and tostring(err):find("8 characters"), tostring(err))
    ok, err = pcall(CryptUtil.AddCXXTSignKey, "SG", "")
    assert(not ok and tostring(err):find("is empty"), tostring(err))
  )");
}

TEST_F(ResourceBindings, BinaryDataStaysBinary) {
  Run(R"lua(
    -- Strings that are no UTF-8 take the byte forms: nothing becomes "?" or U+FFFD.
    local key = "\90\195"
    local data = "\0\1\127\128\195\255Z\195\240\159"
    CryptUtil.AddCXXTSignKey("BK", key)
    local xored = CXXTEA.Crypt(data, key)
    assert(#xored == #data and xored:byte(1) == 0x5A and xored:byte(2) == 0xC2, xored)
    assert(CXXTEA.Crypt(xored, key) == data)
    assert(CryptUtil.DecryptToBytes("BK" .. xored) == data)
    assert(XXTEA.Decrypt(XXTEA.Encrypt(data, key), key) == data)
    -- A text parameter takes no bytes: the call fails naming the argument.
    local ok, err = pcall(CryptUtil.AddXXTEASignKey, "XK", key)
    assert(not ok and err:find("bad argument #2 to 'CryptUtil.AddXXTEASignKey' %(text " ..
                               "expected, got a string that is not UTF%-8: byte 0xC3 at " ..
                               "position 2%)"), err)
  )lua");
  EXPECT_TRUE(krodu::CryptUtil::xxteaSignKey().empty());
}

TEST_F(ResourceBindings, FileUtil) {
  Run(R"(
    assert(FileUtil.SearchExternal == true and FileUtil.SearchEditor == false)
    assert(FileUtil.ExternalPath == TEMP and FileUtil.InternalPath == "/")
    assert(FileUtil.EditorPath == nil)
    FileUtil.SearchEditor = true
    assert(FileUtil.SearchEditor == true)
    FileUtil.SearchEditor = false
    assert(not pcall(function() FileUtil.ExternalPath = "/elsewhere" end))

    assert(FileUtil.IsFullPath("/a") and not FileUtil.IsFullPath(nil))
    assert(FileUtil.WriteStringToExternalFile("x/y.txt", "data"))
    assert(FileUtil.GetStringFromFile("x/y.txt") == "data")
    assert(FileUtil.GetByteArrayFromFile("x/none.txt") == nil)
    assert(FileUtil.FileSize("x/y.txt") == 4)
    local files = FileUtil.ListFilesFromExternal("x")
    assert(#files == 1 and files[1] == TEMP .. "/x/y.txt", files[1])

    -- Out parameters follow the flag.
    local ok, info, msg = FileUtil.CreateDirectory(TEMP .. "/made/here")
    assert(ok == true and info == TEMP .. "/made/here" and msg == "", tostring(info))
    ok, info, msg = FileUtil.CreateDirectory(TEMP .. "/x/y.txt/z")
    assert(ok == false and info == nil and msg ~= "")
    ok, msg = FileUtil.CopyFile(TEMP .. "/x/y.txt", TEMP .. "/x/y.txt", false)
    assert(ok == false and msg ~= "")
    ok, msg = FileUtil.CopyFile(TEMP .. "/x/y.txt", TEMP .. "/x/z.txt", false)
    assert(ok == true and msg == "")
    ok, msg = FileUtil.RemoveDirectory(TEMP .. "/x", false)
    assert(ok == false and msg ~= "")
    ok, msg = FileUtil.RemoveDirectory(TEMP .. "/x", true)
    assert(ok == true and msg == "" and not FileUtil.IsDirectoryExistExternal("x"))
    FileUtil.CreateDirRecusive(TEMP, "p/q")
    assert(FileUtil.IsDirectoryPathExist(TEMP .. "/p/q"))
  )");
}

}  // namespace
