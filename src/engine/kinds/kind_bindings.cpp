#include "engine/kinds/kind_bindings.h"

#include "engine/anim/animation.h"
#include "engine/assets/asset_bundle.h"
#include "engine/assets/text_asset.h"
#include "engine/audio/audio.h"
#include "engine/core/error.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/bind.h"
#include "engine/physics/components.h"
#include "engine/physics/physics_marshal.h"
#include "engine/render/components.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/sorting_layer.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/ui/components.h"
#include "engine/ui/sdf_font_asset.h"

namespace engine::lua {

namespace {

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
  Class<BaseEventData>("Engine.BaseEventData")
      .Property("used", &BaseEventData::used)
      .Method("Use", &BaseEventData::Use)
      .Property("selectedObject", &BaseEventData::selectedObject);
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
  Class<TriggerEvent>("Engine.EventTrigger.TriggerEvent")
      .Constructor<>()
      .Method("AddListener",
              [](TriggerEvent& e, std::function<void(Ref<BaseEventData>)> f) {
                if (f) e.AddListener([f](const Ref<BaseEventData>& d) { f(d); });
              })
      .Method("RemoveAllListeners", &TriggerEvent::RemoveAllListeners)
      .Property("listenerCount", &TriggerEvent::listenerCount);
  using Entry = EventTrigger::Entry;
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
      // Indexed from 0, as the list is in the engine's scripts.
      .Method("get_Item", [](EntryList& l, int i) {
        if (i < 0 || i >= l.Count()) throw Exception("the entry index is out of range");
        return l.items[static_cast<std::size_t>(i)];
      });
  using ClickEvent = UIEvent<>;
  Class<ClickEvent>("Engine.Button.ButtonClickedEvent")
      .Method("AddListener",
              [](ClickEvent& e, std::function<void()> f) {
                if (f) e.AddListener(std::move(f));
              })
      .Method("RemoveAllListeners", &ClickEvent::RemoveAllListeners)
      .Method("Invoke", [](ClickEvent& e) { e.Invoke(); });
  using ScrollEvent = UIEvent<Vector2>;
  Class<ScrollEvent>("Engine.ScrollRect.ScrollRectEvent")
      .Method("AddListener",
              [](ScrollEvent& e, std::function<void(Vector2)> f) {
                if (f) e.AddListener(std::move(f));
              })
      .Method("RemoveAllListeners", &ScrollEvent::RemoveAllListeners)
      .Method("Invoke", [](ScrollEvent& e, Vector2 v) { e.Invoke(v); });
}

// A member of a UI component as a handle that keeps the component alive.
template <class M, class C>
Ref<M> MemberOf(C& owner, M C::*member) {
  return Ref<M>(RefOf(&owner), &(owner.*member));
}

void BindUi() {
  BindUiEvents();
  Class<EventSystem, Behaviour>("Engine.EventSystem")
      .StaticProperty("current", [] { return RefOf(EventSystem::current()); })
      .Field("pixelDragThreshold", &EventSystem::pixelDragThreshold)
      .Property("currentSelectedGameObject", &EventSystem::currentSelectedGameObject)
      .Method("SetSelectedGameObject",
              [](EventSystem& s, const Ref<SceneObject>& o) { s.SetSelectedGameObject(o); })
      .Method("IsPointerOverGameObject", [](EventSystem& s, std::optional<int> id) {
        return s.IsPointerOverGameObject(id.value_or(-1));
      });
  Class<StandaloneInputModule, Behaviour>("Engine.StandaloneInputModule");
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
                auto c = r.GetWorldCorners();
                return std::vector<Vector3>(c.begin(), c.end());
              })
      .Method("SetSizeWithCurrentAnchors", [](RectTransform& r, int axis, float size) {
        r.SetSizeWithCurrentAnchors(static_cast<RectTransform::Axis>(axis), size);
      });
  Enum<RenderMode>("Engine.RenderMode", {{"ScreenSpaceOverlay", RenderMode::ScreenSpaceOverlay},
                                         {"ScreenSpaceCamera", RenderMode::ScreenSpaceCamera},
                                         {"WorldSpace", RenderMode::WorldSpace}});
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
  Class<EventTrigger, Behaviour>("Engine.EventTrigger")
      .Property("triggers", &EventTrigger::triggers, &EventTrigger::set_triggers);
  Enum<CanvasUpdate>("Engine.CanvasUpdate", {{"Prelayout", CanvasUpdate::Prelayout},
                                             {"Layout", CanvasUpdate::Layout},
                                             {"PostLayout", CanvasUpdate::PostLayout},
                                             {"PreRender", CanvasUpdate::PreRender},
                                             {"LatePreRender", CanvasUpdate::LatePreRender},
                                             {"MaxUpdateValue", CanvasUpdate::MaxUpdateValue}});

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
  Enum<TextAnchor>("Engine.TextAnchor", {{"UpperLeft", TextAnchor::UpperLeft},
                                         {"UpperCenter", TextAnchor::UpperCenter},
                                         {"UpperRight", TextAnchor::UpperRight},
                                         {"MiddleLeft", TextAnchor::MiddleLeft},
                                         {"MiddleCenter", TextAnchor::MiddleCenter},
                                         {"MiddleRight", TextAnchor::MiddleRight},
                                         {"LowerLeft", TextAnchor::LowerLeft},
                                         {"LowerCenter", TextAnchor::LowerCenter},
                                         {"LowerRight", TextAnchor::LowerRight}});
  Class<Text, Graphic>("Engine.Text")
      .Field("text", &Text::text)
      .Field("font", &Text::font)
      .Field("fontSize", &Text::fontSize)
      .Field("lineSpacing", &Text::lineSpacing)
      .Field("supportRichText", &Text::supportRichText)
      .Field("alignment", &Text::alignment)
      .Property("preferredWidth", &Text::preferredWidth)
      .Property("preferredHeight", &Text::preferredHeight);
  Class<SdfTextUI, Graphic>("Engine.SdfTextUI").Field("text", &SdfTextUI::text);
  Class<SkeletalGraphic2D, Graphic>("Engine.SkeletalGraphic2D");
  Class<ParticleInUI, Graphic>("Engine.ParticleInUI");

  Class<Selectable, Behaviour>("Engine.Selectable")
      .Field("interactable", &Selectable::interactable)
      .Field("targetGraphic", &Selectable::targetGraphic)
      .Property("image", &Selectable::image)
      .Method("IsInteractable", &Selectable::IsInteractable);
  Class<Button, Selectable>("Engine.Button").Property("onClick", [](Button& b) {
    return MemberOf(b, &Button::onClick);
  });
  Class<Toggle, Selectable>("Engine.Toggle");
  Class<Slider, Selectable>("Engine.Slider");
  Class<InputField, Selectable>("Engine.InputField");
  Class<SdfTextInputField, Selectable>("Engine.SdfTextInputField");

  Class<Outline, Behaviour>("Engine.Outline");
  Class<Mask, Behaviour>("Engine.Mask");
  Enum<ScrollRect::MovementType>("Engine.ScrollRect.MovementType",
                                 {{"Unrestricted", ScrollRect::MovementType::Unrestricted},
                                  {"Elastic", ScrollRect::MovementType::Elastic},
                                  {"Clamped", ScrollRect::MovementType::Clamped}});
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
  Class<ContentSizeFitter, Behaviour>("Engine.ContentSizeFitter");
  Class<LayoutGroup, Behaviour>("Engine.LayoutGroup");
  Class<HorizontalLayoutGroup, LayoutGroup>("Engine.HorizontalLayoutGroup");
  Class<VerticalLayoutGroup, LayoutGroup>("Engine.VerticalLayoutGroup");
  Class<InAppWebView, Behaviour>("Engine.InAppWebView");
}

