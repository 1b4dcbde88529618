// Keyframe curves, colour gradients, the timeline player, and animators playing clips
// with their events.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/anim/animation.h"
#include "engine/anim/animation_clip.h"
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

// --- clips and their events ---

using engine::AnimationClip;
using engine::AnimationEvent;
using engine::Animator;
using engine::AnimatorController;
using engine::Ref;
using engine::SceneObject;
using engine::SendMessageOptions;

// Writes down every clip event its object receives.
class EventRecorder final : public engine::Behaviour {
  KRODU_OBJECT(EventRecorder, engine::Behaviour)

 public:
  std::vector<std::string> labels;  // the events' text parameters, in arrival order
  std::vector<Ref<AnimationEvent>> received;
  std::function<void(const AnimationEvent&)> onEvent;

 protected:
  bool OnMessage(std::string_view message, const engine::MessageArg& arg) override {
    const auto* object = std::get_if<Ref<engine::Object>>(&arg);
    auto event = object ? engine::As<AnimationEvent>(*object) : nullptr;
    if (message != "OnClip" || !event) return false;
    labels.push_back(event->stringParameter);
    received.push_back(event);
    if (onEvent) onEvent(*event);
    return true;
  }
};
KRODU_DEFINE_TYPE(EventRecorder, "Test.EventRecorder")

Ref<AnimationEvent> ClipEvent(float time, std::string label,
                              SendMessageOptions options = SendMessageOptions::RequireReceiver,
                              std::string function = "OnClip") {
  auto e = std::make_shared<AnimationEvent>();
  e->time = time;
  e->functionName = std::move(function);
  e->stringParameter = std::move(label);
  e->messageOptions = options;
  return e;
}

class ClipEvents : public testing_support::PlayerTest {
 protected:
  struct Rig {
    Ref<SceneObject> object;
    Ref<Animator> animator;
    Ref<EventRecorder> recorder;
  };
  // One clip of a second, 30 frames a second, with events at its start, a quarter and its end.
  static Ref<AnimationClip> Clip(WrapMode mode, std::string name = "walk") {
    auto clip = std::make_shared<AnimationClip>(std::move(name), 1.0f, 30.0f, mode);
    clip->set_events({ClipEvent(1, "e"), ClipEvent(0, "s"), ClipEvent(0.25f, "q")});
    return clip;
  }
  static Ref<AnimatorController> Controller(std::vector<Ref<AnimationClip>> clips) {
    auto controller = std::make_shared<AnimatorController>();
    controller->animationClips = std::move(clips);
    return controller;
  }
  static Rig Make(const Ref<AnimatorController>& controller, const std::string& name = "animated") {
    Rig rig;
    rig.object = SceneObject::Create(name);
    rig.animator = rig.object->AddComponent<Animator>();
    rig.animator->runtimeAnimatorController = controller;
    rig.recorder = rig.object->AddComponent<EventRecorder>();
    return rig;
  }
};

TEST_F(ClipEvents, AClipKeepsItsEventsInTimeOrderAndOwnsThem) {
  auto clip = Clip(WrapMode::Once);
  auto mine = ClipEvent(0.25f, "q2");
  clip->AddEvent(mine);  // after the event already at 0.25
  std::vector<std::string> order;
  for (const auto& e : clip->events()) order.push_back(e->stringParameter);
  EXPECT_EQ(order, (std::vector<std::string>{"s", "q", "q2", "e"}));
  mine->stringParameter = "changed";  // the clip holds a copy
  EXPECT_EQ(clip->events()[2]->stringParameter, "q2");
  clip->set_events(clip->events());  // its own list, given back
  EXPECT_EQ(clip->events().size(), 4u);
}

TEST_F(ClipEvents, EachEventFiresOnceWhenPassedAndAtExactlyTheNewTime) {
  Rig rig = Make(Controller({Clip(WrapMode::Once)}));
  ASSERT_TRUE(rig.animator->Play("walk"));
  // Steps of a quarter second land exactly on the events' times.
  const std::vector<std::vector<std::string>> perFrame = {{"s", "q"}, {}, {}, {"e"}, {}, {}};
  for (size_t frame = 0; frame < perFrame.size(); ++frame) {
    rig.recorder->labels.clear();
    Step(1, 0.25f);
    EXPECT_EQ(rig.recorder->labels, perFrame[frame]) << "frame " << frame + 1;
  }
  EXPECT_EQ(rig.animator->time(), 1);  // a clip that does not wrap holds at its end
  EXPECT_FLOAT_EQ(rig.animator->GetCurrentAnimatorStateInfo(0).normalizedTime, 1);
}

