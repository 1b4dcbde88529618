/*
 * Registers the UI enums, events and components with Lua under names that start with "Engine.".
 * Related types share one function, and BindUiKinds runs these functions once, event types first,
 * so that what components hand out, such as a button's click event, is registered before the
 * components. Raw pointers returned by the engine go through RefOf and events stored inside a
 * component through MemberOf, so scripts hold counted handles. The font asset has its own entry
 * point and its own once-only guard.
 */
#include "engine/core/error.h"
#include "engine/core/scene_object.h"
#include "engine/lua/bind.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/embedded_graphics.h"
#include "engine/ui/event_system.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/graphic.h"
#include "engine/ui/images.h"
#include "engine/ui/input_module.h"
#include "engine/ui/kinds.h"
#include "engine/ui/layout.h"
#include "engine/ui/mask.h"
#include "engine/ui/outline.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/sdf_font_asset.h"
#include "engine/ui/selectable.h"
#include "engine/ui/text.h"
#include "engine/ui/web_view.h"

namespace engine::lua {

namespace {

// Event data, trigger lists and the two listener events that buttons and scroll rects expose. The
// components that own them are registered by the later functions.
void BindUiEvents() {
  Enum<EventTriggerType>("Engine.EventTriggerType",
                         {{"PointerEnter", EventTriggerType::PointerEnter},
                          {"PointerExit", EventTriggerType::PointerExit},
                          {"PointerDown", EventTriggerType::PointerDown},
                          {"PointerUp", EventTriggerType::PointerUp},
                          {"PointerClick", EventTriggerType::PointerClick},
                          {"Drag", EventTriggerType::Drag},
                          {"Drop", EventTriggerType::Drop},
                          {"Scroll", EventTriggerType::Scroll},
                          {"UpdateSelected", EventTriggerType::UpdateSelected},
                          {"Select", EventTriggerType::Select},
                          {"Deselect", EventTriggerType::Deselect},
                          {"Move", EventTriggerType::Move},
                          {"InitializePotentialDrag", EventTriggerType::InitializePotentialDrag},
                          {"BeginDrag", EventTriggerType::BeginDrag},
                          {"EndDrag", EventTriggerType::EndDrag},
                          {"Submit", EventTriggerType::Submit},
                          {"Cancel", EventTriggerType::Cancel}});
  Enum<InputButton>("Engine.PointerEventData.InputButton", {{"Left", InputButton::Left},
                                                            {"Right", InputButton::Right},
                                                            {"Middle", InputButton::Middle}});
  // The used flag has no setter here; a script marks an event through Use instead.
  Class<BaseEventData>("Engine.BaseEventData")
      .Property("used", &BaseEventData::used)
      .Method("Use", &BaseEventData::Use)
      .Property("selectedObject", &BaseEventData::selectedObject);
  // The pointer's state is read-only to scripts: a handler can inspect the press, drag and scroll
  // values but not assign them. Use and selectedObject come from the base class.
  Class<PointerEventData, BaseEventData>("Engine.PointerEventData")
      .ReadOnlyField("pointerId", &PointerEventData::pointerId)
      .ReadOnlyField("position", &PointerEventData::position)
      .ReadOnlyField("delta", &PointerEventData::delta)
      .ReadOnlyField("pressPosition", &PointerEventData::pressPosition)
      .ReadOnlyField("scrollDelta", &PointerEventData::scrollDelta)
      .ReadOnlyField("button", &PointerEventData::button)
      .ReadOnlyField("clickCount", &PointerEventData::clickCount)
      .ReadOnlyField("dragging", &PointerEventData::dragging)
      .ReadOnlyField("eligibleForClick", &PointerEventData::eligibleForClick)
      .ReadOnlyField("pointerEnter", &PointerEventData::pointerEnter)
      .ReadOnlyField("pointerPress", &PointerEventData::pointerPress)
      .ReadOnlyField("pointerDrag", &PointerEventData::pointerDrag);
  using TriggerEvent = EventTrigger::TriggerEvent;
  // This event has a constructor, so a script can create one itself; the click and scroll events
  // further down have none and are reached through the component that owns them.
  Class<TriggerEvent>("Engine.EventTrigger.TriggerEvent")
      .Constructor<>()
      .Method("AddListener",
              [](TriggerEvent& e, std::function<void(Ref<BaseEventData>)> f) {
                // An empty function is dropped here, because calling an empty std::function throws
                // std::bad_function_call and would do so only later, when the event fires. The
                // wrapper takes the handle by const reference, as the event passes it, and gives
                // the script function its own copy.
                if (f) e.AddListener([f](const Ref<BaseEventData>& d) { f(d); });
              })
      .Method("RemoveAllListeners", &TriggerEvent::RemoveAllListeners)
      .Property("listenerCount", &TriggerEvent::listenerCount);
  using Entry = EventTrigger::Entry;
  // Pairs the kind of event to react to with the callback event that holds its listeners. Scripts
  // can build entries and add them to the list below.
  Class<Entry>("Engine.EventTrigger.Entry")
      .Constructor<>()
      .Field("eventID", &Entry::eventID)
      .Field("callback", &Entry::callback);
  using EntryList = EventTrigger::EntryList;
  Class<EntryList>("Engine.EventTrigger.EntryList")
      .Constructor<>()
      .Method("Add", &EntryList::Add)
      .Method("Clear", &EntryList::Clear)
      .Property("Count", &EntryList::Count)
      // Indexed from 0, as the scripts index it.
      .Method("get_Item", [](EntryList& l, int i) {
        // The range check has to come before the cast: -1 converted to std::size_t becomes a huge
        // index. With two entries, 0 and 1 pass while -1 and 2 throw; an empty list throws for
        // every index.
        if (i < 0 || i >= l.Count()) throw Exception("the entry index is out of range");
        return l.items[static_cast<std::size_t>(i)];
      });
  using ClickEvent = UIEvent<>;
  Class<ClickEvent>("Engine.Button.ButtonClickedEvent")
      .Method("AddListener",
              [](ClickEvent& e, std::function<void()> f) {
                // Empty functions are ignored, as for trigger events. The parameter is this
                // lambda's own copy, so it can be moved into the event.
                if (f) e.AddListener(std::move(f));
              })
      .Method("RemoveAllListeners", &ClickEvent::RemoveAllListeners)
      .Method("Invoke", [](ClickEvent& e) { e.Invoke(); });
  using ScrollEvent = UIEvent<Vector2>;
  Class<ScrollEvent>("Engine.ScrollRect.ScrollRectEvent")
      .Method("AddListener",
              [](ScrollEvent& e, std::function<void(Vector2)> f) {
                // Same rule as for clicks: an empty function adds no listener. Invoke below passes
                // the script's vector to the listeners and does not itself move the scroll rect's
                // content.
                if (f) e.AddListener(std::move(f));
              })
      .Method("RemoveAllListeners", &ScrollEvent::RemoveAllListeners)
      .Method("Invoke", [](ScrollEvent& e, Vector2 v) { e.Invoke(v); });
}

// A member of a UI component as a handle that keeps the component alive.
template <class M, class C>
Ref<M> MemberOf(C& owner, M C::*member) {
  // Uses the shared pointer's aliasing constructor: the handle points at the member but shares the
  // owner's reference count. A separate count on the member's address would end in deleting
  // something that was never allocated on its own. A script may therefore keep a button's onClick
  // after dropping the button, and the memory stays valid until that handle goes too.
  return Ref<M>(RefOf(&owner), &(owner.*member));
}

// The event system and its input module.
void BindEventSystem() {
  // The current system is given as a function, not as a value captured at registration, since it
  // can change while the program runs. The selection wrapper takes just the object; the event data
  // that Selectable::OnPointerDown passes along is not part of the script call.
  Class<EventSystem, Behaviour>("Engine.EventSystem")
      .StaticProperty("current", [] { return RefOf(EventSystem::current()); })
      .Field("pixelDragThreshold", &EventSystem::pixelDragThreshold)
      .Property("currentSelectedSceneObject", &EventSystem::currentSelectedSceneObject)
      .Method("SetSelectedSceneObject",
              [](EventSystem& s, const Ref<SceneObject>& o) { s.SetSelectedSceneObject(o); })
      .Method("IsPointerOverSceneObject", [](EventSystem& s, std::optional<int> id) {
        // A script may leave the pointer id out, which becomes -1. Only a missing id is replaced:
        // an explicit 0 is passed on as 0.
        return s.IsPointerOverSceneObject(id.value_or(-1));
      });
  Class<StandaloneInputModule, Behaviour>("Engine.StandaloneInputModule");
}

// Rect transforms.
void BindRectTransform() {
  // Anchors, position, size and pivot are plain fields, while the offsets go through a getter and
  // setter pair. The rectangle itself has no setter, so scripts change it through the other
  // members.
  Class<RectTransform, Component>("Engine.RectTransform")
      .Field("anchorMin", &RectTransform::anchorMin)
      .Field("anchorMax", &RectTransform::anchorMax)
      .Field("anchoredPosition", &RectTransform::anchoredPosition)
      .Field("sizeDelta", &RectTransform::sizeDelta)
      .Field("pivot", &RectTransform::pivot)
      .Property("offsetMin", &RectTransform::offsetMin, &RectTransform::set_offsetMin)
      .Property("offsetMax", &RectTransform::offsetMax, &RectTransform::set_offsetMax)
      .Property("rect", &RectTransform::rect)
      .Method("GetWorldCorners",
              [](RectTransform& r) {
                // The local is needed because both iterators must come from the same container;
                // two separate calls could yield two different temporaries. The script receives a
                // snapshot that does not follow later movement of the rectangle.
                auto c = r.GetWorldCorners();
                return std::vector<Vector3>(c.begin(), c.end());
              })
      .Method("SetSizeWithCurrentAnchors", [](RectTransform& r, int axis, float size) {
        // The axis crosses from Lua as its underlying number, as no enum is registered for
        // RectTransform::Axis in these bindings.
        r.SetSizeWithCurrentAnchors(static_cast<RectTransform::Axis>(axis), size);
      });
}

// Canvases, their renderers, scalers and groups.
void BindCanvases() {
  Enum<RenderMode>("Engine.RenderMode", {{"ScreenSpaceOverlay", RenderMode::ScreenSpaceOverlay},
                                         {"ScreenSpaceCamera", RenderMode::ScreenSpaceCamera},
                                         {"WorldSpace", RenderMode::WorldSpace}});
  // The sorting layer can be reached by ID as a field or by name through accessors; the name's
  // setter is wrapped in a lambda that returns nothing to the script. The root canvas comes back
  // as a raw pointer and is turned into a handle.
  Class<Canvas, Behaviour>("Engine.Canvas")
      .Field("renderMode", &Canvas::renderMode)
      .Field("worldCamera", &Canvas::worldCamera)
      .Field("planeDistance", &Canvas::planeDistance)
      .Field("scaleFactor", &Canvas::scaleFactor)
      .Field("overrideSorting", &Canvas::overrideSorting)
      .Field("sortingOrder", &Canvas::sortingOrder)
      .Field("sortingLayerID", &Canvas::sortingLayerID)
      .Property("sortingLayerName", &Canvas::sortingLayerName,
                [](Canvas& c, const std::string& name) { c.set_sortingLayerName(name); })
      .Property("rootCanvas", [](Canvas& c) { return RefOf(c.rootCanvas()); })
      .Static("ForceUpdateCanvases", &Canvas::ForceUpdateCanvases);
  Class<CanvasRenderer, Component>("Engine.CanvasRenderer");
  Class<CanvasScaler, Behaviour>("Engine.CanvasScaler");
  Class<CanvasGroup, Behaviour>("Engine.CanvasGroup")
      .Field("alpha", &CanvasGroup::alpha)
      .Field("interactable", &CanvasGroup::interactable)
      .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts)
      .Field("ignoreParentGroups", &CanvasGroup::ignoreParentGroups);
}

// Event triggers.
void BindEventTrigger() {
  // The list is read and replaced as a whole through accessors. Its type and the entries it holds
  // are the ones registered in BindUiEvents.
  Class<EventTrigger, Behaviour>("Engine.EventTrigger")
      .Property("triggers", &EventTrigger::triggers, &EventTrigger::set_triggers);
}

// Graphics: images, text and the graphics embedded in a canvas.
void BindGraphics() {
  Enum<CanvasUpdate>("Engine.CanvasUpdate", {{"Prelayout", CanvasUpdate::Prelayout},
                                             {"Layout", CanvasUpdate::Layout},
                                             {"PostLayout", CanvasUpdate::PostLayout},
                                             {"PreRender", CanvasUpdate::PreRender},
                                             {"LatePreRender", CanvasUpdate::LatePreRender},
                                             {"MaxUpdateValue", CanvasUpdate::MaxUpdateValue}});

  // Members registered here serve the graphics below, which name Graphic as their base. Padding
  // goes through a setter, whereas colour and material are written straight to their fields; the
  // two dirty methods let a script request a rebuild explicitly.
  Class<Graphic, Behaviour>("Engine.Graphic")
      .Field("color", &Graphic::color)
      .Field("raycastTarget", &Graphic::raycastTarget)
      .Property("raycastPadding", &Graphic::raycastPadding,
                [](Graphic& g, const Vector4& padding) { g.set_raycastPadding(padding); })
      .Field("material", &Graphic::material)
      .Property("rectTransform", [](Graphic& g) { return RefOf(g.rectTransform()); })
      .Property("canvas", [](Graphic& g) { return RefOf(g.canvas()); })
      .Method("SetVerticesDirty", &Graphic::SetVerticesDirty)
      .Method("SetAllDirty", &Graphic::SetAllDirty);
  Class<Image, Graphic>("Engine.Image")
      .Field("sprite", &Image::sprite)
      .Field("alphaHitTestMinimumThreshold", &Image::alphaHitTestMinimumThreshold)
      .Method("SetNativeSize", &Image::SetNativeSize);
  Class<RawImage, Graphic>("Engine.RawImage")
      .Field("texture", &RawImage::texture)
      .Field("uvRect", &RawImage::uvRect);
  // The C++ values run row by row from the top, three to a row, so value / 3 is the row and value
  // % 3 the column: MiddleRight is 5, which gives row 1, column 2.
  Enum<TextAnchor>("Engine.TextAnchor", {{"UpperLeft", TextAnchor::UpperLeft},
                                         {"UpperCenter", TextAnchor::UpperCenter},
                                         {"UpperRight", TextAnchor::UpperRight},
                                         {"MiddleLeft", TextAnchor::MiddleLeft},
                                         {"MiddleCenter", TextAnchor::MiddleCenter},
                                         {"MiddleRight", TextAnchor::MiddleRight},
                                         {"LowerLeft", TextAnchor::LowerLeft},
                                         {"LowerCenter", TextAnchor::LowerCenter},
                                         {"LowerRight", TextAnchor::LowerRight}});
  // Writing these fields runs no setter; Text::meshStale() notices the change by comparing with
  // the last build. The preferred sizes are computed on reading, and both use the same layout
  // generator. Since width is measured without wrapping and height with the label's own mode,
  // reading one after the other can lay the text out twice.
  Class<Text, Graphic>("Engine.Text")
      .Field("text", &Text::text)
      .Field("font", &Text::font)
      .Field("fontSize", &Text::fontSize)
      .Field("lineSpacing", &Text::lineSpacing)
      .Field("supportRichText", &Text::supportRichText)
      .Field("alignment", &Text::alignment)
      .Property("preferredWidth", &Text::preferredWidth)
      .Property("preferredHeight", &Text::preferredHeight);
  // Not a kind of Text: it derives straight from Graphic, so Text's font, size and alignment
  // members do not apply to it.
  Class<SdfTextUI, Graphic>("Engine.SdfTextUI").Field("text", &SdfTextUI::text);
  Class<SkeletalGraphic2D, Graphic>("Engine.SkeletalGraphic2D");
  Class<ParticleInUI, Graphic>("Engine.ParticleInUI");
}

// Selectables: buttons, toggles, sliders and input fields.
void BindSelectables() {
  // The interactable field is the control's own switch, while IsInteractable also asks the canvas
  // groups: with the field true inside a group that forbids interaction, the method returns false.
  // The image is a cast of targetGraphic, empty when that is not an Image, and is changed by
  // assigning targetGraphic.
  Class<Selectable, Behaviour>("Engine.Selectable")
      .Field("interactable", &Selectable::interactable)
      .Field("targetGraphic", &Selectable::targetGraphic)
      .Property("image", &Selectable::image)
      .Method("IsInteractable", &Selectable::IsInteractable);
  Class<Button, Selectable>("Engine.Button").Property("onClick", [](Button& b) {
    // There is no setter, so a script can change the event's listeners but cannot swap the event
    // object itself.
    return MemberOf(b, &Button::onClick);
  });
  // These four add no members of their own here; scripts work with them through what Selectable
  // registers.
  Class<Toggle, Selectable>("Engine.Toggle");
  Class<Slider, Selectable>("Engine.Slider");
  Class<InputField, Selectable>("Engine.InputField");
  Class<SdfTextInputField, Selectable>("Engine.SdfTextInputField");
}

// Outlines and masks.
void BindOutlineAndMask() {
  Class<Outline, Behaviour>("Engine.Outline");
  Class<Mask, Behaviour>("Engine.Mask");
}

// Scroll rects.
void BindScrollRect() {
  Enum<ScrollRect::MovementType>("Engine.ScrollRect.MovementType",
                                 {{"Unrestricted", ScrollRect::MovementType::Unrestricted},
                                  {"Elastic", ScrollRect::MovementType::Elastic},
                                  {"Clamped", ScrollRect::MovementType::Clamped}});
  // The normalised positions are accessors because they are worked out from the content and
  // viewport; setting the horizontal one uses axis 0 and the vertical one axis 1. Velocity is a
  // plain field that a script may assign, and StopMovement sets it to zero.
  Class<ScrollRect, Behaviour>("Engine.ScrollRect")
      .Field("content", &ScrollRect::content)
      .Field("viewport", &ScrollRect::viewport)
      .Field("horizontal", &ScrollRect::horizontal)
      .Field("vertical", &ScrollRect::vertical)
      .Field("movementType", &ScrollRect::movementType)
      .Field("inertia", &ScrollRect::inertia)
      .Field("velocity", &ScrollRect::velocity)
      .Property("normalizedPosition", &ScrollRect::normalizedPosition,
                &ScrollRect::set_normalizedPosition)
      .Property("horizontalNormalizedPosition", &ScrollRect::horizontalNormalizedPosition,
                &ScrollRect::set_horizontalNormalizedPosition)
      .Property("verticalNormalizedPosition", &ScrollRect::verticalNormalizedPosition,
                &ScrollRect::set_verticalNormalizedPosition)
      .Property("onValueChanged",
                [](ScrollRect& s) { return MemberOf(s, &ScrollRect::onValueChanged); })
      .Method("StopMovement", &ScrollRect::StopMovement);
}

// Layout groups, fitters and the web view.
void BindLayoutsAndWebView() {
  Class<ContentSizeFitter, Behaviour>("Engine.ContentSizeFitter");
  // Registered ahead of the horizontal and vertical groups, which name it as their base.
  Class<LayoutGroup, Behaviour>("Engine.LayoutGroup");
  Class<HorizontalLayoutGroup, LayoutGroup>("Engine.HorizontalLayoutGroup");
  Class<VerticalLayoutGroup, LayoutGroup>("Engine.VerticalLayoutGroup");
  Class<InAppWebView, Behaviour>("Engine.InAppWebView");
}

}  // namespace

void BindUiKinds() {
  // The static's initialiser runs on the first call only, and other threads wait for it, so
  // repeated calls register nothing twice. If a step throws, the static stays uninitialised and
  // the next call starts again from the first step. No step may call BindUiKinds itself, as
  // re-entering the initialiser is undefined behaviour. The returned true merely gives the static
  // a value.
  static const bool bound = [] {
    BindUiEvents();
    BindEventSystem();
    BindRectTransform();
    BindCanvases();
    BindEventTrigger();
    BindGraphics();
    BindSelectables();
    BindOutlineAndMask();
    BindScrollRect();
    BindLayoutsAndWebView();
    return true;
  }();
  (void)bound;
}

void BindSdfFontAsset() {
  // Guarded separately from BindUiKinds, which does not call this function; a caller that needs
  // both sets of types calls both.
  static const bool bound = [] {
    // Scripts get the type and what Object offers; the atlas, material and metrics are not
    // registered as members.
    Class<SdfFontAsset, Object>("Engine.SdfFontAsset");
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
