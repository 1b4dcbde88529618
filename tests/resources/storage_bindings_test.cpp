// The storage classes as the scripts reach them: zip archives with Lua callbacks (also
// after the environment is gone), settings, preferences, sprite frames and materials.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/application.h"
#include "engine/host/android_host.h"
#include "engine/lua/env.h"
#include "engine/lua/error.h"
#include "engine/lua/marshal.h"
#include "engine/render/material.h"
#include "raw_zip.h"
#include "resources/bindings.h"
#include "resources/file_util.h"
#include "resources/sprite_atlas_manager.h"
#include "resources/unzip.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::LogLevel;
using engine::host::AndroidHost;
using engine::host::AssetStream;
using engine::host::JavaValue;
using engine::lua::LuaEnv;

// The Android host: package files from a folder, and the key list of the preferences.
class PackageHost : public AndroidHost {
 public:
  explicit PackageHost(fs::path root) : root_(std::move(root)) {}
  std::vector<std::string> calls;
  int openStreams = 0;

  bool present() const override { return true; }
  bool HasStaticMethod(const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  bool CallStatic(const std::string& cls, const std::string& method, const std::string& signature,
                  const std::vector<JavaValue>&, JavaValue& result) override {
    calls.push_back(cls + "." + method + signature);
    result = std::monostate{};
    if (method != "getAllPlayerPrefsKeys") return false;
    result = std::string("music,sound,lastRoom");
    return true;
  }
  std::unique_ptr<AssetStream> OpenAsset(const std::string& path) override {
    std::ifstream in(root_ / path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream s;
    s << in.rdbuf();
    return std::make_unique<Stream>(*this, s.str());
  }

 private:
  // java.io.InputStream over bytes, with mark and reset.
  class Stream : public AssetStream {
   public:
    Stream(PackageHost& host, std::string data) : host_(host), data_(std::move(data)) {
      ++host_.openStreams;
    }
    int64_t available() override { return static_cast<int64_t>(data_.size() - at_); }
    void mark(int64_t) override { mark_ = at_; }
    void reset() override { at_ = mark_; }
    int64_t skip(int64_t n) override {
      auto step = std::min<std::size_t>(static_cast<std::size_t>(n), data_.size() - at_);
      at_ += step;
      return static_cast<int64_t>(step);
    }
    int64_t read(uint8_t* buffer, int64_t count) override {
      if (at_ >= data_.size()) return -1;
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), data_.size() - at_);
      std::copy_n(data_.data() + at_, n, buffer);
      at_ += n;
      return static_cast<int64_t>(n);
    }
    void close() override {
      if (!closed_) --host_.openStreams;
      closed_ = true;
    }

   private:
    PackageHost& host_;
    std::string data_;
    std::size_t at_ = 0, mark_ = 0;
    bool closed_ = false;
  };
  fs::path root_;
};

class StorageBindings : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    krodu::BindStorage();
    krodu::BindStorage();  // a second call adds nothing
    engine::Application::set_persistentDataPath((temp_.path() / "data").string());
    fs::create_directories(temp_.path() / "data");
    krodu::FileUtil::Init();
    host_ = std::make_shared<PackageHost>(temp_.path() / "package");
    AndroidHost::Install(host_);
    env_ = LuaEnv::Create();
    env_->Global().Set("TEMP", temp_.path().string());
    std::ofstream(temp_.path() / "a.zip", std::ios::binary) << testing_support::RawZip()
                                                                   .Add("docs/", "")
                                                                   .Add("docs/a.txt", "abc")
                                                                   .Add("b.txt", "hello")
                                                                   .Bytes();
  }
  void TearDown() override {
    env_.reset();
    AndroidHost::Install(std::make_shared<engine::host::AbsentAndroidHost>());
    krodu::SpriteAtlasManager::Clear();
    PlayerTest::TearDown();
  }
  void Run(const std::string& code) { testing_support::RunLuaChunk(*env_, code); }

  testing_support::TempDir temp_;
  std::shared_ptr<PackageHost> host_;
  std::shared_ptr<LuaEnv> env_;
};