void BindRender() {
  Class<Camera, Behaviour>("Engine.Camera")
      .StaticProperty("main", &Camera::main)
      .Field("depth", &Camera::depth)
      .Field("fieldOfView", &Camera::fieldOfView)
      .Field("orthographic", &Camera::orthographic)
      .Field("orthographicSize", &Camera::orthographicSize)
      .Field("nearClipPlane", &Camera::nearClipPlane)
      .Field("farClipPlane", &Camera::farClipPlane)
      .Field("rect", &Camera::rect)
      .Property("pixelRect", &Camera::pixelRect)
      .Method("WorldToScreenPoint", &Camera::WorldToScreenPoint)
      .Method("WorldToViewportPoint", &Camera::WorldToViewportPoint);
  Class<Light, Behaviour>("Engine.Light");
  Class<Skybox, Behaviour>("Engine.Skybox");
  Class<Screen>("Engine.Screen")
      .StaticProperty("width", &Screen::width)
      .StaticProperty("height", &Screen::height)
      .Static("SetResolution", [](int w, int h, engine::lua::Varargs) { Screen::SetResolution(w, h); });
  Class<SortingLayer>("Engine.SortingLayer")
      .Static("NameToID", &SortingLayer::NameToID)
      .Static("IDToName", &SortingLayer::IDToName)
      .Static("IsValid", &SortingLayer::IsValid);
  Class<Renderer, Component>("Engine.Renderer")
      .Property("enabled", &Renderer::enabled, &Renderer::set_enabled)
      .Field("sortingOrder", &Renderer::sortingOrder)
      .Field("sortingLayerID", &Renderer::sortingLayerID)
      .Property("sortingLayerName", &Renderer::sortingLayerName,
                [](Renderer& r, const std::string& name) { r.set_sortingLayerName(name); })
      .Property("sharedMaterial", &Renderer::sharedMaterial,
                [](Renderer& r, Ref<Material> m) { r.set_sharedMaterial(std::move(m)); })
      .Property("material", static_cast<Ref<Material> (Renderer::*)()>(&Renderer::material));
  Class<MeshRenderer, Renderer>("Engine.MeshRenderer");
  Class<SkinnedMeshRenderer, Renderer>("Engine.SkinnedMeshRenderer");
  Class<SpriteRenderer, Renderer>("Engine.SpriteRenderer");
  Class<ParticleSystemRenderer, Renderer>("Engine.ParticleSystemRenderer");
  Class<MeshFilter, Component>("Engine.MeshFilter");
  Class<TextMesh, Component>("Engine.TextMesh");
  Class<ParticleSystem, Component>("Engine.ParticleSystem");
}

