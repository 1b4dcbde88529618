// Keyframe curves, colour gradients and the timeline player.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/anim/gradient.h"
#include "engine/anim/playable_director.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "support/player_fixture.h"

namespace {

using engine::AnimationCurve;
using engine::Color;
using engine::Gradient;
using engine::GradientMode;
using engine::Keyframe;
using engine::WrapMode;

constexpr float kTol = 1e-5f;
constexpr float kInf = std::numeric_limits<float>::infinity();

::testing::AssertionResult Near(const Color& actual, const Color& expected) {
  if (engine::ApproxEqual(actual, expected, kTol)) return ::testing::AssertionSuccess();
  std::ostringstream os;
  os << "(" << actual.r << ", " << actual.g << ", " << actual.b << ", " << actual.a << ") != ("
     << expected.r << ", " << expected.g << ", " << expected.b << ", " << expected.a << ")";
  return ::testing::AssertionFailure() << os.str();
}

// --- curves ---

TEST(AnimationCurve, HermiteSegmentUsesBothTangentsScaledBySegmentLength) {
  // p0 = 0, m0 = 2 x 2 s, p1 = 1, m1 = 0.5 x 2 s over the 2 s segment.
  AnimationCurve curve({Keyframe(0, 0, 0, 2), Keyframe(2, 1, 0.5f, 0)});
  // s = 0.5: 0.125 x 4 + 0.5 x 1 - 0.125 x 1
  EXPECT_NEAR(curve.Evaluate(1), 0.875f, kTol);
  // s = 0.25: 0.140625 x 4 + 0.15625 x 1 - 0.046875 x 1
  EXPECT_NEAR(curve.Evaluate(0.5f), 0.671875f, kTol);
  EXPECT_FLOAT_EQ(curve.Evaluate(0), 0);
  EXPECT_FLOAT_EQ(curve.Evaluate(2), 1);
}

TEST(AnimationCurve, FactoriesShapeTheirSegment) {
  AnimationCurve line = AnimationCurve::Linear(1, 10, 3, 30);
  EXPECT_NEAR(line.Evaluate(1.5f), 15, kTol);
  EXPECT_NEAR(line.Evaluate(2.9f), 29, 1e-4f);
  EXPECT_EQ(line.keys()[0].outTangent, 10);
  EXPECT_EQ(line.keys()[1].inTangent, 10);

  // Flat ends: the smoothstep shape, 0.15625 a quarter of the way.
  AnimationCurve ease = AnimationCurve::EaseInOut(0, 0, 4, 1);
  EXPECT_NEAR(ease.Evaluate(1), 0.15625f, kTol);
  EXPECT_NEAR(ease.Evaluate(2), 0.5f, kTol);

  AnimationCurve flat = AnimationCurve::Constant(0, 10, 7);
  for (float t : {-3.0f, 0.0f, 4.2f, 10.0f, 25.0f}) EXPECT_FLOAT_EQ(flat.Evaluate(t), 7) << t;
}

TEST(AnimationCurve, WrapModesMapTimesOutsideTheKeys) {
  struct Case {
    float start, end;  // the line from (start, start) to (end, end): value = time inside
    WrapMode pre, post;
    float time, expected;
  };
  const Case cases[] = {
      {0, 2, WrapMode::Loop, WrapMode::Clamp, -0.5f, 1.5f},
      {0, 2, WrapMode::Clamp, WrapMode::Loop, 2.5f, 0.5f},
      {0, 2, WrapMode::Clamp, WrapMode::Loop, 4.25f, 0.25f},
      {0, 2, WrapMode::Clamp, WrapMode::PingPong, 3, 1},
      {0, 2, WrapMode::Clamp, WrapMode::PingPong, 4.5f, 0.5f},
      {0, 2, WrapMode::PingPong, WrapMode::Clamp, -0.5f, 0.5f},
      {0, 2, WrapMode::Clamp, WrapMode::Clamp, -1, 0},
      {0, 2, WrapMode::ClampForever, WrapMode::ClampForever, 7, 2},
      {0, 2, WrapMode::Default, WrapMode::Once, 7, 2},
      // The key range does not start at 0: wrapping is relative to the first key.
      {1, 3, WrapMode::Loop, WrapMode::Loop, 0.5f, 2.5f},
      {1, 3, WrapMode::Loop, WrapMode::Loop, 3.5f, 1.5f},
      {1, 3, WrapMode::PingPong, WrapMode::PingPong, 4, 2},
      {1, 3, WrapMode::Clamp, WrapMode::Clamp, 0, 1},
  };
  for (const Case& c : cases) {
    AnimationCurve curve = AnimationCurve::Linear(c.start, c.start, c.end, c.end);
    curve.preWrapMode = c.pre;
    curve.postWrapMode = c.post;
    EXPECT_NEAR(curve.Evaluate(c.time), c.expected, kTol)
        << "over " << c.start << ".." << c.end << " at " << c.time;
  }
}

TEST(AnimationCurve, InfiniteTangentHoldsTheSegmentStart) {
  AnimationCurve steps({Keyframe(0, 1, 0, kInf), Keyframe(1, 5), Keyframe(2, 3, kInf, 0)});
  EXPECT_FLOAT_EQ(steps.Evaluate(0.5f), 1);  // the first key's out tangent
  EXPECT_FLOAT_EQ(steps.Evaluate(0.99f), 1);
  EXPECT_FLOAT_EQ(steps.Evaluate(1), 5);     // the next key takes over at its time
  EXPECT_FLOAT_EQ(steps.Evaluate(1.5f), 5);  // the last key's in tangent
  EXPECT_FLOAT_EQ(steps.Evaluate(2), 3);
}

TEST(AnimationCurve, KeysStaySortedThroughEdits) {
  AnimationCurve empty;
  EXPECT_EQ(empty.Evaluate(3), 0);
  AnimationCurve single({Keyframe(4, 2.5f)});
  single.preWrapMode = single.postWrapMode = WrapMode::Loop;
  for (float t : {-10.0f, 4.0f, 99.0f}) EXPECT_FLOAT_EQ(single.Evaluate(t), 2.5f);

  AnimationCurve curve({Keyframe(2, 20), Keyframe(0, 0)});
  EXPECT_EQ(curve.keys()[0].time, 0);
  EXPECT_EQ(curve.AddKey(1, 10), 1);
  EXPECT_EQ(curve.AddKey(1, 99), -1);  // that time is taken
  ASSERT_EQ(curve.length(), 3);
  EXPECT_FLOAT_EQ(curve.Evaluate(1), 10);

  EXPECT_EQ(curve.MoveKey(0, Keyframe(3, 30)), 2);  // re-sorted to the end
  EXPECT_EQ(curve.MoveKey(0, Keyframe(2, 5)), -1);  // onto another key: refused
  EXPECT_EQ(curve.MoveKey(7, Keyframe(8, 5)), -1);
  EXPECT_EQ(curve.keys(),
            (std::vector<Keyframe>{Keyframe(1, 10), Keyframe(2, 20), Keyframe(3, 30)}));
  EXPECT_FLOAT_EQ(curve.Evaluate(0), 10);  // the moved key no longer starts the range

  curve.RemoveKey(1);
  curve.RemoveKey(5);
  EXPECT_EQ(curve.keys(), (std::vector<Keyframe>{Keyframe(1, 10), Keyframe(3, 30)}));
}

// --- gradients ---

TEST(Gradient, DefaultIsOpaqueWhite) {
  Gradient g;
  for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f}) EXPECT_EQ(g.Evaluate(t), Color::white()) << t;
  EXPECT_EQ(g.colorKeys().size(), 2u);
  EXPECT_EQ(g.alphaKeys().size(), 2u);
}

