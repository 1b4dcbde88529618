// The fish shadow: caster collection and refresh, the light volume and depth map, the
// receivers' bindings, the three render modes and the light camera.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_data.h"
#include "render/features/aabb_shadow_fish.h"
#include "render/features/auto_assign_show_camera.h"
#include "render/features/instance_custom_post.h"
#include "render/frame_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::Graphics;
using engine::Material;
using engine::Ref;
using engine::Renderer;
using engine::SceneObject;
using engine::Shader;
using engine::Vector3;
using krodu::AABBShadowFish;
using RendererType = AABBShadowFish::RendererType;

constexpr uint32_t kProxyLayerMask = 1u << 26;

// Counts its wakes: a proxy copy must never wake the fish's script components.
class FishScript : public engine::Behaviour {
  KRODU_OBJECT(FishScript, engine::Behaviour)

 public:
  static int& wakes() {
    static int count = 0;
    return count;
  }

 protected:
  void Awake() override { ++wakes(); }
};
KRODU_DEFINE_TYPE(FishScript, "FishScript")

class FishShadow : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    FishScript::wakes() = 0;
    depthShader_ = MakeShader("Test/FishDepth", {"CustomDepthOnly"});
    receiver_ = MakeShader("Test/Fish", {"UniversalForward"});
    receiver_->properties.push_back(
        {"_DyShadow", engine::ShaderPropertyType::Texture, {}, "white"});
    fishMaterial_ = std::make_shared<Material>(receiver_);
    fishMaterial_->set_name("FishSkin");
    school_ = SceneObject::Create("School");
  }

  // A mesh of `subMeshes` triangles, one per sub-mesh, around the origin.
  static Ref<engine::Mesh> MakeMesh(int subMeshes) {
    auto mesh = std::make_shared<engine::Mesh>("Fish");
    std::vector<Vector3> vertices;
    for (int i = 0; i < subMeshes; ++i) {
      vertices.push_back({-0.5f, 0, 0});
      vertices.push_back({0.5f, 0, 0});
      vertices.push_back({0, 0.5f, 0.25f});
    }
    mesh->set_vertices(vertices);
    mesh->set_subMeshCount(subMeshes);
    for (int i = 0; i < subMeshes; ++i) {
      std::vector<int32_t> tri = {3 * i, 3 * i + 1, 3 * i + 2};
      mesh->SetTriangles(tri, i);
    }
    return mesh;
  }

  // A fish under `parent` (the school by default): a mesh renderer, or a skinned one.
  Ref<Renderer> MakeFish(const std::string& name, bool skinned = false, Vector3 position = {},
                         int subMeshes = 1, SceneObject* parent = nullptr) {
    auto object = SceneObject::Create(name);
    object->transform()->SetParent((parent ? parent : school_.get())->transform(), false);
    object->transform()->set_localPosition(position);
    Ref<Renderer> renderer;
    if (skinned) {
      auto smr = object->AddComponent<engine::SkinnedMeshRenderer>();
      smr->sharedMesh = MakeMesh(subMeshes);
      renderer = smr;
    } else {
      object->AddComponent<engine::MeshFilter>()->sharedMesh = MakeMesh(subMeshes);
      renderer = object->AddComponent<engine::MeshRenderer>();
    }
    renderer->sharedMaterials = {fishMaterial_};
    return renderer;
  }

  // The shadow on its own object, enabled once `configure` has set its fields.
  Ref<AABBShadowFish> MakeShadow(const std::function<void(AABBShadowFish&)>& configure = {}) {
    auto object = SceneObject::Create("FishShadow");
    object->SetActive(false);
    object->transform()->set_position({0, 5, 0});
    object->transform()->set_eulerAngles({90, 0, 0});  // looking down
    auto shadow = object->AddComponent<AABBShadowFish>();
    shadow->IOSShadowShader = depthShader_;
    shadow->renderObjects = {{engine::RefOf(school_->transform()), RendererType::All}};
    if (configure) configure(*shadow);
    object->SetActive(true);
    return shadow;
  }

  // The renderers the light camera's depth-only pass drew in the last frame.
  std::vector<Ref<Renderer>> DepthDrawn(const Ref<Camera>& camera) const {
    std::vector<Ref<Renderer>> drawn;
    for (const auto& r : Graphics::log().records())
      if (r.camera == camera && r.command.kind == CommandKind::DrawRenderers &&
          !r.command.passTags.empty() && r.command.passTags[0] == "CustomDepthOnly")
        drawn.insert(drawn.end(), r.drawn.begin(), r.drawn.end());
    return drawn;
  }

  static bool Finite(const engine::Matrix4x4& m) {
    for (int i = 0; i < 16; ++i)
      if (!std::isfinite(m[i])) return false;
    return true;
  }

  Ref<Shader> depthShader_;
  Ref<Shader> receiver_;
  Ref<Material> fishMaterial_;
  Ref<SceneObject> school_;
};

