// Planar projected shadows: the tier switch, the shadow material added to (or replacing
// the material of) the object's own renderer with its plane values, the multi-material
// proxy, and the one-shot plane height of the shadow-capable materials.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/shader.h"
#include "render/features/planar_shadow.h"
#include "support/player_fixture.h"

namespace {

using engine::Material;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using engine::Vector4;
using krodu::CreateShadowPlane;
using krodu::CreateShadowPlaneMultiMat;
using krodu::LightSettingsData;

class PlanarShadow : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    UsePipeline("High_PipelineAsset");
    shadowShader_ = std::make_shared<engine::Shader>("Test/PlanarShadow");
    for (const char* name : {"_PlanWorldSpacePosY", "_ShadowRotation", "_ShadowScale", "_LightZON"})
      shadowShader_->properties.push_back({name, engine::ShaderPropertyType::Float, {}, ""});
    settings_ = std::make_shared<LightSettingsData>();
    settings_->replaceNewShader = shadowShader_;
    settings_->shadowColor = {0.1f, 0.2f, 0.3f, 0.5f};
    settings_->lightDirection = {1, -2, 3};
    settings_->scriptOffset = 0.25f;
    settings_->Ref = 7;
    settings_->Queue = 3100;
    base_ = std::make_shared<Material>(std::make_shared<engine::Shader>("Test/Lit"));
    base_->set_name("Base");
  }

  void UsePipeline(const std::string& name) {
    engine::GraphicsSettings::set_currentRenderPipeline(
        name.empty() ? nullptr : std::make_shared<engine::RenderPipelineAsset>(name));
  }
  static Ref<engine::Mesh> MeshOf(int subMeshes) {
    auto mesh = std::make_shared<engine::Mesh>("Fish");
    mesh->set_subMeshCount(subMeshes);
    return mesh;
  }
  // An object at height 2 with a mesh renderer; the component's settings are in place
  // before it wakes, as the editor leaves them.
  template <class T>
  Ref<T> Make(int subMeshes = 1, const std::function<void(T&)>& edit = {}) {
    object_ = SceneObject::Create("Fish");
    object_->SetActive(false);
    object_->transform()->set_position({1, 2, 3});
    object_->AddComponent<engine::MeshFilter>()->sharedMesh = MeshOf(subMeshes);
    renderer_ = object_->AddComponent<engine::MeshRenderer>();
    renderer_->sharedMaterials = {base_};
    auto shadow = object_->AddComponent<T>();
    shadow->lightSettingsData = settings_;
    if (edit) edit(*shadow);
    object_->SetActive(true);
    return shadow;
  }
  static float Y(const Material& m) { return m.GetFloat("_PlanWorldSpacePosY"); }

  Ref<engine::Shader> shadowShader_;
  Ref<LightSettingsData> settings_;
  Ref<Material> base_;
  Ref<SceneObject> object_;
  Ref<engine::MeshRenderer> renderer_;
};

