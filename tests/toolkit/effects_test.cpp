// Effect components: the curve animations, delayed activation, the trail delay, particle
// turbulence and self-destruction, and the curve holders as the scripts see them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/assets/asset_bundle.h"
#include "engine/assets/bundle_file.h"
#include "engine/assets/value.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/material.h"
#include "engine/render/particles.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "toolkit/curve_asset.h"
#include "toolkit/effect_components.h"
#include "toolkit/fx_curve_animation.h"

namespace {

using engine::AnimationCurve;
using engine::LogLevel;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using engine::Vector3;
using Particle = engine::ParticleSystem::Particle;

constexpr float kEps = 1e-4f;

void ExpectNear(const Vector3& got, const Vector3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, kEps) << what;
  EXPECT_NEAR(got.y, want.y, kEps) << what;
  EXPECT_NEAR(got.z, want.z, kEps) << what;
}

void ExpectSameRotation(const Quaternion& got, const Quaternion& want, const std::string& what) {
  EXPECT_NEAR(std::fabs(Quaternion::Dot(got, want)), 1.0f, kEps) << what;
}

class Effects : public testing_support::PlayerTest {
 protected:
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  // Components added to an inactive object wake when it is activated, after the test
  // has set their editor values.
  static Ref<SceneObject> Inactive(const std::string& name) {
    auto o = SceneObject::Create(name);
    o->SetActive(false);
    return o;
  }
  static Ref<SceneObject> Child(const Ref<SceneObject>& parent, const std::string& name) {
    auto c = SceneObject::Create(name);
    c->transform()->SetParent(parent->transform(), false);
    return c;
  }
};

// ---- sprite sheets ----

struct SpriteSheet {
  Ref<SceneObject> object;
  Ref<engine::MeshRenderer> shown;
  Ref<engine::Material> material;
  Ref<krodu::FXCurveAnimation_GroupProperty> property;
  Ref<krodu::FXCurveAnimation_AnimationSpriteGroup> group;
};

SpriteSheet MakeSheet(const Ref<SceneObject>& object) {
  SpriteSheet s{object};
  s.shown = object->AddComponent<engine::MeshRenderer>();
  s.material = std::make_shared<engine::Material>("Test/Sheet");
  s.group = object->AddComponent<krodu::FXCurveAnimation_AnimationSpriteGroup>();
  s.property = object->GetComponent<krodu::FXCurveAnimation_GroupProperty>();
  s.property->ShareObj = {s.shown};
  s.property->MainMaterial = s.material;
  s.group->TilingX = 4;
  s.group->TilingY = 2;
  s.group->DurationTime = 1;
  return s;
}

TEST_F(Effects, SpriteGroupStepsOneFramePerUpdateThroughTheSheet) {
  auto object = Inactive("sheet");
  SpriteSheet s = MakeSheet(object);
  ASSERT_TRUE(s.property) << "the group property comes with the sprite group";
  s.group->AutoDestory = true;
  object->SetActive(true);
  EXPECT_FALSE(s.shown->enabled()) << "hidden from wake until the group starts";

  Step(1, 0.2f);  // start: frame 0 set up, then the first step
  EXPECT_TRUE(s.shown->enabled());
  EXPECT_EQ(s.material->mainTextureScale(), Vector2(0.25f, 0.5f));
  EXPECT_EQ(s.material->mainTextureOffset(), Vector2(0, 0.5f));
  EXPECT_FLOAT_EQ(s.group->_frameTime, 0.125f);
  EXPECT_EQ(s.shown->sharedMaterial(), s.material) << "the property shares its material";

  // Steps longer than a frame still move one frame per update, left to right, then down.
  const std::vector<Vector2> offsets = {{0, 0.5f}, {0.25f, 0.5f}, {0.5f, 0.5f}, {0.75f, 0.5f},
                                        {0, 0},    {0.25f, 0},    {0.5f, 0},    {0.75f, 0}};
  for (std::size_t f = 0; f < offsets.size(); ++f) {
    Step(1, 0.2f);
    EXPECT_EQ(s.material->mainTextureOffset(), offsets[f]) << "frame " << f;
  }
  EXPECT_FALSE(object->destroyed());
  Step(1, 0.2f);  // past the last frame without looping
  EXPECT_TRUE(object->destroyed());
}