TEST_F(FishShadow, ProxyModeDrawsHiddenCopiesWithTheLightCamera) {
  auto fish = MakeFish("Fish", true, {1, 0, 0});
  fish->sceneObject()->AddComponent<FishScript>();
  auto plain = MakeFish("Rock", false, {-1, 0, 0});
  ASSERT_EQ(FishScript::wakes(), 1);
  auto shadow = MakeShadow();

  // The light camera: named for its own id, a hidden child that renders first.
  const Ref<Camera>& cam = shadow->lightCam();
  ASSERT_TRUE(engine::IsAlive(cam));
  EXPECT_EQ(cam->name(), "CatchDepthOnlyCamera" + std::to_string(cam->GetInstanceID()));
  EXPECT_TRUE(krodu::InstanceCustomPost::IsLightCamera(*cam));
  EXPECT_EQ(cam->transform()->parent(), shadow->transform());
  EXPECT_TRUE(engine::HasFlag(cam->sceneObject()->hideFlags(), engine::HideFlags::NotSaved));
  EXPECT_TRUE(cam->orthographic);
  EXPECT_EQ(cam->depth, -100);
  EXPECT_EQ(cam->clearFlags, engine::CameraClearFlags::Depth);
  EXPECT_FALSE(cam->useOcclusionCulling);
  auto data = engine::GetCameraData(*cam);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->renderShadows);
  EXPECT_FALSE(data->renderPostProcessing);
  EXPECT_EQ(cam->targetTexture, shadow->depthRT());

  // Proxies: copies named for their sources, with depth-shader material copies and no
  // script component (the copy never woke it).
  ASSERT_EQ(shadow->ChildrenShadow.size(), 2u);
  EXPECT_EQ(shadow->IOSShadow, (std::vector<Ref<Renderer>>{fish, plain}));
  const auto& proxy = shadow->ChildrenShadow[0];
  EXPECT_EQ(proxy->name(), "IOS_PROXY_Fish");
  EXPECT_EQ(proxy->transform()->parent(), school_->transform());
  EXPECT_EQ(proxy->sceneObject()->GetComponent<FishScript>(), nullptr);
  EXPECT_EQ(FishScript::wakes(), 1);
  EXPECT_EQ(proxy->sharedMaterials[0]->name(), "CloneFishSkin");
  EXPECT_EQ(proxy->sharedMaterials[0]->shader(), depthShader_);
  EXPECT_EQ(fishMaterial_->shader(), receiver_);
  EXPECT_EQ(shadow->originalMaterials().size(), 2u);

  Frame();
  EXPECT_EQ(proxy->sceneObject()->layer(), 26);
  EXPECT_EQ(cam->cullingMask, kProxyLayerMask);
  const auto drawn = DepthDrawn(cam);
  EXPECT_EQ(drawn,
            (std::vector<Ref<Renderer>>{shadow->ChildrenShadow[0], shadow->ChildrenShadow[1]}));

  // The fish's own (shared) material receives the map, once for both fish.
  EXPECT_EQ(shadow->registeredShadowMaterials().size(), 1u);
  EXPECT_EQ(fishMaterial_->GetTexture("_DyShadow"), shadow->depthRT());
  EXPECT_EQ(fishMaterial_->GetFloat("_CustomShadowBias"), 1);  // High tier
  EXPECT_EQ(fishMaterial_->GetFloat("_MainWorldLight"), 1);
  EXPECT_EQ(fishMaterial_->GetMatrix(AABBShadowFish::LightDyVPID()), shadow->m_LightVP());
  EXPECT_EQ(fishMaterial_->GetVector("_DyShadow_TexelSize"),
            (engine::Vector4{1 / 1024.0f, 1 / 1024.0f, 1024, 1024}));
  EXPECT_TRUE(Shader::IsKeywordEnabled("_GLOBALSHADOW_ON"));
  EXPECT_TRUE(Finite(shadow->m_LightVP()));

  // With enableSync a proxy follows its source's activation.
  shadow->enableSync = true;
  proxy->sceneObject()->SetActive(false);
  Frame();
  EXPECT_TRUE(proxy->sceneObject()->activeSelf());
  EXPECT_EQ(DepthDrawn(cam).size(), 2u);

  // A rebuild never proxies a proxy.
  shadow->GetRenderers();
  EXPECT_EQ(shadow->ChildrenShadow.size(), 2u);
  Frame();
  EXPECT_EQ(DepthDrawn(cam).size(), 2u);

  // Disabling unbinds every receiver and switches the keyword off.
  shadow->set_enabled(false);
  EXPECT_FALSE(Shader::IsKeywordEnabled("_GLOBALSHADOW_ON"));
  EXPECT_EQ(fishMaterial_->GetTexture("_DyShadow"), nullptr);
  EXPECT_EQ(fishMaterial_->GetVector("_DyShadow_TexelSize"),
            AABBShadowFish::DummyDyShadowTexelSize);
  EXPECT_FALSE(engine::IsAlive(shadow->lightCam()));
  EXPECT_TRUE(shadow->ChildrenShadow.empty());
  Step();  // deferred destroys
  EXPECT_FALSE(engine::IsAlive(proxy));
  EXPECT_FALSE(engine::IsAlive(cam));
}

