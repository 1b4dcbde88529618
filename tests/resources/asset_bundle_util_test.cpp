// The bundle catalogue and asset loads over real packages built in a temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "boot/launch.h"
#include "engine/assets/text_asset.h"
#include "engine/audio/audio.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/error.h"
#include "package_builder.h"
#include "resources/asset_bundle_util.h"
#include "resources/file_util.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::LogLevel;
using engine::Ref;
using U = krodu::AssetBundleUtil;

// a and b depend on c (a through a reference, b by its list); every bundle has one text.
const char* const kPackage = R"({
  "bundles": [
    {"path": "a.bundle", "storage": "none", "assets": [
      {"path": "Assets/a.txt", "kind": "text", "text": "A"},
      {"path": "Assets/Fish01.prefab", "kind": "template", "name": "Fish01",
       "components": [{"type": "Engine.AudioSource", "fields": {"clip": {"$ref": "Assets/c.wav"}}}]}]},
    {"path": "b.bundle", "storage": "obfuscate", "offset": 64, "dependencies": ["c.bundle"],
     "assets": [{"path": "Assets/b.txt", "kind": "text", "text": "B"}]},
    {"path": "c.bundle", "storage": "sign", "sign": "YUa0qpVb", "assets": [
      {"path": "Assets/c.txt", "kind": "text", "text": "C"},
      {"path": "Assets/c.wav", "kind": "audio", "length": 2.5}]},
    {"path": "x.bundle", "storage": "sign", "sign": "d5EbZPog", "catalogue": false,
     "assets": [{"path": "Assets/x.txt", "kind": "text", "text": "X"}]}
  ],
  "root": {"path": "root.bundle", "storage": "sign", "sign": "YUa0qpVb"},
  "packageInfo": {"path": "info.json", "sign": "P46EuJ53"}
})";

class Catalogue : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Application::set_persistentDataPath(dir_.path().string());
    krodu::FileUtil::Init();
    krodu::Launch::InitCryptUtil();
    U::Clear();
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    U::Clear();
    PlayerTest::TearDown();
  }

  void Pack(const std::string& description) {
    pack::BuildPackage(description, dir_.path(), dir_.path());
  }
  void Write(const std::string& relative, const std::string& text) {
    std::ofstream(dir_.path() / relative, std::ios::binary) << text;
  }
  // The package above, catalogued, with the root bundle set.
  void Boot() {
    Pack(kPackage);
    U::InitPackagesInfo({"info.json"});
    U::SetRootAssetBundle(U::Load("root.bundle", false, nullptr));
    ASSERT_TRUE(U::GetRootManifest());
  }
  std::vector<std::string> Open() {
    std::vector<std::string> out;
    for (const auto& [path, bundle] : U::loadedBundles) out.push_back(path);
    return out;
  }

  testing_support::TempDir dir_;
};

using Paths = std::vector<std::string>;

TEST_F(Catalogue, PackageInfoFilesMergeInOrderAndFilterByPattern) {
  Write("p1.json", R"({"AssetPath2BundlePath": {"Assets/X.png": "one", "Assets/y.png": "one"},
                       "AllBundles": {"one": {"encrypt": "none", "offset": "12"}}, "extra": 1})");
  Write("p2.json", R"({"AssetPath2BundlePath": {"Assets/X.png": "two"},
                       "AllBundles": {"one": {"encrypt": "obfuscate", "offset": 12}}})");
  U::InitPackagesInfo({"p1.json"});
  EXPECT_EQ(U::bundleInfoConfigs.Find("one")->offset, 0);  // a text is no offset
  U::InitPackagesInfo({"p2.json", "missing.json"});
  EXPECT_EQ(U::FindAssetBundlePathOfAsset("Assets/X.png"), "two");
  EXPECT_EQ(U::FindAssetBundlePathOfAsset("Assets/none.png"), "");
  EXPECT_EQ(U::bundleInfoConfigs.Find("one")->encrypt, "obfuscate");
  EXPECT_EQ(U::bundleInfoConfigs.Find("one")->offset, 12);

  EXPECT_EQ(U::FilterAssetPaths("^assets/.\\.PNG$"), (Paths{"Assets/X.png", "Assets/y.png"}));
  EXPECT_TRUE(U::FilterAssetPaths("(").empty());
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "FilterAssetPaths exeception:"));
}