TEST_F(Effects, SpriteGroupLoopsFromItsStartFrameAndTakesZeroTilingAsOne) {
  auto object = Inactive("loop");
  SpriteSheet s = MakeSheet(object);
  s.group->TilingX = 0;
  s.group->TilingY = 2;
  s.group->StartFrame = 1;
  s.group->Loop = true;
  s.group->DurationTime = 0.5f;
  object->SetActive(true);
  Step(1, 0.3f);
  EXPECT_EQ(s.group->TilingX, 1);
  EXPECT_EQ(s.material->mainTextureScale(), Vector2(1, 0.5f));
  EXPECT_EQ(s.material->mainTextureOffset(), Vector2(0, 0)) << "frame 1: the lower half";
  std::vector<int> next;
  for (int i = 0; i < 4; ++i) {
    Step(1, 0.3f);
    next.push_back(s.group->_nextFrameNum);
  }
  // Frame 1 is the last: the sheet starts again at frame 1, never at 0; the update that
  // restarts shows nothing new.
  EXPECT_EQ(next, (std::vector<int>{2, 1, 2, 1}));
  EXPECT_EQ(s.material->mainTextureOffset(), Vector2(0, 0));
  EXPECT_FALSE(object->destroyed());
}

TEST_F(Effects, SpriteGroupWithoutItsPropertyFailsOnStart) {
  auto object = Inactive("bare");
  SpriteSheet s = MakeSheet(object);
  engine::Object::DestroyImmediate(s.property);
  if (object->GetComponent<krodu::FXCurveAnimation_GroupProperty>())
    GTEST_SKIP() << "the engine keeps required components";
  object->SetActive(true);
  Step(1, 0.2f);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "FXCurveAnimation_GroupProperty"));
}

// ---- position and rotation curves ----

TEST_F(Effects, PositionCurveMovesByItsChangeAndRepeatsFromTheOrigin) {
  auto object = Inactive("mover");
  object->transform()->set_position({1, 0, 0});
  auto renderer = object->AddComponent<engine::MeshRenderer>();
  auto anim = object->AddComponent<krodu::FXCurveAnimation_Position>();
  *anim->DisplacementCurve = AnimationCurve::Linear(0, 0, 1, 1);
  anim->ValueScale = 2;
  anim->Repeat = true;
  anim->DelayTime = 0.25f;
  object->SetActive(true);

  Step(1, 0.25f);
  EXPECT_FALSE(renderer->enabled()) << "hidden through the delay";
  // The curve's value at each update: 0, 0.5, 1, 1.5, 2 along Toward, then back.
  const std::vector<float> along = {0, 0.5f, 1, 1.5f, 2, 0, 0.5f, 1};
  for (std::size_t i = 0; i < along.size(); ++i) {
    Step(1, 0.25f);
    ExpectNear(object->transform()->position(), Vector3{1 - along[i], 0, 0},
               "update " + std::to_string(i));
  }
  EXPECT_TRUE(renderer->enabled());

  // Motion from elsewhere adds up with the curve's.
  object->transform()->set_position(object->transform()->position() + Vector3{0, 0, 5});
  Step(1, 0.25f);
  ExpectNear(object->transform()->position(), {1 - 1.5f, 0, 5}, "moved in between");
}

