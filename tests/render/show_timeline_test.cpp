// The show light rig's timeline step: the idle loop with its special idle, the intro
// property resets and the cross-fade of bones and property-block colours across cuts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/anim/playable_director.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "render/show/show_light_rig.h"
#include "render/show/show_timeline.h"
#include "support/player_fixture.h"

namespace {

using engine::Color;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Shader;
using engine::ShaderPropertyType;
using engine::Vector3;
using krodu::ShowLightRig;

int Id(const char* name) {
  return Shader::PropertyToID(name);
}

class Timeline : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    stage = SceneObject::Create("stage");
    director = stage->AddComponent<engine::PlayableDirector>();
    director->set_duration(100);
    director->timeline = [this](double t) {
      shown.push_back(t);
      if (animate) animate(t);
    };
  }
  Ref<ShowLightRig> AddRig() { return stage->AddComponent<ShowLightRig>(); }
  // One frame showing the stage at `t`, the player paused and its time set by hand.
  void Frame(double t, float dt = 0.1f) {
    director->set_time(t);
    director->Evaluate();
    Step(1, dt);
  }
  static float PlayTime() {
    return Shader::GetGlobalVector(Shader::PropertyToID("g_DebugTimeOverride")).y;
  }

  Ref<SceneObject> stage;
  Ref<engine::PlayableDirector> director;
  std::vector<double> shown;
  std::function<void(double)> animate;
};

// --- the loop ---