TEST_F(Catalogue, MalformedPackageInfoRaisesAndKeepsWhatWasMerged) {
  Write("good.json", R"({"AssetPath2BundlePath": {"Assets/g": "g"}, "AllBundles": {}})");
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{"},
      {"no AllBundles", R"({"AssetPath2BundlePath": {}})"},
      {"entry without offset",
       R"({"AssetPath2BundlePath": {}, "AllBundles": {"b": {"encrypt": "none"}}})"},
      // Sign-prefixed, but the XXTEA payload does not decipher.
      {"does not decipher", "YUa0qpVb12345"},
  };
  for (const auto& c : cases) {
    U::Clear();
    Write("bad.json", c.text);
    EXPECT_THROW(U::InitPackagesInfo({"good.json", "bad.json"}), engine::Exception) << c.what;
    EXPECT_EQ(U::FindAssetBundlePathOfAsset("Assets/g"), "g") << c.what;
  }
}

TEST_F(Catalogue, EveryStorageModeOpensWithItsFallbacks) {
  Boot();
  for (const char* path : {"a.bundle", "b.bundle", "c.bundle", "x.bundle"})
    EXPECT_TRUE(U::Load(path, false, nullptr)) << path;  // x has no entry: memory, deciphered
  EXPECT_EQ(Open(), (Paths{"root.bundle", "a.bundle", "b.bundle", "c.bundle", "x.bundle"}));

  // A bundle said to be "none" that sits behind other data: retried at the entry's offset.
  U::UnloadAllLoadedBundles();
  Write(
      "fix.json",
      R"({"AssetPath2BundlePath": {}, "AllBundles": {"b.bundle": {"encrypt": "none", "offset": 64}}})");
  U::InitPackagesInfo({"fix.json"});
  EXPECT_TRUE(U::Load("b.bundle", false, nullptr));
  // And at a wrong offset as well: read into memory, where it is no bundle either.
  U::UnloadAllLoadedBundles();
  Write(
      "fix.json",
      R"({"AssetPath2BundlePath": {}, "AllBundles": {"b.bundle": {"encrypt": "none", "offset": 3}}})");
  U::InitPackagesInfo({"fix.json"});
  EXPECT_FALSE(U::Load("b.bundle", false, nullptr));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "Load asset bundle fail:b.bundle"));
}

TEST_F(Catalogue, OneAsynchronousOpenServesEveryWaiterInOrder) {
  Boot();
  std::vector<std::string> calls;
  auto cb = [&](const char* who) {
    return [&calls, who](const std::optional<std::string>& path, const Ref<engine::Object>& b) {
      calls.push_back(std::string(who) + ":" + path.value_or("?") + (b ? "" : ":none"));
      if (std::string(who) == "2") throw std::runtime_error("the second waiter fails");
    };
  };
  EXPECT_FALSE(U::Load("a.bundle", true, cb("1")));
  EXPECT_FALSE(U::Load("a.bundle", true, cb("2")));
  EXPECT_FALSE(U::Load("a.bundle", true, cb("3")));
  EXPECT_FALSE(U::Load("a.bundle", false, nullptr));  // in flight: no second open
  EXPECT_TRUE(calls.empty());
  Step();
  EXPECT_EQ(calls, (Paths{"1:a.bundle", "2:a.bundle", "3:a.bundle"}));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "the second waiter fails"));
  EXPECT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles().size(), 2u);  // root and a
  EXPECT_FALSE(U::loadingBundles.Contains("a.bundle"));

  // Open already: answered at once, and only to asynchronous callers.
  calls.clear();
  EXPECT_TRUE(U::Load("a.bundle", false, cb("sync")));
  EXPECT_TRUE(U::Load("a.bundle", true, cb("async")));
  EXPECT_EQ(calls, (Paths{"async:a.bundle"}));

  // Missing: the callback hears so at once, also from a synchronous call.
  calls.clear();
  EXPECT_FALSE(U::Load("nope.bundle", false, cb("missing")));
  EXPECT_EQ(calls, (Paths{"missing:nope.bundle:none"}));
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "Not found asset bundle:nope.bundle"));

  // A restart while an open is in flight drops its waiters; the open still completes.
  calls.clear();
  U::Load("b.bundle", true, cb("dropped"));
  U::Clear();
  Step();
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(U::IsBundleLoaded("b.bundle"));
}