void BindPhysics() {
  Class<Collider, Component>("Engine.Collider")
      .Field("enabled", &Collider::enabled)
      .Field("isTrigger", &Collider::isTrigger);
  Class<BoxCollider, Collider>("Engine.BoxCollider")
      .Field("center", &BoxCollider::center)
      .Field("size", &BoxCollider::size);
  Class<SphereCollider, Collider>("Engine.SphereCollider")
      .Field("center", &SphereCollider::center)
      .Field("radius", &SphereCollider::radius);
  Class<MeshCollider, Collider>("Engine.MeshCollider")
      .Field("convex", &MeshCollider::convex)
      .Field("sharedMesh", &MeshCollider::sharedMesh);
  Class<Collider2D, Component>("Engine.Collider2D")
      .Field("enabled", &Collider2D::enabled)
      .Field("isTrigger", &Collider2D::isTrigger)
      .Field("offset", &Collider2D::offset);
  Class<BoxCollider2D, Collider2D>("Engine.BoxCollider2D").Field("size", &BoxCollider2D::size);
  Class<CircleCollider2D, Collider2D>("Engine.CircleCollider2D")
      .Field("radius", &CircleCollider2D::radius);
  Class<PolygonCollider2D, Collider2D>("Engine.PolygonCollider2D")
      .Field("points", &PolygonCollider2D::points);
  Class<Rigidbody, Component>("Engine.Rigidbody");
  Class<Rigidbody2D, Component>("Engine.Rigidbody2D");
  using RC = RigidbodyConstraints;
  Enum<RC>("Engine.RigidbodyConstraints", {{"None", RC::None},
                                           {"FreezePositionX", RC::FreezePositionX},
                                           {"FreezePositionY", RC::FreezePositionY},
                                           {"FreezePositionZ", RC::FreezePositionZ},
                                           {"FreezeRotationX", RC::FreezeRotationX},
                                           {"FreezeRotationY", RC::FreezeRotationY},
                                           {"FreezeRotationZ", RC::FreezeRotationZ},
                                           {"FreezePosition", RC::FreezePosition},
                                           {"FreezeRotation", RC::FreezeRotation},
                                           {"FreezeAll", RC::FreezeAll}});
  // A record the scripts only read.
  Class<Collision>("Engine.Collision")
      .Property("collider", [](const Collision& c) { return c.collider; })
      .Property("rigidbody", [](const Collision& c) { return c.rigidbody; })
      .Property("gameObject", [](const Collision& c) { return c.sceneObject(); })
      .Property("relativeVelocity", [](const Collision& c) { return c.relativeVelocity; });

  using QTI = QueryTriggerInteraction;
  Enum<QTI>("Engine.QueryTriggerInteraction",
            {{"UseGlobal", QTI::UseGlobal}, {"Ignore", QTI::Ignore}, {"Collide", QTI::Collide}});
  Class<Ray>("Engine.Ray")
      .Factory([](const Vector3& origin, const Vector3& direction) {
        return std::make_shared<Ray>(origin, direction);
      })
      .Property(
          "origin", [](const Ray& r) { return r.origin; },
          [](Ray& r, const Vector3& v) { r.origin = v; })
      .Property(
          "direction", [](const Ray& r) { return r.direction; },
          [](Ray& r, const Vector3& v) { r.direction = v.normalized(); })
      .Method("GetPoint", &Ray::GetPoint);
  Class<RaycastHit>("Engine.RaycastHit")
      .ReadOnlyField("point", &RaycastHit::point)
      .ReadOnlyField("normal", &RaycastHit::normal)
      .ReadOnlyField("distance", &RaycastHit::distance)
      .Property("collider", [](const RaycastHit& h) { return h.collider; })
      .Property("transform", [](const RaycastHit& h) { return h.transform(); });
  Class<RaycastHit2D>("Engine.RaycastHit2D")
      .ReadOnlyField("point", &RaycastHit2D::point)
      .ReadOnlyField("normal", &RaycastHit2D::normal)
      .ReadOnlyField("distance", &RaycastHit2D::distance)
      .ReadOnlyField("fraction", &RaycastHit2D::fraction)
      .Property("collider", [](const RaycastHit2D& h) { return h.collider; })
      .Property("transform", [](const RaycastHit2D& h) { return h.transform(); });

  // Left-out trailing arguments take the engine's defaults; the hit follows the flag.
  auto maxOr = [](std::optional<float> d) { return d.value_or(mathf::kInfinity); };
  auto maskOr = [](std::optional<int> m) { return m.value_or(Physics::kDefaultRaycastLayers); };
  auto queryOr = [](std::optional<QTI> q) { return q.value_or(QTI::UseGlobal); };
  Class<Physics, Object>("Engine.Physics")
      .StaticProperty("gravity", &Physics::gravity, &Physics::set_gravity)
      .StaticProperty("queriesHitTriggers", &Physics::queriesHitTriggers,
                      &Physics::set_queriesHitTriggers)
      .Constant("IgnoreRaycastLayer", Physics::kIgnoreRaycastLayer)
      .Constant("DefaultRaycastLayers", Physics::kDefaultRaycastLayers)
      .Constant("AllLayers", Physics::kAllLayers)
      .Static("Raycast",
              [=](const Ray& ray, RaycastHit& hit, std::optional<float> maxDistance,
                  std::optional<int> layerMask, std::optional<QTI> query) {
                return Physics::Raycast(ray, hit, maxOr(maxDistance), maskOr(layerMask),
                                        queryOr(query));
              })
      .Static("RaycastAll",
              [=](const Ray& ray, std::optional<float> maxDistance, std::optional<int> layerMask,
                  std::optional<QTI> query) {
                return Physics::RaycastAll(ray, maxOr(maxDistance), maskOr(layerMask),
                                           queryOr(query));
              })
      .Static("BoxCast",
              [=](const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                  RaycastHit& hit, std::optional<Quaternion> orientation,
                  std::optional<float> maxDistance, std::optional<int> layerMask,
                  std::optional<QTI> query) {
                return Physics::BoxCast(center, halfExtents, direction, hit,
                                        orientation.value_or(Quaternion::identity()),
                                        maxOr(maxDistance), maskOr(layerMask), queryOr(query));
              })
      .Static("BoxCastAll",
              [=](const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                  std::optional<Quaternion> orientation, std::optional<float> maxDistance,
                  std::optional<int> layerMask, std::optional<QTI> query) {
                return Physics::BoxCastAll(center, halfExtents, direction,
                                           orientation.value_or(Quaternion::identity()),
                                           maxOr(maxDistance), maskOr(layerMask), queryOr(query));
              });
  Class<Physics2D, Object>("Engine.Physics2D")
      .StaticProperty("queriesHitTriggers", &Physics2D::queriesHitTriggers,
                      &Physics2D::set_queriesHitTriggers)
      .Constant("DefaultRaycastLayers", Physics2D::kDefaultRaycastLayers)
      .Constant("AllLayers", Physics2D::kAllLayers)
      .Static("Raycast",
              [=](const Vector2& origin, const Vector2& direction, std::optional<float> distance,
                  std::optional<int> layerMask) {
                return Physics2D::Raycast(origin, direction, maxOr(distance), maskOr(layerMask));
              })
      .Static("RaycastAll",
              [=](const Vector2& origin, const Vector2& direction, std::optional<float> distance,
                  std::optional<int> layerMask) {
                return Physics2D::RaycastAll(origin, direction, maxOr(distance), maskOr(layerMask));
              })
      .Static("OverlapPoint", [](const Vector2& point, std::optional<int> layerMask) {
        return Physics2D::OverlapPoint(point, layerMask.value_or(Physics2D::kAllLayers));
      });
}

