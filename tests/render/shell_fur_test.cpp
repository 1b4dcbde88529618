// The shell fur: tier settings, one indirect draw per camera with its arguments and
// shell table, the OpenGL ES fallback, per-camera values, the lag spring, the fur modes
// and the resources' lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_context.h"
#include "render/features/shell_fur.h"
#include "render/frame_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::ComputeBuffer;
using engine::FrameRecord;
using engine::Graphics;
using engine::LogLevel;
using engine::Material;
using engine::PropertyToID;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using engine::Vector4;
using Fur = krodu::ShellFur_DrawInstancedFur;
using render_testing::Strings;

std::vector<uint32_t> Words(const ComputeBuffer& buffer) {
  std::vector<uint32_t> words(buffer.data().size() / 4);
  std::memcpy(words.data(), buffer.data().data(), words.size() * 4);
  return words;
}

std::vector<Vector4> Vectors(const ComputeBuffer& buffer) {
  std::vector<Vector4> v(buffer.data().size() / sizeof(Vector4));
  std::memcpy(v.data(), buffer.data().data(), v.size() * sizeof(Vector4));
  return v;
}

class ShellFur : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    MakeShader("Test/Fur", {"UniversalForward"});
    shell_ = MaterialOf("Test/Fur");
    shell_->set_name("FurShell");
    base_ = MaterialOf("Test/Lit");
    base_->set_name("FurBase");
    first_ = MaterialOf("Test/Lit");
    first_->set_name("FurFirst");
  }

  // Two sub-meshes over one index buffer; sub-mesh 0, the one the fur draws, takes the
  // second triangle of the buffer, at base vertex 3.
  static Ref<engine::Mesh> MakeMesh() {
    auto mesh = std::make_shared<engine::Mesh>("Body");
    mesh->set_vertices({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {-1, -1, 1}, {1, -1, 1}, {0, 1, 1}});
    mesh->set_subMeshCount(2);
    const std::vector<int32_t> indices = {0, 1, 2, 0, 1, 2};
    mesh->SetIndexBufferData(indices);
    engine::SubMeshDescriptor fur, other;
    fur.indexStart = 3;
    fur.indexCount = 3;
    fur.baseVertex = 3;
    other.indexCount = 3;
    const std::vector<engine::SubMeshDescriptor> descriptors = {fur, other};
    mesh->SetSubMeshes(descriptors);
    return mesh;
  }

  // The fur on its own object at z = 5 (every fixture camera sees it), woken once
  // `configure` has set its fields.
  Ref<Fur> MakeFur(const std::function<void(Fur&)>& configure = {}, bool skinned = false) {
    auto object = SceneObject::Create("Fluffy");
    object->SetActive(false);
    object->transform()->set_position({0, 0, 5});
    mesh_ = MakeMesh();
    if (skinned) {
      auto smr = object->AddComponent<engine::SkinnedMeshRenderer>();
      smr->sharedMesh = mesh_;
      smr->sharedMaterials = {base_};
    } else {
      object->AddComponent<engine::MeshFilter>()->sharedMesh = mesh_;
      object->AddComponent<engine::MeshRenderer>()->sharedMaterials = {base_};
    }
    auto fur = object->AddComponent<Fur>();
    fur->ShellMaterial = shell_;
    fur->FirstMat = first_;
    if (configure) configure(*fur);
    object->SetActive(true);
    return fur;
  }

  // The indirect draws the last frame executed for `camera`.
  static std::vector<const FrameRecord*> FurDraws(const Ref<Camera>& camera) {
    return Graphics::log().Select([&](const FrameRecord& r) {
      return r.camera == camera && r.command.kind == CommandKind::DrawMeshInstancedIndirect;
    });
  }

  // Runs the begin-camera handler for one camera outside a frame and hands back the
  // draw it queued, if any (dropped afterwards).
  static std::optional<engine::QueuedDraw> QueueFor(Fur& fur, const Ref<Camera>& camera) {
    engine::ScriptableRenderContext context;
    fur.RuntimeUpdate(context, camera);
    std::optional<engine::QueuedDraw> draw;
    if (!Graphics::queuedDraws().empty()) draw = Graphics::queuedDraws().back();
    Graphics::ClearQueuedDraws();
    return draw;
  }

  std::vector<std::string> Matching(LogLevel level, const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& m : log_.messages(level))
      if (m.find(text) != std::string::npos) found.push_back(m);
    return found;
  }

  Ref<Material> shell_;
  Ref<Material> base_;
  Ref<Material> first_;
  Ref<engine::Mesh> mesh_;
};