TEST_F(Catalogue, DependenciesFromTheManifest) {
  Boot();
  EXPECT_EQ(U::GetAllDependencyBundlePath("a.bundle", false), (Paths{"c.bundle"}));
  EXPECT_EQ(U::GetAllDependencyBundlePaths({"b.bundle", "a.bundle"}, false),
            (Paths{"c.bundle", "b.bundle", "a.bundle"}));

  bool succ = false;
  auto list = U::LoadBundleAndDependencies("a.bundle", succ, true);
  EXPECT_TRUE(succ);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "a.bundle");

  // A dependency that is gone: succ false, the others stay open.
  U::UnloadBundles(Paths{"a.bundle", "c.bundle"}, true);
  fs::remove(dir_.path() / "c.bundle");
  list = U::LoadBundleAndDependencies("b.bundle", succ, false);
  EXPECT_FALSE(succ);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(U::IsBundleLoaded("b.bundle"));
  U::Clear();
  EXPECT_TRUE(U::GetAllDependencyBundlePath("a.bundle", true).empty());  // no root, no manifest
}

TEST_F(Catalogue, AsynchronousBundleOfAnAssetWaitsForItsDependencies) {
  Boot();
  std::vector<std::string> calls;
  auto record = [&](const std::optional<std::string>& path, const Ref<engine::Object>& b) {
    calls.push_back(path.value_or("?") + (b ? ":" + b->name() : ":none"));
  };
  U::AsyncLoadAssetBundleByAssetPath("Assets/b.txt", true, record);
  Step();  // b is open; c is on its way
  EXPECT_TRUE(calls.empty());
  Step();
  EXPECT_EQ(calls, (Paths{"Assets/b.txt:b.bundle"}));

  // Every dependency open already: the answer comes right after the bundle's own open.
  calls.clear();
  U::AsyncLoadAssetBundleByAssetPath("Assets/a.txt", true, record);
  Step();
  EXPECT_EQ(calls, (Paths{"Assets/a.txt:a.bundle"}));

  calls.clear();
  U::AsyncLoadAssetBundleByAssetPath("Assets/unmapped", true, record);
  U::AsyncLoadAssetBundleByAssetPath(std::nullopt, true, record);
  EXPECT_EQ(calls, (Paths{"Assets/unmapped:none", "?:none"}));
}

TEST_F(Catalogue, TypedAndGenericLoadsFollowTheirFlags) {
  Boot();
  std::vector<std::string> calls;
  auto record = [&](const std::optional<std::string>& path, const Ref<engine::Object>& o) {
    auto text = std::dynamic_pointer_cast<engine::TextAsset>(o);
    calls.push_back(path.value_or("?") + ":" + (text ? text->text() : "none"));
  };
  const engine::TypeInfo* textType = &engine::TextAsset::StaticType();

  // The scripts' form opens the bundle and all of its dependencies at once, whatever the
  // flags say, and delivers the asset later.
  EXPECT_FALSE(U::LoadAsset(textType, "Assets/b.txt", false, false, true, record));
  EXPECT_EQ(Open(), (Paths{"root.bundle", "b.bundle", "c.bundle"}));
  EXPECT_TRUE(calls.empty());
  Step();
  EXPECT_EQ(calls, (Paths{"Assets/b.txt:B"}));

  // The program's form honours them.
  calls.clear();
  EXPECT_FALSE(U::LoadAsset<engine::TextAsset>("Assets/a.txt", false, true, false, record));
  EXPECT_FALSE(U::LoadAsset<engine::TextAsset>("Assets/a.txt", true, false, true, record));
  Step(2);  // the bundle's open, then the asset's
  EXPECT_EQ(Open(), (Paths{"root.bundle", "b.bundle", "c.bundle", "a.bundle"}));
  EXPECT_EQ(calls, (Paths{"Assets/a.txt:none", "Assets/a.txt:A"}));

  calls.clear();
  U::LoadAsset(textType, "Assets/unmapped", true, true, true, record);
  U::LoadAsset<engine::TextAsset>("Assets/unmapped", true, true, true, record);
  EXPECT_EQ(calls, (Paths{"Assets/unmapped:none", "Assets/unmapped:none"}));
  EXPECT_EQ(U::LoadStringFromFilePath("Assets/c.txt", true), "C");
  EXPECT_EQ(U::LoadStringFromFilePath("Assets/unmapped", true), std::nullopt);

  auto all = U::LoadAllAsset("Assets/c.wav", true, nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);  // the engine finishes the load before answering
}