TEST_F(PlanarShadow, EachTierNameReadsItsOwnSwitch) {
  // Distinct switches, so a name mapped to the wrong entry shows.
  settings_->Ultra.enable = true;
  settings_->High.enable = false;
  settings_->Medium.enable = true;
  settings_->Low.enable = false;
  struct Case {
    std::string pipeline;
    bool shadow;
  };
  for (const Case& c : std::vector<Case>{{"Ultra_PipelineAsset", true},
                                         {"VeryHigh_PipelineAsset", true},
                                         {"High_PipelineAsset", false},
                                         {"Medium_PipelineAsset", true},
                                         {"Low_PipelineAsset", false},
                                         {"VeryLow_PipelineAsset", false},
                                         {"Custom_PipelineAsset", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.pipeline);
    UsePipeline(c.pipeline);
    auto single = Make<CreateShadowPlane>();
    EXPECT_EQ(single->enabled(), c.shadow);
    EXPECT_EQ(renderer_->sharedMaterials.size(), c.shadow ? 2u : 1u);
    auto multi = Make<CreateShadowPlaneMultiMat>();
    EXPECT_EQ(multi->enabled(), c.shadow);
    EXPECT_EQ(engine::IsAlive(multi->proxy()), c.shadow);
  }
  // Outside the table and without an asset the Low entry decides.
  settings_->Low.enable = true;
  for (const std::string name : {"Custom_PipelineAsset", ""}) {
    UsePipeline(name);
    EXPECT_TRUE(Make<CreateShadowPlane>()->enabled()) << name;
  }
}

TEST_F(PlanarShadow, DefaultsHaveShadowsAtUltraAndHighOnly) {
  LightSettingsData data;
  EXPECT_TRUE(data.EnabledFor("Ultra_PipelineAsset"));
  EXPECT_TRUE(data.EnabledFor("High_PipelineAsset"));
  EXPECT_FALSE(data.EnabledFor("Medium_PipelineAsset"));
  EXPECT_FALSE(data.EnabledFor("Low_PipelineAsset"));
  UsePipeline("Medium_PipelineAsset");
  settings_ = std::make_shared<LightSettingsData>();
  settings_->replaceNewShader = shadowShader_;
  auto shadow = Make<CreateShadowPlane>();
  EXPECT_FALSE(shadow->enabled());
  EXPECT_EQ(renderer_->sharedMaterials, std::vector<Ref<Material>>{base_});
}

TEST_F(PlanarShadow, MeshRenderModeAppendsAShadowMaterialWithThePlaneValues) {
  auto plane = SceneObject::Create("Plane");
  plane->transform()->set_eulerAngles({10, 20, 30});
  auto shadow = Make<CreateShadowPlane>(1, [&](CreateShadowPlane& s) {
    s.relativeHeight = 0.5f;
    s.shadowScale = 0;
    s.shadowPlaneTransform = engine::RefOf(plane->transform());
    s.boundsExpansion = 1.5f;
  });
  ASSERT_TRUE(shadow->enabled());
  ASSERT_EQ(renderer_->sharedMaterials.size(), 2u);
  EXPECT_EQ(renderer_->sharedMaterials[0], base_);
  const Ref<Material> m = renderer_->sharedMaterials[1];
  EXPECT_EQ(m, shadow->shadowMaterial());
  EXPECT_EQ(m->name(), "__CreateShadowPlaneShadow__" + std::to_string(object_->GetInstanceID()));
  EXPECT_EQ(m->shader(), shadowShader_);
  EXPECT_EQ(m->hideFlags(), engine::HideFlags::NotSaved);
  EXPECT_EQ(m->GetFloat("_LightZON"), 1);
  EXPECT_FLOAT_EQ(Y(*m), 2.5f);
  EXPECT_EQ(m->GetColor("_ShadowColor"), settings_->shadowColor);
  EXPECT_FLOAT_EQ(m->GetFloat("_ScriptOffset"), 0.25f);
  EXPECT_EQ(m->GetVector("_ShadowDir"), (Vector4{1, -2, 3, 0}));
  const Vector3 e = plane->transform()->eulerAngles();
  EXPECT_EQ(m->GetVector("_ShadowRotation"), (Vector4{e.x, e.y, e.z, 0}));
  EXPECT_FLOAT_EQ(m->GetFloat("_ShadowScale"), 0.0001f);
  EXPECT_FLOAT_EQ(m->GetFloat("_Ref"), 7);
  EXPECT_FLOAT_EQ(m->GetFloat("_CameraViewPos"), 1);
  EXPECT_FALSE(m->HasProperty("_SelelctMainDir"));
  EXPECT_EQ(m->renderQueue(), 3100);
  // Every side of the bounds grows by the expansion.
  EXPECT_EQ(renderer_->localBounds().size(), (Vector3{3, 3, 3}));

  // Disabled: the bounds and the material list as they were; the shadow goes at the
  // frame's end.
  shadow->set_enabled(false);
  EXPECT_EQ(renderer_->localBounds().size(), (Vector3{0, 0, 0}));
  EXPECT_EQ(renderer_->sharedMaterials, std::vector<Ref<Material>>{base_});
  Step();
  EXPECT_FALSE(engine::IsAlive(m));
}

TEST_F(PlanarShadow, EnablingAgainDoesNotStackAndDropsSlotsPastTheSubMeshes) {
  auto shadow = Make<CreateShadowPlane>(1);
  const Ref<Material> first = shadow->shadowMaterial();
  auto extra = std::make_shared<Material>(std::make_shared<engine::Shader>("Test/Extra"));
  // A leftover shadow material in a slot past the sub-meshes, and an extra base material.
  renderer_->sharedMaterials = {base_, extra, first};
  shadow->set_enabled(false);
  renderer_->sharedMaterials = {base_, extra, first};
  shadow->set_enabled(true);
  ASSERT_EQ(renderer_->sharedMaterials.size(), 2u);
  EXPECT_EQ(renderer_->sharedMaterials[0], base_);
  EXPECT_NE(renderer_->sharedMaterials[1], first);
  EXPECT_EQ(renderer_->sharedMaterials[1], shadow->shadowMaterial());
  Step();
  EXPECT_FALSE(engine::IsAlive(first));
  EXPECT_TRUE(engine::IsAlive(extra));

  // Two sub-meshes keep two base slots.
  auto two = Make<CreateShadowPlane>(2);
  renderer_->sharedMaterials = {base_, extra, two->shadowMaterial()};
  two->set_enabled(false);
  two->set_enabled(true);
  ASSERT_EQ(renderer_->sharedMaterials.size(), 3u);
  EXPECT_EQ(renderer_->sharedMaterials[1], extra);
}

TEST_F(PlanarShadow, ThePlaneFollowsTheObjectOrStaysAtItsEnableHeight) {
  for (bool meshRender : {true, false}) {
    for (bool follow : {true, false}) {
      SCOPED_TRACE(testing::Message() << "mesh render " << meshRender << ", follow " << follow);
      settings_->isMeshRender = meshRender;
      settings_->updateHeight = follow;
      auto shadow = Make<CreateShadowPlane>(1, [](CreateShadowPlane& s) { s.relativeHeight = 1; });
      object_->transform()->set_position({1, 5, 3});
      Step();
      EXPECT_FLOAT_EQ(Y(*shadow->shadowMaterial()), follow ? 6 : 3);
    }
  }
  settings_->isMeshRender = true;
  // The colour is sent again each frame only with the debug switch.
  auto shadow = Make<CreateShadowPlane>(1);
  settings_->shadowColor = engine::Color::white();
  Step();
  EXPECT_NE(shadow->shadowMaterial()->GetColor("_ShadowColor"), engine::Color::white());
  shadow->updateHeightDebug = true;
  Step();
  EXPECT_EQ(shadow->shadowMaterial()->GetColor("_ShadowColor"), engine::Color::white());
}

TEST_F(PlanarShadow, ReplaceModeSwapsTheMaterialForAShadowCopy) {
  settings_->isMeshRender = false;
  base_->SetFloat("_Glow", 3);
  auto shadow = Make<CreateShadowPlane>();
  ASSERT_EQ(renderer_->sharedMaterials.size(), 1u);
  const Ref<Material> m = renderer_->sharedMaterials[0];
  EXPECT_NE(m, base_);
  EXPECT_EQ(m->shader(), shadowShader_);
  EXPECT_FLOAT_EQ(m->GetFloat("_Glow"), 3);
  EXPECT_FALSE(m->HasFloat(engine::PropertyToID("_LightZON")));
  EXPECT_TRUE(m->name().starts_with(CreateShadowPlane::RuntimeShadowMatPrefix));
}

TEST_F(PlanarShadow, WithoutAShaderOrRendererTheComponentSwitchesOff) {
  settings_->replaceNewShader = nullptr;
  auto shadow = Make<CreateShadowPlane>(1, [](CreateShadowPlane& s) { s.boundsExpansion = 2; });
  EXPECT_FALSE(shadow->enabled());
  EXPECT_EQ(renderer_->localBounds().size(), (Vector3{0, 0, 0}));
  auto bare = SceneObject::Create("Bare")->AddComponent<CreateShadowPlane>();
  EXPECT_FALSE(bare->enabled());
}

TEST_F(PlanarShadow, TheMultiMaterialProxyDrawsEverySubMeshBelowThePlane) {
  settings_->MainLight = true;
  object_ = nullptr;
  auto shadow = Make<CreateShadowPlaneMultiMat>(3, [](CreateShadowPlaneMultiMat& s) {
    s.relativeHeight = 1;
    s.sceneObject()->set_layer(9);
  });
  ASSERT_TRUE(shadow->enabled());
  const std::string id = std::to_string(object_->GetInstanceID());
  auto proxy = shadow->proxy();
  ASSERT_TRUE(engine::IsAlive(proxy));
  EXPECT_EQ(proxy->name(), "__CreateShadowPlaneMultiMatProxy__");
  EXPECT_EQ(proxy->transform()->parent(), object_->transform());
  EXPECT_EQ(proxy->hideFlags(), engine::HideFlags::NotSaved);
  EXPECT_EQ(proxy->layer(), 9);
  // The proxy sits the offset below the plane (2 + 1 - 0.25).
  EXPECT_EQ(proxy->transform()->position(), (Vector3{1, 2.75f, 3}));
  auto proxyRenderer = proxy->GetComponent<engine::MeshRenderer>();
  ASSERT_TRUE(proxyRenderer);
  const Ref<Material> m = shadow->shadowMaterial();
  EXPECT_EQ(proxyRenderer->sharedMaterials, std::vector<Ref<Material>>(3, m));
  EXPECT_EQ(proxyRenderer->shadowCastingMode, engine::ShadowCastingMode::Off);
  EXPECT_FALSE(proxyRenderer->receiveShadows);
  EXPECT_EQ(proxyRenderer->lightProbeUsage, engine::LightProbeUsage::Off);
  EXPECT_EQ(proxyRenderer->reflectionProbeUsage, engine::ReflectionProbeUsage::Off);
  EXPECT_EQ(proxyRenderer->motionVectorGenerationMode,
            engine::MotionVectorGenerationMode::ForceNoMotion);
  EXPECT_FALSE(proxyRenderer->allowOcclusionWhenDynamic);
  auto mesh = proxy->GetComponent<engine::MeshFilter>()->sharedMesh;
  EXPECT_EQ(mesh, shadow->meshCopy());
  EXPECT_EQ(mesh->name(), "__CreateShadowPlaneMultiMatMesh__" + id);
  EXPECT_EQ(mesh->hideFlags(), engine::HideFlags::NotSavedAndHidden);
  EXPECT_EQ(mesh->subMeshCount(), 3);
  EXPECT_EQ(m->name(), "__CreateShadowPlaneMultiMatShadow__" + id);
  EXPECT_FLOAT_EQ(Y(*m), 2.75f);
  EXPECT_FLOAT_EQ(m->GetFloat("_ScriptOffset"), 0);
  EXPECT_FLOAT_EQ(m->GetFloat("_SelelctMainDir"), 1);
  EXPECT_EQ(m->GetFloat("_LightZON"), 1);
  // The object's own renderer is left alone.
  EXPECT_EQ(renderer_->sharedMaterials, std::vector<Ref<Material>>{base_});

  object_->transform()->set_position({4, 6, 8});
  Step();
  EXPECT_EQ(proxy->transform()->position(), (Vector3{4, 6.75f, 8}));
  EXPECT_FLOAT_EQ(Y(*m), 6.75f);

  shadow->set_enabled(false);
  Step();
  EXPECT_FALSE(engine::IsAlive(proxy));
  EXPECT_FALSE(engine::IsAlive(m));
  EXPECT_FALSE(engine::IsAlive(mesh));
  EXPECT_EQ(object_->transform()->childCount(), 0);
}

TEST_F(PlanarShadow, ASkinnedSourceGetsASkinnedProxyWithItsBones) {
  object_ = SceneObject::Create("Fish");
  object_->SetActive(false);
  auto bone = SceneObject::Create("Bone");
  bone->transform()->SetParent(object_->transform());
  auto skinned = object_->AddComponent<engine::SkinnedMeshRenderer>();
  skinned->sharedMesh = MeshOf(2);
  skinned->rootBone = engine::RefOf(bone->transform());
  skinned->bones = {engine::RefOf(bone->transform())};
  skinned->quality = engine::SkinQuality::Bone2;
  skinned->updateWhenOffscreen = true;
  auto shadow = object_->AddComponent<CreateShadowPlaneMultiMat>();
  shadow->lightSettingsData = settings_;
  object_->SetActive(true);
  ASSERT_TRUE(engine::IsAlive(shadow->proxy()));
  auto proxy = shadow->proxy()->GetComponent<engine::SkinnedMeshRenderer>();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->sharedMesh, shadow->meshCopy());
  EXPECT_EQ(proxy->rootBone, skinned->rootBone);
  EXPECT_EQ(proxy->bones, skinned->bones);
  EXPECT_EQ(proxy->quality, engine::SkinQuality::Bone2);
  EXPECT_TRUE(proxy->updateWhenOffscreen);
  EXPECT_EQ(proxy->sharedMaterials.size(), 2u);
}