TEST_F(ShellFur, TierChoosesTheSettingsAndNoShellsSwitchesItOff) {
  struct Case {
    const char* pipeline;
    int shells;
    Fur::PhysicsType physics;
  };
  const Case cases[] = {
      {"Ultra_PipelineAsset", 12, Fur::PhysicsType::Both},
      {"VeryHigh_PipelineAsset", 12, Fur::PhysicsType::Both},
      {"High_PipelineAsset", 8, Fur::PhysicsType::Move},
      {"Medium_PipelineAsset", 0, Fur::PhysicsType::None},  // the defaults: fur off
      {"Low_PipelineAsset", 3, Fur::PhysicsType::Rotate},
      {"VeryLow_PipelineAsset", 3, Fur::PhysicsType::Rotate},
      {"", 0, Fur::PhysicsType::None},
      {"Custom_PipelineAsset", 0, Fur::PhysicsType::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipeline);
    asset_->set_name(c.pipeline);
    auto fur = MakeFur([](Fur& f) {
      f.ultraSettings = {12, true, true};
      f.highSettings = {8, true, false};
      f.lowSettings = {3, false, true};
    });
    EXPECT_EQ(fur->shellCount(), c.shells);
    EXPECT_EQ(fur->GetActivePhysicsType(), c.physics);
    EXPECT_EQ(fur->enabled(), c.shells > 0);
    engine::Object::DestroyImmediate(fur->sceneObject());
  }

  // The switch query by kind; an unnamed kind asks for either switch.
  asset_->set_name("High_PipelineAsset");
  auto fur = MakeFur([](Fur& f) { f.highSettings = {8, true, false}; });
  EXPECT_FALSE(fur->IsPhysicsEnabled(Fur::PhysicsType::None));
  EXPECT_TRUE(fur->IsPhysicsEnabled(Fur::PhysicsType::Move));
  EXPECT_FALSE(fur->IsPhysicsEnabled(Fur::PhysicsType::Rotate));
  EXPECT_FALSE(fur->IsPhysicsEnabled(Fur::PhysicsType::Both));
  EXPECT_TRUE(fur->IsPhysicsEnabled(static_cast<Fur::PhysicsType>(7)));

  // Without a pipeline asset at all there is no tier.
  engine::GraphicsSettings::set_currentRenderPipeline(nullptr);
  auto none = MakeFur();
  EXPECT_EQ(none->pipelineName(), "");
  EXPECT_FALSE(none->enabled());
}