TEST_F(Catalogue, TemplatesAndAudio) {
  Boot();
  auto fish = U::InstantiateTemplateFromAssetPath("Assets/Fish01.prefab", nullptr, false);
  ASSERT_TRUE(fish);
  EXPECT_EQ(fish->name(), "Fish01");
  EXPECT_FALSE(fish->isTemplate());
  auto source = fish->GetComponent<engine::AudioSource>();
  ASSERT_TRUE(source && source->clip);  // the clip lives in the dependency c
  EXPECT_FLOAT_EQ(source->clip->length(), 2.5f);

  auto parent = engine::SceneObject::Create("School");
  Ref<engine::Object> made;
  U::InstantiateTemplateFromAssetPathAsync(
      "Assets/Fish01.prefab",
      [&](const std::optional<std::string>&, const Ref<engine::Object>& o) { made = o; },
      parent->transform(), false);
  Step();
  auto clone = std::dynamic_pointer_cast<engine::SceneObject>(made);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->name(), "Fish01");
  EXPECT_EQ(clone->transform()->parent(), parent->transform());

  auto listener = engine::SceneObject::Create("Ear")->AddComponent<engine::AudioSource>();
  EXPECT_EQ(U::AssignAudioClipToAudioSource(listener.get(), ""), -1);
  EXPECT_EQ(U::AssignAudioClipToAudioSource(listener.get(), "Assets/unmapped"), -1);
  EXPECT_FLOAT_EQ(U::AssignAudioClipToAudioSource(listener.get(), "Assets/c.wav"), 2.5f);
  EXPECT_EQ(listener->clip, source->clip);
}

TEST_F(Catalogue, UnloadingAndTheBundleOpenedOnce) {
  Boot();
  auto text = U::LoadAsset<engine::TextAsset>("Assets/a.txt", true, false, false, nullptr);
  ASSERT_TRUE(text);
  U::UnloadBundles(Paths{"a.bundle", "a.bundle", "unknown"}, true);
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "UnloadBundles:CountCount=1"));
  EXPECT_FALSE(engine::IsAlive(text));

  auto c = U::Load("c.bundle", false, nullptr);
  U::RemoveLoadedBundleInfo("c.bundle");
  EXPECT_TRUE(engine::IsAlive(c));
  EXPECT_FALSE(U::IsBundleLoaded("c.bundle"));
  U::UnloadAllLoadedBundles();
  EXPECT_TRUE(engine::IsAlive(c));                    // not recorded, not touched
  EXPECT_FALSE(engine::IsAlive(U::rootAssetBundle));  // the root was recorded: unloaded
  EXPECT_EQ(U::GetLoadedBundleCount(), 0);

  // A Windows path: its backslashes turn to slashes and its entry is the part from
  // "assets/dev/" on (here an obfuscated bundle at offset 32).
  fs::create_directories(dir_.path() / "game/assets/dev");
  Pack(R"({"bundles": [{"path": "game/assets/dev/w.bundle", "storage": "obfuscate", "offset": 32,
            "assets": [{"path": "Assets/w.txt", "kind": "text", "text": "W"}]}]})");
  Write(
      "w.json",
      R"({"AssetPath2BundlePath": {}, "AllBundles": {"assets/dev/w.bundle": {"encrypt": "obfuscate", "offset": 32}}})");
  U::InitPackagesInfo({"w.json"});
  engine::Application::set_platform(engine::RuntimePlatform::WindowsPlayer);
  auto once = U::LoadBundleOnce(dir_.path().string() + "\\game\\assets\\dev\\w.bundle");
  engine::Application::set_platform(engine::RuntimePlatform::LinuxPlayer);
  ASSERT_TRUE(once);
  EXPECT_TRUE(U::IsExistInBundle(once, "Assets/w.txt"));
  EXPECT_FALSE(U::IsBundleLoaded("game/assets/dev/w.bundle"));
}

