/*
 * Exposes the toolkit's C++ helpers to Lua scripts by registering them with the engine's binding
 * layer. BindToolkit is the one entry point: it runs a fixed list of binding functions once per
 * process, and later calls return at once. A binding function names a class and chains its members
 * onto it, as extensions that take the object first, as statics, or as methods, fields and
 * properties of an instance. Small lambdas sit between script and C++ where the argument lists
 * differ, mostly to turn separate numbers into a vector and an axis mask.
 */
#include "toolkit/toolkit_bindings.h"

#include "engine/lua/bind.h"
#include "engine/render/components.h"
#include "engine/ui/canvas.h"
#include "engine/ui/selectable.h"
#include "engine/ui/text.h"
#include "toolkit/animation_event_listener.h"
#include "toolkit/circular_scroll_view.h"
#include "toolkit/custom_data.h"
#include "toolkit/effect_components.h"
#include "toolkit/hyperlink_text.h"
#include "toolkit/scene_fit_bindings.h"
#include "toolkit/scene_object_extend.h"
#include "toolkit/ui_input_bindings.h"

namespace krodu {

namespace {

using engine::SceneObject;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;
using engine::lua::LuaValue;
using SOE = SceneObjectExtend;

// Registers the helpers that scripts call on a scene object. A name that appears twice is an
// overload, told apart by its parameters: SetContentSize takes either one Vector2 or what the C++
// function itself takes. The position setters below pass a bit mask of axes, while the three
// SetLocalEulerAngle entries pass an axis index (0, 1 or 2), so the two kinds of number must not
// be mixed up when an entry is copied.
void BindSceneObjectExtend() {
  engine::lua::Class<SceneObjectExtend> c("SceneObjectExtend");
  // The operations that tolerate a missing object also take nil through the static form.
  auto nilGives = [](auto result) {
    // The result is captured by value and handed back on each call. The varargs swallow whatever
    // follows the first argument, so one helper fits functions with different parameter lists,
    // such as GetParent with none and GetChildByName with a name.
    return [result](LuaValue, engine::lua::Varargs) { return result; };
  };
  // The counterpart for functions that return nothing: the call is accepted, its arguments are
  // dropped and the script goes on without an error.
  auto nilDoes = [] { return [](LuaValue, engine::lua::Varargs) {}; };

  // A nil form exists only where a Static of the same name follows the Extension. GetParent has
  // one and gives an empty reference, while GetChildren has none. A new operation that should
  // accept nil needs both entries, and the value given to nilGives should have the type the
  // Extension returns.
  c.Extension("GetParent", &SOE::GetParent)
      .Static("GetParent", nilGives(engine::Ref<SceneObject>()))
      .Extension("GetChildByName", &SOE::GetChildByName)
      .Static("GetChildByName", nilGives(engine::Ref<SceneObject>()))
      .Extension("GetChildren", &SOE::GetChildren)
      .Extension("GetAllComponents", &SOE::GetAllComponents)
      .Extension("RemoveFromParent", &SOE::RemoveFromParent)
      .Extension("RemoveFromParentImmediate", &SOE::RemoveFromParentImmediate)
      .Extension("RemoveChildByName", &SOE::RemoveChildByName)
      .Extension("AddChild", &SOE::AddChild)
      .Extension("SetLayer", &SOE::SetLayer)
      .Extension("SetLayerID", &SOE::SetLayerID)
      .Extension("RenameLayerID",
                 static_cast<void (*)(SceneObject*, const Text&, int)>(&SOE::RenameLayerID))
      .Extension("RenameLayerID",
                 static_cast<void (*)(SceneObject*, int, int)>(&SOE::RenameLayerID))
      .Static("RenameLayerID", nilDoes())
      .Extension("RemoveAllChildren", &SOE::RemoveAllChildren)
      .Extension("RemoveAllChildrenImmediate", &SOE::RemoveAllChildrenImmediate)
      .Extension("GetContentSize", &SOE::GetContentSize)
      .Static("GetContentSize", nilGives(Vector2{}))
      .Extension("SetContentSize",
                 [](SceneObject* o, Vector2 size) { SOE::SetContentSize(o, size.x, size.y); })
      .Extension("SetContentSize", &SOE::SetContentSize)
      .Extension("SetContentWidth", &SOE::SetContentWidth)
      .Extension("SetContentHeight", &SOE::SetContentHeight)
      .Extension("GetContentRect", &SOE::GetContentRect)
      .Static("GetContentRect", nilGives(engine::Rect{}))
      .Extension("SetLocalScale", &SOE::SetLocalScale)
      .Extension("SetLocalPosition", &SOE::SetLocalPosition)
      .Extension("SetLocalPositionX",
                 [](SceneObject* o, float x) {
                   // The second argument is a bit mask of the axes the vector supplies: 1 for x, 2
                   // for y and 4 for z. Here only x carries a value, and the zeros merely fill the
                   // places that the mask leaves out.
                   SOE::SetLocalAxes(o, 1, {x, 0, 0});
                 })
      .Extension("SetLocalPositionY",
                 [](SceneObject* o, float y) {
                   SOE::SetLocalAxes(o, 2, {0, y, 0});
                 })
      .Extension("SetLocalPositionZ",
                 [](SceneObject* o, float z) {
                   SOE::SetLocalAxes(o, 4, {0, 0, z});
                 })
      .Extension("SetLocalPositionXY",
                 [](SceneObject* o, float x, float y) {
                   // Masks add up: x and y give 1 + 2 = 3. The mask and the filled places of the
                   // vector must agree, or a placeholder zero would be passed as a real
                   // coordinate.
                   SOE::SetLocalAxes(o, 3, {x, y, 0});
                 })
      .Extension("SetLocalPositionXZ",
                 [](SceneObject* o, float x, float z) {
                   // x and z give 1 + 4 = 5, so the second script argument goes into the third
                   // place of the vector, not the second.
                   SOE::SetLocalAxes(o, 5, {x, 0, z});
                 })
      .Extension("SetLocalPositionYZ",
                 [](SceneObject* o, float y, float z) {
                   // y and z give 2 + 4 = 6, with x as the placeholder.
                   SOE::SetLocalAxes(o, 6, {0, y, z});
                 })
      .Extension("SetPosition", [](SceneObject* o, Vector3 p) { SOE::SetWorldAxes(o, 7, p); })
      .Extension("SetPosition",
                 [](SceneObject* o, float x, float y, float z) {
                   // All three axes give 1 + 2 + 4 = 7. This form only packs the three numbers
                   // into a vector and then makes the same call as the Vector3 overload above it.
                   SOE::SetWorldAxes(o, 7, {x, y, z});
                 })
      .Extension("SetPositionX",
                 [](SceneObject* o, float x) {
                   // The world-space setters from here on use the same mask values as the local
                   // ones and differ only in calling SetWorldAxes.
                   SOE::SetWorldAxes(o, 1, {x, 0, 0});
                 })
      .Extension("SetPositionY",
                 [](SceneObject* o, float y) {
                   SOE::SetWorldAxes(o, 2, {0, y, 0});
                 })
      .Extension("SetPositionZ",
                 [](SceneObject* o, float z) {
                   SOE::SetWorldAxes(o, 4, {0, 0, z});
                 })
      .Extension("SetPositionXY",
                 [](SceneObject* o, float x, float y) {
                   SOE::SetWorldAxes(o, 3, {x, y, 0});
                 })
      .Extension("SetPositionXZ",
                 [](SceneObject* o, float x, float z) {
                   SOE::SetWorldAxes(o, 5, {x, 0, z});
                 })
      .Extension("SetPositionYZ",
                 [](SceneObject* o, float y, float z) {
                   SOE::SetWorldAxes(o, 6, {0, y, z});
                 })
      .Extension("SetAnchoredPositionXY",
                 [](SceneObject* o, float x, float y) {
                   // An anchored position has two coordinates, so its masks run only from 1 to 3
                   // and the vector has two places. These three setters also have a static form
                   // that accepts nil and does nothing, which the local and world position setters
                   // lack.
                   SOE::SetAnchoredPosition(o, 3, {x, y});
                 })
      .Static("SetAnchoredPositionXY", nilDoes())
      .Extension("SetAnchoredPositionX",
                 [](SceneObject* o, float x) {
                   SOE::SetAnchoredPosition(o, 1, {x, 0});
                 })
      .Static("SetAnchoredPositionX", nilDoes())
      .Extension("SetAnchoredPositionY",
                 [](SceneObject* o, float y) {
                   SOE::SetAnchoredPosition(o, 2, {0, y});
                 })
      .Static("SetAnchoredPositionY", nilDoes())
      .Extension("SetLocalEulerAngleX",
                 [](SceneObject* o, float d) { SOE::SetLocalEulerAngle(o, 0, d); })
      .Extension("SetLocalEulerAngleY",
                 [](SceneObject* o, float d) { SOE::SetLocalEulerAngle(o, 1, d); })
      .Extension("SetLocalEulerAngleZ",
                 [](SceneObject* o, float d) { SOE::SetLocalEulerAngle(o, 2, d); })
      .Extension("FindSceneObject", &SOE::FindSceneObject)
      .Extension("FindSceneObjectByPath", &SOE::FindSceneObjectByPath)
      .Extension("FindTransform", &SOE::FindTransform)
      .Extension("FindTransformByPath", &SOE::FindTransformByPath)
      .Extension("FindComponentByType", &SOE::FindComponentByType)
      .Extension("FindComponentByName", &SOE::FindComponentByName)
      .Extension("TryAddComponent", &SOE::TryAddComponent)
      .Extension("SetSortingLayerID", &SOE::SetSortingLayerID)
      .Extension("Clone", &SOE::Clone)
      .Extension("Destroy", &SOE::Destroy)
      .Extension("DestroyImmediate", &SOE::DestroyImmediate)
      .Extension("GetComponent_CanvasScaler", &SOE::GetComponent_CanvasScaler)
      .Extension("GetComponent_UIRenderer", &SOE::GetComponent_UIRenderer)
      .Extension("GetComponent_UIRect", &SOE::GetComponent_UIRect)
      .Extension("AddComponent_CanvasScaler", &SOE::AddComponent_CanvasScaler)
      .Extension("AddComponent_UIRenderer", &SOE::AddComponent_UIRenderer)
      .Extension("AddComponent_UIRect", &SOE::AddComponent_UIRect)
      .Extension("StopTimer", &SOE::StopTimer)
      .Extension("PauseTimer", &SOE::PauseTimer)
      .Extension("ResumeTimer", &SOE::ResumeTimer)
      .Extension("GetCustomDataSet", &SOE::GetCustomDataSet)
      .Extension("GetCustomData", &SOE::GetCustomData)
      .Extension("SetCustomData", &SOE::SetCustomData)
      .Extension("RemoveCustomDataKey", &SOE::RemoveCustomDataKey)
      .Extension("GetTag", &SOE::GetTag)
      .Extension("SetTag", &SOE::SetTag)
      .Extension("GetStringTag", &SOE::GetStringTag)
      .Extension("SetStringTag", &SOE::SetStringTag);
}

// Registers the lookup and button-state helpers of the user interface, and the sorting-layer
// component. The first three classes are holders for functions, while SortingLayerGroup is bound
// with methods that need an instance.
void BindUiHelpers() {
  engine::lua::Class<ComponentExtend>("ComponentExtend")
      .Extension("GetComponent_CanvasScaler", &ComponentExtend::GetComponent_CanvasScaler)
      .Extension("GetComponent_UIRenderer", &ComponentExtend::GetComponent_UIRenderer)
      .Extension("GetComponent_UIRect", &ComponentExtend::GetComponent_UIRect);
  engine::lua::Class<ButtonExtend>("ButtonExtend")
      .Extension("SetHighlightedState", &ButtonExtend::SetHighlightedState)
      .Extension("SetPressedState", &ButtonExtend::SetPressedState)
      .Extension("SetSelectedState", &ButtonExtend::SetSelectedState)
      .Extension("SetDisabledState", &ButtonExtend::SetDisabledState);
  using SO = SceneObject*;
  using TR = Transform*;
  using Type = const engine::TypeInfo*;
  // Each finder is registered twice, once with a scene object and once with a transform as its
  // first argument. The static_casts name the exact signature, because the address of an
  // overloaded function is ambiguous by itself. FindTransform goes through lambdas instead, which
  // wrap its result with RefOf so that scripts receive a reference here as they do from the other
  // finders.
  engine::lua::Class<UI>("UI")
      .Constructor<>()
      .Static("FindTransform",
              [](SO p, const Text& n) { return engine::RefOf(UI::FindTransform(p, n)); })
      .Static("FindTransform",
              [](TR p, const Text& n) { return engine::RefOf(UI::FindTransform(p, n)); })
      .Static("FindSceneObject",
              static_cast<engine::Ref<SceneObject> (*)(SO, const Text&)>(&UI::FindSceneObject))
      .Static("FindSceneObject",
              static_cast<engine::Ref<SceneObject> (*)(TR, const Text&)>(&UI::FindSceneObject))
      .Static("FindComponentByType",
              static_cast<engine::Ref<engine::Component> (*)(SO, Type, const Text&)>(
                  &UI::FindComponentByType))
      .Static("FindComponentByType",
              static_cast<engine::Ref<engine::Component> (*)(TR, Type, const Text&)>(
                  &UI::FindComponentByType))
      .Static("FindComponentByName",
              static_cast<engine::Ref<engine::Component> (*)(SO, const Text&, const Text&)>(
                  &UI::FindComponentByName))
      .Static("FindComponentByName",
              static_cast<engine::Ref<engine::Component> (*)(TR, const Text&, const Text&)>(
                  &UI::FindComponentByName));
  // The second template argument names the base class, which ties this binding to that of
  // engine::Behaviour.
  engine::lua::Class<SortingLayerGroup, engine::Behaviour>("SortingLayerGroup")
      .Method("RefreshSortingLayer", &SortingLayerGroup::RefreshSortingLayer)
      .Method("SetSortingLayerID", &SortingLayerGroup::SetSortingLayerID)
      .Method("SetSortingLayerName", &SortingLayerGroup::SetSortingLayerName);
}

// Registers the custom data record, the dictionary type and the component that gives access to
// records by key.
void BindCustomData() {
  using engine::lua::Class;
  // The factories let a script build a record from nothing, a number, a string, another record, an
  // engine object or any other Lua value. The one that takes a LuaValue would match every
  // argument, so it stands last, after the typed ones.
  Class<CustomData>("CustomData")
      .Factory([] { return std::make_shared<CustomData>(); })
      .Factory([](double n) { return std::make_shared<CustomData>(n); })
      .Factory([](const std::string& s) {
        // The string is wrapped in an optional explicitly, which makes the constructor for text
        // the one chosen.
        return std::make_shared<CustomData>(std::optional<std::string>(s));
      })
      .Factory([](const engine::Ref<CustomData>& other) { return CustomData::Copy(other); })
      .Factory([](const engine::Ref<engine::Object>& o) { return std::make_shared<CustomData>(o); })
      .Factory([](LuaValue any) {
        // nil is the copy of a missing record: every value at its default.
        if (any.isNil()) return std::make_shared<CustomData>();
        // A value that is not nil, for example a table, is moved into the record's constructor
        // rather than copied.
        return std::make_shared<CustomData>(std::move(any));
      })
      .Field("numberValue", &CustomData::numberValue)
      .Field("stringValue", &CustomData::stringValue)
      .Field("engineObjectValue", &CustomData::engineObjectValue)
      .Field("systemObjectValue", &CustomData::systemObjectValue);
  // Only the constructor is bound, so a script can create a dictionary but finds no members of it
  // through this entry.
  Class<CustomDataDictionary>("CustomDataDictionary").Constructor<>();
  // Keys and Count are bound as properties, so scripts read them without call parentheses, unlike
  // the methods around them. Each of the four value kinds of a record has its own getter and
  // setter here, matching the four fields bound on CustomData; a new kind of value needs entries
  // in both places.
  Class<CustomDataSet, engine::Behaviour>("CustomDataSet")
      .Field("data", &CustomDataSet::data)
      .Method("GetCustomData", &CustomDataSet::GetCustomData)
      .Method("TryAddCustomData", &CustomDataSet::TryAddCustomData)
      .Method("SetCustomData", &CustomDataSet::SetCustomData)
      .Method("ContainsKey", &CustomDataSet::ContainsKey)
      .Method("GetNumberValue", &CustomDataSet::GetNumberValue)
      .Method("SetNumberValue", &CustomDataSet::SetNumberValue)
      .Method("GetStringValue", &CustomDataSet::GetStringValue)
      .Method("SetStringValue", &CustomDataSet::SetStringValue)
      .Method("GetEngineObjectValue", &CustomDataSet::GetEngineObjectValue)
      .Method("SetEngineObjectValue", &CustomDataSet::SetEngineObjectValue)
      .Method("GetSystemObjectValue", &CustomDataSet::GetSystemObjectValue)
      .Method("SetSystemObjectValue", &CustomDataSet::SetSystemObjectValue)
      .Property("Keys", &CustomDataSet::Keys)
      .Property("Count", &CustomDataSet::Count)
      .Method("RemoveKey", &CustomDataSet::RemoveKey)
      .Method("RemoveAll", &CustomDataSet::RemoveAll);
}

}  // namespace

void BindToolkit() {
  // The flag is local to the function but lives as long as the process, so it remembers the first
  // call even if the Lua environment is created again later.
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a call that came back here during binding would return instead
  // of registering the classes a second time.
  done = true;
  BindCustomData();
  BindSceneObjectExtend();
  BindUiHelpers();
  BindSceneFit();
  BindAnimationEvents();
  BindUiInput();
  BindScrollLists();
  BindHyperlinkText();
  BindEffectComponents();
}

}  // namespace krodu