TEST_F(ClipEvents, WrapModesAndSpeedDecideThePasses) {
  struct Case {
    const char* what;
    WrapMode mode;
    float speed;
    float start;  // normalized
    int frames;
    float dt;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // One loop's end, then the next one's start.
      {"loop", WrapMode::Loop, 1, 0, 8, 0.25f, {"s", "q", "e", "s", "q", "e", "s"}},
      {"fast", WrapMode::Loop, 10, 0, 1, 0.25f, {"s", "q", "e", "s", "q", "e", "s", "q"}},
      // Both ways, once at each turn.
      {"ping-pong", WrapMode::PingPong, 1, 0, 8, 0.25f, {"s", "q", "e", "q", "s"}},
      {"twice the speed", WrapMode::Once, 2, 0, 2, 0.25f, {"s", "q", "e"}},
      {"no speed: only the start", WrapMode::Once, 0, 0, 4, 0.25f, {"s"}},
      {"backwards from the end", WrapMode::Once, -1, 1, 5, 0.25f, {"e", "q", "s"}},
      {"clamp forever holds at the end", WrapMode::ClampForever, 1, 0, 12, 0.25f, {"s", "q", "e"}},
      {"from the middle", WrapMode::Loop, 1, 0.5f, 3, 0.25f, {"e", "s", "q"}},
  };
  for (const Case& c : cases) {
    Rig rig = Make(Controller({Clip(c.mode)}));
    rig.animator->speed = c.speed;
    ASSERT_TRUE(rig.animator->Play("walk", -1, c.start)) << c.what;
    Step(c.frames, c.dt);
    EXPECT_EQ(rig.recorder->labels, c.expected) << c.what;
    engine::Object::DestroyImmediate(rig.object);
  }
}

TEST_F(ClipEvents, SharedClipsShowRunTimeEventsToEveryAnimatorOnItsOwnObject) {
  auto clip = Clip(WrapMode::Loop);
  clip->set_events({});
  auto controller = Controller({clip});
  Rig a = Make(controller, "a"), b = Make(controller, "b");
  auto bystander = SceneObject::Create("bystander")->AddComponent<EventRecorder>();
  a.animator->Play("walk");
  b.animator->Play("walk");
  Step(1, 0.25f);
  clip->AddEvent(ClipEvent(0.5f, "added"));  // by one party, at run time
  Step(1, 0.25f);
  ASSERT_EQ(a.recorder->labels, std::vector<std::string>{"added"});
  ASSERT_EQ(b.recorder->labels, std::vector<std::string>{"added"});
  EXPECT_TRUE(bystander->labels.empty());
  // The argument is the clip's own event.
  EXPECT_EQ(a.recorder->received[0], clip->events()[0]);
  EXPECT_EQ(b.recorder->received[0], clip->events()[0]);
}

TEST_F(ClipEvents, EveryComponentHearsTheEventAndOnlyRequiredOnesComplainWhenUnheard) {
  auto clip = std::make_shared<AnimationClip>("walk", 1.0f);
  clip->set_events({ClipEvent(0.25f, "heard"),
                    ClipEvent(0.25f, "quiet", SendMessageOptions::DontRequireReceiver, "Nobody"),
                    ClipEvent(0.25f, "loud", SendMessageOptions::RequireReceiver, "NobodyEither")});
  Rig rig = Make(Controller({clip}));
  auto second = rig.object->AddComponent<EventRecorder>();
  rig.animator->Play("walk");
  Step(1, 0.25f);
  EXPECT_EQ(rig.recorder->labels, std::vector<std::string>{"heard"});
  EXPECT_EQ(second->labels, std::vector<std::string>{"heard"});
  EXPECT_TRUE(log_.Contains(engine::LogLevel::Error, "SendMessage NobodyEither has no receiver!"));
  EXPECT_FALSE(log_.Contains(engine::LogLevel::Error, "Nobody has"));
}

TEST_F(ClipEvents, PlayingAnotherStateFromAHandlerEndsTheDelivery) {
  auto walk = Clip(WrapMode::Loop);
  auto run = std::make_shared<AnimationClip>("run", 2.0f);
  Rig rig = Make(Controller({walk, run}));
  rig.recorder->onEvent = [&](const AnimationEvent& e) {
    if (e.stringParameter == "s") rig.animator->Play("run");
  };
  rig.animator->Play("walk");
  Step(1, 0.5f);
  EXPECT_EQ(rig.recorder->labels, std::vector<std::string>{"s"});  // not "q" of the old state
  EXPECT_EQ(rig.animator->currentClip(), run);
  EXPECT_EQ(rig.animator->time(), 0);
}

TEST_F(ClipEvents, PlayFindsStatesThenClipsByName) {
  auto walk = Clip(WrapMode::Loop);
  auto controller = Controller({walk});
  auto jump = std::make_shared<AnimationClip>("jump", 2.0f, 30.0f, WrapMode::Once);
  AnimatorController::State state;
  state.name = "Jump";
  state.motion = jump;
  controller->states.push_back(state);
  Rig rig = Make(controller);

  EXPECT_FALSE(rig.animator->Play("missing"));
  EXPECT_FALSE(rig.animator->Play("walk", 1));  // one layer only
  EXPECT_EQ(rig.animator->currentClip(), nullptr);

  ASSERT_TRUE(rig.animator->Play("Jump", 0, 0.25f));
  const auto& info = rig.animator->GetCurrentAnimatorStateInfo(0);
  EXPECT_EQ(rig.animator->currentClip(), jump);
  EXPECT_EQ(info.length, 2);
  EXPECT_FALSE(info.loop);
  EXPECT_EQ(rig.animator->time(), 0.5);
  EXPECT_TRUE(info.IsName("Jump"));

  ASSERT_TRUE(rig.animator->Play("walk"));
  EXPECT_TRUE(rig.animator->GetCurrentAnimatorStateInfo(0).loop);
  EXPECT_TRUE(rig.animator->GetCurrentAnimatorStateInfo(0).IsName("walk"));
  rig.animator->set_enabled(false);  // a disabled animator stands still
  Step(2, 0.25f);
  EXPECT_TRUE(rig.recorder->labels.empty());
  EXPECT_EQ(rig.animator->time(), 0);
}

}  // namespace