TEST_F(ShellFur, OneIndirectDrawPerCameraWithItsArgumentsAndShellTable) {
  auto fur = MakeFur();  // High: 10 shells
  Frame();               // the first camera's handler runs before any culling saw the fur
  Frame();

  for (const auto& camera : {showCamera_, gameCamera_}) {
    SCOPED_TRACE(camera->name());
    const auto draws = FurDraws(camera);
    ASSERT_EQ(draws.size(), 1u);
    const auto& c = draws[0]->command;
    EXPECT_EQ(c.mesh, mesh_);
    EXPECT_EQ(c.subMesh, 0);
    EXPECT_EQ(c.argsBuffer, fur->argsBuffer());
    EXPECT_EQ(c.argsOffset, 0);
    ASSERT_TRUE(c.material);
    EXPECT_NE(c.material, shell_);  // play mode draws a hidden copy
    EXPECT_EQ(c.material, fur->playingShellMat());
    EXPECT_TRUE(engine::HasFlag(c.material->hideFlags(), engine::HideFlags::NotSaved));
    EXPECT_EQ(draws[0]->materialState.GetInt(PropertyToID("_ShellCount")), 10);
    EXPECT_FLOAT_EQ(draws[0]->materialState.GetFloat(PropertyToID("_RootLength")), 0.1f);
    EXPECT_EQ(draws[0]->materialState.GetBuffer(PropertyToID("_ShellIndexBuffer")), fur->buffer());
  }
  // The light camera of the fish shadow gets no fur.
  EXPECT_TRUE(FurDraws(lightCamera_).empty());

  // Arguments: sub-mesh 0's index count, the shells, its index start and base vertex.
  const auto& args = *fur->argsBuffer();
  EXPECT_EQ(args.type(), engine::ComputeBufferType::IndirectArguments);
  EXPECT_EQ(args.count(), 1);
  EXPECT_EQ(args.stride(), 20);
  EXPECT_EQ(Words(args), (std::vector<uint32_t>{3, 10, 3, 3, 0}));
  // The table: (i + 1, (i + 1)^2, (i + 1) / N, ((i + 1) / N)^2).
  const auto& table = *fur->buffer();
  EXPECT_EQ(table.type(), engine::ComputeBufferType::Structured);
  EXPECT_EQ(table.count(), 10);
  EXPECT_EQ(table.stride(), 16);
  const auto entries = Vectors(table);
  ASSERT_EQ(entries.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const float h = (i + 1) / 10.0f;
    EXPECT_EQ(entries[i], (Vector4{float(i + 1), float((i + 1) * (i + 1)), h, h * h})) << i;
  }
  EXPECT_FALSE(fur->playingShellMat()->IsKeywordEnabled("USE_GLES_FALLBACK"));

  // In play mode the buffers are made once and kept.
  const auto argsBefore = fur->argsBuffer();
  const auto tableBefore = fur->buffer();
  Frame();
  EXPECT_EQ(fur->argsBuffer(), argsBefore);
  EXPECT_EQ(fur->buffer(), tableBefore);
  EXPECT_EQ(FurDraws(gameCamera_).size(), 1u);

  // A marked re-init makes them again.
  fur->OnValidate();
  Frame();
  EXPECT_NE(fur->argsBuffer(), argsBefore);
  EXPECT_FALSE(argsBefore->IsValid());
  EXPECT_FALSE(tableBefore->IsValid());
}

TEST_F(ShellFur, TheQueuedDrawCastsNoShadowAndIsForItsCameraAndLayerOnly) {
  auto fur = MakeFur();
  fur->sceneObject()->set_layer(9);
  Frame();
  const auto draw = QueueFor(*fur, gameCamera_);
  ASSERT_TRUE(draw);
  EXPECT_EQ(draw->kind, CommandKind::DrawMeshInstancedIndirect);
  EXPECT_EQ(draw->camera, gameCamera_);
  EXPECT_EQ(draw->layer, 9);
  EXPECT_FALSE(draw->castShadows);
  EXPECT_TRUE(draw->receiveShadows);
  EXPECT_FALSE(draw->lightProbes);
  EXPECT_FALSE(draw->hasBlock);
  // The bounds: around the object, the mesh's size padded by the default fur length
  // (0.2) on both sides, scaled.
  EXPECT_EQ(draw->bounds.center, (Vector3{0, 0, 5}));
  EXPECT_EQ(draw->bounds.size(), (mesh_->bounds().size() + Vector3{0.4f, 0.4f, 0.4f}));
  fur->BoundSizeScale = 2;
  fur->playingShellMat()->SetFloat("_FurLength", 0.5f);
  EXPECT_EQ(QueueFor(*fur, gameCamera_)->bounds.size(),
            (mesh_->bounds().size() + Vector3{2, 2, 2}));

  // A camera that does not see the layer gets nothing.
  gameCamera_->cullingMask = ~(1u << 9);
  EXPECT_FALSE(QueueFor(*fur, gameCamera_));
}

