#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/ui/events.h"

namespace engine {

// Hands input to the UI elements of the scene: each frame its input module turns the
// pointers into UI events. The most recently enabled one is the current one.
class EventSystem final : public Behaviour {
  KRODU_OBJECT(EventSystem, Behaviour)

 public:
  int pixelDragThreshold = 10;

  static EventSystem* current();
  Ref<SceneObject> currentSelectedSceneObject() const;
  // Sends deselect to the old object and select to the new one.
  void SetSelectedSceneObject(const Ref<SceneObject>& selected, BaseEventData* eventData = nullptr);
  bool alreadySelecting() const { return selecting_; }

  // Every UI element under the pointer, front to back (replaces what `results` held).
  void RaycastAll(const PointerEventData& eventData, std::vector<RaycastResult>& results) const;
  // The same for a screen point, whatever event system there is.
  static void RaycastAllAt(const Vector2& screenPoint, std::vector<RaycastResult>& results);
  // True while that pointer (any when -1) is over a UI element.
  bool IsPointerOverSceneObject(int pointerId = -1) const;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  Ref<SceneObject> selected_;
  bool selecting_ = false;
};

}  // namespace engine