TEST_F(Catalogue, ManifestText) {
  std::string text =
      "ManifestFileVersion: 0\nAssets:\n    - Assets/dev/ui/a.png\n- Assets/dev/ui/wrapped_lo\n "
      "ng.prefab\n"
      "- assets/lower.png\nDependencies: []\n";
  EXPECT_EQ(U::GetBundlePathsFromManifestString(text),
            (Paths{"Assets/dev/ui/a.png", "Assets/dev/ui/wrapped_long.prefab"}));
  EXPECT_EQ(U::GetBundlePathsFromManifestString(std::nullopt), std::nullopt);

  // krodu-pack's own text manifests read back.
  Boot();
  std::ifstream in(dir_.path() / "a.bundle.manifest");
  std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(U::GetBundlePathsFromManifestString(written),
            (Paths{"Assets/a.txt", "Assets/Fish01.prefab"}));
}

TEST_F(Catalogue, ScriptsLoadThroughTheBindingAndTheTextAssetLoader) {
  Pack(R"({"bundles": [{"path": "m.bundle", "assets": [
            {"path": "Assets/dev/mod/m.lua.txt", "kind": "text", "text": "return 40 + 2"}]}],
          "root": {"path": "root.bundle"}, "packageInfo": {"path": "info.json"}})");
  U::InitPackagesInfo({"info.json"});
  U::SetRootAssetBundle(U::Load("root.bundle", false, nullptr));

  std::string name = "Assets.dev.mod.m";
  auto bytes = krodu::LuaEnvUtil::AssetBundleLuaLoader(name);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "return 40 + 2");
  std::string missing = "Assets.x.y";
  EXPECT_THROW(krodu::LuaEnvUtil::AssetBundleLuaLoader(missing), engine::lua::LuaException);
  std::string socket = "socket";
  EXPECT_EQ(krodu::LuaEnvUtil::AssetBundleLuaLoader(socket), std::nullopt);
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "lua file not found! Assets.x.y"));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "lua file not found! socket"));

  krodu::LuaEnvUtil::Init();
  auto& env = *krodu::LuaEnvUtil::LuaEnv;
  auto results = env.DoString(R"(
    LuaEnvUtil.LuaEnv:AddLoader(function(name) return LuaEnvUtil.AssetBundleLuaLoader(name) end)
    local answer = require("Assets.dev.mod.m")
    local ok, err = pcall(require, "Assets.dev.mod.none")
    local list, succ = AssetBundleUtil.LoadBundleAndDependencies("m.bundle", true)
    local got
    AssetBundleUtil.LoadAsset(Types.TextAsset, "Assets/dev/mod/m.lua.txt", true, true, false,
                              function(path, asset) got = path .. "=" .. asset.text end)
    local missing
    AssetBundleUtil.Load("m2.bundle", false, function(path, bundle) missing = bundle == nil end)
    return answer, tostring(err):find("lua file not found! Assets.dev.mod.none", 1, true) ~= nil,
           #list, succ, got, missing
  )");
  ASSERT_EQ(results.size(), 6u);
  EXPECT_TRUE(results[5].AsBool());
  EXPECT_EQ(results[0].AsInteger(), 42);
  EXPECT_TRUE(results[1].AsBool());
  EXPECT_EQ(results[2].AsInteger(), 1);
  EXPECT_TRUE(results[3].AsBool());
  EXPECT_EQ(results[4].AsString(), "Assets/dev/mod/m.lua.txt=return 40 + 2");
}

TEST_F(Catalogue, ScriptCallbacksOfADisposedEnvironmentAreDropped) {
  Boot();
  krodu::LuaEnvUtil::Init();
  krodu::LuaEnvUtil::LuaEnv->DoString(R"(
    AssetBundleUtil.LoadAsset(Types.TextAsset, "Assets/a.txt", true, true, true,
                              function(path, asset) Engine.Debug.LogError("called late") end))");
  krodu::LuaEnvUtil::Clear();
  Step();
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);
}

}  // namespace