TEST_F(FishShadow, CasterFilterByNameMarkersAndLists) {
  struct Case {
    RendererType type;
    bool skinned;
    const char* name;
    bool caster;
  };
  const Case cases[] = {
      {RendererType::SkinMesh, true, "Shark", true},
      {RendererType::SkinMesh, true, "Shark_outFlagSkinMesh", false},
      {RendererType::SkinMesh, false, "Fin", false},
      {RendererType::SkinMesh, false, "Fin_FlagSkinMesh", true},
      {RendererType::Mesh, true, "Shark", false},
      {RendererType::Mesh, true, "Shark_FlagMesh", true},
      {RendererType::Mesh, false, "Rock", true},
      {RendererType::Mesh, false, "Rock_outFlagMesh", false},
      {RendererType::All, true, "Shark", true},
      {RendererType::All, true, "Shark_outFlagSkinMesh", false},
      {RendererType::All, true, "Shark_outFlagSkinMesh_FlagMesh", true},
      {RendererType::All, false, "Rock", true},
      {RendererType::All, false, "Rock_outFlagMesh", false},
      {RendererType::All, false, "Rock_outFlagMesh_FlagSkinMesh", true},
      {RendererType::All, false, "IOS_PROXY_Rock", false},
  };
  auto shadow = MakeShadow([](AABBShadowFish& s) { s.UseCommandBufferShadow = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fish = MakeFish(c.name, c.skinned);
    EXPECT_EQ(shadow->IsShadowCasterCandidate(fish, c.type), c.caster);
  }

  // Particles and trails stay out while their switches are on; anything not a mesh too.
  auto trail = MakeFish("Trail")->sceneObject()->AddComponent<engine::TrailRenderer>();
  auto particles = SceneObject::Create("Bubbles")->AddComponent<engine::ParticleSystemRenderer>();
  EXPECT_FALSE(shadow->IsShadowCasterCandidate(trail, RendererType::All));
  EXPECT_FALSE(shadow->IsShadowCasterCandidate(particles, RendererType::All));
  EXPECT_FALSE(shadow->IsShadowCasterCandidate(nullptr, RendererType::All));

  // By lists: refused beats taken, taken beats the type.
  auto a = MakeFish("A", true), b = MakeFish("B", false), c = MakeFish("C", false);
  shadow->outerByList = true;
  shadow->AddRender = {b, c};
  shadow->OuterRender = {c};
  shadow->RefreshListFilterSets();
  EXPECT_TRUE(shadow->IsShadowCasterCandidate(a, RendererType::SkinMesh));
  EXPECT_TRUE(shadow->IsShadowCasterCandidate(b, RendererType::SkinMesh));
  EXPECT_FALSE(shadow->IsShadowCasterCandidate(c, RendererType::All));
  EXPECT_FALSE(shadow->IsShadowCasterCandidate(a, RendererType::Mesh));
}

TEST_F(FishShadow, PlanarShadowSubMeshesStayOutOfTheMap) {
  auto shadow = MakeShadow([](AABBShadowFish& s) { s.UseCommandBufferShadow = true; });
  auto planar = MaterialOf("Test/Lit");
  planar->set_shader(MakeShader("Fish/customSHADOW(y) planar", {""}));
  auto filtered = std::make_shared<Material>(MakeShader("Fish/GroundBlob", {""}));
  auto skipped = std::make_shared<Material>(MakeShader("Fish/Skipped", {""}));

  struct Case {
    const char* name;
    int subMeshes;
    std::vector<Ref<Material>> materials;
    int count;
    uint32_t mask;
  };
  const std::vector<Case> cases = {
      {"one", 1, {fishMaterial_}, 1, 1},
      {"second planar", 2, {fishMaterial_, planar}, 2, 1},
      {"last material repeats", 3, {fishMaterial_, planar}, 3, 1},
      {"filter fragment", 2, {filtered, fishMaterial_}, 2, 2},
      {"skip list", 2, {fishMaterial_, skipped}, 2, 1},
      {"no materials", 3, {}, 3, 7},
      {"null material", 2, {nullptr, fishMaterial_}, 2, 3},
  };
  shadow->planarShadowShaderFilters = {"", "groundblob"};
  shadow->skipDepthShaders = {nullptr, skipped->shader()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fish = MakeFish(c.name, false, {}, c.subMeshes);
    fish->sharedMaterials = c.materials;
    const auto [count, mask] = shadow->GetSubMeshDrawInfo(fish);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(mask, c.mask);
  }
  const auto [count, mask] = shadow->GetSubMeshDrawInfo(nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mask, 1u);

  // 40 sub-meshes: every bit of the mask set, and the draws walk them all.
  auto big = MakeFish("Big", false, {}, 40);
  const auto [bigCount, bigMask] = shadow->GetSubMeshDrawInfo(big);
  EXPECT_EQ(bigCount, 40);
  EXPECT_EQ(bigMask, 0xffffffffu);
}

TEST_F(FishShadow, SignaturesRebuildTheListWhenRootsOrActivationChange) {
  auto a = MakeFish("A", true);
  auto b = MakeFish("B", true, {2, 0, 0});
  auto shadow = MakeShadow([](AABBShadowFish& s) { s.UseCommandBufferShadow = true; });
  Frame();
  ASSERT_EQ(shadow->ChildrenShadow.size(), 2u);
  const int built = shadow->lastRendererRefreshFrame();

  // Nothing changed: no rebuild.
  Step(3);
  EXPECT_EQ(shadow->lastRendererRefreshFrame(), built);

  // One pooled fish switched off: rebuilt at the next shadow render.
  b->sceneObject()->SetActive(false);
  Frame();
  EXPECT_GT(shadow->lastRendererRefreshFrame(), built);
  EXPECT_EQ(shadow->lastShadowSkipInactive(), 1);
  EXPECT_EQ(shadow->lastShadowDrawCount(), 1);

  // A destroyed caster fails the activation signature and is dropped.
  const int beforeDestroy = shadow->lastRendererRefreshFrame();
  engine::Object::DestroyImmediate(b->sceneObject());
  Frame();
  EXPECT_GT(shadow->lastRendererRefreshFrame(), beforeDestroy);
  EXPECT_EQ(shadow->ChildrenShadow, (std::vector<Ref<Renderer>>{a}));

  // Another root: the roots signature differs.
  auto more = SceneObject::Create("More");
  MakeFish("C", true, {}, 1, more.get());
  shadow->renderObjects.push_back({engine::RefOf(more->transform()), RendererType::SkinMesh});
  Frame();
  EXPECT_EQ(shadow->ChildrenShadow.size(), 2u);

  // The signature arithmetic wraps in 32 bits: 527 + n, then h * 31 + id per root, a
  // missing root counting 0.
  auto expected = [&](bool withMissing) {
    uint32_t h = 527u + (withMissing ? 3u : 2u);
    h = h * 31u + static_cast<uint32_t>(school_->transform()->GetInstanceID());
    h = h * 31u + static_cast<uint32_t>(more->transform()->GetInstanceID());
    if (withMissing) h = h * 31u;
    return static_cast<int>(h);
  };
  EXPECT_EQ(shadow->ComputeRootsSignature(), expected(false));
  shadow->renderObjects.push_back({nullptr, RendererType::All});
  EXPECT_EQ(shadow->ComputeRootsSignature(), expected(true));
}

TEST_F(FishShadow, AnEmptyRootIsRetriedInPlayModeOnly) {
  auto shadow = MakeShadow();
  EXPECT_TRUE(shadow->ChildrenShadow.empty());
  EXPECT_TRUE(shadow->isGettingRenderers());

  // Collected at once, then every 0.1 s of game time: a fish that turns up is taken by
  // the next collection.
  Step(20);  // 0.33 s
  EXPECT_TRUE(shadow->ChildrenShadow.empty());
  auto fish = MakeFish("Late", true, {}, 2);
  Step(7);
  ASSERT_EQ(shadow->ChildrenShadow.size(), 1u);
  EXPECT_EQ(shadow->IOSShadow, (std::vector<Ref<Renderer>>{fish}));
  EXPECT_FALSE(shadow->isGettingRenderers());
  EXPECT_EQ(shadow->shadowSubMeshCounts(), (std::vector<int>{2}));
  // The signatures were captured with it: the next render does not rebuild.
  const int built = shadow->lastRendererRefreshFrame();
  Frame();
  EXPECT_EQ(shadow->lastRendererRefreshFrame(), built);

  // Ten collections at most, the last about 0.9 s after the first (the light camera is
  // off here, so the per-frame check does not start the retry again).
  auto empty = SceneObject::Create("Empty");
  shadow->renderObjects = {{engine::RefOf(empty->transform()), RendererType::All}};
  shadow->GetRenderers();
  shadow->lightCam()->set_enabled(false);
  EXPECT_TRUE(shadow->isGettingRenderers());
  Step(50);  // 0.83 s
  EXPECT_TRUE(shadow->isGettingRenderers());
  Step(20);
  EXPECT_FALSE(shadow->isGettingRenderers());
  MakeFish("TooLate", true, {}, 1, empty.get());
  Step(20);
  EXPECT_TRUE(shadow->ChildrenShadow.empty());
  shadow->lightCam()->set_enabled(true);

  // In edit mode no routine starts; the per-frame check rebuilds an empty list every 30
  // frames.
  engine::Application::set_isPlaying(false);
  shadow->renderObjects = {
      {engine::RefOf(SceneObject::Create("Bare")->transform()), RendererType::All}};
  shadow->GetRenderers();
  EXPECT_FALSE(shadow->isGettingRenderers());
  const int edit = shadow->lastRendererRefreshFrame();
  Step(28);
  EXPECT_EQ(shadow->lastRendererRefreshFrame(), edit);
  Step(3);
  EXPECT_EQ(shadow->lastRendererRefreshFrame(), edit + 30);
  engine::Application::set_isPlaying(true);
}

TEST_F(FishShadow, TierSetsBiasAndMapSize) {
  struct Case {
    const char* pipeline;
    float bias;
    int side;
    bool open;
  };
  const Case cases[] = {
      {"Ultra_PipelineAsset", 1, 1024, true},
      {"VeryHigh_PipelineAsset", 1, 1024, true},
      {"High_PipelineAsset", 1, 1024, true},
      {"Medium_PipelineAsset", 1, 854, false},
      {"Low_PipelineAsset", 1.5f, 683, false},
      {"VeryLow_PipelineAsset", 1.5f, 683, false},
      {"Custom", 20, 1024, false},
  };
  MakeFish("Fish", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipeline);
    asset_->set_name(c.pipeline);
    auto shadow = MakeShadow();
    EXPECT_EQ(shadow->Bias_float, c.bias);
    EXPECT_EQ(shadow->OpenShadow, c.open);
    ASSERT_TRUE(shadow->depthRT());
    EXPECT_EQ(shadow->depthRT()->width(), c.side);
    EXPECT_EQ(shadow->depthRT()->height(), c.side);
    // The shadow renders whatever the tier says.
    Frame();
    EXPECT_EQ(DepthDrawn(shadow->lightCam()).size(), 1u);
    engine::Object::DestroyImmediate(shadow->sceneObject());
  }

  // The map itself: one half channel, point-sampled, clamped, no mips; sides clamped.
  auto shadow = MakeShadow();
  shadow->RTScale = 0;
  auto big = shadow->CreateDepthOnlyRT(1024, 1024);
  EXPECT_EQ(big->width(), 4096);
  EXPECT_EQ(big->height(), 4096);
  shadow->RTScale = 1;
  auto thin = shadow->CreateDepthOnlyRT(0, 8);
  EXPECT_EQ(thin->width(), 1);
  EXPECT_EQ(thin->name(), "AABBShadowFishDepth");
  EXPECT_EQ(thin->format(), engine::RenderTextureFormat::RHalf);
  EXPECT_EQ(thin->depth(), 0);
  EXPECT_FALSE(thin->useMipMap());
  EXPECT_FALSE(thin->autoGenerateMips());
  EXPECT_EQ(thin->filterMode, engine::FilterMode::Point);
  EXPECT_EQ(thin->wrapMode, engine::TextureWrapMode::Clamp);
  EXPECT_TRUE(thin->IsCreated());
  for (auto& t : {big, thin}) {
    t->Release();
    engine::Object::DestroyImmediate(t);
  }

  // A map lost by the device is made again on the next frame.
  auto lost = shadow->depthRT();
  lost->Release();
  Frame();
  EXPECT_NE(shadow->depthRT(), lost);
  EXPECT_TRUE(shadow->depthRT()->IsCreated());
}