TEST_F(ShellFur, LightCameraMainCameraAndSceneView) {
  auto fur = MakeFur();
  Frame();
  EXPECT_FALSE(QueueFor(*fur, lightCamera_));
  fur->BlockDyshadow = false;
  EXPECT_TRUE(QueueFor(*fur, lightCamera_));

  auto scene = MakeCamera("SceneCamera", 5, false, false);
  scene->cameraType = engine::CameraType::SceneView;
  fur->mainCam = showCamera_;
  EXPECT_TRUE(QueueFor(*fur, showCamera_));
  EXPECT_FALSE(QueueFor(*fur, gameCamera_));
  EXPECT_FALSE(QueueFor(*fur, lightCamera_));
  EXPECT_TRUE(QueueFor(*fur, scene));

  // Fur switched off, or a renderer no camera saw: nothing.
  fur->mainCam = nullptr;
  fur->isRenderFur = false;
  EXPECT_FALSE(QueueFor(*fur, gameCamera_));
  fur->isRenderFur = true;
  fur->sceneObject()->GetComponent<engine::MeshRenderer>()->set_forceRenderingOff(true);
  Frame();
  Frame();
  EXPECT_FALSE(QueueFor(*fur, gameCamera_));
}

TEST_F(ShellFur, MirroredObjectsCullTheOtherSide) {
  struct Case {
    Vector3 scale;
    float cull;
    float odd;
  };
  const Case cases[] = {
      {{1, 1, 1}, 2, 1},
      {{-1, 1, 1}, 1, -1},
      {{-1, -2, 1}, 2, 1},
      {{-1, -1, -1}, 1, -1},
  };
  auto fur = MakeFur();
  Frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale.x << "," << c.scale.y << "," << c.scale.z);
    fur->transform()->set_localScale(c.scale);
    ASSERT_TRUE(QueueFor(*fur, gameCamera_));
    EXPECT_EQ(fur->playingShellMat()->GetFloat("_Cull"), c.cull);
    EXPECT_EQ(fur->playingShellMat()->GetFloat("_HasOddNegativeScale"), c.odd);
    EXPECT_EQ(fur->playingShellMat()->GetMatrix(PropertyToID("_LocalToWorld")),
              fur->transform()->localToWorldMatrix());
    EXPECT_EQ(fur->playingShellMat()->GetMatrix(PropertyToID("_WorldToLocal")),
              fur->transform()->worldToLocalMatrix());
  }
}

TEST_F(ShellFur, OpenGLESClampsToTheUniformArray) {
  for (auto device :
       {engine::GraphicsDeviceType::OpenGLES2, engine::GraphicsDeviceType::OpenGLES3}) {
    SCOPED_TRACE(static_cast<int>(device));
    engine::Device::caps().deviceType = device;
    log_.Clear();
    auto fur = MakeFur([](Fur& f) { f.highSettings = {70, false, false}; });
    EXPECT_TRUE(fur->isOpenGLES());
    EXPECT_TRUE(log_.Contains(
        LogLevel::Info,
        "[FUR] OpenGLES detected on Fluffy, using Uniform Array fallback for fur rendering"));
    Frame();
    Frame();
    // Rebuilt at every draw on this device, but each message is written once.
    EXPECT_EQ(Matching(LogLevel::Error, "exceeds OpenGLES limit"),
              (Strings{"[FUR] shellCount(70) exceeds OpenGLES limit(64)! Clamping to 64"}));
    EXPECT_EQ(Matching(LogLevel::Info, "Uniform Array fallback:"),
              (Strings{"[FUR] Using Uniform Array fallback: 64 shells (max: 64)"}));

    const auto draws = FurDraws(gameCamera_);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(Words(*draws[0]->command.argsBuffer)[1], 64u);
    EXPECT_FALSE(fur->buffer());  // no structured buffer on this device
    const auto& state = draws[0]->materialState;
    EXPECT_EQ(state.GetInt(PropertyToID("_ShellCount")), 64);
    EXPECT_FLOAT_EQ(state.GetFloat(PropertyToID("_RootLength")), 1 / 70.0f);
    const auto* array = state.Find(PropertyToID("_ShellIndexBuffer"));
    ASSERT_TRUE(array);
    ASSERT_EQ(array->arrayLength(), 64u);
    EXPECT_FLOAT_EQ(array->arrayVector(0).z, 1 / 70.0f);
    EXPECT_FLOAT_EQ(array->arrayVector(63).z, 64 / 70.0f);
    EXPECT_EQ(array->arrayVector(63).x, 64);
    EXPECT_TRUE(std::find(draws[0]->materialKeywords.begin(), draws[0]->materialKeywords.end(),
                          "USE_GLES_FALLBACK") != draws[0]->materialKeywords.end());
    engine::Object::DestroyImmediate(fur->sceneObject());
  }

  // Within the limit nothing is cut.
  auto fur = MakeFur([](Fur& f) { f.maxShellsGLES = 32; });
  Frame();
  Frame();
  EXPECT_EQ(Words(*fur->argsBuffer())[1], 10u);
  EXPECT_EQ(fur->shellTable().size(), 10u);
}

