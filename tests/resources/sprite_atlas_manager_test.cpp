// Sprite frames from atlases in real bundles, cached by name.
#include <gtest/gtest.h>

#include "common/regex.h"
#include "engine/core/application.h"
#include "engine/render/texture.h"
#include "package_builder.h"
#include "resources/asset_bundle_util.h"
#include "resources/file_util.h"
#include "resources/sprite_atlas_manager.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using S = krodu::SpriteAtlasManager;
using U = krodu::AssetBundleUtil;
using Paths = std::vector<std::string>;

// Two atlases in one bundle that both hold a sprite named icon, and a third elsewhere.
const char* const kPackage = R"({
  "bundles": [
    {"path": "ui.bundle", "assets": [
      {"path": "Assets/UI/a.png", "objects": [
        {"kind": "texture", "width": 64, "height": 32},
        {"kind": "sprite", "name": "icon", "texture": {"$ref": "Assets/UI/a.png"}, "rect": [0, 0, 32, 32]},
        {"kind": "sprite", "name": "star", "texture": {"$ref": "Assets/UI/a.png"}, "rect": [32, 0, 32, 32]}]},
      {"path": "Assets/UI/b.png", "objects": [
        {"kind": "texture", "width": 32, "height": 32},
        {"kind": "sprite", "name": "icon", "texture": {"$ref": "Assets/UI/b.png"}, "rect": [0, 0, 32, 32]}]}]},
    {"path": "coin.bundle", "assets": [
      {"path": "Assets/Shop/coin.png", "objects": [
        {"kind": "texture", "width": 16, "height": 16},
        {"kind": "sprite", "name": "coin", "texture": {"$ref": "Assets/Shop/coin.png"}, "rect": [0, 0, 16, 16]}]}]}
  ],
  "root": {"path": "root.bundle"},
  "packageInfo": {"path": "info.json"}
})";

class SpriteFrames : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Application::set_persistentDataPath(dir_.path().string());
    krodu::FileUtil::Init();
    U::Clear();
    S::Clear();
    pack::BuildPackage(kPackage, dir_.path(), dir_.path());
    U::InitPackagesInfo({"info.json"});
    U::SetRootAssetBundle(U::Load("root.bundle", false, nullptr));
    ASSERT_TRUE(U::GetRootManifest());
  }
  void TearDown() override {
    S::Clear();
    U::Clear();
    PlayerTest::TearDown();
  }
  // Loads synchronously; the paths called back.
  Paths Add(const std::string& file, bool asyc = false) {
    S::AddSpriteFramesWithFile(file, asyc, [this](const std::optional<std::string>& p) {
      done_.push_back(p.value_or("<none>"));
    });
    return done_;
  }

  testing_support::TempDir dir_;
  Paths done_;
};

TEST_F(SpriteFrames, ALaterFileTakesANameAndRemovingItForgetsTheName) {
  Add("Assets/UI/a.png");
  auto first = S::GetSprite("icon");
  ASSERT_TRUE(first);
  Add("Assets/UI/b.png");
  EXPECT_EQ(done_, (Paths{"Assets/UI/a.png", "Assets/UI/b.png"}));
  auto second = S::GetSprite("icon");
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->texture()->width(), 32);
  EXPECT_EQ(S::GetSpriteFilesInCache(), (Paths{"Assets/UI/a.png", "Assets/UI/b.png"}));

  EXPECT_TRUE(S::RemoveSpriteFramesFromFile("Assets/UI/b.png"));
  EXPECT_FALSE(S::GetSprite("icon")) << "gone, although a.png still lists it";
  EXPECT_EQ(S::spriteFrameNamesCache.Find("Assets/UI/a.png")->names(), (Paths{"icon", "star"}));
  EXPECT_TRUE(S::GetSprite("star"));
  EXPECT_FALSE(S::RemoveSpriteFramesFromFile("Assets/UI/b.png"));
}

TEST_F(SpriteFrames, ACachedFileCallsBackAtOnceWithoutLoading) {
  Add("Assets/UI/a.png");
  U::UnloadAllLoadedBundles();
  ASSERT_FALSE(U::IsBundleLoaded("ui.bundle"));
  Add("Assets/UI/a.png", true);
  EXPECT_EQ(done_, (Paths{"Assets/UI/a.png", "Assets/UI/a.png"}));
  EXPECT_FALSE(U::IsBundleLoaded("ui.bundle"));
}

