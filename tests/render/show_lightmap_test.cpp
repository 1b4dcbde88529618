// Lightmaps given to chosen renderers through property blocks and material copies.
#include <gtest/gtest.h>

#include "engine/core/scene_object.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "render/show/show_lightmap.h"
#include "support/player_fixture.h"

namespace {

using engine::Material;
using engine::PropertyToID;
using engine::Ref;
using engine::SceneObject;
using engine::Texture2D;
using engine::Vector4;
using krodu::ShowLightmap;

class Lightmaps : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    auto shader = std::make_shared<engine::Shader>("Show/Lit");
    shader->properties = {{"_BakedLightmap", engine::ShaderPropertyType::Float, {}, ""}};
    baked_ = std::make_shared<Material>(shader);
    baked_->set_name("Rock");
    baked_->SetFloat("_BakedLightmap", 1);
    plain_ = std::make_shared<Material>();
    plain_->set_name("Moss");
    auto a = SceneObject::Create("a");
    first_ = a->AddComponent<engine::MeshRenderer>();
    first_->sharedMaterials = {baked_, nullptr, plain_};
    second_ = SceneObject::Create("b")->AddComponent<engine::MeshRenderer>();
    second_->sharedMaterials = {plain_};
    host_ = SceneObject::Create("stage");
    host_->SetActive(false);
    lightmap_ = host_->AddComponent<ShowLightmap>();
    mapTexture_ = std::make_shared<Texture2D>(4, 4);
    maskTexture_ = std::make_shared<Texture2D>(4, 4);
    lightmap_->Entries = {
        {first_, mapTexture_, {0.5f, 0.5f, 0.25f, 0}, {2, 0, 0}, {0.1f, 0.2f, 0.3f}, maskTexture_},
        {second_, nullptr, {1, 1, 0, 0}, {0, 0, 0}, {0, 0, 0}, nullptr}};
  }
  static Vector4 Vec(const engine::Renderer& r, const char* name) {
    return r.propertyBlock().GetVector(PropertyToID(name));
  }
  static Ref<engine::Texture> Tex(const engine::Renderer& r, const char* name) {
    return r.propertyBlock().GetTexture(PropertyToID(name));
  }

  Ref<Material> baked_, plain_;
  Ref<engine::MeshRenderer> first_, second_;
  Ref<SceneObject> host_;
  Ref<ShowLightmap> lightmap_;
  Ref<Texture2D> mapTexture_, maskTexture_;
};

TEST_F(Lightmaps, EnableBindsTheLightmapOnPrivateCopies) {
  host_->SetActive(true);
  ASSERT_EQ(first_->sharedMaterials.size(), 3u);
  auto copy = first_->sharedMaterials[0];
  EXPECT_NE(copy, baked_);
  EXPECT_EQ(copy->name(), "Rock (lightmap)");
  EXPECT_TRUE(engine::HasFlag(copy->hideFlags(), engine::HideFlags::NotSaved));
  EXPECT_TRUE(copy->IsKeywordEnabled("_USE_UNIFORM_LIGHTMAP"));
  EXPECT_TRUE(copy->IsKeywordEnabled("_USE_SHADOWMASK"));
  EXPECT_EQ(copy->GetFloat("_BakedLightmap"), 2);
  EXPECT_EQ(baked_->GetFloat("_BakedLightmap"), 1);
  EXPECT_FALSE(first_->sharedMaterials[1]);
  // A material without the property keeps none; without a mask no mask keyword.
  EXPECT_FALSE(first_->sharedMaterials[2]->HasProperty("_BakedLightmap"));
  EXPECT_FALSE(second_->sharedMaterials[0]->IsKeywordEnabled("_USE_SHADOWMASK"));

  EXPECT_EQ(Tex(*first_, "ue_Lightmap"), mapTexture_);
  EXPECT_EQ(Vec(*first_, "ue_LightmapScaleAndOffset").x, 0.5f);
  EXPECT_EQ(Vec(*first_, "ue_LightmapEncodeScale").w, 0);
  EXPECT_EQ(Vec(*first_, "ue_LightmapEncodeAdd_And_UseEncoding").z, 0.3f);
  EXPECT_EQ(Vec(*first_, "ue_LightmapEncodeAdd_And_UseEncoding").w, 1);
  EXPECT_EQ(Tex(*first_, "_SM_Tex"), maskTexture_);
  EXPECT_EQ(Vec(*first_, "_SM_ScaleAndOffset").z, 0.25f);
  // No lightmap: black; no mask: white and the identity scale; no encode scale: w 0.
  EXPECT_EQ(Tex(*second_, "ue_Lightmap"), Texture2D::blackTexture());
  EXPECT_EQ(Tex(*second_, "_SM_Tex"), Texture2D::whiteTexture());
  EXPECT_EQ(Vec(*second_, "_SM_ScaleAndOffset").x, 1);
  EXPECT_EQ(Vec(*second_, "ue_LightmapEncodeAdd_And_UseEncoding").w, 0);

  // Each frame the values are written again (a script may have changed the entry).
  lightmap_->Entries[1].EncodeScale = {0, 0, 0.001f};
  Step();
  EXPECT_EQ(Vec(*second_, "ue_LightmapEncodeAdd_And_UseEncoding").w, 1);
}

TEST_F(Lightmaps, ARendererIsCopiedOnceAndDisableDestroysOnlyItsOwnCopies) {
  lightmap_->Entries.push_back(lightmap_->Entries[0]);  // the same renderer twice
  host_->SetActive(true);
  auto copies = first_->sharedMaterials;
  EXPECT_EQ(copies[0]->name(), "Rock (lightmap)");

  // A not-saved material that someone else put on the renderer survives the disable.
  auto foreign = std::make_shared<Material>();
  foreign->set_hideFlags(engine::HideFlags::NotSaved);
  second_->sharedMaterials = {foreign};
  host_->SetActive(false);
  EXPECT_TRUE(engine::IsAlive(foreign));
  EXPECT_EQ(second_->sharedMaterials, std::vector<Ref<Material>>{plain_});
  EXPECT_EQ(first_->sharedMaterials, (std::vector<Ref<Material>>{baked_, nullptr, plain_}));
  EXPECT_FALSE(engine::IsAlive(copies[0]));
  EXPECT_FALSE(engine::IsAlive(copies[2]));
  EXPECT_TRUE(engine::IsAlive(baked_) && engine::IsAlive(plain_));
  EXPECT_EQ(Tex(*first_, "ue_Lightmap"), Texture2D::blackTexture());

  // Enabled again, it copies afresh.
  host_->SetActive(true);
  EXPECT_NE(first_->sharedMaterials[0], baked_);
  EXPECT_TRUE(engine::IsAlive(first_->sharedMaterials[0]));
}

}  // namespace