TEST_F(ShellFur, SkinnedFurBakesThePoseOnlyWhenSeen) {
  auto fur = MakeFur({}, true);
  ASSERT_TRUE(fur->bakedMesh());
  EXPECT_TRUE(engine::HasFlag(fur->bakedMesh()->hideFlags(), engine::HideFlags::NotSaved));
  auto smr = fur->sceneObject()->GetComponent<engine::SkinnedMeshRenderer>();
  Frame();
  Frame();
  EXPECT_EQ(fur->currentRenderMesh(), fur->bakedMesh());
  EXPECT_EQ(fur->bakedMesh()->vertexCount(), mesh_->vertexCount());
  const auto draws = FurDraws(gameCamera_);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->command.mesh, fur->bakedMesh());
  EXPECT_EQ(Words(*fur->argsBuffer()), (std::vector<uint32_t>{3, 10, 3, 3, 0}));

  // Unseen (this frame and the last): no bake and no draw.
  smr->set_forceRenderingOff(true);
  Frame();
  Frame();
  fur->bakedMesh()->Clear();
  Frame();
  EXPECT_EQ(fur->bakedMesh()->vertexCount(), 0);
  EXPECT_TRUE(FurDraws(gameCamera_).empty());
}

TEST_F(ShellFur, FrozenAndHurtFollowTheBaseMaterial) {
  auto fur = MakeFur();
  Frame();
  // The base material in play mode is the renderer's copy of FirstMat.
  const auto& base = fur->material;
  ASSERT_TRUE(base);
  EXPECT_EQ(base, fur->instanceMaterial());
  base->SetInt("_FrozenON", 1);
  base->SetFloat("_Frozen", 0.7f);
  base->SetInt("_HurtON", 0);
  base->SetFloat("_Hurt", 0.9f);
  // Only while both materials carry the switch.
  ASSERT_TRUE(QueueFor(*fur, gameCamera_));
  EXPECT_FALSE(fur->playingShellMat()->HasFloat(PropertyToID("_Frozen")));
  fur->playingShellMat()->SetInt("_FrozenON", 0);
  ASSERT_TRUE(QueueFor(*fur, gameCamera_));
  EXPECT_FLOAT_EQ(fur->playingShellMat()->GetFloat("_Frozen"), 0.7f);
  EXPECT_FLOAT_EQ(fur->playingShellMat()->GetFloat("_Hurt"), 0);
  base->SetInt("_FrozenON", 0);
  base->SetInt("_HurtON", 1);
  ASSERT_TRUE(QueueFor(*fur, gameCamera_));
  EXPECT_FLOAT_EQ(fur->playingShellMat()->GetFloat("_Frozen"), 0);
  EXPECT_FLOAT_EQ(fur->playingShellMat()->GetFloat("_Hurt"), 0.9f);
}