TEST_F(SpriteFrames, AsynchronousLoadsRegisterBeforeTheirCallback) {
  bool hadCoin = false;
  S::AddSpriteFramesWithFile("Assets/Shop/coin.png", true,
                             [&](const std::optional<std::string>& p) {
                               hadCoin = S::GetSprite("coin") != nullptr;
                               done_.push_back(*p);
                             });
  for (int i = 0; i < 5 && done_.empty(); ++i) Step();
  EXPECT_EQ(done_, Paths{"Assets/Shop/coin.png"});
  EXPECT_TRUE(hadCoin);
}

TEST_F(SpriteFrames, WhatCannotBeLoadedCallsBackAndStaysUncached) {
  Add("Assets/UI/none.png");
  Add("Assets/UI/none.png", true);
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(done_, (Paths{"Assets/UI/none.png", "Assets/UI/none.png"}));
  S::AddSpriteFrames("empty.png", std::vector<engine::Ref<engine::Object>>{});
  S::AddSpriteFrames("none.png", std::nullopt);
  EXPECT_TRUE(S::GetSpriteFilesInCache().empty());
  // Objects that are no sprites still make the file cached, with no names.
  S::AddSpriteFrames("textures.png",
                     std::vector<engine::Ref<engine::Object>>{std::make_shared<engine::Texture>()});
  EXPECT_EQ(S::GetSpriteFilesInCache(), Paths{"textures.png"});
  EXPECT_EQ(S::spriteFrameNamesCache.Find("textures.png")->size(), 0u);
}

TEST_F(SpriteFrames, FramesOfAnUnloadedBundleAreDroppedAndTheFileStaysCached) {
  Add("Assets/UI/a.png");
  Add("Assets/Shop/coin.png");
  U::UnloadBundle("ui.bundle", true);
  EXPECT_EQ(S::RemoveInvalidSpriteFrames(), 2);
  EXPECT_FALSE(S::GetSprite("icon"));
  EXPECT_FALSE(S::GetSprite("star"));
  EXPECT_TRUE(S::GetSprite("coin"));
  EXPECT_EQ(S::GetSpriteFilesInCache(), (Paths{"Assets/UI/a.png", "Assets/Shop/coin.png"}));
  EXPECT_EQ(S::spriteFrameNamesCache.Find("Assets/UI/a.png")->names(), (Paths{"icon", "star"}));
  EXPECT_EQ(S::RemoveInvalidSpriteFrames(), 0);
}

TEST_F(SpriteFrames, PatternsSelectCachedFilesWithTheScriptsOptions) {
  Add("Assets/UI/a.png");
  Add("Assets/UI/b.png");
  Add("Assets/Shop/coin.png");
  struct Case {
    const char* pattern;
    int options;
    Paths files;
  } cases[] = {
      {"UI/", S::None, {"Assets/UI/a.png", "Assets/UI/b.png"}},
      {"ui/", S::None, {}},
      {"ui/", S::IgnoreCase, {"Assets/UI/a.png", "Assets/UI/b.png"}},
      {"shop / coin  # a comment",
       S::IgnoreCase | S::IgnorePatternWhitespace,
       {"Assets/Shop/coin.png"}},
      {"^assets.ui.b", S::IgnoreCase | S::CultureInvariant | S::Compiled, {"Assets/UI/b.png"}},
      {"(?<dir>Shop)/(coin)", S::ExplicitCapture | S::RightToLeft, {"Assets/Shop/coin.png"}},
      {"\\w+\\.png$",
       S::ECMAScript,
       {"Assets/UI/a.png", "Assets/UI/b.png", "Assets/Shop/coin.png"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S::GetSpriteFilesInCacheByPattern(c.pattern, c.options), c.files) << c.pattern;
  EXPECT_THROW(S::GetSpriteFilesInCacheByPattern("(", 0), krodu::RegexError);
  EXPECT_THROW(S::GetSpriteFilesInCacheByPattern("x", 1 << 12), krodu::RegexError);
  EXPECT_THROW(S::GetSpriteFilesInCacheByPattern("x", S::ECMAScript | S::Singleline),
               krodu::RegexError);

  EXPECT_EQ(S::RemoveSpriteFramesFromFileByPattern("/UI/", 0), 2);
  EXPECT_EQ(S::GetSpriteFilesInCache(), Paths{"Assets/Shop/coin.png"});
  EXPECT_FALSE(S::GetSprite("icon"));
  EXPECT_EQ(S::RemoveSpriteFramesFromFileByPattern("/UI/", 0), 0);
}

}  // namespace