TEST_F(FishShadow, CommandBufferModeRendersOncePerPlayFrame) {
  auto a = MakeFish("A", true, {0, 0, 0}, 2);
  auto b = MakeFish("B", false, {3, 0, 0});
  auto second = MakeCamera("SecondGame", 2, true, false);
  auto preview = MakeCamera("Preview", 3, true, false);
  preview->cameraType = engine::CameraType::Preview;
  auto shadow = MakeShadow([](AABBShadowFish& s) { s.UseCommandBufferShadow = true; });
  EXPECT_FALSE(engine::IsAlive(shadow->lightCam()));
  ASSERT_TRUE(shadow->depthRT());
  EXPECT_EQ(shadow->depthRT()->depth(), 16);

  auto renders = [&] {
    std::vector<Ref<Camera>> cameras;
    for (const auto& r : Graphics::log().records())
      if (r.buffer == "AABBShadowFish" && r.command.kind == CommandKind::ClearRenderTarget)
        cameras.push_back(r.camera);
    return cameras;
  };
  Frame();
  // The first game camera of the frame: the fixture's light camera is a game camera too,
  // and renders first; the preview never renders it.
  ASSERT_EQ(renders().size(), 1u);
  EXPECT_EQ(renders()[0], lightCamera_);
  EXPECT_EQ(shadow->lastShadowDrawCount(), 3);  // two sub-meshes of A, one of B
  EXPECT_EQ(shadow->lastShadowRenderFrame(), engine::Time::frameCount());
  int drawn = 0;
  for (const auto& r : Graphics::log().records())
    if (r.buffer == "AABBShadowFish" && r.command.kind == CommandKind::DrawRenderer) {
      EXPECT_EQ(r.colorTargets[0], shadow->depthRT());
      EXPECT_EQ(r.command.material, shadow->DrawMeshShadow());
      EXPECT_EQ(r.command.pass, 0);
      ++drawn;
    }
  EXPECT_EQ(drawn, 3);
  EXPECT_TRUE(shadow->ShadowVolumeValid());
  EXPECT_TRUE(Finite(shadow->m_LightVP()));

  // A disabled renderer on an active object is skipped.
  b->set_enabled(false);
  Frame();
  EXPECT_EQ(shadow->lastShadowSkipInactive(), 1);
  EXPECT_EQ(shadow->lastShadowDrawCount(), 2);

  // In the editor each qualifying camera renders the map.
  engine::Application::set_isPlaying(false);
  Frame();
  EXPECT_EQ(renders().size(), 4u);  // light, show, game and second game cameras
  engine::Application::set_isPlaying(true);
}