TEST_F(Effects, PositionCurveInLocalSpaceFollowsTheObjectsRotation) {
  auto object = Inactive("local");
  const Quaternion turn = Quaternion::Euler(0, 90, 0);
  object->transform()->set_rotation(turn);
  auto anim = object->AddComponent<krodu::FXCurveAnimation_Position>();
  *anim->DisplacementCurve = AnimationCurve::Linear(0, 0, 1, 1);
  anim->WorldSpace = false;
  anim->DurationTime = 0;  // raised to 0.01 at once
  object->SetActive(true);
  Step(1, 0.005f);
  EXPECT_FLOAT_EQ(anim->DurationTime, 0.01f);
  Step(1, 0.005f);
  ExpectNear(object->transform()->position(), turn * Vector3{-0.5f, 0, 0}, "half way, turned");
}

TEST_F(Effects, RotationCurveTurnsOncePerDurationAboutTheObjectsOwnAxis) {
  auto object = Inactive("spinner");
  const Quaternion tilt = Quaternion::Euler(90, 0, 0);
  object->transform()->set_rotation(tilt);
  auto anim = object->AddComponent<krodu::FXCurveAnimation_Rotation>();
  *anim->RotationCurve = AnimationCurve::Linear(0, 0, 1, 1);
  anim->Axis = {0, 1, 0};
  object->SetActive(true);
  Step(1, 0.25f);  // the value at 0
  // 0, 90, 180, 270 then 360 degrees.
  for (int quarter = 1; quarter <= 4; ++quarter) {
    Step(1, 0.25f);
    ExpectSameRotation(object->transform()->rotation(),
                       tilt * Quaternion::AngleAxis(90.0f * static_cast<float>(quarter), {0, 1, 0}),
                       "quarter " + std::to_string(quarter));
  }
  ExpectSameRotation(object->transform()->rotation(), tilt, "a whole turn");
  Step(2, 0.25f);
  EXPECT_FALSE(object->destroyed()) << "AutoDestory is off";
}

TEST_F(Effects, CurveAnimationsWaitForTheirDelayAndDestroyWhenDone) {
  auto object = Inactive("base");
  auto anim = object->AddComponent<krodu::FXCurveAnimation_Base>();
  anim->DelayTime = 0.5f;
  anim->DurationTime = 0.5f;
  anim->AutoDestory = true;
  object->SetActive(true);
  Step(2, 0.25f);
  EXPECT_FLOAT_EQ(anim->_elapseTime, 0) << "still waiting";
  Step(3, 0.25f);
  EXPECT_FLOAT_EQ(anim->_elapseTime, 0.75f);
  EXPECT_FALSE(object->destroyed());
  Step(1, 0.25f);
  EXPECT_TRUE(object->destroyed());
}

// ---- activation and trails ----

TEST_F(Effects, ObjectTimeDelayActivatesEachItemAfterItsTime) {
  auto holder = Inactive("delays");
  auto soon = SceneObject::Create("soon");
  auto never = SceneObject::Create("never");
  auto delay = holder->AddComponent<krodu::ObjectTimeDelay>();
  delay->items = {{soon, 0.5f, 0}, {never, 0, 0}, {nullptr, 1, 0}};
  holder->SetActive(true);
  EXPECT_FALSE(soon->activeSelf());
  EXPECT_FALSE(never->activeSelf());
  Step(1, 0.25f);
  EXPECT_FALSE(soon->activeSelf());
  Step(1, 0.25f);
  EXPECT_TRUE(soon->activeSelf());
  Step(4, 0.25f);
  EXPECT_FALSE(never->activeSelf()) << "time 0 is never counted down";

  // Every enable starts the countdown again.
  delay->set_enabled(false);
  delay->set_enabled(true);
  EXPECT_FALSE(soon->activeSelf());
  Step(2, 0.25f);
  EXPECT_TRUE(soon->activeSelf());
}

