// Mesh flipbooks (by rate and by per-frame delay) and the lobby particle rescale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/particles.h"
#include "render/show/show_lobby_scale_particles.h"
#include "render/show/show_mesh_sequence.h"
#include "support/player_fixture.h"

namespace {

using engine::Material;
using engine::Mesh;
using engine::MeshFilter;
using engine::ParticleSystem;
using engine::Ref;
using engine::SceneObject;
using krodu::ShowLobbyScaleParticles;
using krodu::ShowMeshSequence;
using krodu::ShowMeshSequenceExact;

std::vector<Ref<Mesh>> Meshes(int n) {
  std::vector<Ref<Mesh>> meshes;
  for (int i = 0; i < n; ++i) meshes.push_back(std::make_shared<Mesh>("m" + std::to_string(i)));
  return meshes;
}

// The index of the holder's mesh in the list; -1 for none or another mesh.
int Shown(const MeshFilter& filter, const std::vector<Ref<Mesh>>& meshes) {
  for (std::size_t i = 0; i < meshes.size(); ++i)
    if (filter.sharedMesh == meshes[i]) return static_cast<int>(i);
  return -1;
}

class MeshSequence : public testing_support::PlayerTest {
 protected:
  struct Rate {
    Ref<SceneObject> object;
    Ref<MeshFilter> filter;
    Ref<ShowMeshSequence> sequence;
    std::vector<Ref<Mesh>> meshes;
  };
  // Set up while inactive, so that the first enable sees the editor values.
  static Rate MakeRate(int n) {
    Rate r;
    r.object = SceneObject::Create("flipbook");
    r.object->SetActive(false);
    r.sequence = r.object->AddComponent<ShowMeshSequence>();
    r.filter = r.object->GetComponent<MeshFilter>();
    r.meshes = Meshes(n);
    r.sequence->Meshes = r.meshes;
    return r;
  }
};

TEST_F(MeshSequence, RatePlaysTheListOncePerPeriodAndHoldsTheLastFrame) {
  Rate r = MakeRate(10);
  ASSERT_TRUE(r.filter) << "the mesh holder comes with the flipbook";
  r.object->SetActive(true);
  EXPECT_EQ(Shown(*r.filter, r.meshes), 0);
  // One period is 1 / (60 * 0.013) = 1.282 s; frame 9 starts at 0.9 of it, 1.154 s.
  Step(115, 0.01f);
  EXPECT_EQ(Shown(*r.filter, r.meshes), 8);
  Step(1, 0.01f);
  EXPECT_EQ(Shown(*r.filter, r.meshes), 9);
  Step(100, 0.01f);
  EXPECT_EQ(Shown(*r.filter, r.meshes), 9) << "no loop: stays on the last frame";

  // Each enable plays from the start again.
  r.sequence->set_enabled(false);
  r.sequence->set_enabled(true);
  EXPECT_EQ(Shown(*r.filter, r.meshes), 0);
}

TEST_F(MeshSequence, RateCapsTheStepAndStandsStillInTheEditor) {
  Rate r = MakeRate(10);
  r.object->SetActive(true);
  Step(1, 0.3f);  // 0.3 s (over the frame step cap) counts as 0.1 s
  EXPECT_FLOAT_EQ(r.sequence->playedTime(), 0.1f);
  EXPECT_EQ(Shown(*r.filter, r.meshes), 0);  // 0.1 / 1.282 of the list: frame 0

  Rate e = MakeRate(10);
  engine::Application::set_isPlaying(false);
  e.object->SetActive(true);
  Step(20, 0.1f);
  EXPECT_EQ(e.sequence->playedTime(), 0);
  EXPECT_EQ(Shown(*e.filter, e.meshes), 0);
  engine::Application::set_isPlaying(true);
}

TEST_F(MeshSequence, RateLoopsAndStaysInsideTheListForAnyRate) {
  struct Row {
    bool loop;
    float frameTime;
    float timeScale;
    float played;  // seconds
    int frame;
  };
  // 60 * 0.013 * 4 = 3.12 frames a second with 4 meshes at the defaults.
  const std::vector<Row> rows = {
      {true, 0.013f, 1, 1.5f, 0},  // 4.68 frames: wrapped to 0
      {true, 0.013f, 1, 1.0f, 3},
      {false, 0.013f, -1, 1.0f, 0},  // running backwards holds the first frame
      {true, 0.013f, -1, 0.1f, 3},   // -0.312: the last frame, wrapping backwards
      {true, -0.013f, 1, 1.0f, 0},   // -3.12 -> -4 wraps to 0
      {false, -0.013f, 1, 5.0f, 0},
      {true, 1e30f, 1e30f, 1.0f, 0},  // beyond any index: still a frame of the list
  };
  for (const Row& row : rows) {
    Rate r = MakeRate(4);
    r.sequence->Loop = row.loop;
    r.sequence->FrameTime = row.frameTime;
    r.sequence->TimeScale = row.timeScale;
    r.object->SetActive(true);
    const int steps = static_cast<int>(row.played / 0.05f + 0.5f);
    Step(steps, 0.05f);
    EXPECT_EQ(Shown(*r.filter, r.meshes), row.frame)
        << "loop " << row.loop << " frame time " << row.frameTime << " scale " << row.timeScale;
    engine::Object::DestroyImmediate(r.object);
  }
}

TEST_F(MeshSequence, RateSkipsNullEntriesAndNeedsItsHolder) {
  Rate r = MakeRate(2);
  r.sequence->Meshes[1] = nullptr;
  r.sequence->Loop = true;
  r.object->SetActive(true);
  Step(10, 0.05f);  // frame 1 (null) is due from 0.32 s
  EXPECT_EQ(Shown(*r.filter, r.meshes), 0) << "a null entry leaves the mesh";

  engine::Object::DestroyImmediate(r.filter);
  if (engine::IsAlive(r.filter)) GTEST_SKIP() << "the engine keeps required components";
  r.sequence->set_enabled(false);
  r.sequence->set_enabled(true);  // finds no holder: nothing happens
  Step(3, 0.05f);
}

// ---- by delay ----

class MeshSequenceExact : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    object_ = SceneObject::Create("exact");
    object_->SetActive(false);
    filter_ = object_->AddComponent<MeshFilter>();
    renderer_ = object_->AddComponent<engine::MeshRenderer>();
    exact_ = object_->AddComponent<ShowMeshSequenceExact>();
    exact_->meshFilter = filter_;
    exact_->meshRenderer = renderer_;
    meshes_ = Meshes(4);
    exact_->meshes = meshes_;
    exact_->count = 4;
  }
  int Shown() const { return ::Shown(*filter_, meshes_); }

  Ref<SceneObject> object_;
  Ref<MeshFilter> filter_;
  Ref<engine::MeshRenderer> renderer_;
  Ref<ShowMeshSequenceExact> exact_;
  std::vector<Ref<Mesh>> meshes_;
};