TEST_F(FishShadow, CommandBufferVolumeHasFloorsWithoutCasters) {
  auto shadow = MakeShadow([](AABBShadowFish& s) {
    s.UseCommandBufferShadow = true;
    s.CameraSize = 0;
    s.sizeCmaeraScale = 0;
    s.Add_FarRender = -100;
  });
  // With no casters the box is the 0.01 cube at the component.
  EXPECT_EQ(shadow->bounds().center, (Vector3{0, 5, 0}));
  EXPECT_NEAR(shadow->bounds().size().x, 0.01f, 1e-6f);
  EXPECT_TRUE(shadow->ShadowVolumeValid());
  EXPECT_GE(shadow->ShadowVolumeHalfSize().x, 0.0001f);
  EXPECT_GE(shadow->ShadowVolumeHalfSize().y, 0.0001f);
  EXPECT_FLOAT_EQ(shadow->ShadowVolumeNear(), 0.01f);
  EXPECT_GE(shadow->ShadowVolumeFar(), 0.02f);
  EXPECT_TRUE(Finite(shadow->m_LightVP()));
  // The origin sits the box's half diagonal behind its centre, along the light.
  const float r = shadow->bounds().extents.magnitude();
  const Vector3 f = shadow->transform()->forward();
  const Vector3 o = shadow->ShadowVolumeOrigin();
  EXPECT_NEAR(o.y, 5 - f.y * r, 1e-5f);
}