TEST_F(Effects, TailsActiveHoldsTrailsOffForFourSecondsAfterEachEnable) {
  auto root = SceneObject::Create("trails");
  auto trail = Child(root, "a")->AddComponent<engine::TrailRenderer>();
  auto asleep = Child(root, "b");
  auto hiddenTrail = asleep->AddComponent<engine::TrailRenderer>();
  asleep->SetActive(false);
  auto tails = root->AddComponent<krodu::TailsActive>();
  ASSERT_EQ(tails->trailRenderers.size(), 1u) << "active trails only";
  EXPECT_FALSE(trail->enabled());
  EXPECT_TRUE(hiddenTrail->enabled());

  Step(15, 0.25f);
  EXPECT_FALSE(trail->enabled());
  Step(1, 0.25f);  // 4 s after the enable
  EXPECT_TRUE(trail->enabled());

  Step(4, 0.25f);  // the run scheduled on start has passed too
  tails->set_enabled(false);
  tails->set_enabled(true);
  EXPECT_FALSE(trail->enabled());
  Step(15, 0.25f);
  EXPECT_FALSE(trail->enabled());
  Step(1, 0.25f);
  EXPECT_TRUE(trail->enabled());
}

// ---- turbulence ----

struct Turbulent {
  Ref<engine::ParticleSystem> system;
  Ref<krodu::WFX_Turbulence> turbulence;
};

// Particles at rest that live long; only the turbulence moves them.
Turbulent MakeTurbulent(const Ref<SceneObject>& object, std::vector<Particle> particles) {
  Turbulent t;
  t.system = object->AddComponent<engine::ParticleSystem>();
  t.system->main.maxParticles = 16;
  for (auto& p : particles) p.startLifetime = p.remainingLifetime = 100;
  t.system->SetParticles(particles);
  t.turbulence = object->AddComponent<krodu::WFX_Turbulence>();
  t.turbulence->Amplitude = {0, 0, 0};
  t.turbulence->GlobalForce = {1, 0, 0};
  return t;
}

std::vector<Particle> Live(const engine::ParticleSystem& system) {
  std::vector<Particle> out(static_cast<std::size_t>(system.particleCount()));
  system.GetParticles(out);
  return out;
}

TEST_F(Effects, TurbulenceRunsAtTheRateItsPerformanceAndTheDisplaySyncGive) {
  using Perf = krodu::WFX_Turbulence::PerfomanceEnum;
  struct Row {
    Perf perfomance;
    int vSync;
    float dt;
    std::vector<int> frames;  // frames on which the step ran
  };
  const std::vector<Row> rows = {
      {Perf::UltraRealTime, 0, 1.0f / 60, {1, 2, 3, 4, 5, 6}},
      {Perf::High, 1, 1.0f / 60, {1, 2, 3, 4, 5, 6}},
      {Perf::Low, 1, 1.0f / 60, {2, 4, 6}},
      {Perf::Low, 2, 1.0f / 60, {1, 2, 3, 4, 5, 6}},
      {Perf::High, 0, 1.0f / 120, {2, 4, 6}},
      {Perf::Low, 0, 1.0f / 120, {4}},
      {Perf::High, 3, 1.0f / 60, {}},
  };
  for (const Row& row : rows) {
    engine::QualitySettings::set_vSyncCount(row.vSync);
    auto object = Inactive("turbulent");
    Turbulent t = MakeTurbulent(object, std::vector<Particle>(2));
    t.turbulence->Perfomance = row.perfomance;
    object->SetActive(true);
    std::vector<int> ran;
    std::vector<float> pushed;
    for (int frame = 1; frame <= 6; ++frame) {
      float before = 0;
      for (const auto& p : Live(*t.system)) before += p.position.x;
      Step(1, row.dt);
      float after = 0;
      for (const auto& p : Live(*t.system)) after += p.position.x;
      if (after != before) {
        ran.push_back(frame);
        pushed.push_back(after - before);
      }
    }
    const std::string what = "performance " + std::to_string(static_cast<int>(row.perfomance)) +
                             ", sync " + std::to_string(row.vSync);
    EXPECT_EQ(ran, row.frames) << what;
    // A step pushes by the frame step, doubled for the slice; without sync it covers all
    // the time since its last run.
    for (std::size_t i = 0; i < ran.size(); ++i) {
      const int since = row.vSync == 0 ? ran[i] - (i > 0 ? ran[i - 1] : 0) : 1;
      EXPECT_NEAR(pushed[i], row.dt * static_cast<float>(since) * 2, 1e-5f) << what;
    }
    engine::Object::DestroyImmediate(object);
  }
}

