#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/lua/value.h"

namespace krodu {

class Timer;
class TimerHandle;

// The value handed to a timer callback: anything, none included.
using TimerArg = engine::lua::LuaValue;

// One scheduled run (or series of runs) of a callback.
class TimerEvent {
 public:
  int Id = 0;  // 0: dead (cancelled, finished or never valid)
  std::function<void(const TimerArg&)> Function;
  TimerArg Argument;
  engine::Weak<::krodu::Timer> Timer;  // the owning component
  int Times = 1;  // runs left; negative: endless; 0: ends at its due time without running
  float Interval = -1;
  double ExecuteTime = 0;  // game time of the next run; 0 for a dead event
  bool Paused = false;

  bool Alive() const { return Id != 0; }
  void Execute();
  void Recycle();
  void Error(const std::string& message);
};

// Runs callbacks after a delay, once or repeatedly, in game time, as part of the
// frame loop. Events scheduled without an object go to the global timer object,
// which survives scene loads; events on an object die with it.
class Timer : public engine::Behaviour {
  KRODU_OBJECT(Timer, engine::Behaviour)

 public:
  using Callback = std::function<void(const TimerArg&)>;
  using Handle = std::shared_ptr<TimerHandle>;

  static engine::Ref<engine::SceneObject> mainObject;

  std::shared_ptr<TimerEvent> newEvent;
  std::vector<std::shared_ptr<TimerEvent>> eventList;
  int eventIterator = 0;
  int eventIndex = 0;
  bool AutoEnableDisable = true;

  static Handle DelayDo(float delay, Callback callback);
  static Handle DelayDoWithArg(float delay, TimerArg arg, Callback callback);
  static Handle DelayDoSafe(engine::SceneObject* object, float delay, Callback callback);
  static Handle DelayDoSafeWithArg(engine::SceneObject* object, float delay, TimerArg arg,
                                   Callback callback);
  static Handle RepeatDo(float delay, float interval, int times, Callback callback);
  static Handle RepeatDoWithArg(float delay, float interval, int times, TimerArg arg,
                                Callback callback);
  static Handle RepeatDoSafe(engine::SceneObject* object, float delay, float interval, int times,
                             Callback callback);
  static Handle RepeatDoSafeWithArg(engine::SceneObject* object, float delay, float interval,
                                    int times, TimerArg arg, Callback callback);

  void Pause();
  void Resume();
  void Clear();

 protected:
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  static Handle Schedule(engine::SceneObject* object, float delay, float interval, int times,
                         TimerArg arg, Callback callback);
  Handle CreateEventHandler(float delay, float interval, int times, TimerArg arg,
                            Callback callback);
};

// The caller's hold on one event: cancel, pause or resume it. It holds the event
// itself, so a new event that gets the same id after a Clear is never taken for it.
class TimerHandle {
 public:
  TimerHandle(engine::Ref<Timer> timer, std::shared_ptr<TimerEvent> event, int id)
      : timer_(std::move(timer)), timerEvent_(std::move(event)), id_(id) {}

  bool Alive() const;
  void Cancel();
  void Pause();
  void Resume();
  int Id() const { return id_; }
  // 0 also kills the event; another value only unties the handle from it.
  void SetId(int id);

  const engine::Ref<Timer>& timer() const { return timer_; }

 private:
  engine::Ref<Timer> timer_;
  std::shared_ptr<TimerEvent> timerEvent_;
  int id_;
};

}  // namespace krodu
