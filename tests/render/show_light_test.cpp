// The show light sources: unit conversions, colour temperature, the registry, and the
// curve asset that drives dynamic lights from timeline clips.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/fields.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "render/show/show_dynamic_light.h"
#include "render/show/show_dynamic_light_curves.h"
#include "render/show/show_light.h"
#include "support/player_fixture.h"

namespace {

using engine::Color;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using krodu::ShowDynamicLight;
using krodu::ShowDynamicLightCurves;
using Type = ShowDynamicLight::LightType;
using Unit = ShowDynamicLight::LightUnit;
using Clip = ShowDynamicLightCurves::Clip;

class ShowLights : public testing_support::PlayerTest {
 protected:
  Ref<SceneObject> Child(const Ref<SceneObject>& parent, const std::string& name) {
    auto c = SceneObject::Create(name);
    c->transform()->SetParent(parent->transform(), false);
    return c;
  }
  Ref<ShowDynamicLight> LightOn(const Ref<SceneObject>& object) {
    return object->AddComponent<ShowDynamicLight>();
  }
};

// --- ShowLight ---

TEST_F(ShowLights, ShowLightDefaultsGiveEachLightItsOwnCurveAndGradient) {
  auto a = SceneObject::Create("a")->AddComponent<krodu::ShowLight>();
  auto b = SceneObject::Create("b")->AddComponent<krodu::ShowLight>();
  ASSERT_TRUE(a->IntensityCurve && a->ColorGradient);
  for (float t : {0.0f, 5.0f, 10.0f, 30.0f})
    EXPECT_FLOAT_EQ(a->IntensityCurve->Evaluate(t), 1) << t;
  EXPECT_EQ(a->ColorGradient->Evaluate(0.5f), Color::white());
  // Editing one light's curve must not reach another light.
  EXPECT_NE(a->IntensityCurve, b->IntensityCurve);
  EXPECT_NE(a->ColorGradient, b->ColorGradient);
}

// --- units and brightness ---

TEST_F(ShowLights, BrightnessConvertsUnitsAndFollowsScale) {
  struct Case {
    const char* what;
    Type type;
    Unit unit;
    float intensity;
    float spotAngle;
    bool axialFalloff;
    bool follow;
    Vector3 parentScale;
    float factor;  // brightness = colour x factor
    float scale;   // range and radii x scale
  };
  constexpr float kNoScale = 1;
  const Vector3 one{1, 1, 1};
  const Case cases[] = {
      {"point 1000 lm", Type::Point, Unit::Lumen, 1000, 30, true, false, one, 79.577f, kNoScale},
      {"spot 1000 lm 30 deg", Type::Spot, Unit::Lumen, 1000, 30, true, false, one, 4670.84f,
       kNoScale},
      {"directional 3.14 lx", Type::Directional, Unit::Lux, 3.14f, 30, true, false, one, 3.14f,
       kNoScale},
      {"rim 2 unitless", Type::Rim, Unit::Unitless, 2, 30, true, false, one, 6.28f, kNoScale},
      {"point 2 lx at 3 m", Type::Point, Unit::Lux, 2, 30, true, false, one, 18, kNoScale},
      {"spot 5 cd", Type::Spot, Unit::Candela, 5, 30, true, false, one, 5, kNoScale},
      {"spot closed cone", Type::Spot, Unit::Lumen, 1000, 0, true, false, one, 0, kNoScale},
      {"spot closed cone, 0 lm", Type::Spot, Unit::Lumen, 0, 0, true, false, one, 0, kNoScale},
      {"rectangle ignores units",
       Type::Rectangle,
       Unit::Lux,
       5,
       30,
       true,
       true,
       {2, 1, 1},
       5,
       kNoScale},
      {"spot-plus ignores units", Type::SpotPlus, Unit::Lumen, 1000, 30, false, false, one, 3140,
       kNoScale},
      {"spot, no axial falloff, scaled",
       Type::Spot,
       Unit::Unitless,
       1,
       30,
       false,
       true,
       {2, 1, 1},
       4 * 3.14f,
       2},
      {"point, largest world scale",
       Type::Point,
       Unit::Lumen,
       1000,
       30,
       true,
       true,
       {0.5f, 3, 1},
       9 * 79.577f,
       3},
      {"point, scale not followed",
       Type::Point,
       Unit::Unitless,
       1,
       30,
       true,
       false,
       {2, 2, 2},
       1,
       kNoScale},
      {"directional never scales",
       Type::Directional,
       Unit::Unitless,
       1,
       30,
       true,
       true,
       {2, 2, 2},
       3.14f,
       kNoScale},
  };
  const Color tint{0.5f, 0.25f, 1, 0.5f};
  for (const Case& c : cases) {
    auto parent = SceneObject::Create("parent");
    parent->transform()->set_localScale(c.parentScale);
    auto light = LightOn(Child(parent, "light"));  // world scale, not the light's own
    light->type = c.type;
    light->lightUnit = c.unit;
    light->intensity = c.intensity;
    light->luxAtDistance = 3;
    light->spotAngle = c.spotAngle;
    light->axialFalloff = c.axialFalloff;
    light->followSystemScale = c.follow;
    light->color = tint;
    light->range = 5;
    light->innerRadius = 0.5f;
    light->outerRadius = 2;

    Color b = light->GetColoredLightBrightness();
    for (int i = 0; i < 4; ++i) {  // alpha included
      EXPECT_TRUE(std::isfinite(b[i])) << c.what;
      EXPECT_NEAR(b[i], tint[i] * c.factor, 1e-5f * tint[i] * c.factor + 1e-3f)
          << c.what << ", channel " << i;
    }
    EXPECT_FLOAT_EQ(light->GetRange(), 5 * c.scale) << c.what;
    EXPECT_FLOAT_EQ(light->GetInnerRadius(), 0.5f * c.scale) << c.what;
    EXPECT_FLOAT_EQ(light->GetOuterRadius(), 2 * c.scale) << c.what;
    engine::Object::DestroyImmediate(parent);
  }
}

TEST_F(ShowLights, ColourTemperatureTintsTheFilterColour) {
  auto light = LightOn(SceneObject::Create("light"));
  light->color = {0.5f, 1, 2, 0.25f};
  light->colorTemperature = 6500;
  EXPECT_EQ(light->GetColor(), light->color);  // off: the filter colour alone

  light->useColorTemperature = true;
  Color c = light->GetColor();
  EXPECT_NEAR(c.r, 0.5f * 1.044f, 1e-3f);
  EXPECT_NEAR(c.g, 1 * 0.983f, 1e-3f);
  EXPECT_NEAR(c.b, 2 * 1.036f, 2e-3f);
  EXPECT_EQ(c.a, 0.25f);  // the temperature colour is opaque

  auto at = [&](float kelvin) {
    light->color = Color::white();
    light->colorTemperature = kelvin;
    return light->GetColor();
  };
  EXPECT_EQ(at(500), at(1000));
  EXPECT_EQ(at(20000), at(15000));
  EXPECT_NE(at(14000), at(15000));
  EXPECT_NE(at(1100), at(1000));
  EXPECT_GT(at(1000).r, 1);  // linear, not clamped to 0..1
  EXPECT_LT(at(1000).b, 0);
}

// --- registry and edit mode ---

TEST_F(ShowLights, RegistryHoldsEnabledLightsInEnableOrder) {
  const auto& registered = ShowDynamicLight::Registered();
  auto a = LightOn(SceneObject::Create("a"));
  auto bObject = SceneObject::Create("b");
  auto b = LightOn(bObject);
  auto c = LightOn(SceneObject::Create("c"));
  using List = std::vector<ShowDynamicLight*>;
  EXPECT_EQ(registered, (List{a.get(), b.get(), c.get()}));
  EXPECT_EQ(bObject->AddComponent<ShowDynamicLight>(), nullptr);  // one per object

  a->set_enabled(false);
  EXPECT_EQ(registered, (List{b.get(), c.get()}));
  a->set_enabled(true);
  a->set_enabled(true);
  EXPECT_EQ(registered, (List{b.get(), c.get(), a.get()}));
  bObject->SetActive(false);
  EXPECT_EQ(registered, (List{c.get(), a.get()}));
  engine::Object::DestroyImmediate(c);
  EXPECT_EQ(registered, (List{a.get()}));

  // The rig sees lights in the editor too.
  engine::Application::set_isPlaying(false);
  auto edited = LightOn(SceneObject::Create("edited"));
  EXPECT_EQ(registered, (List{a.get(), edited.get()}));
  engine::Application::set_isPlaying(true);
}

TEST_F(ShowLights, BakedFlagIsAuthoredByName) {
  auto light = LightOn(SceneObject::Create("light"));
  EXPECT_FALSE(light->isBaked());
  ASSERT_TRUE(engine::Fields::Set(*light, "m_isBaked", true));
  EXPECT_TRUE(light->isBaked());
}

// --- Set and integer values ---

// Everything Set can write, in the order of kProperties.
std::vector<float> Readings(const ShowDynamicLight& l) {
  return {l.intensity,
          l.range,
          l.spotAngle,
          l.innerAngle,
          l.innerRadius,
          l.outerRadius,
          l.falloffExponent,
          l.colorTemperature,
          l.color.r,
          l.color.g,
          l.color.b,
          l.color.a,
          l.cookieSize.x,
          l.cookieSize.y,
          l.cookieOffset.x,
          l.cookieOffset.y,
          static_cast<float>(l.type),
          static_cast<float>(l.Priority),
          l.enabled() ? 1.0f : 0.0f};
}
const char* const kProperties[] = {
    "intensity",    "range",        "spotAngle",       "innerAngle",
    "innerRadius",  "outerRadius",  "falloffExponent", "colorTemperature",
    "color.r",      "color.g",      "color.b",         "color.a",
    "cookieSize.x", "cookieSize.y", "cookieOffset.x",  "cookieOffset.y",
    "type",         "Priority",     "m_Enabled"};

TEST_F(ShowLights, SetWritesExactlyTheNamedProperty) {
  auto object = SceneObject::Create("light");
  auto light = LightOn(object);
  const std::vector<float> defaults = Readings(*light);
  ASSERT_EQ(defaults.size(), std::size(kProperties));
  for (std::size_t i = 0; i < std::size(kProperties); ++i) {
    const float value = kProperties[i] == std::string("m_Enabled") ? 0 : 3;
    ShowDynamicLightCurves::Set(*light, kProperties[i], value);
    std::vector<float> expected = defaults;
    expected[i] = value;
    EXPECT_EQ(Readings(*light), expected) << kProperties[i];
    ShowDynamicLightCurves::Set(*light, kProperties[i], defaults[i]);
  }
  for (const char* other : {"Intensity", "color", "luxAtDistance", "m_isBaked", ""}) {
    ShowDynamicLightCurves::Set(*light, other, 3);
    EXPECT_EQ(Readings(*light), defaults) << other;
  }
}

TEST_F(ShowLights, EnabledFlagNeedsMoreThanHalf) {
  auto light = LightOn(SceneObject::Create("light"));
  ShowDynamicLightCurves::Set(*light, "m_Enabled", 0.5f);
  EXPECT_FALSE(light->enabled());
  EXPECT_TRUE(ShowDynamicLight::Registered().empty());
  ShowDynamicLightCurves::Set(*light, "m_Enabled", 0.51f);
  EXPECT_TRUE(light->enabled());
  EXPECT_EQ(ShowDynamicLight::Registered().size(), 1u);
}

TEST_F(ShowLights, IntegerPropertiesRoundHalvesToEvenOrReadDenormalBits) {
  auto light = LightOn(SceneObject::Create("light"));
  const float bitsOf5 = std::bit_cast<float>(int32_t{5});
  const float bitsOf300 = std::bit_cast<float>(int32_t{300});
  const std::pair<float, int> cases[] = {
      {2.4f, 2},
      {2.5f, 2},
      {3.5f, 4},
      {2.6f, 3},
      {-2.5f, -2},
      {-3.5f, -4},
      {-0.4f, 0},
      {0.0f, 0},
      {bitsOf5, 5},
      {bitsOf300, 300},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {3e9f, std::numeric_limits<int>::max()},
      {-3e9f, std::numeric_limits<int>::min()},
  };
  for (const auto& [value, expected] : cases) {
    ShowDynamicLightCurves::Set(*light, "Priority", value);
    EXPECT_EQ(light->Priority, expected) << value;
  }
  ShowDynamicLightCurves::Set(*light, "type", 2.4f);
  EXPECT_EQ(light->type, Type::Spot);
  ShowDynamicLightCurves::Set(*light, "type", bitsOf5);
  EXPECT_EQ(light->type, Type::SpotPlus);
}

// --- the curve asset ---

class Curves : public ShowLights {
 protected:
  void SetUp() override {
    ShowLights::SetUp();
    root_ = SceneObject::Create("stage");
    rig_ = Child(root_, "rig");
    light_ = LightOn(Child(rig_, "key"));
  }
  // A track whose value is the clip's local time.
  static ShowDynamicLightCurves::Track LocalTime(const std::string& property = "intensity") {
    return {"rig/key", property,
            std::make_shared<engine::AnimationCurve>(
                engine::AnimationCurve::Linear(-100, -100, 100, 100))};
  }
  static Clip MakeClip(double start, double duration, int pre, int post, double clipIn = 0,
                       double timeScale = 1) {
    Clip clip;
    clip.Start = start;
    clip.Duration = duration;
    clip.PreExtrapolation = pre;
    clip.PostExtrapolation = post;
    clip.ClipIn = clipIn;
    clip.TimeScale = timeScale;
    clip.Tracks = {LocalTime()};
    return clip;
  }