TEST_F(Timeline, IdleLoopsThenTheSpecialIdleKeepingTheOvershoot) {
  // Idle [1, 2), special idle [3, 4); frames of 5/16 s, so every time is exact and each
  // crossing overshoots.
  struct Case {
    const char* name;
    int idleLoops;
    float actionStart, actionEnd;
    std::vector<std::pair<int, double>> timeAfterFrames;
  };
  const Case cases[] = {
      // 1.875 -> 2.1875 crosses the idle end: straight into the special idle (+1 s);
      // 4.125 is 0.125 past its end: back to 1.125.
      {"one pass", 1, 3, 4, {{6, 1.875}, {7, 3.1875}, {9, 3.8125}, {10, 1.125}, {13, 3.0625}}},
      {"zero counts as one", 0, 3, 4, {{7, 3.1875}, {10, 1.125}, {13, 3.0625}}},
      // Two loops back by the idle's length, the third crossing jumps, and after the
      // special idle the count starts again.
      {"three passes",
       3,
       3,
       4,
       {{7, 1.1875}, {10, 1.125}, {13, 3.0625}, {16, 1.0}, {19, 1.9375}, {20, 1.25}}},
      // No special idle after the idle end: the timeline runs on to the action end.
      {"action start before the idle end", 1, 1.5f, 4, {{7, 2.1875}, {12, 3.75}, {13, 1.0625}}},
      {"no loop", 1, 0, 0, {{7, 2.1875}, {13, 4.0625}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = AddRig();
    rig->LoopIdleStart = c.actionEnd > 0 ? 1 : 0;
    rig->LoopIdleEnd = c.actionEnd > 0 ? 2 : 0;
    rig->LoopActionStart = c.actionStart;
    rig->LoopActionEnd = c.actionEnd;
    rig->IdleLoopsBeforeAction = c.idleLoops;
    director->set_time(0);
    director->Play();
    int frame = 0;
    for (const auto& [frames, time] : c.timeAfterFrames) {
      Step(frames - frame, 0.3125f);
      frame = frames;
      EXPECT_DOUBLE_EQ(director->time(), time) << "after " << frames << " frames";
      // The frame shows the time the loop moved to, not the one past the section.
      EXPECT_DOUBLE_EQ(shown.back(), time) << "shown after " << frames << " frames";
    }
    EXPECT_FLOAT_EQ(PlayTime(), 0.3125f * static_cast<float>(frame));
    engine::Object::DestroyImmediate(rig);
    director->Stop();
  }
}

TEST_F(Timeline, OnlyAPlayingTimelineInPlayModeLoopsOrAdvancesThePlayTime) {
  auto rig = AddRig();
  rig->LoopIdleStart = 1;
  rig->LoopIdleEnd = 2;
  rig->LoopActionEnd = 4;
  director->set_time(1.5);
  Step(3, 0.25f);  // paused: no play time, and the time is the player's alone
  EXPECT_EQ(PlayTime(), 0);
  director->set_time(4.5);
  Step();
  EXPECT_EQ(director->time(), 4.5);

  engine::Application::set_isPlaying(false);  // the editor: never moved
  director->Play();
  Step(1, 0.25f);
  EXPECT_EQ(director->time(), 4.5);
  engine::Application::set_isPlaying(true);
  Step(1, 0.25f);
  EXPECT_EQ(director->time(), 1.75);  // 4.75 is 0.75 past the action end
  EXPECT_EQ(PlayTime(), 0.25f);       // the one frame played in play mode

  // Enabling again forgets the previous loop time: the first frame only records it, so a
  // crossing between the two frames is not counted.
  rig->LoopActionStart = 3;
  director->set_time(1.875);
  rig->set_enabled(false);
  rig->set_enabled(true);
  Step(1, 0.25f);  // 2.125, nothing to compare with
  EXPECT_EQ(director->time(), 2.125);
  director->set_time(1.5);
  Step(2, 0.25f);  // 1.75, then 2.0 crosses: the special idle
  EXPECT_EQ(director->time(), 3);
}

// --- intro properties ---

class Intro : public Timeline {
 protected:
  void SetUp() override {
    Timeline::SetUp();
    shader = std::make_shared<Shader>("UE/Show/Character");
    shader->properties = {{"_Gloss", ShaderPropertyType::Float, {}, ""},
                          {"_Rim", ShaderPropertyType::Range, {}, ""},
                          {"_Tint", ShaderPropertyType::Color, {}, ""},
                          {"_Wind", ShaderPropertyType::Vector, {}, ""},
                          {"_MainTex", ShaderPropertyType::Texture, {}, "white"},
                          {"_Glow", ShaderPropertyType::Color, {}, ""}};
    material = std::make_shared<engine::Material>(shader);
    material->SetFloat("_Gloss", 0.25f);
    material->SetFloat("_Rim", 0.5f);
    material->SetColor("_Tint", {0.1f, 0.2f, 0.3f, 1});
    material->SetVector("_Wind", {1, 2, 3, 4});
    auto object = SceneObject::Create("body");
    object->transform()->SetParent(stage->transform(), false);
    renderer = object->AddComponent<engine::MeshRenderer>();
    renderer->sharedMaterials = {material};
    texture = std::make_shared<engine::Texture2D>(4, 4);
  }
  // What the timeline animates into the block.
  void Animate() {
    engine::MaterialPropertyBlock block;
    block.SetFloat(Id("_Gloss"), 9);
    block.SetFloat(Id("_Rim"), 9);
    block.SetColor(Id("_Tint"), {9, 9, 9, 9});
    block.SetVector(Id("_Wind"), {9, 9, 9, 9});
    block.SetTexture(Id("_MainTex"), texture);
    block.SetColor(Id("_Glow"), {5, 5, 5, 5});
    renderer->SetPropertyBlock(&block);
  }

  Ref<Shader> shader;
  Ref<engine::Material> material;
  Ref<engine::MeshRenderer> renderer;
  Ref<engine::Texture2D> texture;
};

TEST_F(Intro, ListedPropertiesShowTheMaterialInTheirWindow) {
  auto rig = AddRig();
  rig->LoopIdleStart = 2;
  rig->IntroOwnProperties = {
      {renderer, {"_Gloss", "_Rim", "_Tint", "_Wind", "_MainTex", "_Missing"}, 1, 1}};
  animate = [this](double) { Animate(); };
  struct Case {
    float from, to, idleStart;
    double now;
    bool reset;
  };
  const Case cases[] = {
      {1, 1, 2, 1.5, true},   // an empty window: the intro
      {1, 1, 2, 2.0, false},  // the idle has started
      {1, 1, 0, 0.5, false},  // no intro without an idle start
      {3, 5, 2, 3.0, true},   // [3, 5)
      {3, 5, 2, 5.0, false},  // the end is outside
      {3, 5, 2, 1.0, false},  // a window replaces the intro
      {5, 3, 2, 1.0, true},   // reversed: the intro again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " at " << c.now);
    rig->LoopIdleStart = c.idleStart;
    rig->IntroOwnProperties[0].From = c.from;
    rig->IntroOwnProperties[0].To = c.to;
    Frame(c.now);
    const engine::MaterialPropertyBlock& block = renderer->propertyBlock();
    EXPECT_EQ(block.GetFloat(Id("_Gloss")), c.reset ? 0.25f : 9);
    EXPECT_EQ(block.GetFloat(Id("_Rim")), c.reset ? 0.5f : 9);
    EXPECT_EQ(block.GetColor(Id("_Tint")),
              (c.reset ? Color{0.1f, 0.2f, 0.3f, 1} : Color{9, 9, 9, 9}));
    EXPECT_EQ(block.GetVector(Id("_Wind")),
              (c.reset ? engine::Vector4{1, 2, 3, 4} : engine::Vector4{9, 9, 9, 9}));
    // Textures and unlisted properties keep what the timeline wrote.
    EXPECT_EQ(block.GetTexture(Id("_MainTex")), texture);
    EXPECT_EQ(block.GetColor(Id("_Glow")), (Color{5, 5, 5, 5}));
    EXPECT_FALSE(block.HasProperty(Id("_Missing")));
  }

  // In the editor too; a renderer without a block is left without one.
  engine::Application::set_isPlaying(false);
  animate = nullptr;
  rig->IntroOwnProperties[0].From = rig->IntroOwnProperties[0].To = 0;
  renderer->SetPropertyBlock(nullptr);
  Frame(1);
  EXPECT_FALSE(renderer->HasPropertyBlock());
  Animate();
  Frame(1);
  EXPECT_EQ(renderer->propertyBlock().GetFloat(Id("_Gloss")), 0.25f);
}

TEST_F(Intro, OwnMaterialRenderersLoseTheirBlockDuringTheIntroOnly) {
  auto rig = AddRig();
  rig->LoopIdleStart = 2;
  auto gone = SceneObject::Create("gone")->AddComponent<engine::MeshRenderer>();
  rig->IntroOwnMaterial = {renderer, nullptr, gone};
  engine::Object::DestroyImmediate(gone->sceneObject());
  Animate();
  Frame(1.9);
  EXPECT_FALSE(renderer->HasPropertyBlock());
  Animate();
  Frame(2);
  EXPECT_TRUE(renderer->HasPropertyBlock());
  rig->LoopIdleStart = 0;  // no intro at all
  Frame(0);
  EXPECT_TRUE(renderer->HasPropertyBlock());
}

// --- the cross-fade ---

// A skinned body of two bones (one shared with a second renderer) and two renderers
// with animated colours in their blocks.
class CrossFade : public Timeline {
 protected:
  void SetUp() override {
    Timeline::SetUp();
    shader = std::make_shared<Shader>("Stage/Skin");
    shader->properties = {{"_Tint", ShaderPropertyType::Color, {}, ""},
                          {"_Emission", ShaderPropertyType::Color, {}, ""},
                          {"_Offset", ShaderPropertyType::Vector, {}, ""}};
    auto material = std::make_shared<engine::Material>(shader);
    a = SceneObject::Create("boneA");
    b = SceneObject::Create("boneB");
    a->transform()->SetParent(stage->transform(), false);
    b->transform()->SetParent(a->transform(), false);
    for (int i = 0; i < 2; ++i) {
      auto object = SceneObject::Create("skin");
      object->transform()->SetParent(stage->transform(), false);
      auto r = object->AddComponent<engine::SkinnedMeshRenderer>();
      r->sharedMaterials = {material};
      skins.push_back(r);
    }
    skins[0]->bones = {engine::RefOf(a->transform()), engine::RefOf(b->transform())};
    skins[1]->bones = {engine::RefOf(b->transform()), nullptr};
    skins[1]->sceneObject()->SetActive(false);  // inactive ones count too
  }
  Ref<ShowLightRig> AddRig() {
    auto rig = Timeline::AddRig();
    rig->CrossFadePoints = {2.0f};
    return rig;
  }
  // The timeline: bone A moves, turns and grows, and the colours change, at 2 s.
  void Animate(double t) {
    const bool after = t >= 2;
    engine::Transform& bone = *a->transform();
    bone.set_localPosition({after ? 10.0f : 0.0f, 0, 0});
    bone.set_localRotation(after ? Quaternion::Euler(0, 90, 0) : Quaternion::identity());
    bone.set_localScale(after ? Vector3{3, 3, 3} : Vector3{1, 1, 1});
    for (std::size_t i = 0; i < skins.size(); ++i) {
      engine::MaterialPropertyBlock block;
      skins[i]->GetPropertyBlock(block);
      const float v = after ? 1.0f + static_cast<float>(i) : 0.0f;
      block.SetColor(Id("_Tint"), {v, v, v, v});
      block.SetVector(Id("_Offset"), {v, 0, 0, 0});  // not a colour: never blended
      skins[i]->SetPropertyBlock(&block);
    }
  }
  float TintOf(int skin) const { return skins[skin]->propertyBlock().GetColor(Id("_Tint")).r; }

  Ref<Shader> shader;
  Ref<SceneObject> a, b;
  std::vector<Ref<engine::SkinnedMeshRenderer>> skins;
};

TEST_F(CrossFade, GathersEveryDistinctLiveBoneOfTheSkinnedMeshesOnce) {
  krodu::ShowCrossFade fade;
  fade.Gather(*stage->transform());
  EXPECT_EQ(fade.renderers().size(), 2u);
  ASSERT_EQ(fade.transforms().size(), 2u);
  EXPECT_EQ(fade.transforms()[0].get(), a->transform());
  EXPECT_EQ(fade.transforms()[1].get(), b->transform());
  EXPECT_FALSE(fade.Start());  // nothing captured yet
  EXPECT_EQ(fade.Blend(0.1f, 0.3f), -1);
}

TEST_F(CrossFade, BlendsPoseAndColoursWithSmoothstepWeights) {
  AddRig();
  animate = [this](double t) { Animate(t); };
  Frame(1.9);
  // 0.1 s frames over 0.3 s: u = 1/3, 2/3, 1.
  const float weights[] = {0.259259f, 0.740741f, 1};
  double t = 2.0;
  for (float w : weights) {
    SCOPED_TRACE(w);
    Frame(t);
    t += 0.1;
    const engine::Transform& bone = *a->transform();
    EXPECT_NEAR(bone.localPosition().x, 10 * w, 1e-4f);
    EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), bone.localRotation()), 90 * w, 1e-2f);
    EXPECT_NEAR(bone.localScale().y, 1 + 2 * w, 1e-4f);
    EXPECT_NEAR(TintOf(0), w, 1e-5f);
    EXPECT_NEAR(TintOf(1), 2 * w, 1e-5f);
    EXPECT_EQ(skins[1]->propertyBlock().GetVector(Id("_Offset")).x, 2);
  }
  Frame(t);  // the blend is over: the animation shows as it is
  EXPECT_EQ(a->transform()->localPosition().x, 10);
  EXPECT_EQ(TintOf(1), 2);
}

