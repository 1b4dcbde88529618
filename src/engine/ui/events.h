#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"

namespace engine {

class SceneObject;
class Component;
class Camera;
class Graphic;
class EventSystem;

// A callback list of the UI: listeners set up with the element (persistent) and those
// added at run time; RemoveAllListeners drops only the run-time ones.
template <class... Args>
class UIEvent {
 public:
  using Listener = std::function<void(Args...)>;

  UIEvent() = default;
  // A copy has the same listeners; what a call of the original is walking stays its own.
  UIEvent(const UIEvent& other) : listeners_(other.listeners_), next_(other.next_) {}
  UIEvent& operator=(const UIEvent& other) {
    listeners_ = other.listeners_;
    next_ = other.next_;
    return *this;
  }

  int AddListener(Listener listener) { return Add(std::move(listener), false); }
  int AddPersistentListener(Listener listener) { return Add(std::move(listener), true); }
  void RemoveListener(int id) {
    std::erase_if(listeners_, [id](const Ref<Entry>& e) { return e->id == id; });
  }
  void RemoveAllListeners() {
    std::erase_if(listeners_, [](const Ref<Entry>& e) { return !e->persistent; });
  }
  int listenerCount() const { return static_cast<int>(listeners_.size()); }
  // Listeners added or removed while it runs take effect from the next call. The list it
  // walks is kept between calls, so a steady stream of calls does not allocate (a call
  // made from inside a listener walks a list of its own).
  void Invoke(Args... args) const {
    if (walks_.size() <= walking_) walks_.emplace_back();
    std::vector<Ref<Entry>>& walk = walks_[walking_++];
    walk.assign(listeners_.begin(), listeners_.end());
    struct Leave {
      std::size_t& walking;
      std::vector<Ref<Entry>>& walk;
      ~Leave() {
        walk.clear();
        --walking;
      }
    } leave{walking_, walk};
    for (const Ref<Entry>& e : walk) e->listener(args...);
  }

 private:
  struct Entry {
    int id;
    bool persistent;
    Listener listener;
  };
  int Add(Listener listener, bool persistent) {
    listeners_.push_back(std::make_shared<Entry>(Entry{++next_, persistent, std::move(listener)}));
    return next_;
  }
  std::vector<Ref<Entry>> listeners_;
  int next_ = 0;
  mutable std::deque<std::vector<Ref<Entry>>> walks_;
  mutable std::size_t walking_ = 0;
};

// One UI element under a pointer, as a raycast found it.
struct RaycastResult {
  Ref<SceneObject> sceneObject;
  Ref<Graphic> graphic;
  float distance = 0;
  int index = 0;  // place in the raycast's list, front first
  int depth = 0;  // draw order among the hits of one canvas: higher is in front
  int sortingLayer = 0;
  int sortingOrder = 0;
  Vector3 worldPosition{};
  Vector2 screenPosition{};

  bool isValid() const;
  void Clear() { *this = {}; }
};

// What every UI event carries. Made shared so that script callbacks can hold it.
class BaseEventData : public std::enable_shared_from_this<BaseEventData> {
 public:
  explicit BaseEventData(EventSystem* eventSystem = nullptr);
  virtual ~BaseEventData() = default;

  bool used() const { return used_; }
  void Use() { used_ = true; }
  void Reset() { used_ = false; }
  // None once the event system is gone: scripts may keep the data longer.
  Ref<EventSystem> eventSystem() const;
  // The event system's selected object.
  Ref<SceneObject> selectedObject() const;

 private:
  Weak<EventSystem> eventSystem_;
  bool used_ = false;
};

enum class InputButton { Left = 0, Right = 1, Middle = 2 };

// One pointer (a touch or the mouse) and what it is doing.
class PointerEventData final : public BaseEventData {
 public:
  using BaseEventData::BaseEventData;

  int pointerId = 0;
  Vector2 position{};
  Vector2 delta{};
  Vector2 pressPosition{};
  Vector2 scrollDelta{};
  InputButton button = InputButton::Left;
  RaycastResult pointerCurrentRaycast;
  RaycastResult pointerPressRaycast;
  Ref<SceneObject> pointerEnter;
  Ref<SceneObject> pointerPress;
  Ref<SceneObject> rawPointerPress;
  Ref<SceneObject> pointerDrag;
  std::vector<Ref<SceneObject>> hovered;
  bool eligibleForClick = false;
  bool dragging = false;
  bool useDragThreshold = true;
  int clickCount = 0;
  float clickTime = 0;
  Ref<SceneObject> lastPress;  // the element of the last press, for the click count