void BindAnimationAndAudio() {
  Class<Animation, Behaviour>("Engine.Animation");
  Class<StateMachineBehaviour, Object>("Engine.StateMachineBehaviour");
  Class<AnimatorController, Object>("Engine.AnimatorController");
  Class<AnimatorStateInfo>("Engine.AnimatorStateInfo")
      .ReadOnlyField("fullPathHash", &AnimatorStateInfo::fullPathHash)
      .ReadOnlyField("shortNameHash", &AnimatorStateInfo::shortNameHash)
      .ReadOnlyField("tagHash", &AnimatorStateInfo::tagHash)
      .ReadOnlyField("normalizedTime", &AnimatorStateInfo::normalizedTime)
      .ReadOnlyField("length", &AnimatorStateInfo::length)
      .ReadOnlyField("speed", &AnimatorStateInfo::speed)
      .ReadOnlyField("loop", &AnimatorStateInfo::loop)
      .Method("IsName", [](const AnimatorStateInfo& i, std::string_view n) { return i.IsName(n); });
  Class<Animator, Behaviour>("Engine.Animator")
      .Field("speed", &Animator::speed)
      .Field("applyRootMotion", &Animator::applyRootMotion)
      .Method("Play", &Animator::Play)
      .Method("GetBehaviours",
              [](const Animator& a, const TypeInfo* type) {
                return type ? a.GetBehaviours(*type) : std::vector<Ref<StateMachineBehaviour>>{};
              })
      .Static("StringToHash", [](std::string_view name) { return StringToHash(name); });
  Class<PositionConstraint, Behaviour>("Engine.PositionConstraint");
  Class<SkeletalAnimation2D, Behaviour>("Engine.SkeletalAnimation2D");
  Class<AudioSource, Behaviour>("Engine.AudioSource");
}