TEST_F(FishShadow, NaNSizesAndScalesKeepTheVolumeAndTheLightCameraFinite) {
  MakeFish("Fish", true, {1, 0, 0});
  for (bool commandBuffer : {true, false}) {
    SCOPED_TRACE(commandBuffer ? "command buffer" : "light camera");
    auto shadow = MakeShadow([&](AABBShadowFish& s) {
      s.UseCommandBufferShadow = commandBuffer;
      s.CameraSize = std::nanf("");
      s.sizeCmaeraScale = std::nanf("");
      s.Add_FarRender = std::nanf("");
    });
    Frame();
    EXPECT_TRUE(Finite(shadow->m_LightVP()));
    if (commandBuffer) {
      EXPECT_GE(shadow->ShadowVolumeHalfSize().x, 0.0001f);
      EXPECT_GE(shadow->ShadowVolumeHalfSize().y, 0.0001f);
      EXPECT_GE(shadow->ShadowVolumeFar(), 0.02f);
    } else {
      EXPECT_TRUE(Finite(shadow->lightCam()->projectionMatrix()));
      EXPECT_GT(shadow->lightCam()->orthographicSize, 0);
    }
    engine::Object::DestroyImmediate(shadow->sceneObject());
  }
}

TEST_F(FishShadow, TheBoxGrowsByActiveCastersAndCanCarryTheLight) {
  auto a = MakeFish("A", false, {4, 0, 0});
  auto b = MakeFish("B", false, {-30, 0, 0});
  b->sceneObject()->SetActive(false);
  auto shadow = MakeShadow([](AABBShadowFish& s) {
    s.UseCommandBufferShadow = true;
    s.BoundsCenterLight = true;
  });
  Frame();
  engine::Bounds expected(Vector3{0, 5, 0}, {0.01f, 0.01f, 0.01f});
  expected.Encapsulate(a->bounds());
  EXPECT_EQ(shadow->bounds(), expected);
  EXPECT_EQ(shadow->transform()->position(), expected.center);
  EXPECT_EQ(shadow->boundsVertices()[0], expected.min());
  EXPECT_EQ(shadow->boundsVertices()[7], expected.max());
}