TEST_F(CrossFade, WhatTheAnimationLeavesAloneSettlesOnThePoseAtTheCut) {
  AddRig();
  // Bone B and the second tint are written once, at the cut, and then left alone.
  animate = [this](double t) {
    if (t != 2.0) return;
    b->transform()->set_localPosition({0, 6, 0});
    engine::MaterialPropertyBlock block;
    skins[1]->GetPropertyBlock(block);
    block.SetColor(Id("_Tint"), {6, 6, 6, 6});
    skins[1]->SetPropertyBlock(&block);
  };
  engine::MaterialPropertyBlock block;
  block.SetColor(Id("_Tint"), {0, 0, 0, 0});
  skins[1]->SetPropertyBlock(&block);
  Frame(1.9);
  for (double t : {2.0, 2.1, 2.2}) Frame(t);
  EXPECT_NEAR(b->transform()->localPosition().y, 6, 1e-4f);
  EXPECT_NEAR(TintOf(1), 6, 1e-4f);
}

TEST_F(CrossFade, StartsOnlyWhenTheTimeCutsOrPassesABoundary) {
  auto rig = AddRig();
  struct Case {
    std::vector<float> points;
    double prev, now;
    bool blends;
  };
  const Case cases[] = {
      {{2}, 1.9, 2.0, true},     {{2}, 2.0, 2.1, false},
      {{0}, 0.0, 0.5, false},     // a point at 0 never starts one
      {{}, 0.9, 1.0, true},       // by default the idle start,
      {{}, 1.9, 2.05, true},      // the idle end
      {{}, 3.9, 4.0, true},       // and the action end
      {{}, 2.5, 3.5, false},      // but not the action start
      {{2}, 3.0, 1.5, true},      // back in time: a loop or a seek
      {{2}, 3.0, 2.9995, false},  // less than a millisecond back
  };
  rig->LoopIdleStart = 1;
  rig->LoopIdleEnd = 2;
  rig->LoopActionStart = 3;
  rig->LoopActionEnd = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prev << " -> " << c.now);
    rig->CrossFadePoints = c.points;
    rig->set_enabled(false);
    rig->set_enabled(true);
    const double prev = c.prev;
    animate = [this, prev](double t) {
      a->transform()->set_localPosition({t == prev ? 0.0f : 10.0f, 0, 0});
    };
    Frame(c.prev);
    Frame(c.now);
    EXPECT_NEAR(a->transform()->localPosition().x, c.blends ? 2.59259f : 10, 1e-4f);
  }
  // The first step after enable only captures, whatever the time did.
  rig->set_enabled(false);
  rig->set_enabled(true);
  Frame(1.5);
  EXPECT_EQ(a->transform()->localPosition().x, 10);
}