  Ref<SceneObject> root_;
  Ref<SceneObject> rig_;
  Ref<ShowDynamicLight> light_;
};

TEST_F(Curves, ClipSearchAndExtrapolation) {
  using C = ShowDynamicLightCurves;
  constexpr float kNoClip = -7;  // the default, left alone by the clips
  struct Case {
    const char* what;
    std::vector<Clip> clips;
    double time;
    float local;
  };
  const Case cases[] = {
      {"no clips", {}, 1, kNoClip},
      {"inside the first",
       {MakeClip(0, 2, C::None, C::None), MakeClip(5, 1, C::Hold, C::None)},
       1,
       1},
      {"gap: the next clip holds its start",
       {MakeClip(0, 2, C::None, C::None), MakeClip(5, 1, C::Hold, C::None, 0.25)},
       3,
       0.25f},
      {"gap: neither extrapolates",
       {MakeClip(0, 2, C::None, C::None), MakeClip(5, 1, C::None, C::None)},
       3,
       kNoClip},
      {"gap: the earlier clip's own post wins",
       {MakeClip(0, 2, C::None, C::Hold), MakeClip(5, 1, C::Hold, C::None, 0.25)},
       3,
       2},
      {"the last clip started",
       {MakeClip(0, 2, C::None, C::None), MakeClip(2, 2, C::None, C::None),
        MakeClip(4, 2, C::None, C::None)},
       3.5,
       1.5f},
      {"after the last, no post", {MakeClip(0, 2, C::None, C::None)}, 2, kNoClip},
      {"ping-pong", {MakeClip(0, 2, C::None, C::PingPong)}, 3, 1},
      {"ping-pong, second pass", {MakeClip(0, 2, C::None, C::PingPong)}, 4.5, 0.5f},
      {"loop", {MakeClip(0, 2, C::None, C::Loop)}, 2.5, 0.5f},
      {"hold", {MakeClip(0, 2, C::None, C::Hold)}, 10, 2},
      {"continue", {MakeClip(0, 2, C::None, C::Continue)}, 3.5, 3.5f},
      {"pre loop", {MakeClip(0.5, 2, C::Loop, C::None)}, 0, 1.5f},
      {"pre ping-pong", {MakeClip(1, 2, C::PingPong, C::None)}, 0.5, 0.5f},
      {"pre hold", {MakeClip(1, 2, C::Hold, C::None, 0.125)}, 0, 0.125f},
      {"pre none", {MakeClip(1, 2, C::None, C::Hold)}, 0, kNoClip},
      {"time scale", {MakeClip(1, 2, C::None, C::None, 0, 2)}, 2, 2},
      {"time scale stretches the loop", {MakeClip(1, 2, C::None, C::Loop, 0, 2)}, 4, 2},
      {"empty clip loops to 0", {MakeClip(0, 0, C::None, C::Loop, 0.5)}, 3, 0.5f},
      {"clip-in offsets the local time", {MakeClip(0, 2, C::None, C::None, 10)}, 1, 11},
  };
  for (const Case& c : cases) {
    auto asset = std::make_shared<ShowDynamicLightCurves>();
    asset->Clips = c.clips;
    asset->Defaults = {{"rig/key", "intensity", kNoClip}};
    asset->Apply(root_->transform(), c.time);
    EXPECT_NEAR(light_->intensity, c.local, 1e-4f) << c.what;
  }
}

TEST_F(Curves, DefaultsAreWrittenFirstOnEveryApply) {
  ShowDynamicLightCurves asset;
  asset.Defaults = {{"rig/key", "intensity", 5},
                    {"rig/key", "range", 1},
                    {"rig/key", "range", 3},  // later defaults win
                    {"nowhere", "range", 9},
                    {"rig/key", "unknown", 9}};
  Clip clip = MakeClip(0, 2, ShowDynamicLightCurves::None, ShowDynamicLightCurves::None);
  clip.Tracks.push_back({"rig/key", "spotAngle", nullptr});        // no curve: skipped
  clip.Tracks.push_back({"rig", "intensity", LocalTime().Curve});  // no light there
  asset.Clips = {clip};

  asset.Apply(root_->transform(), 1.5);
  EXPECT_NEAR(light_->intensity, 1.5f, 1e-4f);
  EXPECT_EQ(light_->range, 3);
  EXPECT_EQ(light_->spotAngle, 30);

  light_->range = 99;
  asset.Apply(root_->transform(), 5);  // past the clip: only the defaults
  EXPECT_EQ(light_->intensity, 5);
  EXPECT_EQ(light_->range, 3);

  asset.Apply(nullptr, 1);
  EXPECT_EQ(light_->intensity, 5);
}

TEST_F(Curves, LightsAreLookedUpAgainWhenMissingOrForAnotherRoot) {
  ShowDynamicLightCurves asset;
  asset.Defaults = {{"rig/key", "intensity", 8}, {"rig/fill", "intensity", 6}};

  asset.Apply(root_->transform(), 0);
  // A light that appears at a path that had none is found at the next apply.
  auto fill = LightOn(Child(rig_, "fill"));
  asset.Apply(root_->transform(), 0);
  EXPECT_EQ(fill->intensity, 6);

  // A destroyed light is replaced by whatever is at its path now.
  engine::Object::DestroyImmediate(light_->sceneObject());
  auto key = LightOn(Child(rig_, "key"));
  asset.Apply(root_->transform(), 0);
  EXPECT_EQ(key->intensity, 8);

  // Another root: the same paths below it.
  auto other = SceneObject::Create("other");
  auto otherKey = LightOn(Child(Child(other, "rig"), "key"));
  key->intensity = 1;
  asset.Apply(other->transform(), 0);
  EXPECT_EQ(otherKey->intensity, 8);
  EXPECT_EQ(key->intensity, 1);
}

}  // namespace