TEST_F(Effects, TurbulencePushesHalfTheParticlesPerStepAndNeverTheRemainder) {
  std::vector<Particle> seven(7);
  for (int i = 0; i < 7; ++i)
    seven[static_cast<std::size_t>(i)].position = {0, static_cast<float>(i), 0};
  Turbulent t = MakeTurbulent(SceneObject::Create("split"), seven);
  std::vector<std::vector<float>> xs;
  for (int frame = 0; frame < 3; ++frame) {
    Step(1, 0.25f);
    std::vector<float> x;
    for (const auto& p : Live(*t.system)) x.push_back(p.position.x);
    xs.push_back(x);
  }
  // Each push is 0.25 s * force 1 * slice factor 2.
  EXPECT_EQ(xs[0], (std::vector<float>{0.5f, 0.5f, 0.5f, 0, 0, 0, 0}));
  EXPECT_EQ(xs[1], (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0}));
  EXPECT_EQ(xs[2], (std::vector<float>{1, 1, 1, 0.5f, 0.5f, 0.5f, 0}));
}

TEST_F(Effects, TurbulenceMoveMethodsApplyTheForceToPositionOrVelocity) {
  using Move = krodu::WFX_Turbulence::MoveMethodEnum;
  struct Row {
    Move method;
    Vector3 push;      // added to the position by the turbulence
    Vector3 velocity;  // the velocity it leaves
  };
  // Force: 0.25 s * (3, 0, 0) * slice factor 2 = (1.5, 0, 0); direction (1, 0, 0).
  const std::vector<Row> rows = {
      {Move::Position, {1.5f, 0, 0}, {0, 2, 0}},
      {Move::Velocity, {0, 0, 0}, {1.5f, 2, 0}},
      {Move::RelativePositionHalf, {1.5f, 0, 0}, {0.1f, 1, 0}},
      {Move::RelativePosition, {1.5f, 0, 0}, {0.1f, 1.8f, 0}},
  };
  for (const Row& row : rows) {
    std::vector<Particle> two(2);
    for (auto& p : two) p.velocity = {0, 2, 0};
    auto object = Inactive("moves");
    Turbulent t = MakeTurbulent(object, two);
    t.turbulence->GlobalForce = {3, 0, 0};
    t.turbulence->MoveMethod = row.method;
    object->SetActive(true);
    Step(1, 0.25f);
    const Particle p = Live(*t.system).at(0);
    const std::string what = "method " + std::to_string(static_cast<int>(row.method));
    ExpectNear(p.velocity, row.velocity, what);
    // The system then moves the particle by its velocity over the same step.
    ExpectNear(p.position, row.push + row.velocity * 0.25f, what);
    engine::Object::DestroyImmediate(object);
  }
}