TEST_F(StorageBindings, ZipAndUnzipWithLuaCallbacks) {
  Run(R"(
    local zip = TEMP .. "/a.zip"
    -- Each form's callback arguments, as the script sees them.
    local function recorder(list)
      return function(...) list[#list + 1] = table.pack(...) end
    end

    local path, asked = {}, {}
    assert(Unzip.UnzipFile(zip, TEMP .. "/p", nil, recorder(path), function(kind, name, crc, when)
      asked[#asked + 1] = kind .. " " .. name
      assert(math.type(crc) == "integer" and when.Year == 2020)
      return name ~= "b.txt" and nil ~= name  -- a non-boolean answer counts by Lua's truth
    end))
    assert(#asked == 3 and asked[1] == "directory docs/" and asked[3] == "file b.txt", asked[1])
    assert(#path == 3, #path)
    local e = path[2]
    assert(e.n == 7 and e[1] == "unzip_file_succ" and e[2] == "docs/a.txt" and e[3] == "file")
    assert(math.type(e[4]) == "integer" and e[4] == 2 and e[5] == 3 and e[6] == 3 and e[7] == 8)
    assert(path[3][1] == "succ" and path[3][6] == 3)
    assert(io.open(TEMP .. "/p/b.txt") == nil)

    -- The twin facade: six arguments from a path (no entry type), seven from bytes.
    local six, seven = {}, {}
    assert(UnzipLua.UnzipFile(zip, TEMP .. "/q", nil, recorder(six)))
    assert(six[1].n == 6 and six[1][1] == "unzip_file_succ" and six[1][3] == 1, tostring(six[1][3]))
    local f = io.open(zip, "rb")
    local bytes = f:read("a")
    f:close()
    assert(UnzipLua.UnzipFile(bytes, TEMP .. "/r", nil, recorder(seven)))
    assert(seven[1].n == 7 and seven[1][3] == "directory" and seven[4][1] == "succ")
    local viaBytes = {}
    assert(Unzip.UnzipFile(bytes, TEMP .. "/s", "", recorder(viaBytes)))
    assert(viaBytes[#viaBytes][1] == "succ")
    local r = io.open(TEMP .. "/r/docs/a.txt"):read("a")
    assert(r == "abc", r)

    -- Bad arguments: a path form gives an empty tips text, the others "param error".
    local fail = {}
    assert(Unzip.UnzipFile(zip, "", nil, recorder(fail)) == false)
    assert(Unzip.AsyncUnzipFile(zip, "", nil, recorder(fail)) == nil)
    assert(fail[1][1] == "fail" and fail[1][2] == "" and fail[2][2] == "param error")

    -- Packing, through a stream the script makes as well.
    local zipped = {}
    assert(Unzip.Zip({TEMP .. "/p/docs"}, TEMP .. "/out.zip", "pw", recorder(zipped)))
    assert(zipped[1][1] == "zip_file_succ" and zipped[1][2] == "docs/a.txt" and zipped[#zipped][1] == "succ")
    assert(Unzip.GetZipEntryCount(TEMP .. "/out.zip") == 2)
    local s = ZipOutputStream(TEMP .. "/made.zip")
    local twin = {}
    assert(UnzipLua.ZipFile(TEMP .. "/p/docs/a.txt", "top", s, recorder(twin)))
    assert(UnzipLua.ZipDirectory(TEMP .. "/p/docs", "", s, recorder(twin)))
    assert(twin[1].n == 2 and twin[1][2] == "top/a.txt" and twin[3][1] == "zip_dir_succ")
    assert(s.EntryCount == 3 and not s.IsFinished)
    s:Close()
    assert(s.IsFinished and Unzip.GetZipEntryCount(TEMP .. "/made.zip") == 3)
    local w = ZipOutputStream(TEMP .. "/written.zip")
    w:SetLevel(0)
    w:SetPassword("pw")
    w:PutNextEntry("notes/", nil, 0)
    w:PutNextEntry("notes/n.txt", nil, 5)
    w:Write("hello")
    w:PutNextEntry("short.txt", nil, 9)
    assert(not pcall(w.Finish, w))  -- none of its 9 declared bytes came
    w:Close()
    assert(Unzip.UnzipFile(TEMP .. "/written.zip", TEMP .. "/w", "pw"))
    assert(io.open(TEMP .. "/w/notes/n.txt"):read("a") == "hello")
  )");
}

TEST_F(StorageBindings, UnzipFromAPackageStreamClosesIt) {
  fs::create_directories(temp_.path() / "package" / "assets");
  fs::copy_file(temp_.path() / "a.zip", temp_.path() / "package" / "assets" / "pkg.zip");
  Run(R"(
    local stream = PackageInputStream("/assets/pkg.zip")
    assert(stream:IsOpen())
    local events = {}
    assert(Unzip.UnzipFile(stream, TEMP .. "/pkg", nil, function(...) events[#events + 1] = table.pack(...) end))
    assert(events[#events][1] == "succ" and events[2].n == 7)
    assert(not stream:IsOpen())
    assert(io.open(TEMP .. "/pkg/docs/a.txt"):read("a") == "abc")
    events = {}
    assert(UnzipLua.UnzipFile(PackageInputStream("/assets/pkg.zip"), TEMP .. "/pkg2", nil,
                              function(...) events[#events + 1] = table.pack(...) end))
    assert(events[1].n == 7 and events[4][1] == "succ")
  )");
  EXPECT_EQ(host_->openStreams, 0);
}

TEST_F(StorageBindings, AsyncEventsReachALiveEnvironmentAndAreDroppedForAGoneOne) {
  // Live: delivered on the main thread when the queue drains.
  Run(R"(
    hits, twin = {}, {}
    local t = Unzip.AsyncUnzipFile(TEMP .. "/a.zip", TEMP .. "/live", nil, function(e) hits[#hits + 1] = e end)
    local u = UnzipLua.AsyncUnzipFile(TEMP .. "/a.zip", TEMP .. "/live2", nil, function(...) twin[#twin + 1] = select("#", ...) end)
    assert(t.ManagedThreadId ~= u.ManagedThreadId and t.Name == "Unzip")
    assert(t:Join() and u:Join(60000) and not t.IsAlive)
    assert(#hits == 0 and #twin == 0)
  )");
  Step();
  Run(R"(assert(#hits == 4 and hits[4] == "succ" and #twin == 4 and twin[1] == 7, #hits))");

  // Gone: the environment is disposed before the events arrive; they do nothing.
  Run(R"(
    local t = Unzip.AsyncUnzipFile(TEMP .. "/a.zip", TEMP .. "/gone", nil, function(e) hits[#hits + 1] = e end)
    local u = UnzipLua.AsyncUnzipFile(TEMP .. "/a.zip", TEMP .. "/gone2", nil, function(e) twin[#twin + 1] = e end)
    assert(t:Join() and u:Join())
  )");
  env_->Dispose();
  log_.Clear();
  Step();
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);
  EXPECT_TRUE(fs::exists(temp_.path() / "gone" / "b.txt"));
  EXPECT_TRUE(fs::exists(temp_.path() / "gone2" / "b.txt"));
}

TEST_F(StorageBindings, SettingsAndPreferences) {
  Run(R"(
    local d = UserDefault.CreateFromFilePath(TEMP .. "/s.xml")
    d:SetIntegerForKey("1st", 5)
    d:SetStringForKey("name", "鱼")
    d:SetBoolForKey("on", true)
    d:SetFloatForKey("f", 0.5)
    d:SetDoubleForKey("g", 0.1)
    assert(d:GetIntegerForKey("1st") == 5 and d:GetIntegerForKey("none", 7) == 7)
    assert(d:GetStringForKey("none") == "" and d:GetStringForKey("none", nil) == nil)
    assert(d:GetBoolForKey("on") and d:GetFloatForKey("f") == 0.5 and d:GetDoubleForKey("g") == 0.1)
    assert(d:HasKey("1st"))
    assert(d:GetAllKeyValues() == '{"_1st":"5","name":"鱼","on":"true","f":"0.5","g":"0.1"}', d:GetAllKeyValues())
    assert(not pcall(d.SetStringForKey, d, "a b", "x"))
    d:Save()
    local again = UserDefault.CreateFromFilePath(TEMP .. "/s.xml")
    assert(again:GetStringForKey("name") == "鱼")
    again:DeleteKey("name")
    again:DeleteAllKeys()
    assert(not again:HasKey("1st"))
    assert(UserDefault.CreateFromContent("<settings/>") == nil)

    PreferenceStoreExt.SetIntExt("level", 3)
    PreferenceStoreExt.SetFloatExt("volume", 0.25)
    PreferenceStoreExt.SetStringExt("who", "me")
    assert(PreferenceStoreExt.GetIntExt("level") == 3 and PreferenceStoreExt.GetIntExt("x", 9) == 9)
    assert(PreferenceStoreExt.GetFloatExt("volume") == 0.25 and PreferenceStoreExt.GetFloatExt("x") == 0)
    assert(PreferenceStoreExt.GetStringExt("who") == "me" and PreferenceStoreExt.GetStringExt("x", "d") == "d")
    assert(PreferenceStoreExt.HasKeyExt("who"))
    PreferenceStoreExt.SaveExt()
    PreferenceStoreExt.DeleteKeyExt("who")
    assert(not PreferenceStoreExt.HasKeyExt("who"))
    PreferenceStoreExt.DeleteAllExt()
    assert(not PreferenceStoreExt.HasKeyExt("level"))
    assert(PreferenceStoreExt.GetAllKeys() == "music,sound,lastRoom")
  )");
  EXPECT_EQ(host_->calls.back(),
            "com.velmo.base.util.AppUtil.getAllPlayerPrefsKeys()Ljava/lang/String;");
}

TEST_F(StorageBindings, SpriteFramesAndMaterialInstances) {
  auto sprite = std::make_shared<engine::Sprite>();
  sprite->set_name("icon");
  auto texture = std::make_shared<engine::Texture>(4, 4);
  auto material = std::make_shared<engine::Material>("Unlit");
  env_->Global().Set("SPRITE", engine::lua::LuaValue(engine::lua::Box(sprite)));
  env_->Global().Set("TEXTURE", engine::lua::LuaValue(engine::lua::Box(texture)));
  env_->Global().Set("MATERIAL", engine::lua::LuaValue(engine::lua::Box(material)));
  Run(R"(
    assert(RegexOptions.IgnoreCase == 1 and RegexOptions.Singleline == 16)
    SpriteAtlasManager.AddSpriteFrames("ui/Atlas.png", {TEXTURE, SPRITE})
    assert(SpriteAtlasManager.GetSprite("icon") == SPRITE and SpriteAtlasManager.GetSprite("x") == nil)
    assert(SpriteAtlasManager.GetSpriteFilesInCache()[1] == "ui/Atlas.png")
    assert(#SpriteAtlasManager.GetSpriteFilesInCacheByPattern("atlas", RegexOptions.IgnoreCase) == 1)
    assert(#SpriteAtlasManager.GetSpriteFilesInCacheByPattern("atlas") == 0)
    assert(not pcall(SpriteAtlasManager.GetSpriteFilesInCacheByPattern, "(", 0))
    local done
    SpriteAtlasManager.AddSpriteFramesWithFile("ui/Atlas.png", true, function(p) done = p end)
    assert(done == "ui/Atlas.png")
    assert(SpriteAtlasManager.GetSpriteFrameNamesCache()["ui/Atlas.png"][1] == "icon")
    assert(SpriteAtlasManager.RemoveSpriteFramesFromFileByPattern("ATLAS", 1) == 1)
    assert(SpriteAtlasManager.RemoveInvalidSpriteFrames() == 0)
    assert(SpriteAtlasManager.RemoveSpriteFramesFromFile("ui/Atlas.png") == false)

    local host = Engine.SceneObject("Host")
    MaterialInstanceDestroyOnHost.Register(host, MATERIAL)
    MaterialInstanceDestroyOnHost.RegisterMaterials(host, {MATERIAL})
    assert(MaterialInstanceDestroyOnHost.GetTrackedHostCount() == 1)
    assert(MaterialInstanceDestroyOnHost.GetTrackedMaterialCount() == 1)
    local dump = MaterialInstanceDestroyOnHost.DumpAllTrackedMaterials(0, 0)
    assert(dump == "tracked_hosts=1, tracked_materials=1, max_hosts=0, max_materials_per_host=0\n... host list truncated", dump)
    Engine.Object.Destroy(host)
  )");
  Step();
  EXPECT_TRUE(material->destroyed());
}

}  // namespace