TEST_F(MeshSequenceExact, EachFrameLastsItsDelayTimesItsMultiplier) {
  exact_->delays = {2, 1};
  object_->SetActive(true);
  EXPECT_EQ(Shown(), 0);
  EXPECT_FLOAT_EQ(exact_->GetDelay(0), 0.1f);
  EXPECT_FLOAT_EQ(exact_->GetDelay(1), 0.05f);
  EXPECT_FLOAT_EQ(exact_->GetDelay(2), 0.05f);
  EXPECT_FLOAT_EQ(exact_->GetDelay(-1), 0.05f);
  // 0.035 s steps: frame 0 until past 0.1 s, frame 1 for 0.05 s, then 0.05 s each.
  std::vector<int> shown;
  for (int i = 0; i < 8; ++i) {
    Step(1, 0.035f);
    shown.push_back(Shown());
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 0, 1, 1, 2, 3, 3, 3})) << "no loop: holds the last";
}

TEST_F(MeshSequenceExact, ALargeStepAdvancesSeveralFramesAndAWrapEndsIt) {
  exact_->loop = true;
  object_->SetActive(true);
  Step(1, 0.17f);  // past three delays
  EXPECT_EQ(Shown(), 3);
  EXPECT_EQ(exact_->currentFrame(), 3);
  Step(1, 0.3f);  // the wrap to 0 ends this call's advance, whatever time is left
  EXPECT_EQ(Shown(), 0);
  exact_->loop = false;
  Step(1, 0);  // the time left over carries into the next call
  EXPECT_EQ(Shown(), 3);
}

TEST_F(MeshSequenceExact, FramesPutTheirMaterialsOnTheRenderer) {
  auto keep = std::make_shared<Material>("Test/Keep");
  auto a0 = std::make_shared<Material>("Test/A0"), a1 = std::make_shared<Material>("Test/A1");
  auto b0 = std::make_shared<Material>("Test/B0");
  renderer_->sharedMaterials = {keep, keep, keep};
  exact_->submesh = 2;
  // Frame 0: a0, a1; frame 1: b0 and none (the slot is kept); frames 2 and 3: beyond the array.
  exact_->materials = {a0, a1, b0, nullptr};
  object_->SetActive(true);
  EXPECT_EQ(renderer_->sharedMaterials, (std::vector<Ref<Material>>{a0, a1, keep}));
  Step(1, 0.06f);
  EXPECT_EQ(renderer_->sharedMaterials, (std::vector<Ref<Material>>{b0, a1, keep}));
  Step(1, 0.05f);
  EXPECT_EQ(renderer_->sharedMaterials, (std::vector<Ref<Material>>{b0, a1, keep}));

  // A frame past the mesh list keeps the mesh; materials still follow.
  exact_->meshes.resize(2);
  exact_->set_enabled(false);
  exact_->set_enabled(true);
  Step(1, 0.11f);
  EXPECT_EQ(exact_->currentFrame(), 2);
  EXPECT_EQ(Shown(), 0);
}