TEST(Gradient, BlendInterpolatesColourAndAlphaEachBetweenTheirOwnKeys) {
  Gradient g;
  // Given out of order: sorted by place.
  g.SetKeys({{Color::blue(), 1}, {Color::red(), 0}}, {{1, 1}, {0, 0.5f}});
  EXPECT_TRUE(Near(g.Evaluate(0.25f), {0.75f, 0, 0.25f, 0}));  // alpha before its first key
  EXPECT_TRUE(Near(g.Evaluate(0.75f), {0.25f, 0, 0.75f, 0.5f}));
  EXPECT_TRUE(Near(g.Evaluate(-3), {1, 0, 0, 0}));
  EXPECT_TRUE(Near(g.Evaluate(4), {0, 0, 1, 1}));
}

TEST(Gradient, FixedTakesTheFirstKeyAtOrAfterThePlace) {
  Gradient g;
  g.mode = GradientMode::Fixed;
  g.SetKeys({{Color::red(), 0.2f}, {Color::green(), 0.6f}, {Color::blue(), 1}},
            {{0.25f, 0.5f}, {0.75f, 0.9f}});
  const std::pair<float, Color> cases[] = {
      {0.1f, {1, 0, 0, 0.25f}},  {0.2f, {1, 0, 0, 0.25f}}, {0.3f, {0, 1, 0, 0.25f}},
      {0.55f, {0, 1, 0, 0.75f}}, {0.6f, {0, 1, 0, 0.75f}}, {0.61f, {0, 0, 1, 0.75f}},
      {0.95f, {0, 0, 1, 0.75f}}, {1.5f, {0, 0, 1, 0.75f}},
  };
  for (const auto& [t, expected] : cases) EXPECT_TRUE(Near(g.Evaluate(t), expected)) << t;
}

