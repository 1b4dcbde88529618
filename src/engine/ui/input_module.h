#pragma once

#include <deque>
#include <map>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/ui/events.h"

namespace engine {

// Turns the pointers the host reports into UI events in this order:
// enter, down, potential drag; begin drag once past the drag threshold, drag; up, click
// or drop, end drag, exit. Pointers are reported through the Inject calls and handled
// by the event system's next update, in the order reported.
class StandaloneInputModule final : public Behaviour {
  KRODU_OBJECT(StandaloneInputModule, Behaviour)

 public:
  // A second press on the same element within this time counts on its click count.
  float clickInterval = 0.3f;

  // --- the host's pointers (pointer ids as the platform numbers touches) ---
  void InjectPress(int pointerId, const Vector2& position, InputButton button = InputButton::Left);
  void InjectMove(int pointerId, const Vector2& position);
  void InjectRelease(int pointerId, const Vector2& position);
  void InjectScroll(int pointerId, const Vector2& position, const Vector2& delta);

  // Handles what was injected since the last time (the event system calls it each frame).
  void Process();
  // The pointer's data while the pointer is known; null otherwise.
  PointerEventData* GetPointerData(int pointerId) const;
  bool IsPointerOverSceneObject(int pointerId) const;

 private:
  enum class Action { Press, Move, Release, Scroll };
  struct Pending {
    Action action;
    int pointerId;
    Vector2 position;
    Vector2 scroll;
    InputButton button;
  };
  PointerEventData& Data(int pointerId);
  void Raycast(PointerEventData& data);
  void Press(PointerEventData& data);
  void Release(PointerEventData& data);
  void MovePointer(PointerEventData& data);
  void DragPointer(PointerEventData& data);
  void HandleExitAndEnter(PointerEventData& data, const Ref<SceneObject>& newEnter);

  std::deque<Pending> pending_;
  std::map<int, Ref<PointerEventData>> pointers_;
  std::vector<RaycastResult> hits_;
};

}  // namespace engine