TEST_F(ShellFur, MotionLagIsLimitedSmoothedAndDamped) {
  auto fur = MakeFur([](Fur& f) { f.highSettings = {10, true, true}; });
  const float dt = 0.1f;
  // A jump far beyond maxVelocity counts as maxVelocity: 10 / dt / stiffness.
  fur->transform()->set_position({100, 0, 5});
  fur->UpdatePhysicsSimulation(dt);
  EXPECT_NEAR(fur->velocity().x, 20, 1e-3f);
  EXPECT_NEAR(fur->velocity().magnitude(), 20, 1e-3f);
  // Smoothed by dt * velocitySmoothing, then damped by e^(-damping dt).
  EXPECT_NEAR(fur->smoothedVelocity().x, 10 * std::exp(-0.5f), 1e-3f);
  // Standing still, the lag dies away.
  fur->UpdatePhysicsSimulation(dt);
  EXPECT_EQ(fur->velocity(), Vector3::zero());
  EXPECT_LT(fur->smoothedVelocity().x, 10 * std::exp(-0.5f) * 0.5f);

  // A turn: the angle over stiffness, limited to maxAngularVelocity dt (10 degrees), half
  // followed; about the axis it turned, either way.
  for (float turn : {90.0f, -90.0f}) {
    SCOPED_TRACE(turn);
    fur->set_smoothedRotationDelta(Quaternion::identity());
    fur->UpdatePhysicsSimulation(dt);  // settle the previous rotation
    fur->set_smoothedRotationDelta(Quaternion::identity());
    fur->transform()->set_rotation(fur->transform()->rotation() *
                                   Quaternion::AngleAxis(turn, Vector3::up()));
    fur->UpdatePhysicsSimulation(dt);
    float angle = 0;
    Vector3 axis;
    fur->rotationDelta().ToAngleAxis(angle, axis);
    EXPECT_NEAR(angle, 5, 0.05f);
    EXPECT_NEAR(axis.y, turn > 0 ? 1 : -1, 1e-3f);
    // Without a turn it decays toward identity.
    fur->UpdatePhysicsSimulation(dt);
    fur->rotationDelta().ToAngleAxis(angle, axis);
    EXPECT_LT(angle, 5 * std::exp(-0.5f) + 0.05f);
  }

  // The values reach the shell material with their keywords.
  fur->transform()->set_position({0, 0, 5});  // back in view
  Frame();
  ASSERT_TRUE(QueueFor(*fur, gameCamera_));
  const auto& shell = *fur->playingShellMat();
  EXPECT_TRUE(shell.IsKeywordEnabled("_FURMOVEPHYSICS_ON"));
  EXPECT_TRUE(shell.IsKeywordEnabled("_FURROTPHYSICS_ON"));
  EXPECT_EQ(shell.GetVector("_FurVelocity"), Vector4(fur->smoothedVelocity(), 0));
  EXPECT_EQ(shell.GetMatrix(PropertyToID("_RotationDeltaMatrix")),
            engine::Matrix4x4::Rotate(fur->rotationDelta()));
  EXPECT_EQ(shell.GetFloat("_velocityinfluence"), 1);
  EXPECT_EQ(shell.GetFloat("_angularinfluence"), 10);

  // The fixed step drives it in play mode, with its own step as dt.
  engine::Time::set_fixedDeltaTime(kFrame);
  Step();
  fur->transform()->set_position({1, 0, 5});
  Step();
  EXPECT_NEAR(fur->velocity().x, 1 / kFrame / 5, 1e-2f);
}

TEST_F(ShellFur, NoPhysicsTurnsTheKeywordsOffAndTheFixedStepLeavesTheLag) {
  auto fur = MakeFur();
  fur->playingShellMat()->EnableKeyword("_FURMOVEPHYSICS_ON");
  fur->playingShellMat()->EnableKeyword("_FURROTPHYSICS_ON");
  fur->transform()->set_position({3, 0, 5});
  Frame();
  Frame();
  EXPECT_EQ(fur->smoothedVelocity(), Vector3::zero());
  EXPECT_FALSE(fur->playingShellMat()->IsKeywordEnabled("_FURMOVEPHYSICS_ON"));
  EXPECT_FALSE(fur->playingShellMat()->IsKeywordEnabled("_FURROTPHYSICS_ON"));
}