TEST(Gradient, MoreThanEightKeysRaiseAndChangeNothing) {
  Gradient g;
  std::vector<engine::GradientColorKey> nine(9, {Color::black(), 0.5f});
  EXPECT_THROW(g.SetKeys(nine, {{0.5f, 0}}), std::exception);
  EXPECT_THROW(g.set_alphaKeys(std::vector<engine::GradientAlphaKey>(9)), std::exception);
  EXPECT_EQ(g.Evaluate(0.5f), Color::white());
  g.set_colorKeys(std::vector<engine::GradientColorKey>(8, {Color::black(), 0.5f}));
  EXPECT_EQ(g.Evaluate(0.5f), Color::black());
}

// --- the timeline player ---

class Director : public testing_support::PlayerTest {
 protected:
  engine::Ref<engine::PlayableDirector> Make(double duration, engine::DirectorWrapMode mode) {
    auto object = engine::SceneObject::Create("timeline");
    auto d = object->AddComponent<engine::PlayableDirector>();
    d->set_duration(duration);
    d->extrapolationMode = mode;
    d->timeline = [this](double t) { shown_.push_back(t); };
    return d;
  }
  std::vector<double> shown_;
};

TEST_F(Director, AdvancesWithGameTimeAndAppliesItsWrapMode) {
  using engine::DirectorWrapMode;
  using engine::PlayState;
  struct Case {
    DirectorWrapMode mode;
    int frames;
    double time;
    PlayState state;
  };
  const Case cases[] = {
      {DirectorWrapMode::Loop, 3, 0.75, PlayState::Playing},
      {DirectorWrapMode::Loop, 4, 0, PlayState::Playing},
      {DirectorWrapMode::Loop, 5, 0.25, PlayState::Playing},
      {DirectorWrapMode::Loop, 11, 0.75, PlayState::Playing},
      {DirectorWrapMode::Hold, 3, 0.75, PlayState::Playing},
      {DirectorWrapMode::Hold, 6, 1, PlayState::Playing},
      {DirectorWrapMode::None, 3, 0.75, PlayState::Playing},
      {DirectorWrapMode::None, 4, 0, PlayState::Paused},
      {DirectorWrapMode::None, 6, 0, PlayState::Paused},
  };
  for (const Case& c : cases) {
    auto d = Make(1, c.mode);
    d->Play();
    Step(c.frames, 0.25f);
    EXPECT_DOUBLE_EQ(d->time(), c.time) << static_cast<int>(c.mode) << " after " << c.frames;
    EXPECT_EQ(d->state(), c.state) << static_cast<int>(c.mode) << " after " << c.frames;
    engine::Object::DestroyImmediate(d->sceneObject());
  }
}

TEST_F(Director, ShowsTheTimelineWhilePlayingAndOnlyThen) {
  auto d = Make(10, engine::DirectorWrapMode::Hold);
  d->set_time(2);  // setting the time neither plays nor shows it
  Step(2, 0.25f);
  EXPECT_EQ(d->state(), engine::PlayState::Paused);
  EXPECT_EQ(d->time(), 2);
  EXPECT_TRUE(shown_.empty());

  d->Evaluate();
  d->Play();
  Step(2, 0.25f);
  d->Pause();
  Step(1, 0.25f);
  EXPECT_EQ(shown_, (std::vector<double>{2, 2.25, 2.5}));

  engine::Time::set_timeScale(2);  // game time, not real time
  d->Play();
  Step(1, 0.25f);
  EXPECT_EQ(d->time(), 3);
  engine::Time::set_timeScale(1);

  d->Stop();
  EXPECT_EQ(d->time(), 0);
  EXPECT_EQ(d->state(), engine::PlayState::Paused);
}

}  // namespace
