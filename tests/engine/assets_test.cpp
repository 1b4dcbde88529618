#include <gtest/gtest.h>

#include <fstream>

#include "engine/assets/asset_bundle.h"
#include "engine/assets/asset_kinds.h"
#include "engine/assets/bundle_file.h"
#include "engine/assets/text_asset.h"
#include "engine/assets/value.h"
#include "engine/audio/audio.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/material.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/ui/sdf_font_asset.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using engine::AssetBundle;
using engine::LogLevel;
using engine::Ref;
using engine::assets::AssetRef;
using engine::assets::BundleWriter;
using engine::assets::DataError;
using engine::assets::Value;

Value Record(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::Map();
  for (const auto& [k, x] : members) v.Set(k, x);
  return v;
}

Value Text(const std::string& text) {
  return Value::Array{Record({{"kind", "text"}, {"text", text}})};
}

std::vector<uint8_t> TwoTexts(const std::string& name = "b") {
  BundleWriter w(name);
  w.Add("Assets/Dev/Hello.TXT", Text("hello"));
  w.Add("Assets/dev/other.txt", Text("other"));
  return w.Finish();
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& prefix,
               const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(prefix.data()),
            static_cast<std::streamsize>(prefix.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(BundleValue, RoundTripsEveryKind) {
  Value v = Record({{"null", nullptr},
                    {"flag", true},
                    {"int", int64_t{-5}},
                    {"num", 2.5},
                    {"text", "文字"},
                    {"bytes", engine::Bytes{0, 255}},
                    {"list", Value::Array{1, "a"}},
                    {"ref", AssetRef{"other", "Assets/x", 2}},
                    {"node", engine::assets::NodeRef{"a/b", "Engine.Camera"}}});
  EXPECT_EQ(engine::assets::Decode(engine::assets::Encode(v)), v);
}

TEST(BundleValue, MalformedDataRaisesWithoutReadingPastTheEnd) {
  std::vector<uint8_t> good = engine::assets::Encode(Value::Array{"abc", int64_t{1}});
  std::vector<uint8_t> hugeCount = {7, 0xFF, 0xFF, 0xFF, 0x7F};  // a list of 2^31 values
  std::vector<uint8_t> deep;                                     // a list in a list in ... 100 deep
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {7, 1, 0, 0, 0});
  deep.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"trailing bytes",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }()},
      {"unknown tag", {42}},
      {"count past the end", hugeCount},
      {"nested too deeply", deep},
  };
  for (const auto& c : cases) EXPECT_THROW(engine::assets::Decode(c.bytes), DataError) << c.what;
}

class Bundles : public testing_support::PlayerTest {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(Bundles, OpensFromMemoryAndFindsAssetsByPathIgnoringCase) {
  auto bundle = AssetBundle::LoadFromMemory(TwoTexts("b"));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->name(), "b");
  EXPECT_TRUE(bundle->Contains("assets/dev/hello.txt"));
  EXPECT_FALSE(bundle->Contains("Hello.txt"));  // the whole path, not the file name
  auto text = bundle->LoadAsset<engine::TextAsset>("ASSETS/DEV/HELLO.TXT");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "hello");
  EXPECT_EQ(text->name(), "Hello");
  // One object per asset while the bundle keeps it; another type finds nothing.
  EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Assets/Dev/Hello.TXT"), text);
  EXPECT_FALSE(bundle->LoadAsset<engine::Texture>("Assets/Dev/Hello.TXT"));
  EXPECT_EQ(bundle->GetAllAssetNames(),
            (std::vector<std::string>{"assets/dev/hello.txt", "assets/dev/other.txt"}));
}