TEST_F(PlanarShadow, FishPlaneHeightSwitchesOnOnlyTheShadowMaterials) {
  auto shadowShader = std::make_shared<engine::Shader>("Fish/CustomShadowLit");
  auto shadowed = std::make_shared<Material>(shadowShader);
  auto other = std::make_shared<Material>(std::make_shared<engine::Shader>("Fish/customshadow"));
  for (auto height : {krodu::GetFishPlaneHeight::EnumHeight::YAxisHeight,
                      krodu::GetFishPlaneHeight::EnumHeight::ZAxisHeight}) {
    auto target = SceneObject::Create("Body");
    target->transform()->set_position({1, 2, 3});
    auto renderer = target->AddComponent<engine::MeshRenderer>();
    renderer->sharedMaterials = {shadowed, nullptr, other};
    auto holder = SceneObject::Create("Holder");
    holder->SetActive(false);
    auto height_ = holder->AddComponent<krodu::GetFishPlaneHeight>();
    height_->enumHeight = height;
    height_->RenderMat = {nullptr, renderer};
    holder->SetActive(true);
    Step();
    EXPECT_EQ(shadowed->GetInt("_OpenShadow"), 1);
    EXPECT_FLOAT_EQ(Y(*shadowed),
                    height == krodu::GetFishPlaneHeight::EnumHeight::ZAxisHeight ? 3 : 2);
    EXPECT_FALSE(other->HasInt("_OpenShadow"));
  }
}

}  // namespace
