#include <algorithm>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/components.h"

namespace engine {

// --- event data ---

bool RaycastResult::isValid() const {
  return IsAlive(gameObject);
}

BaseEventData::BaseEventData(EventSystem* eventSystem) : eventSystem_(RefOf(eventSystem)) {}

Ref<EventSystem> BaseEventData::eventSystem() const {
  return eventSystem_.Get();
}

Ref<SceneObject> BaseEventData::selectedObject() const {
  const Ref<EventSystem> system = eventSystem_.Get();
  return system ? system->currentSelectedGameObject() : nullptr;
}

namespace {
Camera* CameraOf(const RaycastResult& hit) {
  if (!IsAlive(hit.graphic)) return nullptr;
  Canvas* canvas = hit.graphic->canvas();
  return canvas ? canvas->eventCamera() : nullptr;
}
}  // namespace

Camera* PointerEventData::enterEventCamera() const {
  return CameraOf(pointerCurrentRaycast);
}

Camera* PointerEventData::pressEventCamera() const {
  return CameraOf(pointerPressRaycast);
}

// --- dispatch ---

const char* EventKindName(EventKind kind) {
  static const char* const kNames[] = {
      "pointer enter", "pointer exit",  "pointer down",
      "pointer up",    "pointer click", "initialize potential drag",
      "begin drag",    "drag",          "end drag",
      "drop",          "scroll",        "update selected",
      "select",        "deselect",      "move",
      "submit",        "cancel"};
  return kNames[static_cast<int>(kind)];
}

namespace {

bool IsPointerKind(EventKind kind) {
  return kind <= EventKind::Scroll;
}

template <class Handler>
bool Is(const Component* c) {
  return dynamic_cast<const Handler*>(c) != nullptr;
}

void Invoke(Component* c, EventKind kind, BaseEventData& data) {
  auto& p = static_cast<PointerEventData&>(data);  // checked by the caller for pointer kinds
  switch (kind) {
    case EventKind::PointerEnter:
      return dynamic_cast<IPointerEnterHandler*>(c)->OnPointerEnter(p);
    case EventKind::PointerExit:
      return dynamic_cast<IPointerExitHandler*>(c)->OnPointerExit(p);
    case EventKind::PointerDown:
      return dynamic_cast<IPointerDownHandler*>(c)->OnPointerDown(p);
    case EventKind::PointerUp:
      return dynamic_cast<IPointerUpHandler*>(c)->OnPointerUp(p);
    case EventKind::PointerClick:
      return dynamic_cast<IPointerClickHandler*>(c)->OnPointerClick(p);
    case EventKind::InitializePotentialDrag:
      return dynamic_cast<IInitializePotentialDragHandler*>(c)->OnInitializePotentialDrag(p);
    case EventKind::BeginDrag:
      return dynamic_cast<IBeginDragHandler*>(c)->OnBeginDrag(p);
    case EventKind::Drag:
      return dynamic_cast<IDragHandler*>(c)->OnDrag(p);
    case EventKind::EndDrag:
      return dynamic_cast<IEndDragHandler*>(c)->OnEndDrag(p);
    case EventKind::Drop:
      return dynamic_cast<IDropHandler*>(c)->OnDrop(p);
    case EventKind::Scroll:
      return dynamic_cast<IScrollHandler*>(c)->OnScroll(p);
    case EventKind::UpdateSelected:
      return dynamic_cast<IUpdateSelectedHandler*>(c)->OnUpdateSelected(data);
    case EventKind::Select:
      return dynamic_cast<ISelectHandler*>(c)->OnSelect(data);
    case EventKind::Deselect:
      return dynamic_cast<IDeselectHandler*>(c)->OnDeselect(data);
    case EventKind::Move:
      return dynamic_cast<IMoveHandler*>(c)->OnMove(static_cast<AxisEventData&>(data));
    case EventKind::Submit:
      return dynamic_cast<ISubmitHandler*>(c)->OnSubmit(data);
    case EventKind::Cancel:
      return dynamic_cast<ICancelHandler*>(c)->OnCancel(data);
  }
}

// Only enabled behaviours on active objects take events.
bool Receives(const Ref<Component>& c, EventKind kind) {
  if (!IsAlive(c)) return false;
  if (auto* b = dynamic_cast<const Behaviour*>(c.get()); b && !b->isActiveAndEnabled())
    return false;
  return ExecuteEvents::Handles(c.get(), kind);
}

}  // namespace

bool ExecuteEvents::Handles(const Component* c, EventKind kind) {
  switch (kind) {
    case EventKind::PointerEnter:
      return Is<IPointerEnterHandler>(c);
    case EventKind::PointerExit:
      return Is<IPointerExitHandler>(c);
    case EventKind::PointerDown:
      return Is<IPointerDownHandler>(c);
    case EventKind::PointerUp:
      return Is<IPointerUpHandler>(c);
    case EventKind::PointerClick:
      return Is<IPointerClickHandler>(c);
    case EventKind::InitializePotentialDrag:
      return Is<IInitializePotentialDragHandler>(c);
    case EventKind::BeginDrag:
      return Is<IBeginDragHandler>(c);
    case EventKind::Drag:
      return Is<IDragHandler>(c);
    case EventKind::EndDrag:
      return Is<IEndDragHandler>(c);
    case EventKind::Drop:
      return Is<IDropHandler>(c);
    case EventKind::Scroll:
      return Is<IScrollHandler>(c);
    case EventKind::UpdateSelected:
      return Is<IUpdateSelectedHandler>(c);
    case EventKind::Select:
      return Is<ISelectHandler>(c);
    case EventKind::Deselect:
      return Is<IDeselectHandler>(c);
    case EventKind::Move:
      return Is<IMoveHandler>(c);
    case EventKind::Submit:
      return Is<ISubmitHandler>(c);
    case EventKind::Cancel:
      return Is<ICancelHandler>(c);
  }
  return false;
}

bool ExecuteEvents::Execute(SceneObject* target, BaseEventData& eventData, EventKind kind) {
  if (!IsAlive(target)) return false;
  if ((IsPointerKind(kind) && !dynamic_cast<PointerEventData*>(&eventData)) ||
      (kind == EventKind::Move && !dynamic_cast<AxisEventData*>(&eventData)))
    throw Exception(fmt::format("the {} event needs other event data", EventKindName(kind)));
  Ref<SceneObject> keep = RefOf(target);
  // A copy: handlers may add or remove components.
  auto components = target->components();
  bool handled = false;
  for (auto& c : components) {
    if (!Receives(c, kind)) continue;
    handled = true;
    Runtime::Guard([&] { Invoke(c.get(), kind, eventData); });
  }
  return handled;
}

bool ExecuteEvents::CanHandleEvent(const SceneObject* object, EventKind kind) {
  if (!IsAlive(object)) return false;
  for (auto& c : object->components())
    if (Receives(c, kind)) return true;
  return false;
}

SceneObject* ExecuteEvents::GetEventHandler(SceneObject* root, EventKind kind) {
  for (Transform* t = IsAlive(root) ? root->transform() : nullptr; t; t = t->parent())
    if (CanHandleEvent(t->sceneObject(), kind)) return t->sceneObject();
  return nullptr;
}

SceneObject* ExecuteEvents::ExecuteHierarchy(SceneObject* root, BaseEventData& eventData,
                                             EventKind kind) {
  for (Transform* t = IsAlive(root) ? root->transform() : nullptr; t; t = t->parent())
    if (Execute(t->sceneObject(), eventData, kind)) return t->sceneObject();
  return nullptr;
}

// --- raycasts ---

namespace {

struct Hit {
  RaycastResult result;
  const Canvas* sorting;
  bool overlay;
  float cameraDepth;
  int layerValue;
  std::vector<int> path;  // sibling indices from the sorting canvas down: draw order
  int order;
};

int LayerValue(int id) {
  std::string name = SortingLayer::IDToName(id);
  auto layers = SortingLayer::layers();
  auto it = std::find(layers.begin(), layers.end(), name);
  return it == layers.end() ? 0 : static_cast<int>(it - layers.begin());
}

std::vector<int> PathFrom(const Canvas* canvas, const Transform* t) {
  std::vector<int> path;
  const Transform* top = canvas->transform();
  for (; t && t != top; t = t->parent()) path.push_back(t->GetSiblingIndex());
  std::reverse(path.begin(), path.end());
  return path;
}

// Front first.
bool InFront(const Hit& a, const Hit& b) {
  if (a.sorting != b.sorting) {
    if (a.overlay != b.overlay) return a.overlay;
    if (a.cameraDepth != b.cameraDepth) return a.cameraDepth > b.cameraDepth;
    if (a.layerValue != b.layerValue) return a.layerValue > b.layerValue;
    if (a.sorting->sortingOrder != b.sorting->sortingOrder)
      return a.sorting->sortingOrder > b.sorting->sortingOrder;
  } else if (a.path != b.path) {
    return a.path > b.path;  // drawn later
  }
  if (a.result.distance != b.result.distance) return a.result.distance < b.result.distance;
  return a.order < b.order;
}

}  // namespace

void EventSystem::RaycastAllAt(const Vector2& screenPoint, std::vector<RaycastResult>& results) {
  results.clear();
  std::vector<Hit> hits;
  // A copy: a hit filter may enable or disable graphics.
  std::vector<Graphic*> graphics = Graphic::registered();
  // Most graphics share a few canvases: their cameras are looked up once per raycast.
  std::vector<std::pair<Canvas*, Camera*>> cameras;
  auto cameraOf = [&](Canvas* canvas) {
    for (auto& [c, camera] : cameras)
      if (c == canvas) return camera;
    Camera* camera = canvas->eventCamera();
    cameras.emplace_back(canvas, camera);
    return camera;
  };
  // Siblings share their parent's matrix and rectangle: each is worked out once.
  struct Parent {
    const Transform* transform;
    Matrix4x4 matrix;
    Rect rect;
  };
  std::vector<Parent> parents;
  auto placement = [&](RectTransform& rt, Matrix4x4& matrix, Rect& rect) {
    const Transform* parent = rt.transform()->parent();
    if (rt.drivenByCanvas() || !parent) {
      matrix = rt.localToWorldMatrix();
      rect = rt.rect();
      return;
    }
    const Parent* known = nullptr;
    for (const Parent& p : parents)
      if (p.transform == parent) known = &p;
    if (!known) {
      auto parentRect = parent->sceneObject()->GetComponent<RectTransform>();
      parents.push_back(
          {parent, parentRect ? parentRect->localToWorldMatrix() : parent->localToWorldMatrix(),
           parentRect ? parentRect->rect() : Rect{}});
      known = &parents.back();
    }
    matrix = known->matrix * rt.LocalMatrixIn(known->rect);
    rect = rt.RectIn(known->rect);
  };
  int order = 0;
  for (Graphic* g : graphics) {
    if (!g->raycastTarget || !g->isActiveAndEnabled()) continue;
    Canvas* canvas = g->canvas();
    RectTransform* rt = g->rectTransform();
    if (!canvas || !rt) continue;
    Camera* camera = cameraOf(canvas);
    if (camera && !camera->pixelRect().Contains(screenPoint)) continue;

    Vector3 origin, direction;
    RectTransformUtility::ScreenPointToRay(camera, screenPoint, origin, direction);
    Matrix4x4 m;
    Rect r;
    placement(*rt, m, r);
    Vector3 normal = m.MultiplyVector(Vector3::back());
    float along = Vector3::Dot(direction, normal);
    if (along == 0) continue;
    float t = Vector3::Dot(m.MultiplyPoint3x4({}) - origin, normal) / along;
    if (camera && t < 0) continue;
    Vector3 world = origin + direction * t;
    // The point in the rectangle's own axes, without inverting the matrix.
    Vector3 ex = m.MultiplyVector(Vector3::right()), ey = m.MultiplyVector(Vector3::up());
    Vector3 d = world - m.MultiplyPoint3x4({});
    float a = Vector3::Dot(ex, ex), b = Vector3::Dot(ex, ey), c = Vector3::Dot(ey, ey);
    float det = a * c - b * b;
    if (det == 0) continue;
    float px = Vector3::Dot(d, ex), py = Vector3::Dot(d, ey);
    Vector2 local{(c * px - b * py) / det, (a * py - b * px) / det};
    const Vector4& pad = g->raycastPadding;
    if (local.x < r.xMin() + pad.x || local.x > r.xMax() - pad.z || local.y < r.yMin() + pad.y ||
        local.y > r.yMax() - pad.w)
      continue;
    if (!g->Raycast(screenPoint, camera)) continue;

    const Canvas* sorting = canvas->sortingCanvas();
    Hit hit;
    hit.result.gameObject = RefOf(g->sceneObject());
    hit.result.graphic = RefOf(g);
    hit.result.distance = camera ? Vector3::Dot(world - camera->transform()->position(),
                                                camera->transform()->forward())
                                 : 0;
    hit.result.worldPosition = world;
    hit.result.screenPosition = screenPoint;
    hit.result.sortingLayer = sorting->sortingLayerID;
    hit.result.sortingOrder = sorting->sortingOrder;
    hit.sorting = sorting;
    hit.overlay = camera == nullptr;
    hit.cameraDepth = camera ? camera->depth : 0;
    hit.layerValue = LayerValue(sorting->sortingLayerID);
    hit.path = PathFrom(sorting, g->transform());
    hit.order = order++;
    hits.push_back(std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(), InFront);
  std::map<const Canvas*, int> behind;
  for (auto& h : hits) ++behind[h.sorting];
  results.reserve(hits.size());
  for (auto& h : hits) {
    h.result.depth = --behind[h.sorting];
    h.result.index = static_cast<int>(results.size());
    results.push_back(std::move(h.result));
  }
}

// --- the event system ---

namespace {
std::vector<EventSystem*>& Systems() {
  static std::vector<EventSystem*>* list = [] {
    Runtime::AddResetHook([] { Systems().clear(); });
    return new std::vector<EventSystem*>();
  }();
  return *list;
}
}  // namespace

EventSystem* EventSystem::current() {
  return Systems().empty() ? nullptr : Systems().back();
}

void EventSystem::OnEnable() {
  std::erase(Systems(), this);
  Systems().push_back(this);
}

void EventSystem::OnDisable() {
  std::erase(Systems(), this);
}

Ref<SceneObject> EventSystem::currentSelectedGameObject() const {
  return IsAlive(selected_) ? selected_ : nullptr;
}

void EventSystem::SetSelectedGameObject(const Ref<SceneObject>& selected,
                                        BaseEventData* eventData) {
  if (selecting_) {
    Log::Error(fmt::format("Attempting to select {} while already selecting an object.",
                           selected ? selected->name() : std::string("nothing")));
    return;
  }
  if (selected == selected_) return;
  selecting_ = true;
  BaseEventData fallback(this);
  BaseEventData& data = eventData ? *eventData : fallback;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{selecting_};
  ExecuteEvents::Execute(selected_.get(), data, EventKind::Deselect);
  selected_ = selected;
  ExecuteEvents::Execute(selected_.get(), data, EventKind::Select);
}

void EventSystem::RaycastAll(const PointerEventData& eventData,
                             std::vector<RaycastResult>& results) const {
  RaycastAllAt(eventData.position, results);
}

bool EventSystem::IsPointerOverGameObject(int pointerId) const {
  auto module = sceneObject() ? sceneObject()->GetComponent<StandaloneInputModule>() : nullptr;
  return module && module->IsPointerOverGameObject(pointerId);
}

void EventSystem::Update() {
  if (current() != this) return;
  if (auto selected = currentSelectedGameObject()) {
    BaseEventData data(this);
    ExecuteEvents::Execute(selected.get(), data, EventKind::UpdateSelected);
  }
  auto module = sceneObject()->GetComponent<StandaloneInputModule>();
  if (module && module->isActiveAndEnabled()) module->Process();
}

// --- the input module ---

void StandaloneInputModule::InjectPress(int pointerId, const Vector2& position,
                                        InputButton button) {
  pending_.push_back({Action::Press, pointerId, position, {}, button});
}

void StandaloneInputModule::InjectMove(int pointerId, const Vector2& position) {
  pending_.push_back({Action::Move, pointerId, position, {}, InputButton::Left});
}

void StandaloneInputModule::InjectRelease(int pointerId, const Vector2& position) {
  pending_.push_back({Action::Release, pointerId, position, {}, InputButton::Left});
}

void StandaloneInputModule::InjectScroll(int pointerId, const Vector2& position,
                                         const Vector2& delta) {
  pending_.push_back({Action::Scroll, pointerId, position, delta, InputButton::Left});
}

PointerEventData* StandaloneInputModule::GetPointerData(int pointerId) const {
  auto it = pointers_.find(pointerId);
  return it == pointers_.end() ? nullptr : it->second.get();
}

bool StandaloneInputModule::IsPointerOverGameObject(int pointerId) const {
  for (auto& [id, data] : pointers_)
    if ((pointerId < 0 || id == pointerId) && IsAlive(data->pointerEnter)) return true;
  return false;
}

PointerEventData& StandaloneInputModule::Data(int pointerId) {
  auto& slot = pointers_[pointerId];
  if (!slot) {
    auto* system = sceneObject() ? sceneObject()->GetComponent<EventSystem>().get() : nullptr;
    slot = std::make_shared<PointerEventData>(system);
    slot->pointerId = pointerId;
  }
  return *slot;
}

void StandaloneInputModule::Process() {
  while (!pending_.empty()) {
    Pending p = pending_.front();
    pending_.pop_front();
    Data(p.pointerId);
    Ref<PointerEventData> keep = pointers_[p.pointerId];  // a handler may end the module
    PointerEventData& d = *keep;
    d.Reset();
    d.delta = p.action == Action::Press ? Vector2{} : p.position - d.position;
    d.position = p.position;
    d.scrollDelta = {};
    if (p.action == Action::Press) d.button = p.button;
    Raycast(d);
    switch (p.action) {
      case Action::Press:
        Press(d);
        break;
      case Action::Move:
        MovePointer(d);
        DragPointer(d);
        break;
      case Action::Release:
        Release(d);
        break;
      case Action::Scroll: {
        d.scrollDelta = p.scroll;
        SceneObject* handler = ExecuteEvents::GetEventHandler(
            d.pointerCurrentRaycast.gameObject.get(), EventKind::Scroll);
        ExecuteEvents::ExecuteHierarchy(handler, d, EventKind::Scroll);
        break;
      }
    }
  }
}

void StandaloneInputModule::Raycast(PointerEventData& d) {
  const Ref<EventSystem> system = d.eventSystem();
  if (system)
    system->RaycastAll(d, hits_);
  else
    EventSystem::RaycastAllAt(d.position, hits_);
  d.pointerCurrentRaycast = hits_.empty() ? RaycastResult{} : hits_.front();
  hits_.clear();
}

void StandaloneInputModule::Press(PointerEventData& d) {
  Ref<SceneObject> over = d.pointerCurrentRaycast.gameObject;
  d.eligibleForClick = true;
  d.delta = {};
  d.dragging = false;
  d.useDragThreshold = true;
  d.pressPosition = d.position;
  d.pointerPressRaycast = d.pointerCurrentRaycast;

  // Pressing elsewhere than the selection drops it.
  if (const Ref<EventSystem> system = d.eventSystem()) {
    SceneObject* selectable = ExecuteEvents::GetEventHandler(over.get(), EventKind::Select);
    if (selectable != system->currentSelectedGameObject().get())
      system->SetSelectedGameObject(nullptr, &d);
  }
  if (d.pointerEnter != over) HandleExitAndEnter(d, over);

  SceneObject* pressed = ExecuteEvents::ExecuteHierarchy(over.get(), d, EventKind::PointerDown);
  if (!pressed) pressed = ExecuteEvents::GetEventHandler(over.get(), EventKind::PointerClick);
  float now = Time::unscaledTime();
  Ref<SceneObject> pressedRef = RefOf(pressed);
  if (pressedRef && pressedRef == d.lastPress && now - d.clickTime < clickInterval)
    ++d.clickCount;
  else
    d.clickCount = 1;
  d.clickTime = now;
  d.lastPress = pressedRef;
  d.pointerPress = pressedRef;
  d.rawPointerPress = over;

  d.pointerDrag = RefOf(ExecuteEvents::GetEventHandler(over.get(), EventKind::Drag));
  if (d.pointerDrag)
    ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::InitializePotentialDrag);
}

void StandaloneInputModule::Release(PointerEventData& d) {
  SceneObject* over = d.pointerCurrentRaycast.gameObject.get();
  ExecuteEvents::Execute(d.pointerPress.get(), d, EventKind::PointerUp);
  SceneObject* clickHandler = ExecuteEvents::GetEventHandler(over, EventKind::PointerClick);
  if (d.pointerPress && d.pointerPress.get() == clickHandler && d.eligibleForClick)
    ExecuteEvents::Execute(d.pointerPress.get(), d, EventKind::PointerClick);
  else if (d.pointerDrag && d.dragging)
    ExecuteEvents::ExecuteHierarchy(over, d, EventKind::Drop);
  d.eligibleForClick = false;
  d.pointerPress = nullptr;
  d.rawPointerPress = nullptr;
  if (d.pointerDrag && d.dragging)
    ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::EndDrag);
  d.dragging = false;
  d.pointerDrag = nullptr;
  // A touch that lifts leaves what it was over.
  HandleExitAndEnter(d, nullptr);
}

