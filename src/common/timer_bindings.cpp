/*
 * Registers the timer classes with Lua: scripts schedule through the static functions of Timer and
 * steer the result through the TimerHandle they get back.
 */
#include "common/bindings.h"
#include "common/timer.h"
#include "engine/lua/bind.h"

namespace krodu {

using engine::lua::Class;

void BindTimer() {
  Class<Timer, engine::Behaviour>("Timer")
      .Static("DelayDo", &Timer::DelayDo)
      .Static("DelayDoWithArg", &Timer::DelayDoWithArg)
      .Static("DelayDoSafe", &Timer::DelayDoSafe)
      .Static("DelayDoSafeWithArg", &Timer::DelayDoSafeWithArg)
      .Static("RepeatDo", &Timer::RepeatDo)
      .Static("RepeatDoWithArg", &Timer::RepeatDoWithArg)
      .Static("RepeatDoSafe", &Timer::RepeatDoSafe)
      .Static("RepeatDoSafeWithArg", &Timer::RepeatDoSafeWithArg)
      .Method("Pause", &Timer::Pause)
      .Method("Resume", &Timer::Resume)
      .Method("Clear", &Timer::Clear)
      .Field("AutoEnableDisable", &Timer::AutoEnableDisable);
  // The callback itself is not exposed. Times, Interval and ExecuteTime are plain fields, so a
  // script's write takes effect when Update or Execute next reads them.
  Class<TimerEvent>("TimerEvent")
      .Field("Id", &TimerEvent::Id)
      .Field("Argument", &TimerEvent::Argument)
      .Property("Timer", [](const TimerEvent& e) { return e.Timer.Get(); })
      .Field("Times", &TimerEvent::Times)
      .Field("Interval", &TimerEvent::Interval)
      .Field("ExecuteTime", &TimerEvent::ExecuteTime)
      .Field("Paused", &TimerEvent::Paused)
      .Method("Alive", &TimerEvent::Alive)
      .Method("Execute", &TimerEvent::Execute);
  // Writing Id goes through SetId, so assigning 0 from a script also kills the event, while
  // another value just makes Alive false for this handle.
  Class<TimerHandle>("TimerHandle")
      .Method("Alive", &TimerHandle::Alive)
      .Method("Cancel", &TimerHandle::Cancel)
      .Method("Pause", &TimerHandle::Pause)
      .Method("Resume", &TimerHandle::Resume)
      .Property("Id", &TimerHandle::Id, &TimerHandle::SetId);
}

}  // namespace krodu