TEST_F(Effects, TurbulenceStaysFiniteWithZeroFrequencyAndScalesByParticleAge) {
  std::vector<Particle> spread(4);
  for (int i = 0; i < 4; ++i)
    spread[static_cast<std::size_t>(i)].position = {1.5f * i, -2.0f, 0.75f};
  Turbulent t = MakeTurbulent(SceneObject::Create("flat"), spread);
  t.turbulence->Frequency = {0, 0, 0};
  t.turbulence->Amplitude = {5, 5, 5};
  t.turbulence->MoveMethod = krodu::WFX_Turbulence::MoveMethodEnum::RelativePosition;
  Step(4, 0.25f);
  for (const auto& p : Live(*t.system)) {
    EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) &&
                std::isfinite(p.position.z));
    EXPECT_TRUE(std::isfinite(p.velocity.x) && std::isfinite(p.velocity.y) &&
                std::isfinite(p.velocity.z));
  }
  EXPECT_NE(t.turbulence->currentOffset(), Vector3(0, 0, 0)) << "the field drifts in play mode";

  // By time: a quarter of the life left reads the strength curve at 0.75.
  std::vector<Particle> aged(2);
  auto object = Inactive("aged");
  Turbulent a = MakeTurbulent(object, aged);
  std::vector<Particle> live = Live(*a.system);
  for (auto& p : live) p.remainingLifetime = 25;
  a.system->SetParticles(live);
  a.turbulence->TurbulenceByTime = true;
  *a.turbulence->TurbulenceStrengthByTime = AnimationCurve::Linear(0, 0, 1, 1);
  object->SetActive(true);
  Step(1, 0.25f);
  EXPECT_NEAR(Live(*a.system).at(0).position.x, 0.25f * 2 * 0.75f, 1e-5f);
}

TEST_F(Effects, TurbulenceRunsOnRealTimeInTheEditorAndNeedsItsSystem) {
  engine::Application::set_isPlaying(false);
  Turbulent t = MakeTurbulent(SceneObject::Create("editor"), std::vector<Particle>(2));
  Step(2, 0.25f);
  EXPECT_GT(Live(*t.system).at(0).position.x, 0) << "pushed by the real time elapsed";
  EXPECT_EQ(t.turbulence->currentOffset(), Vector3(0, 0, 0)) << "no drift outside play mode";
  engine::Application::set_isPlaying(true);

  auto bare = SceneObject::Create("bare")->AddComponent<krodu::WFX_Turbulence>();
  Step(1);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "no particle system"));
  const int errors = log_.Count(LogLevel::Error);
  Step(3);
  EXPECT_EQ(log_.Count(LogLevel::Error), errors) << "does nothing after failing";
}

// ---- self-destruction ----

TEST_F(Effects, ParticleAutoDestructionWaitsForItsActiveSystemsToDie) {
  auto root = SceneObject::Create("burst");
  auto burst = Child(root, "sparks")->AddComponent<engine::ParticleSystem>();
  burst->main.loop = false;
  burst->main.duration = 0.25f;
  burst->main.startLifetimeMultiplier = 0.25f;
  burst->emission.rateOverTimeMultiplier = 8;
  burst->Play();
  // Playing for ever, but inactive: not one of the systems waited for.
  auto sleeping = Child(root, "asleep");
  sleeping->AddComponent<engine::ParticleSystem>()->Play();
  sleeping->SetActive(false);
  root->AddComponent<krodu::ParticleAutoDestruction>();

  Step(2, 0.25f);  // emits, then plays the last particles out
  EXPECT_FALSE(root->destroyed());
  EXPECT_TRUE(burst->isStopped());
  Step(1, 0.25f);
  EXPECT_TRUE(root->destroyed());

  auto empty = SceneObject::Create("empty");
  empty->AddComponent<krodu::ParticleAutoDestruction>();
  Step(1);
  EXPECT_TRUE(empty->destroyed()) << "nothing to wait for";
}

// ---- curve holders ----