TEST_F(CrossFade, CutsWithoutBlendTimeOutsidePlayModeAndSkipsWhatWasDestroyed) {
  auto rig = AddRig();
  animate = [this](double t) { Animate(t); };
  rig->CrossFadeTime = 0;
  Frame(1.9);
  Frame(2.0);
  EXPECT_EQ(a->transform()->localPosition().x, 10);

  rig->CrossFadeTime = 0.3f;
  engine::Application::set_isPlaying(false);
  Frame(1.9);
  Frame(2.0);
  EXPECT_EQ(a->transform()->localPosition().x, 10);

  // A bone and a renderer destroyed, another renderer's block dropped, mid-blend.
  engine::Application::set_isPlaying(true);
  Frame(1.9);
  Frame(2.0);
  EXPECT_NEAR(a->transform()->localPosition().x, 2.59259f, 1e-4f);
  engine::Object::DestroyImmediate(b);
  engine::Object::DestroyImmediate(skins[1]->sceneObject());
  animate = [this](double t) {
    Animate(t);
    skins[0]->SetPropertyBlock(nullptr);
  };
  Frame(2.1);
  EXPECT_NEAR(a->transform()->localPosition().x, 7.40741f, 1e-4f);
  EXPECT_FALSE(skins[0]->HasPropertyBlock());
  Frame(2.2);
  EXPECT_EQ(a->transform()->localPosition().x, 10);
}

}  // namespace