TEST_F(Bundles, OpensFromAFileAtAnOffsetAndRefusesWrongPlaces) {
  auto path = dir_.path() / "obfuscated.bundle";
  WriteFile(path, std::vector<uint8_t>(100, 0xAB), TwoTexts("b"));
  EXPECT_FALSE(AssetBundle::LoadFromFile(path.string(), 0, 0));         // junk at 0
  EXPECT_FALSE(AssetBundle::LoadFromFile(path.string(), 0, 99));        // off by one
  EXPECT_FALSE(AssetBundle::LoadFromFile(path.string(), 0, 1u << 30));  // past the end
  EXPECT_FALSE(AssetBundle::LoadFromFile((dir_.path() / "missing").string()));
  EXPECT_EQ(log_.Count(LogLevel::Warning), 4);
  auto bundle = AssetBundle::LoadFromFile(path.string(), 0, 100);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("assets/dev/other.txt")->text(), "other");
}

TEST_F(Bundles, RefusesASecondBundleOfTheSameName) {
  auto first = AssetBundle::LoadFromMemory(TwoTexts("same"));
  ASSERT_TRUE(first);
  EXPECT_FALSE(AssetBundle::LoadFromMemory(TwoTexts("same")));
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "a bundle of that name is already open"));
  first->Unload(false);
  EXPECT_TRUE(AssetBundle::LoadFromMemory(TwoTexts("same")));
}

TEST_F(Bundles, BadContentsFailTheOpenOrOnlyTheirAsset) {
  std::vector<uint8_t> good = TwoTexts("b");
  auto corrupt = [&](std::size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  // Header fields: magic, version, bundle size, table of contents offset.
  for (auto bad : {corrupt(0, 'X'), corrupt(8, 9), corrupt(16, 0xFF), corrupt(24, 0xFF),
                   std::vector<uint8_t>(good.begin(), good.begin() + 20),
                   std::vector<uint8_t>(good.begin(), good.end() - 3)})
    EXPECT_FALSE(AssetBundle::LoadFromMemory(bad));

  // The assets are read when loaded: a broken one leaves the open and its neighbour.
  std::size_t firstAsset = engine::assets::kBundleHeaderSize;
  auto bundle = AssetBundle::LoadFromMemory(corrupt(firstAsset, 99));
  ASSERT_TRUE(bundle);
  EXPECT_FALSE(bundle->LoadAsset<engine::TextAsset>("assets/dev/hello.txt"));
  EXPECT_TRUE(
      log_.Contains(LogLevel::Warning, "Assets/Dev/Hello.TXT of the bundle \"b\" can't be loaded"));
  EXPECT_TRUE(bundle->LoadAsset<engine::TextAsset>("assets/dev/other.txt"));
}

TEST_F(Bundles, ResolvesReferencesWithinAnAssetAndAcrossOpenBundles) {
  BundleWriter textures("textures");
  textures.Add("Assets/atlas.png",
               Value::Array{Record({{"kind", "texture"}, {"width", 64}, {"height", 32}}),
                            Record({{"kind", "sprite"},
                                    {"name", "icon"},
                                    {"texture", AssetRef{"", "Assets/atlas.png", 0}},
                                    {"rect", Value::Array{0, 0, 16, 16}}})});
  BundleWriter ui("ui");
  ui.Add("Assets/button.mat",
         Value::Array{Record(
             {{"kind", "material"},
              {"shader", "UI/Default"},
              {"textures", Record({{"_MainTex", AssetRef{"textures", "Assets/atlas.png", 0}}})}})});
  // Within an asset, in any order: the font's atlas comes after the font.
  ui.Add("Assets/font.asset",
         Value::Array{Record({{"kind", "font"}, {"atlas", AssetRef{"", "Assets/font.asset", 1}}}),
                      Record({{"kind", "texture"}, {"width", 8}, {"height", 8}})});
  auto uiBundle = AssetBundle::LoadFromMemory(ui.Finish());
  ASSERT_TRUE(uiBundle);

  auto font = uiBundle->LoadAsset<engine::SdfFontAsset>("Assets/font.asset");
  ASSERT_TRUE(font && font->atlas);
  EXPECT_EQ(font->atlas->width(), 8);

  // The textures' bundle is not open yet: the reference is none, with a warning.
  auto early = uiBundle->LoadAsset<engine::Material>("Assets/button.mat");
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->GetTexture("_MainTex"));
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "which is not open"));

  auto texBundle = AssetBundle::LoadFromMemory(textures.Finish());
  auto sprites =
      texBundle->LoadAssetWithSubAssets("Assets/atlas.png", engine::Sprite::StaticType());
  ASSERT_EQ(sprites.size(), 1u);
  auto sprite = std::static_pointer_cast<engine::Sprite>(sprites[0]);
  EXPECT_EQ(sprite->name(), "icon");
  EXPECT_EQ(sprite->texture(), texBundle->LoadAsset<engine::Texture>("Assets/atlas.png"));
  // LoadAsset by type finds the sub-object too.
  EXPECT_EQ(texBundle->LoadAsset<engine::Sprite>("Assets/atlas.png"), sprite);

  uiBundle->Unload(false);
  auto again = AssetBundle::LoadFromMemory(ui.Finish());
  auto material = again->LoadAsset<engine::Material>("Assets/button.mat");
  EXPECT_EQ(material->GetTexture("_MainTex"), sprite->texture());
}