TEST_F(FishShadow, LightCameraFitStaysFiniteForZeroScaleAndSize) {
  MakeFish("Fish", true, {1, 0, 0});
  auto shadow = MakeShadow([](AABBShadowFish& s) {
    s.CameraSize = 0;
    s.sizeCmaeraScale = 0;
  });
  shadow->transform()->set_localScale({0, 0, 0});
  Frame();
  EXPECT_TRUE(Finite(shadow->m_LightVP()));
  EXPECT_TRUE(Finite(shadow->lightCam()->projectionMatrix()));
  EXPECT_GT(shadow->lightCam()->orthographicSize, 0);
}

TEST_F(FishShadow, MeshModeMovesCastersAndGivesTheirLayersBack) {
  auto a = MakeFish("A", true, {0, 0, 0}, 2);
  auto b = MakeFish("B", false, {2, 0, 0});
  a->sceneObject()->set_layer(3);
  b->sceneObject()->set_layer(4);
  b->set_enabled(false);  // still drawn: mesh mode draws records, not renderers
  auto shadow = MakeShadow([](AABBShadowFish& s) { s.DrawMeshShadowSystem = true; });
  shadow->sceneObject()->set_layer(9);  // the light's layer
  ASSERT_EQ(shadow->shadowMeshDatas().size(), 2u);
  EXPECT_TRUE(shadow->shadowMeshDatas()[0].ownsMesh);
  EXPECT_EQ(shadow->shadowMeshDatas()[0].mesh->name(), "newGameA");
  EXPECT_FALSE(shadow->shadowMeshDatas()[1].ownsMesh);
  EXPECT_TRUE(shadow->IOSShadow.empty());

  Frame();
  EXPECT_EQ(a->sceneObject()->layer(), 9);
  EXPECT_EQ(b->sceneObject()->layer(), 9);
  // One draw per caster, its first drawable sub-mesh, on the proxy layer, for the light
  // camera alone.
  std::vector<const engine::FrameRecord*> draws;
  for (const auto& r : Graphics::log().records())
    if (r.command.kind == CommandKind::DrawMesh && r.command.material == shadow->DrawMeshShadow())
      draws.push_back(&r);
  ASSERT_EQ(draws.size(), 2u);
  for (const auto* d : draws) {
    EXPECT_EQ(d->camera, shadow->lightCam());
    EXPECT_EQ(d->command.subMesh, 0);
  }
  EXPECT_EQ(draws[0]->command.mesh, shadow->shadowMeshDatas()[0].mesh);

  // A skinned caster is baked again at each draw, with its current matrix; a mesh
  // caster keeps the matrix of its collection.
  const engine::Matrix4x4 meshMatrix = shadow->shadowMeshDatas()[1].matrix;
  a->transform()->set_position({0, 0, 7});
  b->transform()->set_position({0, 0, 9});
  Frame();
  EXPECT_EQ(shadow->shadowMeshDatas()[0].matrix, a->transform()->localToWorldMatrix());
  EXPECT_EQ(shadow->shadowMeshDatas()[1].matrix, meshMatrix);

  // Leaving mesh mode puts the layers back.
  shadow->DrawMeshShadowSystem = false;
  Frame();
  EXPECT_EQ(a->sceneObject()->layer(), 3);
  EXPECT_EQ(b->sceneObject()->layer(), 4);
  EXPECT_TRUE(shadow->childrenShadowHoldsProxies());

  // So does the release.
  shadow->DrawMeshShadowSystem = true;
  Frame();
  EXPECT_EQ(a->sceneObject()->layer(), 9);
  shadow->set_enabled(false);
  EXPECT_EQ(a->sceneObject()->layer(), 3);
  EXPECT_EQ(b->sceneObject()->layer(), 4);
}

TEST_F(FishShadow, SwitchingToCommandBuffersRebuildsAtTheNextCamera) {
  MakeFish("A", true);
  auto shadow = MakeShadow();
  Frame();
  auto cam = shadow->lightCam();
  ASSERT_TRUE(engine::IsAlive(cam));
  shadow->UseCommandBufferShadow = true;
  Frame();
  EXPECT_TRUE(shadow->initializedUseDirectCommandBuffer());
  EXPECT_FALSE(engine::IsAlive(shadow->lightCam()));
  EXPECT_NE(shadow->shadowCommands(), nullptr);
  EXPECT_EQ(shadow->depthRT()->depth(), 16);
  EXPECT_EQ(shadow->ChildrenShadow.size(), 1u);
  EXPECT_FALSE(shadow->childrenShadowHoldsProxies());
  Frame();
  EXPECT_FALSE(engine::IsAlive(cam));
  EXPECT_EQ(shadow->lastShadowDrawCount(), 1);

  shadow->UseCommandBufferShadow = false;
  Frame();
  EXPECT_TRUE(engine::IsAlive(shadow->lightCam()));
  Frame();
  EXPECT_EQ(DepthDrawn(shadow->lightCam()).size(), 1u);
}