void BindAssets() {
  Class<Texture, Object>("Engine.Texture");
  Class<RenderTexture, Texture>("Engine.RenderTexture");
  Class<Texture2D, Texture>("Engine.Texture2D");
  Class<Sprite, Object>("Engine.Sprite");
  Class<Font, Object>("Engine.Font");
  Class<SdfFontAsset, Object>("Engine.SdfFontAsset");
  Class<Material, Object>("Engine.Material")
      .Method("HasInt", &Material::HasInt)
      .Method("GetInt", static_cast<int32_t (Material::*)(std::string_view) const>(&Material::GetInt))
      .Method("SetInt", static_cast<void (Material::*)(std::string_view, int32_t)>(&Material::SetInt));
  Class<AudioClip, Object>("Engine.AudioClip")
      .Property("length", [](const AudioClip& c) { return c.length(); });
  Class<AssetBundle, Object>("Engine.AssetBundle")
      .Method("Contains", &AssetBundle::Contains)
      .Method("GetAllAssetNames", &AssetBundle::GetAllAssetNames)
      .Method("LoadAsset",
              [](AssetBundle& b, std::string_view name, const TypeInfo* type) {
                return b.LoadAsset(name, type ? *type : Object::StaticType());
              })
      .Method("LoadAsset",
              [](AssetBundle& b, std::string_view name) {
                return b.LoadAsset(name, Object::StaticType());
              })
      .Method("LoadAllAssets",
              [](AssetBundle& b, const TypeInfo* type) {
                return b.LoadAllAssets(type ? *type : Object::StaticType());
              })
      .Method("Unload", &AssetBundle::Unload)
      .Static("GetAllLoadedAssetBundles", &AssetBundle::GetAllLoadedAssetBundles)
      .Static("UnloadAllAssetBundles", &AssetBundle::UnloadAllAssetBundles);
  Class<AssetBundleManifest, Object>("Engine.AssetBundleManifest")
      .Method("GetAllAssetBundles", &AssetBundleManifest::GetAllAssetBundles)
      .Method("GetAllDependencies", &AssetBundleManifest::GetAllDependencies)
      .Method("GetDirectDependencies", &AssetBundleManifest::GetDirectDependencies);
  Class<Shader, Object>("Engine.Shader")
      .ReadOnlyField("isSupported", &Shader::isSupported)
      .ReadOnlyField("renderQueue", &Shader::renderQueue);
  Class<Mesh, Object>("Engine.Mesh");
  Class<BillboardAsset, Object>("Engine.BillboardAsset");
  Class<LocalizationAsset, Object>("Engine.LocalizationAsset");
  Class<TextAsset, Object>("Engine.TextAsset")
      .Property("text", [](const TextAsset& t) { return t.text(); })
      .Property("bytes", [](const TextAsset& t) { return t.bytes(); });
  Class<ShaderVariantCollection, Object>("Engine.ShaderVariantCollection");
}

}  // namespace

void BindEngineKinds() {
  static const bool bound = [] {
    EnsureEngineBindings();
    BindUi();
    BindRender();
    BindPhysics();
    BindAnimationAndAudio();
    BindAssets();
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
