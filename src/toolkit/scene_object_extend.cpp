#include "toolkit/scene_object_extend.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/lua_util.h"
#include "common/timer.h"
#include "engine/core/error.h"
#include "engine/core/instantiate.h"
#include "engine/core/log.h"
#include "engine/render/components.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "engine/ui/text.h"

namespace krodu {

using engine::IsAlive;
using engine::Ref;
using engine::SceneObject;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;

KRODU_DEFINE_TYPE(SortingLayerGroup, "SortingLayerGroup")

namespace {

// The object an operation that needs one works on; raises for a missing one.
SceneObject& Need(SceneObject* self, const char* what) {
  if (!IsAlive(self))
    throw engine::Exception(
        fmt::format("SceneObjectExtend.{}: the scene object is null or destroyed", what));
  return *self;
}

template <class T>
Ref<T> AliveOrNull(Ref<T> object) {
  return IsAlive(object) ? object : nullptr;
}

Ref<SceneObject> ObjectOf(Transform* t) {
  return t ? engine::RefOf(t->sceneObject()) : nullptr;
}

// The component on `object` whose type (or a base) is named `name`, short or full.
Ref<engine::Component> ComponentNamed(SceneObject& object, const std::string& name) {
  for (const auto& c : object.components())
    for (const engine::TypeInfo* t = &c->GetType(); t; t = t->base)
      if (t->name == name || t->fullName == name) return c;
  return nullptr;
}

engine::RectTransform& NeedRect(SceneObject* self, const char* what) {
  auto rect = Need(self, what).GetComponent<engine::RectTransform>();
  if (!rect)
    throw engine::Exception(
        fmt::format("SceneObjectExtend.{}: the object has no UI rectangle", what));
  return *rect;
}

void Resize(engine::RectTransform& rect, std::optional<float> width, std::optional<float> height) {
  engine::Rect r = rect.rect();
  float dw = width ? *width - r.width : 0, dh = height ? *height - r.height : 0;
  Vector2 min = rect.offsetMin(), max = rect.offsetMax();
  if (width) {
    min.x -= dw * rect.pivot.x;
    max.x += dw * (1 - rect.pivot.x);
  }
  if (height) {
    min.y -= dh * rect.pivot.y;
    max.y += dh * (1 - rect.pivot.y);
  }
  rect.set_offsetMin(min);
  rect.set_offsetMax(max);
}

void SetLayerDeep(SceneObject& object, int layer) {
  object.set_layer(layer);
  Transform* t = object.transform();
  for (int i = 0; i < t->childCount(); ++i) SetLayerDeep(*t->GetChild(i)->sceneObject(), layer);
}

void RenameLayerDeep(SceneObject* object, int oldLayer, int newLayer) {
  if (!IsAlive(object)) return;
  if (object->layer() == oldLayer) object->set_layer(newLayer);
  Transform* t = object->transform();
  for (int i = 0; i < t->childCount(); ++i)
    RenameLayerDeep(t->GetChild(i)->sceneObject(), oldLayer, newLayer);
}

template <class Set>
void SpreadSortingLayer(SceneObject& object, Set set) {
  if (auto canvas = object.GetComponent<engine::Canvas>()) set(canvas->sortingLayerID, *canvas);
  for (auto& c : object.GetComponentsInChildren(engine::Canvas::StaticType(), true))
    set(static_cast<engine::Canvas&>(*c).sortingLayerID, static_cast<engine::Canvas&>(*c));
  if (auto renderer = object.GetComponent<engine::Renderer>())
    set(renderer->sortingLayerID, *renderer);
  for (auto& c : object.GetComponentsInChildren(engine::Renderer::StaticType(), true))
    set(static_cast<engine::Renderer&>(*c).sortingLayerID, static_cast<engine::Renderer&>(*c));
}

void SpreadSortingLayerID(SceneObject& object, int id) {
  SpreadSortingLayer(object, [id](int& layer, auto&) { layer = id; });
}

engine::lua::LuaTable NeedTable(const std::optional<engine::lua::LuaTable>& table,
                                const char* what) {
  if (!table)
    throw engine::Exception(fmt::format("SceneObjectExtend.{}: there is no Lua environment", what));
  return *table;
}

Ref<engine::Component> ComponentOfSearch(Transform* parent, const engine::TypeInfo* type,
                                         const std::optional<std::string>& comName,
                                         const Text& sonName, const char* what) {
  if (!sonName) {
    // No name: the parent's own component; there is no parent to fall back on.
    if (!IsAlive(parent))
      throw engine::Exception(fmt::format("UI.{}: the parent is null or destroyed", what));
    SceneObject& object = *parent->sceneObject();
    auto found = comName ? ComponentNamed(object, *comName)
                 : type  ? object.GetComponent(*type)
                         : nullptr;
    return AliveOrNull(found);
  }
  Transform* t = UI::FindTransform(parent, sonName);
  if (!t) return nullptr;
  SceneObject& object = *t->sceneObject();
  auto found = comName ? ComponentNamed(object, *comName)
               : type  ? object.GetComponent(*type)
                       : nullptr;
  return AliveOrNull(found);
}

}  // namespace

// --- hierarchy ---

Ref<SceneObject> SceneObjectExtend::GetParent(Object* self) {
  if (!IsAlive(self)) return nullptr;
  return ObjectOf(self->transform()->parent());
}

Ref<SceneObject> SceneObjectExtend::GetChildByName(Object* self, const Text& name) {
  if (!IsAlive(self) || !name) return nullptr;
  return ObjectOf(self->transform()->Find(*name));
}

engine::lua::LuaTable SceneObjectExtend::GetChildren(Object* self) {
  Transform* t = Need(self, "GetChildren").transform();
  std::vector<Ref<SceneObject>> children;
  for (int i = 0; i < t->childCount(); ++i) children.push_back(ObjectOf(t->GetChild(i)));
  return NeedTable(LuaUtil::ToLuaArray(&children), "GetChildren");
}

engine::lua::LuaTable SceneObjectExtend::GetAllComponents(Object* self,
                                                          const engine::TypeInfo* type,
                                                          bool includeInactive) {
  SceneObject& object = Need(self, "GetAllComponents");
  if (!type) throw engine::Exception("SceneObjectExtend.GetAllComponents: the type is null");
  auto all = object.GetComponentsInChildren(*type, includeInactive);
  return NeedTable(LuaUtil::ToLuaArray(&all), "GetAllComponents");
}

void SceneObjectExtend::RemoveFromParent(Object* self) {
  engine::Object::Destroy(&Need(self, "RemoveFromParent"));
}

void SceneObjectExtend::RemoveFromParentImmediate(Object* self) {
  engine::Object::DestroyImmediate(&Need(self, "RemoveFromParentImmediate"));
}

void SceneObjectExtend::RemoveChildByName(Object* self, const Text& name) {
  if (!name) return;
  if (Transform* t = Need(self, "RemoveChildByName").transform()->Find(*name))
    engine::Object::Destroy(t->sceneObject());
}

void SceneObjectExtend::AddChild(Object* self, Object* child) {
  if (!IsAlive(child)) {
    engine::Log::Error("SceneObjectExtend.AddChild: the object given is null.");
    return;
  }
  child->transform()->SetParent(Need(self, "AddChild").transform(), false);
}

void SceneObjectExtend::SetLayer(Object* self, const std::string& layerName) {
  SetLayerDeep(Need(self, "SetLayer"), engine::LayerMask::NameToLayer(layerName));
}

void SceneObjectExtend::SetLayerID(Object* self, int layerID) {
  SetLayerDeep(Need(self, "SetLayerID"), layerID);
}

void SceneObjectExtend::RenameLayerID(Object* self, const Text& oldLayerName, int newLayerID) {
  if (!IsAlive(self) || !oldLayerName || oldLayerName->empty()) return;
  RenameLayerID(self, engine::LayerMask::NameToLayer(*oldLayerName), newLayerID);
}

void SceneObjectExtend::RenameLayerID(Object* self, int oldLayerID, int newLayerID) {
  RenameLayerDeep(self, oldLayerID, newLayerID);
}

void SceneObjectExtend::RemoveAllChildren(Object* self) {
  Transform* t = Need(self, "RemoveAllChildren").transform();
  for (int i = t->childCount() - 1; i >= 0; --i)
    engine::Object::Destroy(t->GetChild(i)->sceneObject());
}

void SceneObjectExtend::RemoveAllChildrenImmediate(Object* self) {
  Transform* t = Need(self, "RemoveAllChildrenImmediate").transform();
  for (int i = t->childCount() - 1; i >= 0; --i)
    if (i < t->childCount()) engine::Object::DestroyImmediate(t->GetChild(i)->sceneObject());
}

// --- rectangles and poses ---

Vector2 SceneObjectExtend::GetContentSize(Object* self) {
  if (!IsAlive(self)) return {};
  auto rect = self->GetComponent<engine::RectTransform>();
  if (!rect) return {};
  engine::Rect r = rect->rect();
  return {r.width, r.height};
}

void SceneObjectExtend::SetContentSize(Object* self, float width, float height) {
  Resize(NeedRect(self, "SetContentSize"), width, height);
}

void SceneObjectExtend::SetContentWidth(Object* self, float width) {
  Resize(NeedRect(self, "SetContentWidth"), width, std::nullopt);
}

void SceneObjectExtend::SetContentHeight(Object* self, float height) {
  Resize(NeedRect(self, "SetContentHeight"), std::nullopt, height);
}

engine::Rect SceneObjectExtend::GetContentRect(Object* self) {
  if (!IsAlive(self)) return {};
  auto rect = self->GetComponent<engine::RectTransform>();
  return rect ? rect->rect() : engine::Rect{};
}

void SceneObjectExtend::SetLocalScale(Object* self, float scale) {
  Need(self, "SetLocalScale").transform()->set_localScale({scale, scale, scale});
}

void SceneObjectExtend::SetLocalPosition(Object* self, float x, float y, float z) {
  Need(self, "SetLocalPosition").transform()->set_localPosition({x, y, z});
}

namespace {
Vector3 Merge(Vector3 v, int mask, const Vector3& value) {
  if (mask & 1) v.x = value.x;
  if (mask & 2) v.y = value.y;
  if (mask & 4) v.z = value.z;
  return v;
}
}  // namespace

void SceneObjectExtend::SetLocalAxes(Object* self, int mask, Vector3 value) {
  Transform& t = *Need(self, "SetLocalPosition").transform();
  t.set_localPosition(Merge(t.localPosition(), mask, value));
}

void SceneObjectExtend::SetWorldAxes(Object* self, int mask, Vector3 value) {
  Transform& t = *Need(self, "SetPosition").transform();
  t.set_position(Merge(t.position(), mask, value));
}

void SceneObjectExtend::SetAnchoredPosition(Object* self, int mask, Vector2 value) {
  if (!IsAlive(self)) return;
  auto rect = self->GetComponent<engine::RectTransform>();
  if (!rect) return;
  if (mask & 1) rect->anchoredPosition.x = value.x;
  if (mask & 2) rect->anchoredPosition.y = value.y;
}

void SceneObjectExtend::SetLocalEulerAngle(Object* self, int axis, float degrees) {
  Transform& t = *Need(self, "SetLocalEulerAngle").transform();
  Vector3 e = t.localEulerAngles();
  (axis == 0 ? e.x : axis == 1 ? e.y : e.z) = degrees;
  t.set_localEulerAngles(e);
}

// --- finders ---

Ref<SceneObject> SceneObjectExtend::FindSceneObject(Object* self, const Text& sonName) {
  return UI::FindSceneObject(&Need(self, "FindSceneObject"), sonName);
}

Ref<SceneObject> SceneObjectExtend::FindSceneObjectByPath(Object* self, const Text& sonNamePath) {
  SceneObject& object = Need(self, "FindSceneObjectByPath");
  if (!sonNamePath) return nullptr;
  return AliveOrNull(ObjectOf(object.transform()->Find(*sonNamePath)));
}

Ref<Transform> SceneObjectExtend::FindTransform(Object* self, const Text& sonName) {
  return AliveOrNull(engine::RefOf(UI::FindTransform(&Need(self, "FindTransform"), sonName)));
}

Ref<Transform> SceneObjectExtend::FindTransformByPath(Object* self, const Text& sonNamePath) {
  SceneObject& object = Need(self, "FindTransformByPath");
  if (!sonNamePath) return nullptr;
  return AliveOrNull(engine::RefOf(object.transform()->Find(*sonNamePath)));
}

Ref<engine::Component> SceneObjectExtend::FindComponentByType(Object* self,
                                                              const engine::TypeInfo* comType,
                                                              const Text& sonName) {
  return UI::FindComponentByType(&Need(self, "FindComponentByType"), comType, sonName);
}

Ref<engine::Component> SceneObjectExtend::FindComponentByName(Object* self, const Text& comName,
                                                              const Text& sonName) {
  return UI::FindComponentByName(&Need(self, "FindComponentByName"), comName, sonName);
}

Ref<engine::Component> SceneObjectExtend::TryAddComponent(Object* self,
                                                          const engine::TypeInfo* comType) {
  SceneObject& object = Need(self, "TryAddComponent");
  if (!comType) throw engine::Exception("SceneObjectExtend.TryAddComponent: the type is null");
  if (auto existing = object.GetComponent(*comType)) return existing;
  return object.AddComponent(*comType);
}

void SceneObjectExtend::SetSortingLayerID(Object* self, int sortingLayerID) {
  SpreadSortingLayerID(Need(self, "SetSortingLayerID"), sortingLayerID);
}

Ref<SceneObject> SceneObjectExtend::Clone(Object* self) {
  return engine::Instantiate(engine::RefOf(&Need(self, "Clone")));
}

void SceneObjectExtend::Destroy(Object* self) {
  engine::Object::Destroy(&Need(self, "Destroy"));
}

void SceneObjectExtend::DestroyImmediate(Object* self) {
  engine::Object::DestroyImmediate(&Need(self, "DestroyImmediate"));
}

Ref<engine::CanvasScaler> SceneObjectExtend::GetComponent_CanvasScaler(Object* self) {
  return AliveOrNull(Need(self, "GetComponent_CanvasScaler").GetComponent<engine::CanvasScaler>());
}

Ref<engine::CanvasRenderer> SceneObjectExtend::GetComponent_UIRenderer(Object* self) {
  return AliveOrNull(Need(self, "GetComponent_UIRenderer").GetComponent<engine::CanvasRenderer>());
}

Ref<engine::RectTransform> SceneObjectExtend::GetComponent_UIRect(Object* self) {
  return AliveOrNull(Need(self, "GetComponent_UIRect").GetComponent<engine::RectTransform>());
}

Ref<engine::CanvasScaler> SceneObjectExtend::AddComponent_CanvasScaler(Object* self) {
  return AliveOrNull(Need(self, "AddComponent_CanvasScaler").AddComponent<engine::CanvasScaler>());
}

Ref<engine::CanvasRenderer> SceneObjectExtend::AddComponent_UIRenderer(Object* self) {
  return AliveOrNull(Need(self, "AddComponent_UIRenderer").AddComponent<engine::CanvasRenderer>());
}

Ref<engine::RectTransform> SceneObjectExtend::AddComponent_UIRect(Object* self) {
  return AliveOrNull(Need(self, "AddComponent_UIRect").AddComponent<engine::RectTransform>());
}

// --- timers ---

void SceneObjectExtend::StopTimer(Object* self, bool cleanup) {
  auto timer = Need(self, "StopTimer").GetComponent<Timer>();
  if (!timer) return;
  timer->Clear();
  if (cleanup) engine::Object::Destroy(timer);
}

void SceneObjectExtend::PauseTimer(Object* self) {
  if (auto timer = Need(self, "PauseTimer").GetComponent<Timer>()) timer->Pause();
}

void SceneObjectExtend::ResumeTimer(Object* self) {
  if (auto timer = Need(self, "ResumeTimer").GetComponent<Timer>()) timer->Resume();
}

// --- custom data ---

namespace {
CustomDataSet& StoreOf(SceneObject& object) {
  return static_cast<CustomDataSet&>(
      *SceneObjectExtend::TryAddComponent(&object, &CustomDataSet::StaticType()));
}
const std::optional<std::string> kTag = std::string("Tag");
}  // namespace

Ref<CustomDataSet> SceneObjectExtend::GetCustomDataSet(Object* self) {
  return Need(self, "GetCustomDataSet").GetComponent<CustomDataSet>();
}

CustomDataRef SceneObjectExtend::GetCustomData(Object* self, const Text& key) {
  auto store = Need(self, "GetCustomData").GetComponent<CustomDataSet>();
  return store ? store->GetCustomData(key) : nullptr;
}

void SceneObjectExtend::SetCustomData(Object* self, const Text& key, CustomDataRef data) {
  StoreOf(Need(self, "SetCustomData")).SetCustomData(key, std::move(data));
}

void SceneObjectExtend::RemoveCustomDataKey(Object* self, const Text& key) {
  if (auto store = Need(self, "RemoveCustomDataKey").GetComponent<CustomDataSet>())
    store->RemoveKey(key);
}

int SceneObjectExtend::RoundTag(double x) {
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  double r = std::nearbyint(x);
  if (std::isnan(r)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

int SceneObjectExtend::GetTag(Object* self) {
  auto store = Need(self, "GetTag").GetComponent<CustomDataSet>();
  if (!store) return 0;
  auto record = store->GetCustomData(kTag);
  return record ? RoundTag(record->numberValue) : 0;
}

void SceneObjectExtend::SetTag(Object* self, int tag) {
  StoreOf(Need(self, "SetTag")).TryAddCustomData(kTag)->numberValue = tag;
}

Text SceneObjectExtend::GetStringTag(Object* self) {
  auto store = Need(self, "GetStringTag").GetComponent<CustomDataSet>();
  if (!store) return std::string();
  auto record = store->GetCustomData(kTag);
  return record ? record->stringValue : std::string();
}

void SceneObjectExtend::SetStringTag(Object* self, const Text& tag) {
  StoreOf(Need(self, "SetStringTag")).SetStringValue(kTag, tag);
}

// --- components and buttons ---

Ref<engine::CanvasScaler> ComponentExtend::GetComponent_CanvasScaler(engine::Component* self) {
  if (!self || !self->sceneObject())
    throw engine::Exception("ComponentExtend: the component is null");
  return self->sceneObject()->GetComponent<engine::CanvasScaler>();
}

Ref<engine::CanvasRenderer> ComponentExtend::GetComponent_UIRenderer(engine::Component* self) {
  if (!self || !self->sceneObject())
    throw engine::Exception("ComponentExtend: the component is null");
  return self->sceneObject()->GetComponent<engine::CanvasRenderer>();
}

Ref<engine::RectTransform> ComponentExtend::GetComponent_UIRect(engine::Component* self) {
  if (!self || !self->sceneObject())
    throw engine::Exception("ComponentExtend: the component is null");
  return self->sceneObject()->GetComponent<engine::RectTransform>();
}

namespace {
void ShowState(engine::Button* button, Ref<engine::Sprite> engine::SpriteState::*sprite,
               const char* what) {
  if (!IsAlive(button))
    throw engine::Exception(fmt::format("ButtonExtend.{}: the button is null", what));
  auto image = button->image();
  if (!image)
    throw engine::Exception(fmt::format("ButtonExtend.{}: the button has no target image", what));
  image->sprite = button->spriteState.*sprite;
}
}  // namespace

void ButtonExtend::SetHighlightedState(engine::Button* self) {
  ShowState(self, &engine::SpriteState::highlightedSprite, "SetHighlightedState");
}
void ButtonExtend::SetPressedState(engine::Button* self) {
  ShowState(self, &engine::SpriteState::pressedSprite, "SetPressedState");
}
void ButtonExtend::SetSelectedState(engine::Button* self) {
  ShowState(self, &engine::SpriteState::selectedSprite, "SetSelectedState");
}
void ButtonExtend::SetDisabledState(engine::Button* self) {
  ShowState(self, &engine::SpriteState::disabledSprite, "SetDisabledState");
}

// --- deep search ---

Transform* UI::FindTransform(Transform* parent, const Text& sonName) {
  if (!IsAlive(parent) || !sonName) return nullptr;
  if (Transform* hit = parent->Find(*sonName)) return hit;
  for (int i = 0; i < parent->childCount(); ++i)
    if (Transform* hit = FindTransform(parent->GetChild(i), sonName)) return hit;
  return nullptr;
}

Transform* UI::FindTransform(SceneObject* parent, const Text& sonName) {
  return IsAlive(parent) ? FindTransform(parent->transform(), sonName) : nullptr;
}

Ref<SceneObject> UI::FindSceneObject(Transform* parent, const Text& sonName) {
  return AliveOrNull(ObjectOf(FindTransform(parent, sonName)));
}

Ref<SceneObject> UI::FindSceneObject(SceneObject* parent, const Text& sonName) {
  return IsAlive(parent) ? FindSceneObject(parent->transform(), sonName) : nullptr;
}

Ref<engine::Component> UI::FindComponentByType(Transform* parent, const engine::TypeInfo* comType,
                                               const Text& sonName) {
  return ComponentOfSearch(parent, comType, std::nullopt, sonName, "FindComponentByType");
}

Ref<engine::Component> UI::FindComponentByType(SceneObject* parent, const engine::TypeInfo* comType,
                                               const Text& sonName) {
  if (!IsAlive(parent)) {
    if (!sonName)
      throw engine::Exception("UI.FindComponentByType: the parent is null or destroyed");
    return nullptr;
  }
  return FindComponentByType(parent->transform(), comType, sonName);
}

Ref<engine::Component> UI::FindComponentByName(Transform* parent, const Text& comName,
                                               const Text& sonName) {
  return ComponentOfSearch(parent, nullptr, comName.value_or(""), sonName, "FindComponentByName");
}

Ref<engine::Component> UI::FindComponentByName(SceneObject* parent, const Text& comName,
                                               const Text& sonName) {
  if (!IsAlive(parent)) {
    if (!sonName)
      throw engine::Exception("UI.FindComponentByName: the parent is null or destroyed");
    return nullptr;
  }
  return FindComponentByName(parent->transform(), comName, sonName);
}

// --- sorting layer group ---

void SortingLayerGroup::RefreshSortingLayer() {
  Transform* root = transform()->root();
  if (auto canvas = root->sceneObject()->GetComponent<engine::Canvas>())
    SetSortingLayerID(canvas->sortingLayerID);
}

void SortingLayerGroup::SetSortingLayerID(int sortingLayerID) {
  SpreadSortingLayerID(*sceneObject(), sortingLayerID);
}

void SortingLayerGroup::SetSortingLayerName(const std::string& sortingLayerName) {
  SpreadSortingLayer(*sceneObject(),
                     [&](int&, auto& holder) { holder.set_sortingLayerName(sortingLayerName); });
}

}  // namespace krodu
