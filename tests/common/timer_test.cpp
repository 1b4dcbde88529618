// The timer service over a stepped player.
#include "common/timer.h"

#include <gtest/gtest.h>

#include "engine/core/scene.h"
#include "engine/core/time.h"
#include "support/player_fixture.h"

namespace {

using engine::LogLevel;
using krodu::Timer;
using krodu::TimerArg;

class TimerTest : public testing_support::PlayerTest {
 protected:
  // Steps whole frames of `dt` until game time reaches `t`.
  void StepUntil(float t, float dt = 0.1f) {
    while (engine::Time::time() + 1e-6f < t) Step(1, dt);
  }
  std::vector<std::string> runs_;
  Timer::Callback Note(std::string name) {
    return [this, name](const TimerArg&) { runs_.push_back(name); };
  }
};

TEST_F(TimerTest, DelaysRepeatsAndTimes) {
  auto zero = Timer::DelayDo(0, Note("zero"));
  auto negative = Timer::DelayDo(-5, Note("negative"));
  EXPECT_TRUE(runs_.empty());  // never within the scheduling call
  auto three = Timer::RepeatDo(0.5f, 1.0f, 3, Note("three"));
  auto endless = Timer::RepeatDo(0, 1.0f, -1, Note("endless"));
  auto never = Timer::RepeatDo(1.0f, 1.0f, 0, Note("never"));
  ASSERT_TRUE(zero && three && never);
  EXPECT_TRUE(never->Alive());

  Step(1, 0.1f);
  // Due the same frame: the last scheduled runs first.
  EXPECT_EQ(runs_, (std::vector<std::string>{"endless", "negative", "zero"}));
  EXPECT_FALSE(zero->Alive());
  EXPECT_TRUE(endless->Alive());
  runs_.clear();

  StepUntil(1.05f);  // "never" reaches its due time and ends without running
  EXPECT_FALSE(never->Alive());
  StepUntil(3.05f);
  int threeRuns = static_cast<int>(std::count(runs_.begin(), runs_.end(), "three"));
  EXPECT_EQ(threeRuns, 3);
  EXPECT_FALSE(three->Alive());
  EXPECT_EQ(std::count(runs_.begin(), runs_.end(), "never"), 0);
  EXPECT_GE(std::count(runs_.begin(), runs_.end(), "endless"), 3);
  endless->Cancel();
  runs_.clear();
  StepUntil(5.0f);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(TimerTest, IntervalZeroRunsOncePerFrameAndPauseShiftsTheDueTime) {
  auto each = Timer::RepeatDo(0, 0, 5, Note("each"));
  Step(1, 0.1f);
  Step(1, 0.1f);
  EXPECT_EQ(runs_.size(), 2u);
  runs_.clear();

  auto once = Timer::DelayDo(1.0f, Note("paused"));
  Step(5, 0.1f);  // 0.5 s of the delay pass
  once->Pause();
  Step(20, 0.1f);  // two paused seconds
  once->Resume();
  Step(4, 0.1f);
  EXPECT_EQ(std::count(runs_.begin(), runs_.end(), "paused"), 0);
  Step(2, 0.1f);
  EXPECT_EQ(std::count(runs_.begin(), runs_.end(), "paused"), 1);
}

TEST_F(TimerTest, CallbacksThatCancelClearScheduleOrFail) {
  Timer::Handle self;
  int selfRuns = 0;
  self = Timer::RepeatDo(0, 0, -1, [&](const TimerArg&) {
    ++selfRuns;
    self->Cancel();
  });
  int failures = 0;
  auto failing = Timer::RepeatDo(0, 0, 3, [&](const TimerArg&) {
    ++failures;
    throw std::runtime_error("silenced");
  });
  Step(1, 0.1f);
  Step(1, 0.1f);
  Step(1, 0.1f);
  EXPECT_EQ(selfRuns, 1);
  EXPECT_EQ(failures, 3);  // a failing callback goes on as scheduled
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);

  // A callback that schedules sees its new event first examined in the next frame.
  int inner = 0;
  Timer::DelayDo(0, [&](const TimerArg&) { Timer::DelayDo(0, [&](const TimerArg&) { ++inner; }); });
  Step(1, 0.1f);
  EXPECT_EQ(inner, 0);
  Step(1, 0.1f);
  EXPECT_EQ(inner, 1);

  // A callback that clears its own timer ends the pass at once.
  auto timer = Timer::mainObject->GetComponent<Timer>();
  Timer::DelayDo(0, Note("before"));
  Timer::DelayDo(0, [&](const TimerArg&) { timer->Clear(); });
  Step(1, 0.1f);
  EXPECT_TRUE(runs_.empty());
  EXPECT_FALSE(timer->enabled());  // switched itself off with nothing left

  EXPECT_EQ(Timer::DelayDo(1, nullptr), nullptr);
  EXPECT_TRUE(log_.Contains(LogLevel::Error,
                            "Error: (RuriveRudur) Aborted event because function is null."));
}

TEST_F(TimerTest, HandlesAfterClearNeverMistakeANewEventForTheirOwn) {
  auto old = Timer::DelayDo(10, Note("old"));
  EXPECT_EQ(old->Id(), 1);
  auto timer = Timer::mainObject->GetComponent<Timer>();
  timer->Clear();
  EXPECT_TRUE(old->Alive());  // its detached event still has its id
  auto fresh = Timer::DelayDo(0, Note("fresh"));
  EXPECT_EQ(fresh->Id(), 1);
  old->Cancel();
  EXPECT_TRUE(fresh->Alive());
  Step(1, 0.1f);
  EXPECT_EQ(runs_, std::vector<std::string>{"fresh"});

  // Id written: 0 kills the event; another value only unties the handle.
  auto a = Timer::DelayDo(0, Note("a"));
  auto b = Timer::DelayDo(0, Note("b"));
  a->SetId(0);
  b->SetId(99);
  EXPECT_FALSE(b->Alive());
  Step(1, 0.1f);
  EXPECT_EQ(runs_, (std::vector<std::string>{"fresh", "b"}));
}

TEST_F(TimerTest, GlobalTimerSurvivesScenesAndObjectTimersDieWithTheirObject) {
  engine::SceneManager::Register("Next", [](engine::Scene&) {});
  auto global = Timer::DelayDo(1.0f, Note("global"));
  auto object = engine::SceneObject::Create("holder");
  auto onObject = Timer::DelayDoSafe(object.get(), 1.0f, Note("object"));
  EXPECT_NE(object->GetComponent<Timer>(), nullptr);
  engine::SceneManager::LoadScene("Next");
  Step(1, 0.1f);
  EXPECT_TRUE(engine::IsAlive(Timer::mainObject));
  EXPECT_FALSE(engine::IsAlive(object));
  StepUntil(1.5f);
  EXPECT_EQ(runs_, std::vector<std::string>{"global"});

  // Destroyed, the global object is made again at the next global scheduling.
  auto first = Timer::mainObject;
  engine::Object::DestroyImmediate(first);
  auto again = Timer::DelayDo(0, Note("again"));
  EXPECT_NE(Timer::mainObject, first);
  EXPECT_EQ(again->Id(), 1);
  Step(1, 0.1f);
  EXPECT_EQ(runs_.back(), "again");
}

TEST_F(TimerTest, DestroyingTheTimerFromItsOwnPass) {
  auto object = engine::SceneObject::Create("holder");
  Timer::DelayDoSafe(object.get(), 0, Note("later"));
  Timer::DelayDoSafe(object.get(), 0,
                     [&](const TimerArg&) { engine::Object::DestroyImmediate(object); });
  Step(1, 0.1f);
  EXPECT_FALSE(engine::IsAlive(object));
  EXPECT_TRUE(runs_.empty());  // the events went with their timer
}

}  // namespace