TEST_F(ShellFur, EditModeDrawsTheAssetRebuildsEachDrawAndResetsBadLag) {
  engine::Application::set_isPlaying(false);
  auto fur = MakeFur([](Fur& f) { f.highSettings = {10, true, false}; });
  // No run-time copies outside play mode.
  EXPECT_FALSE(fur->instanceMaterial());
  Frame();
  Frame();
  auto draws = FurDraws(gameCamera_);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->command.material, shell_);
  EXPECT_EQ(shell_->GetInt("_ShellCount"), 10);
  const auto args = fur->argsBuffer();
  Frame();
  EXPECT_NE(fur->argsBuffer(), args);  // made again at every draw
  EXPECT_FALSE(args->IsValid());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  fur->set_smoothedVelocity({nan, 0, 0});
  fur->set_smoothedRotationDelta({nan, 0, 0, 1});
  Frame();
  EXPECT_TRUE(Fur::IsValidVector3(fur->smoothedVelocity()));
  EXPECT_TRUE(Fur::IsValidQuaternion(fur->smoothedRotationDelta()));
  EXPECT_FALSE(Fur::IsValidVector3({0, std::numeric_limits<float>::infinity(), 0}));

  // Disabling outside play mode leaves the asset alone.
  fur->set_enabled(false);
  EXPECT_TRUE(engine::IsAlive(shell_));
  engine::Application::set_isPlaying(true);
}

TEST_F(ShellFur, DisableReleasesEverythingAndEnableMakesItAgain) {
  auto fur = MakeFur({}, true);
  auto smr = fur->sceneObject()->GetComponent<engine::SkinnedMeshRenderer>();
  // Play mode: the renderer shows a hidden copy of FirstMat.
  const auto instance = fur->instanceMaterial();
  ASSERT_TRUE(instance);
  EXPECT_EQ(smr->sharedMaterial(), instance);
  EXPECT_EQ(instance->shader(), first_->shader());
  EXPECT_EQ(fur->original(), base_);
  Frame();
  Frame();
  const auto args = fur->argsBuffer();
  const auto table = fur->buffer();
  const auto shellCopy = fur->playingShellMat();
  const auto baked = fur->bakedMesh();
  ASSERT_TRUE(args && table && shellCopy && baked);

  fur->set_enabled(false);
  EXPECT_FALSE(args->IsValid());
  EXPECT_FALSE(table->IsValid());
  EXPECT_FALSE(fur->argsBuffer());
  EXPECT_FALSE(fur->playingShellMat());
  EXPECT_FALSE(fur->bakedMesh());
  EXPECT_FALSE(fur->instanceMaterial());
  Step();  // deferred destroys
  EXPECT_FALSE(engine::IsAlive(shellCopy));
  EXPECT_FALSE(engine::IsAlive(baked));
  EXPECT_FALSE(engine::IsAlive(instance));
  EXPECT_TRUE(engine::IsAlive(shell_));
  // The renderer shows its own material again, not a destroyed one.
  EXPECT_EQ(smr->sharedMaterial(), base_);
  EXPECT_TRUE(FurDraws(gameCamera_).empty());

  fur->set_enabled(true);
  Frame();
  Frame();
  EXPECT_EQ(FurDraws(gameCamera_).size(), 1u);
  EXPECT_TRUE(fur->argsBuffer() && fur->argsBuffer()->IsValid());
  EXPECT_TRUE(engine::IsAlive(fur->playingShellMat()));
  EXPECT_TRUE(engine::IsAlive(fur->bakedMesh()));
  EXPECT_NE(fur->instanceMaterial(), instance);
}