TEST_F(MeshSequenceExact, NothingRunsWithoutFramesOrTheirHolders) {
  exact_->count = 0;
  object_->SetActive(true);
  Step(3, 0.1f);
  EXPECT_EQ(filter_->sharedMesh, nullptr);
  exact_->count = 4;
  exact_->meshRenderer = nullptr;
  Step(3, 0.1f);
  EXPECT_EQ(filter_->sharedMesh, nullptr);
}

// ---- lobby rescale ----

class LobbyScale : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    ShowLobbyScaleParticles::s_Applied.clear();
  }
  static Ref<ParticleSystem> System(const Ref<SceneObject>& parent, const std::string& name) {
    auto o = SceneObject::Create(name);
    o->transform()->SetParent(parent->transform(), false);
    auto ps = o->AddComponent<ParticleSystem>();
    ps->main.startSizeMultiplier = 2;
    ps->main.startSpeedMultiplier = 4;
    ps->shape.scale = {2, 2, 2};
    ps->shape.position = {0, 2, 0};
    ps->velocityOverLifetime.radialMultiplier = 8;
    ps->limitVelocityOverLifetime.limitMultiplier = 6;
    ps->forceOverLifetime.yMultiplier = -10;
    ps->noise.strengthXMultiplier = 3;
    ps->trails.widthOverTrailMultiplier = 0.5f;
    return ps;
  }
  // Every compensated value, divided by what the authored one was.
  static std::vector<float> Ratios(const ParticleSystem& ps) {
    return {ps.main.startSizeMultiplier / 2,
            ps.main.startSpeedMultiplier / 4,
            ps.shape.scale.x / 2,
            ps.shape.position.y / 2,
            ps.velocityOverLifetime.radialMultiplier / 8,
            ps.limitVelocityOverLifetime.limitMultiplier / 6,
            ps.forceOverLifetime.yMultiplier / -10,
            ps.noise.strengthXMultiplier / 3,
            ps.trails.widthOverTrailMultiplier / 0.5f};
  }
  static void ExpectRatio(const ParticleSystem& ps, float ratio, const std::string& what) {
    for (float r : Ratios(ps)) EXPECT_NEAR(r, ratio, 1e-6f) << what;
  }
};

TEST_F(LobbyScale, CompensatesLocalSystemsOncePerScale) {
  auto root = SceneObject::Create("lobby");
  auto local = System(root, "local");
  auto inactive = System(root, "inactive");
  inactive->sceneObject()->SetActive(false);
  auto hierarchy = System(root, "hierarchy");
  hierarchy->main.scalingMode = engine::ParticleSystemScalingMode::Hierarchy;

  ShowLobbyScaleParticles::Apply(root->transform(), 2);
  ExpectRatio(*local, 0.5f, "halved");
  ExpectRatio(*inactive, 0.5f, "inactive ones too");
  ExpectRatio(*hierarchy, 1, "hierarchy scaling is never touched");
  ShowLobbyScaleParticles::Apply(root->transform(), 2);
  ExpectRatio(*local, 0.5f, "once per scale");

  // A start size changed by something else is taken as authored and compensated again.
  local->main.startSizeMultiplier = 6;
  ShowLobbyScaleParticles::Apply(root->transform(), 2);
  EXPECT_FLOAT_EQ(local->main.startSizeMultiplier, 3);
  EXPECT_FLOAT_EQ(local->main.startSpeedMultiplier, 1);
}

TEST_F(LobbyScale, ANewScaleReplacesTheOldAndScaleOneUndoesIt) {
  auto root = SceneObject::Create("lobby");
  auto ps = System(root, "fx");
  ps->main.startSize3D = true;
  ps->main.startSizeYMultiplier = 4;

  ShowLobbyScaleParticles::Apply(root->transform(), 1);
  ExpectRatio(*ps, 1, "scale 1 from the start changes nothing");
  ShowLobbyScaleParticles::Apply(root->transform(), 2);
  ShowLobbyScaleParticles::Apply(root->transform(), 4);
  ExpectRatio(*ps, 0.25f, "the new scale, not both");
  EXPECT_FLOAT_EQ(ps->main.startSizeYMultiplier, 1);
  ShowLobbyScaleParticles::Apply(root->transform(), 1);
  ExpectRatio(*ps, 1, "back at scale 1: as authored");
  EXPECT_FLOAT_EQ(ps->main.startSizeYMultiplier, 4);
  ShowLobbyScaleParticles::Apply(root->transform(), 0.5f);
  ExpectRatio(*ps, 2, "a smaller lobby grows the particles");

  // Bad input does nothing.
  ShowLobbyScaleParticles::Apply(nullptr, 2);
  ShowLobbyScaleParticles::Apply(root->transform(), 0);
  ShowLobbyScaleParticles::Apply(root->transform(), -3);
  ExpectRatio(*ps, 2, "untouched");
}

}  // namespace