void StandaloneInputModule::MovePointer(PointerEventData& d) {
  HandleExitAndEnter(d, d.pointerCurrentRaycast.gameObject);
}

void StandaloneInputModule::DragPointer(PointerEventData& d) {
  if (!d.IsPointerMoving() || !d.pointerDrag) return;
  if (!d.dragging) {
    const Ref<EventSystem> system = d.eventSystem();
    float threshold = system ? static_cast<float>(system->pixelDragThreshold) : 10.0f;
    if (!d.useDragThreshold ||
        (d.pressPosition - d.position).sqrMagnitude() >= threshold * threshold) {
      ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::BeginDrag);
      d.dragging = true;
    }
  }
  if (!d.dragging) return;
  // A drag takes the press over from another element.
  if (d.pointerPress != d.pointerDrag) {
    ExecuteEvents::Execute(d.pointerPress.get(), d, EventKind::PointerUp);
    d.eligibleForClick = false;
    d.pointerPress = nullptr;
    d.rawPointerPress = nullptr;
  }
  if (d.pointerDrag) ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::Drag);
}

void StandaloneInputModule::HandleExitAndEnter(PointerEventData& d,
                                               const Ref<SceneObject>& target) {
  Ref<SceneObject> newEnter = IsAlive(target) ? target : nullptr;
  if (!newEnter || !d.pointerEnter) {
    auto hovered = d.hovered;
    for (auto& h : hovered) ExecuteEvents::Execute(h.get(), d, EventKind::PointerExit);
    d.hovered.clear();
    if (!newEnter) {
      d.pointerEnter = nullptr;
      return;
    }
  }
  if (d.pointerEnter == newEnter) return;

  // Exits go up from the old element and enters up from the new one, each stopping at
  // the nearest object both lie under.
  Transform* common = nullptr;
  if (IsAlive(d.pointerEnter))
    for (Transform* a = d.pointerEnter->transform(); a && !common; a = a->parent())
      for (Transform* b = newEnter->transform(); b; b = b->parent())
        if (a == b) {
          common = a;
          break;
        }
  if (IsAlive(d.pointerEnter)) {
    for (Transform* t = d.pointerEnter->transform(); t && t != common; t = t->parent()) {
      ExecuteEvents::Execute(t->sceneObject(), d, EventKind::PointerExit);
      std::erase_if(d.hovered,
                    [&](const Ref<SceneObject>& h) { return h.get() == t->sceneObject(); });
    }
  }
  d.pointerEnter = newEnter;
  for (Transform* t = newEnter->transform(); t && t != common; t = t->parent()) {
    ExecuteEvents::Execute(t->sceneObject(), d, EventKind::PointerEnter);
    d.hovered.push_back(RefOf(t->sceneObject()));
  }
}

}  // namespace engine