TEST_F(ShellFur, FurModes) {
  auto fur = MakeFur();
  auto renderer = fur->sceneObject()->GetComponent<engine::MeshRenderer>();
  Frame();
  Frame();
  int result = -1;

  // Same id: only the id.
  fur->AdjustMatToggle(1, 1, result);
  EXPECT_EQ(result, 1);
  EXPECT_NE(fur->playingShellMat(), shell_);

  // 2: no fur, the renderer back to its own material.
  fur->AdjustMatToggle(0, 2, result);
  EXPECT_EQ(result, 2);
  EXPECT_FALSE(fur->isRenderFur);
  EXPECT_EQ(renderer->sharedMaterial(), base_);
  Frame();
  EXPECT_TRUE(FurDraws(gameCamera_).empty());

  // 1: the assets themselves.
  const auto copy = fur->playingShellMat();
  fur->AdjustMatToggle(2, 1, result);
  EXPECT_TRUE(fur->isRenderFur);
  EXPECT_EQ(renderer->sharedMaterial(), first_);
  EXPECT_EQ(fur->material, first_);
  EXPECT_EQ(fur->playingShellMat(), shell_);
  Frame();
  EXPECT_FALSE(engine::IsAlive(copy));
  auto draws = FurDraws(gameCamera_);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->command.material, shell_);
  EXPECT_EQ(shell_->GetInt("_ShellCount"), 10);  // bound again on the asset

  // 0: fresh copies.
  fur->AdjustMatToggle(1, 0, result);
  EXPECT_TRUE(fur->isRenderFur);
  ASSERT_TRUE(fur->instanceMaterial());
  EXPECT_NE(fur->instanceMaterial(), first_);
  EXPECT_EQ(renderer->sharedMaterial(), fur->instanceMaterial());
  EXPECT_EQ(fur->material, fur->instanceMaterial());
  EXPECT_NE(fur->playingShellMat(), shell_);
  EXPECT_TRUE(engine::IsAlive(shell_));
  Frame();
  draws = FurDraws(gameCamera_);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->command.material, fur->playingShellMat());
  EXPECT_EQ(draws[0]->materialState.GetInt(PropertyToID("_ShellCount")), 10);

  // Unknown ids change nothing but the id.
  fur->AdjustMatToggle(0, 5, result);
  EXPECT_EQ(result, 5);
  EXPECT_TRUE(fur->isRenderFur);
}

TEST_F(ShellFur, EditsWarnAboutTheOpenGLESLimitAndUnsupportedDevicesSwitchOff) {
  auto fur = MakeFur([](Fur& f) { f.ultraSettings = {80, false, false}; });
  log_.Clear();
  fur->maxShellsGLES = 16;
  fur->OnValidate();
  EXPECT_TRUE(fur->needsBufferReinit());
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "[FUR] maxShellsGLES(16) 过小，最小建议值为32"));
  EXPECT_TRUE(
      log_.Contains(LogLevel::Warning,
                    "[FUR] 质量设置中的最大层数(80)超过了 maxShellsGLES(16)！\n"
                    "在OpenGLES设备上会被截断，请增大 maxShellsGLES(最大64) 或降低质量配置"));
  log_.Clear();
  fur->maxShellsGLES = 64;
  fur->OnValidate();
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "最大层数(80)超过了 maxShellsGLES(64)"));
  EXPECT_EQ(log_.Count(LogLevel::Warning), 1);
  engine::Object::DestroyImmediate(fur->sceneObject());

  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    engine::Device::ResetCapabilities();
    (which == 0 ? engine::Device::caps().supportsComputeShaders
                : engine::Device::caps().supportsInstancing) = false;
    log_.Clear();
    auto off = MakeFur();
    EXPECT_FALSE(off->enabled());
    EXPECT_TRUE(
        log_.Contains(LogLevel::Warning, "当前平台不支持ComputeBuffer或GPU Instancing，禁用组件"));
    Frame();
    Frame();
    EXPECT_TRUE(FurDraws(gameCamera_).empty());
    engine::Object::DestroyImmediate(off->sceneObject());
  }
}

}  // namespace
