#include "common/timer.h"

#include <algorithm>

#include "engine/core/application.h"
#include "engine/core/log.h"
#include "engine/core/time.h"

namespace krodu {

// Runs in the editor too, only to take itself away there.
KRODU_DEFINE_TYPE(Timer, "Timer", {.executeInEditMode = true})

engine::Ref<engine::SceneObject> Timer::mainObject;

namespace {
constexpr float kMinimum = 0.0001f;
}

// --- events ---

void TimerEvent::Execute() {
  if (Times == 0 || Id == 0 || ExecuteTime == 0) {
    Recycle();
    return;
  }
  if (!Function) {
    Error("Aborted event because function is null.");
    Recycle();
    return;
  }
  // Keep the callback alive for the call: it may cancel its own event.
  auto function = Function;
  try {
    function(Argument);
  } catch (const std::exception&) {
    // A failing callback is silenced; the event goes on as scheduled.
  }
  if (Times >= 1) {
    --Times;
    if (Times == 0) {
      Recycle();
      return;
    }
  }
  ExecuteTime = static_cast<double>(engine::Time::time() + Interval);
}

void TimerEvent::Recycle() {
  Id = 0;
  ExecuteTime = 0;
  Function = nullptr;
  Argument = TimerArg();
}

void TimerEvent::Error(const std::string& message) {
  engine::Log::Error("Error: (RuriveRudur.Event) " + message);
}

// --- scheduling ---

Timer::Handle Timer::Schedule(engine::SceneObject* object, float delay, float interval, int times,
                              TimerArg arg, Callback callback) {
  if (!callback) {
    engine::Log::Error("Error: (RuriveRudur) Aborted event because function is null.");
    return nullptr;
  }
  engine::Ref<Timer> timer;
  if (engine::IsAlive(object)) {
    timer = object->GetComponent<Timer>();
    if (!timer) timer = object->AddComponent<Timer>();
  } else {
    if (!engine::IsAlive(mainObject)) {
      mainObject = engine::SceneObject::Create("global_timer_object");
      mainObject->AddComponent<Timer>();
      engine::Object::DontDestroyOnLoad(mainObject.get());
    }
    timer = mainObject->GetComponent<Timer>();
  }
  if (!timer) return nullptr;
  return timer->CreateEventHandler(delay, interval, times, std::move(arg), std::move(callback));
}

Timer::Handle Timer::CreateEventHandler(float delay, float interval, int times, TimerArg arg,
                                        Callback callback) {
  auto event = std::make_shared<TimerEvent>();
  newEvent = event;
  eventList.push_back(event);
  event->Id = ++eventIndex;
  event->Timer = engine::RefOf(this);
  event->Function = std::move(callback);
  event->Argument = std::move(arg);
  // The sum is taken in single precision, as game time is.
  event->ExecuteTime = static_cast<double>(std::max(delay, kMinimum) + engine::Time::time());
  event->Times = times;
  event->Interval = std::max(interval, kMinimum);
  event->Paused = false;
  if (!enabled() && AutoEnableDisable) set_enabled(true);
  return std::make_shared<TimerHandle>(engine::RefOf(this), event, event->Id);
}

Timer::Handle Timer::DelayDo(float delay, Callback callback) {
  return Schedule(nullptr, delay, -1, 1, TimerArg(), std::move(callback));
}
Timer::Handle Timer::DelayDoWithArg(float delay, TimerArg arg, Callback callback) {
  return Schedule(nullptr, delay, -1, 1, std::move(arg), std::move(callback));
}
Timer::Handle Timer::DelayDoSafe(engine::SceneObject* object, float delay, Callback callback) {
  return Schedule(object, delay, -1, 1, TimerArg(), std::move(callback));
}
Timer::Handle Timer::DelayDoSafeWithArg(engine::SceneObject* object, float delay, TimerArg arg,
                                        Callback callback) {
  return Schedule(object, delay, -1, 1, std::move(arg), std::move(callback));
}
Timer::Handle Timer::RepeatDo(float delay, float interval, int times, Callback callback) {
  return Schedule(nullptr, delay, interval, times, TimerArg(), std::move(callback));
}
Timer::Handle Timer::RepeatDoWithArg(float delay, float interval, int times, TimerArg arg,
                                     Callback callback) {
  return Schedule(nullptr, delay, interval, times, std::move(arg), std::move(callback));
}
Timer::Handle Timer::RepeatDoSafe(engine::SceneObject* object, float delay, float interval,
                                  int times, Callback callback) {
  return Schedule(object, delay, interval, times, TimerArg(), std::move(callback));
}
Timer::Handle Timer::RepeatDoSafeWithArg(engine::SceneObject* object, float delay, float interval,
                                         int times, TimerArg arg, Callback callback) {
  return Schedule(object, delay, interval, times, std::move(arg), std::move(callback));
}

// --- the component ---

void Timer::Pause() {
  for (auto& e : eventList) e->Paused = true;
}

void Timer::Resume() {
  for (auto& e : eventList) e->Paused = false;
}

void Timer::Clear() {
  eventList.clear();
  newEvent = nullptr;
  eventIterator = 0;
  eventIndex = 0;
}

void Timer::Awake() {
  if (!engine::Application::isPlaying()) engine::Object::Destroy(this);
}

void Timer::Update() {
  if (!engine::Application::isPlaying()) return;
  // The component stays in memory while its pass runs, even if a callback destroys it.
  engine::Ref<Timer> keep = engine::RefOf(this);
  eventIterator = static_cast<int>(eventList.size()) - 1;
  double now = engine::Time::time();
  while (eventIterator >= 0) {
    if (eventIterator >= static_cast<int>(eventList.size())) {
      eventIterator = static_cast<int>(eventList.size()) - 1;
      continue;
    }
    std::shared_ptr<TimerEvent> event = eventList[eventIterator];
    if (event->Paused) {
      event->ExecuteTime += engine::Time::deltaTime();
    } else if (now >= event->ExecuteTime || event->Id == 0) {
      event->Execute();
      if (eventList.empty()) break;  // a callback cleared or destroyed the timer
    }
    eventIterator = eventIterator - 1;
  }
  std::erase_if(eventList, [](const std::shared_ptr<TimerEvent>& e) { return e->Id == 0; });
  if (eventList.empty() && AutoEnableDisable && engine::IsAlive(this) && enabled())
    set_enabled(false);
}

void Timer::OnDestroy() {
  for (auto& e : eventList) {
    e->Function = nullptr;
    e->Argument = TimerArg();
  }
  eventList.clear();
  newEvent = nullptr;
}

// --- handles ---

bool TimerHandle::Alive() const {
  return timerEvent_ && id_ != 0 && timerEvent_->Id != 0 && id_ == timerEvent_->Id;
}

void TimerHandle::Cancel() {
  if (!Alive()) return;
  id_ = 0;
  timerEvent_->Function = nullptr;
  timerEvent_->Argument = TimerArg();
  timerEvent_->Id = 0;
  timerEvent_->ExecuteTime = 0;
}

void TimerHandle::Pause() {
  if (Alive()) timerEvent_->Paused = true;
}

void TimerHandle::Resume() {
  if (Alive()) timerEvent_->Paused = false;
}

void TimerHandle::SetId(int id) {
  id_ = id;
  if (id == 0 && timerEvent_) {
    timerEvent_->Id = 0;
    timerEvent_->ExecuteTime = 0;
  }
}

}  // namespace krodu