TEST_F(FishShadow, LightMasksAndTheShowCamera) {
  MakeFish("A", true);
  auto shadow = MakeShadow([&](AABBShadowFish& s) { s.showCamera = gameCamera_; });
  auto light = shadow->directionalLight();
  ASSERT_TRUE(light);

  // The light's own mask without layer 12, plus the proxy layer, written back.
  light->cullingMask = 0x0000f00fu;
  gameCamera_->cullingMask = 0x1u;
  Frame();
  EXPECT_EQ(light->cullingMask, (0x0000f00fu & ~4096u) | kProxyLayerMask);
  EXPECT_EQ(gameCamera_->cullingMask, 0x1u | kProxyLayerMask);

  // A show camera that already sees a proxy layer is left as it is.
  shadow->SetlayerLight = kProxyLayerMask | (1u << 27);
  gameCamera_->cullingMask = (1u << 27) | 2u;
  Frame();
  EXPECT_EQ(gameCamera_->cullingMask, (1u << 27) | 2u);

  // Without selfLightCull the mask comes from layerMask.
  shadow->selfLightCull = false;
  shadow->layerMask = 0xffu;
  Frame();
  EXPECT_EQ(light->cullingMask, 0xffu | kProxyLayerMask | (1u << 27));

  uint32_t mask = 1u;
  EXPECT_FALSE(AABBShadowFish::EnsureLayerInMask(mask, 3u));
  EXPECT_EQ(mask, 1u);
  EXPECT_TRUE(AABBShadowFish::EnsureLayerInMask(mask, 6u));
  EXPECT_EQ(mask, 7u);
}

TEST_F(FishShadow, ReceiverBindingPerMaterial) {
  auto plain = MaterialOf("Test/Lit");  // no "_DyShadow"
  auto fish = MakeFish("A", true);
  auto other = MakeFish("B", true);
  other->sharedMaterials = {fishMaterial_, plain};
  auto shadow = MakeShadow([](AABBShadowFish& s) {
    s.UseCommandBufferShadow = true;
    s.OpenLocalKeyWord = true;
    s.KeyWordName = "_FISHSHADOW";
  });
  Frame();
  EXPECT_EQ(plain->GetFloat("_MainWorldLight"), 1);
  EXPECT_EQ(plain->GetTexture("_DyShadow"), nullptr);
  EXPECT_EQ(shadow->registeredShadowMaterials(), (std::vector<Ref<Material>>{fishMaterial_}));
  EXPECT_TRUE(fishMaterial_->IsKeywordEnabled("_FISHSHADOW"));
  EXPECT_FALSE(Shader::IsKeywordEnabled("_GLOBALSHADOW_ON"));
  EXPECT_EQ(fishMaterial_->GetMatrix(AABBShadowFish::LightDyVPID()), shadow->m_LightVP());

  shadow->set_enabled(false);
  EXPECT_FALSE(fishMaterial_->IsKeywordEnabled("_FISHSHADOW"));
  EXPECT_FALSE(plain->IsKeywordEnabled("_FISHSHADOW"));
  EXPECT_EQ(fishMaterial_->GetTexture("_DyShadow"), nullptr);
}

TEST_F(FishShadow, WithoutDepthShaderTheComponentSwitchesItselfOff) {
  MakeFish("A", true);
  auto shadow = MakeShadow([](AABBShadowFish& s) { s.IOSShadowShader = nullptr; });
  EXPECT_FALSE(shadow->enabled());
  EXPECT_FALSE(shadow->depthRT());
  EXPECT_FALSE(shadow->lightCam());
  EXPECT_TRUE(shadow->ChildrenShadow.empty());
}

TEST_F(FishShadow, AutoAssignShowCameraFillsEmptyAskingShadows) {
  auto root = SceneObject::Create("Stage");
  auto asking = MakeShadow([](AABBShadowFish& s) { s.autoGetCamera = true; });
  auto notAsking = MakeShadow();
  auto kept = MakeShadow([&](AABBShadowFish& s) {
    s.autoGetCamera = true;
    s.showCamera = showCamera_;
  });
  for (auto* s : {asking.get(), notAsking.get(), kept.get()})
    s->transform()->SetParent(root->transform(), false);
  asking->sceneObject()->SetActive(false);  // inactive ones too

  auto assign = gameCamera_->sceneObject()->AddComponent<krodu::AutoAssignShowCamera>();
  Step();  // nothing without a root
  EXPECT_FALSE(asking->showCamera);
  assign->rootTransform = engine::RefOf(root->transform());
  Step();
  EXPECT_EQ(asking->showCamera, gameCamera_);
  EXPECT_FALSE(notAsking->showCamera);
  EXPECT_EQ(kept->showCamera, showCamera_);
}

}  // namespace