  bool IsPointerMoving() const { return delta.sqrMagnitude() > 0; }
  bool IsScrolling() const { return scrollDelta.sqrMagnitude() > 0; }
  // The camera of the current raycast's canvas (null for an overlay canvas).
  Camera* enterEventCamera() const;
  Camera* pressEventCamera() const;
};

enum class MoveDirection { Left = 0, Up = 1, Right = 2, Down = 3, None = 4 };

// A navigation move (arrow keys, a pad's stick).
class AxisEventData final : public BaseEventData {
 public:
  using BaseEventData::BaseEventData;
  Vector2 moveVector{};
  MoveDirection moveDir = MoveDirection::None;
};

// --- handlers: a component implements the interfaces of the events it takes ---

class IEventSystemHandler {
 public:
  virtual ~IEventSystemHandler() = default;
};
class IPointerEnterHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnPointerEnter(PointerEventData& eventData) = 0;
};
class IPointerExitHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnPointerExit(PointerEventData& eventData) = 0;
};
class IPointerDownHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnPointerDown(PointerEventData& eventData) = 0;
};
class IPointerUpHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnPointerUp(PointerEventData& eventData) = 0;
};
class IPointerClickHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnPointerClick(PointerEventData& eventData) = 0;
};
class IInitializePotentialDragHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnInitializePotentialDrag(PointerEventData& eventData) = 0;
};
class IBeginDragHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnBeginDrag(PointerEventData& eventData) = 0;
};
class IDragHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnDrag(PointerEventData& eventData) = 0;
};
class IEndDragHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnEndDrag(PointerEventData& eventData) = 0;
};
class IDropHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnDrop(PointerEventData& eventData) = 0;
};
class IScrollHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnScroll(PointerEventData& eventData) = 0;
};
class IUpdateSelectedHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnUpdateSelected(BaseEventData& eventData) = 0;
};
class ISelectHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnSelect(BaseEventData& eventData) = 0;
};
class IDeselectHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnDeselect(BaseEventData& eventData) = 0;
};
class IMoveHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnMove(AxisEventData& eventData) = 0;
};
class ISubmitHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnSubmit(BaseEventData& eventData) = 0;
};
class ICancelHandler : public virtual IEventSystemHandler {
 public:
  virtual void OnCancel(BaseEventData& eventData) = 0;
};

// A hit filter: a component on a graphic (or above it) that can refuse a hit.
class ICanvasRaycastFilter {
 public:
  virtual ~ICanvasRaycastFilter() = default;
  virtual bool IsRaycastLocationValid(const Vector2& screenPoint, Camera* eventCamera) = 0;
};

// The kinds of UI event, one per handler interface.
enum class EventKind {
  PointerEnter,
  PointerExit,
  PointerDown,
  PointerUp,
  PointerClick,
  InitializePotentialDrag,
  BeginDrag,
  Drag,
  EndDrag,
  Drop,
  Scroll,
  UpdateSelected,
  Select,
  Deselect,
  Move,
  Submit,
  Cancel,
};
const char* EventKindName(EventKind kind);

// Dispatch of one kind of event to chosen objects.
class ExecuteEvents {
 public:
  // True when the component implements the handler of that kind.
  static bool Handles(const Component* component, EventKind kind);
  // Every enabled handler of that kind on the object gets the event; true when there was
  // one. A handler's error is logged and the others still run. Nothing for a null or
  // destroyed object; an event data of the wrong type for the kind raises.
  static bool Execute(SceneObject* target, BaseEventData& eventData, EventKind kind);
  // The object itself or the nearest parent that handles the kind gets the event; that
  // object, or null when none does.
  static SceneObject* ExecuteHierarchy(SceneObject* root, BaseEventData& eventData, EventKind kind);
  static bool CanHandleEvent(const SceneObject* object, EventKind kind);
  // The object itself or its nearest parent that handles the kind; null when none does.
  static SceneObject* GetEventHandler(SceneObject* root, EventKind kind);
};

}  // namespace engine