TEST_F(Effects, ScriptsReadAndWriteTheCurveHolders) {
  if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  auto results = lua.DoString(R"lua(
    local go = Engine.SceneObject("curves")
    local tutor = go:AddComponent(DllUtil.GetDllObj("AnimationCurveTutor", "krodu"))
    tutor.mAnimCurves = { Engine.AnimationCurve.Linear(0, 0, 1, 10), Engine.AnimationCurve() }
    local first = tutor:GetCurve(0)
    local ok, err = pcall(tutor.GetCurve, tutor, 2)
    local asset = CurveAsset()
    asset.curve = Engine.AnimationCurve({ Engine.Keyframe(0, 1), Engine.Keyframe(2, 3) })
    asset.curve:AddKey(1, 5)
    local keys = asset.curve.keys
    keys[1].value = 100  -- a copy: the curve keeps its own
    local kinds = DllUtil.GetDllObj("TailsActive", "krodu") ~= nil and
                  DllUtil.GetDllObj("ParticleAutoDestruction", "krodu") ~= nil
    return first:Evaluate(0.5), ok, tostring(err), #tutor.mAnimCurves, asset.curve.length,
           asset.curve:Evaluate(0), keys[2].time, kinds, go
  )lua");
  ASSERT_EQ(results.size(), 9u);
  EXPECT_FLOAT_EQ(static_cast<float>(results[0].AsNumber()), 5);
  EXPECT_FALSE(results[1].AsBool());
  EXPECT_NE(results[2].AsString().find("index 2"), std::string::npos) << results[2].AsString();
  EXPECT_EQ(results[3].AsInteger(), 2);
  EXPECT_EQ(results[4].AsInteger(), 3);
  EXPECT_FLOAT_EQ(static_cast<float>(results[5].AsNumber()), 1);
  EXPECT_FLOAT_EQ(static_cast<float>(results[6].AsNumber()), 1);
  EXPECT_TRUE(results[7].AsBool());

  // The scripts' curves are the component's own.
  auto* go = dynamic_cast<SceneObject*>(results[8].AsObject().engineObject);
  ASSERT_TRUE(go);
  auto tutor = go->GetComponent<krodu::AnimationCurveTutor>();
  ASSERT_TRUE(tutor);
  EXPECT_FLOAT_EQ(tutor->GetCurve(0)->Evaluate(1), 10);
  EXPECT_THROW(tutor->GetCurve(-1), engine::Exception);
}

TEST_F(Effects, CurveAssetsLoadFromBundles) {
  using engine::assets::Value;
  krodu::CurveAsset::RegisterAssetKind();
  auto record = [](Value keys, std::vector<std::pair<std::string, Value>> more = {}) {
    Value r = Value::Map();
    r.Set("kind", "curve");
    r.Set("keys", std::move(keys));
    for (auto& [k, v] : more) r.Set(k, std::move(v));
    return Value::Array{r};
  };
  engine::assets::BundleWriter w("curves");
  w.Add("Assets/fx/ramp.asset",
        record(Value::Array{Value::Array{0, 0, 2, 2}, Value::Array{1, 2, 2, 2}},
               {{"postWrapMode", 2}}));
  w.Add("Assets/fx/odd.asset", record(Value::Array{Value::Array{0, 0, 1}}));
  w.Add("Assets/fx/wrap.asset", record(Value::Array{}, {{"preWrapMode", 3}}));
  auto bundle = engine::AssetBundle::LoadFromMemory(w.Finish());
  ASSERT_TRUE(bundle);

  auto ramp = bundle->LoadAsset<krodu::CurveAsset>("Assets/fx/ramp.asset");
  ASSERT_TRUE(ramp);
  EXPECT_EQ(ramp->name(), "ramp");
  EXPECT_EQ(ramp->curve->length(), 2);
  EXPECT_FLOAT_EQ(ramp->curve->Evaluate(0.5f), 1);
  EXPECT_FLOAT_EQ(ramp->curve->Evaluate(1.5f), 1) << "loops after its end";
  EXPECT_FALSE(bundle->LoadAsset<krodu::CurveAsset>("Assets/fx/odd.asset"));
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "2 or 4 numbers, not 3"));
  EXPECT_FALSE(bundle->LoadAsset<krodu::CurveAsset>("Assets/fx/wrap.asset"));
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "3 is not a wrap mode"));
}

}  // namespace