TEST_F(Bundles, ManifestDependenciesSurviveCycles) {
  engine::AssetBundleManifest m;
  m.Add("a", {"b", "c"});
  m.Add("b", {"c", "a"});
  m.Add("c", {"d"});
  EXPECT_EQ(m.GetDirectDependencies("a"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(m.GetAllDependencies("a"), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(m.GetAllDependencies("b"), (std::vector<std::string>{"c", "a", "d"}));
  EXPECT_TRUE(m.GetAllDependencies("unknown").empty());
  EXPECT_EQ(m.GetAllAssetBundles(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Bundles, AsynchronousOpenCompletesAtALaterPumpOrWhenReadEarly) {
  auto request = AssetBundle::LoadFromMemoryAsync(TwoTexts("late"));
  int calls = 0;
  request->completed([&](engine::AsyncOperation&) { ++calls; });
  EXPECT_FALSE(request->isDone());
  EXPECT_FALSE(AssetBundle::FindLoaded("late"));
  Step();
  EXPECT_TRUE(request->isDone());
  EXPECT_TRUE(request->assetBundle());
  EXPECT_EQ(calls, 1);

  // Read early: the open happens at once, and the handler still runs once, at the pump.
  auto early = AssetBundle::LoadFromMemoryAsync(TwoTexts("early"));
  early->completed([&](engine::AsyncOperation&) { ++calls; });
  EXPECT_TRUE(early->assetBundle());
  EXPECT_EQ(calls, 1);
  Step(2);
  EXPECT_EQ(calls, 2);
  // Subscribed after completion: called at once.
  early->completed([&](engine::AsyncOperation&) { ++calls; });
  EXPECT_EQ(calls, 3);

  auto load =
      early->assetBundle()->LoadAssetAsync("assets/dev/hello.txt", engine::TextAsset::StaticType());
  Step();
  ASSERT_TRUE(load->asset());
  EXPECT_EQ(std::static_pointer_cast<engine::TextAsset>(load->asset())->text(), "hello");
}

TEST_F(Bundles, UnloadWithOrWithoutTheLoadedObjects) {
  auto keep = AssetBundle::LoadFromMemory(TwoTexts("keep"));
  auto text = keep->LoadAsset<engine::TextAsset>("assets/dev/hello.txt");
  keep->Unload(false);
  EXPECT_FALSE(engine::IsAlive(keep));
  EXPECT_TRUE(engine::IsAlive(text));
  EXPECT_FALSE(keep->LoadAsset<engine::TextAsset>("assets/dev/other.txt"));

  auto drop = AssetBundle::LoadFromMemory(TwoTexts("drop"));
  auto dropped = drop->LoadAsset<engine::TextAsset>("assets/dev/hello.txt");
  drop->Unload(true);
  EXPECT_FALSE(engine::IsAlive(dropped));
  EXPECT_TRUE(AssetBundle::GetAllLoadedAssetBundles().empty());
}

}  // namespace
