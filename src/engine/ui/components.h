#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/value_kind.h"
#include "engine/math/math.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/ui/events.h"
#include "engine/ui/sdf_font_asset.h"
#include "engine/ui/text_generator.h"

namespace engine {

class Camera;
class Canvas;

// The rectangle a UI element takes inside its parent's: anchors, pivot and size.
//
// Its place: the pivot sits at the anchors' reference point in the parent's rectangle
// (the anchors lerped by the pivot) plus anchoredPosition; the object's transform then
// applies its own local pose on top (an element never moved through its transform has
// a zero local position). A root canvas in a screen mode is sized and placed by its
// canvas instead.
class RectTransform final : public Component {
  KRODU_OBJECT(RectTransform, Component)

 public:
  enum class Axis { Horizontal = 0, Vertical = 1 };

  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 anchoredPosition{};
  Vector2 sizeDelta{100, 100};
  Vector2 pivot{0.5f, 0.5f};

  // The corners' distances from their anchors; setting one keeps the other corner.
  Vector2 offsetMin() const { return anchoredPosition - Vector2::Scale(sizeDelta, pivot); }
  Vector2 offsetMax() const {
    return anchoredPosition + Vector2::Scale(sizeDelta, Vector2::one() - pivot);
  }
  void set_offsetMin(const Vector2& value);
  void set_offsetMax(const Vector2& value);
  // The rectangle in its own space (the pivot at the origin), sized by the parent's
  // rectangle between the anchors plus sizeDelta; a root's parent size is zero.
  Rect rect() const;
  // Sets sizeDelta so that the rectangle has that size along the axis.
  void SetSizeWithCurrentAnchors(Axis axis, float size);

  // The pivot's position in the parent's rectangle space.
  Vector2 localPivotPosition() const;
  // The same arithmetic for a known parent rectangle (one walk serves many siblings):
  // the rectangle, and the matrix from this rectangle's space to the parent's. Not for
  // a root canvas in a screen mode.
  Rect RectIn(const Rect& parentRect) const;
  Matrix4x4 LocalMatrixIn(const Rect& parentRect) const;
  // True for a root canvas in a screen mode, which its canvas sizes and places.
  bool drivenByCanvas() const;
  // From this rectangle's space (pivot at the origin) to world space.
  Matrix4x4 localToWorldMatrix() const;
  Matrix4x4 worldToLocalMatrix() const { return localToWorldMatrix().inverse(); }
  // Bottom-left, top-left, top-right, bottom-right.
  std::array<Vector3, 4> GetLocalCorners() const;
  std::array<Vector3, 4> GetWorldCorners() const;

 private:
  // The matrix of the parent's rectangle space (or of its plain transform).
  static Matrix4x4 ParentMatrix(const Transform* parent);
};

// Maps screen points onto UI rectangles.
class RectTransformUtility {
 public:
  // The world ray through a screen point: from the camera, or straight into the screen
  // (+z) from the point itself when there is no camera.
  static void ScreenPointToRay(Camera* camera, const Vector2& screenPoint, Vector3& origin,
                               Vector3& direction);
  // Where the ray meets the rectangle's plane, in world space; false when it runs along it.
  static bool ScreenPointToWorldPointInRectangle(const RectTransform& rect,
                                                 const Vector2& screenPoint, Camera* camera,
                                                 Vector3& worldPoint);
  // The same in the rectangle's own space (pivot at the origin); zero when it fails.
  static bool ScreenPointToLocalPointInRectangle(const RectTransform& rect,
                                                 const Vector2& screenPoint, Camera* camera,
                                                 Vector2& localPoint);
  // `padding` shrinks the rectangle (left, bottom, right, top).
  static bool RectangleContainsScreenPoint(const RectTransform& rect, const Vector2& screenPoint,
                                           Camera* camera, const Vector4& padding = {});
  static Vector2 WorldToScreenPoint(Camera* camera, const Vector3& worldPoint);
};

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

// The root of a UI tree: the elements under it are drawn by it.
class Canvas final : public Behaviour {
  KRODU_OBJECT(Canvas, Behaviour)

 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  Ref<Camera> worldCamera;
  float planeDistance = 100;
  float scaleFactor = 1;
  float referencePixelsPerUnit = 100;
  // A nested canvas sorts by its own order only with this on; else with its root's.
  bool overrideSorting = false;
  int sortingOrder = 0;
  int sortingLayerID = 0;
  std::string sortingLayerName() const;
  void set_sortingLayerName(std::string_view name);

  // The outermost enabled canvas above (or this one).
  Canvas* rootCanvas() const;
  bool isRootCanvas() const { return rootCanvas() == this; }
  // The canvas whose order its elements sort by: itself when root or overriding.
  const Canvas* sortingCanvas() const;
  // The camera its events are seen through; null for an overlay canvas (or a camera
  // canvas without its camera).
  Camera* eventCamera() const;
  // The enabled canvas nearest above (or on) an object; null when none.
  static Canvas* Of(const SceneObject* object);
  // Rebuilds the meshes of every graphic that changed.
  static void ForceUpdateCanvases();
  // Bumped whenever a canvas comes or goes, so that graphics find theirs again.
  static uint64_t generation();

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void LateUpdate() override;
};

// Draws one UI element for its canvas.
class CanvasRenderer final : public Component {
  KRODU_OBJECT(CanvasRenderer, Component)
};

// Scales a canvas to the screen.
class CanvasScaler final : public Behaviour {
  KRODU_OBJECT(CanvasScaler, Behaviour)

 public:
  Vector2 referenceResolution{800, 600};
};

// Alpha and input of a UI subtree.
class CanvasGroup final : public Behaviour {
  KRODU_OBJECT(CanvasGroup, Behaviour)

 public:
  float alpha = 1;
  bool interactable = true;
  bool blocksRaycasts = true;
  // The groups above this one have no say over its subtree.
  bool ignoreParentGroups = false;

  // Whether the groups over an object let it take raycasts / be operated.
  static bool AllowsRaycasts(const SceneObject* object);
  static bool AllowsInteraction(const SceneObject* object);
};

// The stages of a canvas update, in the order they run.
enum class CanvasUpdate {
  Prelayout = 0,
  Layout = 1,
  PostLayout = 2,
  PreRender = 3,
  LatePreRender = 4,
  MaxUpdateValue = 5,
};
template <>
const TypeInfo& StaticTypeOf<CanvasUpdate>();

// Collects a graphic's mesh.
class VertexHelper {
 public:
  void Clear() {
    verts_.clear();
    indices_.clear();
  }
  int currentVertCount() const { return static_cast<int>(verts_.size()); }
  int currentIndexCount() const { return static_cast<int>(indices_.size()); }
  void AddVert(const UIVertex& v) { verts_.push_back(v); }
  void AddTriangle(int a, int b, int c) { indices_.insert(indices_.end(), {a, b, c}); }
  // Four vertices in order (top-left, top-right, bottom-right, bottom-left), two triangles.
  void AddUIVertexQuad(const UIVertex* quad);
  void PopulateUIVertex(UIVertex& vertex, int i) const { vertex = verts_.at(i); }
  void SetUIVertex(const UIVertex& vertex, int i) { verts_.at(i) = vertex; }
  const std::vector<UIVertex>& verts() const { return verts_; }
  const std::vector<int>& indices() const { return indices_; }

 private:
  std::vector<UIVertex> verts_;
  std::vector<int> indices_;
};

// Something a canvas draws: every graphic has a rectangle and a renderer. Enabled
// graphics are listed for the event system's raycasts.
class Graphic : public Behaviour {
  KRODU_OBJECT(Graphic, Behaviour)

 public:
  Color color{1, 1, 1, 1};
  bool raycastTarget = true;
  // Shrinks the hit rectangle: left, bottom, right, top (grows it where negative).
  const Vector4& raycastPadding() const { return raycastPadding_; }
  void set_raycastPadding(const Vector4& padding);
  // Changes whenever any graphic's padding is set.
  static uint64_t paddingVersion() { return paddingVersion_; }
  Ref<Material> material;

  RectTransform* rectTransform() const;
  // The canvas it is drawn by; null outside any enabled canvas.
  Canvas* canvas() const;

  // Whether a screen point seen through a camera hits it once its rectangle contains the
  // point: every hit filter on it and above it must agree and no canvas group above may
  // block raycasts. A filter's error reaches the caller.
  virtual bool Raycast(const Vector2& screenPoint, Camera* eventCamera) const;

  // Marks the mesh for rebuilding.
  virtual void SetVerticesDirty() { dirty_ = true; }
  void SetAllDirty() { SetVerticesDirty(); }
  // The mesh as last built; rebuilt first when it is out of date.
  const VertexHelper& mesh();
  void Rebuild();

  // The enabled graphics, in the order they were enabled.
  static const std::vector<Graphic*>& registered();
  // Changes whenever a graphic joins or leaves that list.
  static uint64_t registryVersion();

 protected:
  Graphic() = default;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnTransformParentChanged() override { canvasGeneration_ = 0; }
  // Fills the mesh: by default one quad of the rectangle in its colour.
  virtual void OnPopulateMesh(VertexHelper& vh);
  // True when something the mesh depends on changed without a dirty mark.
  virtual bool meshStale() const { return false; }

 private:
  void Unregister();
  Vector4 raycastPadding_{};
  static uint64_t paddingVersion_;
  mutable Ref<RectTransform> rect_;
  VertexHelper mesh_;
  bool dirty_ = true;
  bool registered_ = false;
  mutable Canvas* canvas_ = nullptr;
  mutable uint64_t canvasGeneration_ = 0;
};

class Image final : public Graphic {
  KRODU_OBJECT(Image, Graphic)

 public:
  Ref<Sprite> sprite;
  // Hits need a sprite alpha above this where the pointer is (0: the whole rectangle).
  float alphaHitTestMinimumThreshold = 0;

  // Sizes the rectangle to the sprite's pixels at the canvas's pixels per unit.
  void SetNativeSize();
  bool Raycast(const Vector2& screenPoint, Camera* eventCamera) const override;
};

// Draws a texture as it is, without a sprite.
class RawImage final : public Graphic {
  KRODU_OBJECT(RawImage, Graphic)

 public:
  Ref<Texture> texture;
  Rect uvRect{0, 0, 1, 1};

 protected:
  void OnPopulateMesh(VertexHelper& vh) override;
};

// A text label: one quad per UTF-16 unit of its text, laid out by its generator.
class Text : public Graphic {
  KRODU_OBJECT(Text, Graphic)

 public:
  std::string text;
  Ref<Font> font;  // its name is the family; none or an unknown one: the fallback font
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  float lineSpacing = 1;
  bool supportRichText = true;
  TextAnchor alignment = TextAnchor::UpperLeft;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;

  // The settings this text lays out with in a rectangle of that size.
  TextGenerationSettings GetGenerationSettings(const Vector2& extents) const;
  // The generator of its last mesh; it may also run on other texts and settings.
  TextGenerator& cachedTextGenerator() { return generator_; }
  float preferredWidth();
  float preferredHeight();

 protected:
  void OnPopulateMesh(VertexHelper& vh) override;
  bool meshStale() const override;

 private:
  TextGenerator generator_;
  TextGenerator layout_;  // for preferred sizes, free of the rectangle's width
  std::string builtText_;
  TextGenerationSettings builtSettings_;
};

// The settings of the signed-distance-field text system.
struct SdfTextSettings {
  // The font of text that names none; may be none.
  static Ref<SdfFontAsset> defaultFontAsset;
};

// A text label drawn from a signed-distance-field font.
class SdfTextUI final : public Graphic {
  KRODU_OBJECT(SdfTextUI, Graphic)

 public:
  std::string text;
};

// A skeletal 2D animation drawn as a UI element.
class SkeletalGraphic2D final : public Graphic {
  KRODU_OBJECT(SkeletalGraphic2D, Graphic)
};

// Draws a particle system as a UI element.
class ParticleInUI final : public Graphic {
  KRODU_OBJECT(ParticleInUI, Graphic)
};

// Hands input to the UI elements of the scene: each frame its input module turns the
// pointers into UI events. The most recently enabled one is the current one.
class EventSystem final : public Behaviour {
  KRODU_OBJECT(EventSystem, Behaviour)

 public:
  int pixelDragThreshold = 10;

  static EventSystem* current();
  Ref<SceneObject> currentSelectedGameObject() const;
  // Sends deselect to the old object and select to the new one.
  void SetSelectedGameObject(const Ref<SceneObject>& selected, BaseEventData* eventData = nullptr);
  bool alreadySelecting() const { return selecting_; }

  // Every UI element under the pointer, front to back (replaces what `results` held).
  void RaycastAll(const PointerEventData& eventData, std::vector<RaycastResult>& results) const;
  // The same for a screen point, whatever event system there is.
  static void RaycastAllAt(const Vector2& screenPoint, std::vector<RaycastResult>& results);
  // True while that pointer (any when -1) is over a UI element.
  bool IsPointerOverGameObject(int pointerId = -1) const;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  Ref<SceneObject> selected_;
  bool selecting_ = false;
};

// Turns the pointers the host reports into UI events in the engine's order:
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
  bool IsPointerOverGameObject(int pointerId) const;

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

// The kinds of event an event trigger entry answers, numbered as the engine does.
enum class EventTriggerType {
  PointerEnter = 0,
  PointerExit = 1,
  PointerDown = 2,
  PointerUp = 3,
  PointerClick = 4,
  Drag = 5,
  Drop = 6,
  Scroll = 7,
  UpdateSelected = 8,
  Select = 9,
  Deselect = 10,
  Move = 11,
  InitializePotentialDrag = 12,
  BeginDrag = 13,
  EndDrag = 14,
  Submit = 15,
  Cancel = 16,
};

// Calls its entries at the pointer and selection events of its element.
class EventTrigger final : public Behaviour,
                           public IPointerEnterHandler,
                           public IPointerExitHandler,
                           public IPointerDownHandler,
                           public IPointerUpHandler,
                           public IPointerClickHandler,
                           public IInitializePotentialDragHandler,
                           public IBeginDragHandler,
                           public IDragHandler,
                           public IEndDragHandler,
                           public IDropHandler,
                           public IScrollHandler,
                           public IUpdateSelectedHandler,
                           public ISelectHandler,
                           public IDeselectHandler,
                           public IMoveHandler,
                           public ISubmitHandler,
                           public ICancelHandler {
  KRODU_OBJECT(EventTrigger, Behaviour)

 public:
  // The callback of an entry: its listeners get the event's data (null when the event
  // was not made shared).
  class TriggerEvent : public UIEvent<const Ref<BaseEventData>&> {};
  struct Entry {
    EventTriggerType eventID = EventTriggerType::PointerClick;
    Ref<TriggerEvent> callback = std::make_shared<TriggerEvent>();
  };
  // The entries of a trigger, shared with the scripts that hold the list.
  class EntryList {
   public:
    std::vector<Ref<Entry>> items;
    void Add(const Ref<Entry>& entry) { items.push_back(entry); }
    void Clear() { items.clear(); }
    int Count() const { return static_cast<int>(items.size()); }
  };
  // Every entry of that type, in list order, with a callback; the count is read once.
  static void Invoke(const EntryList& entries, EventTriggerType type, BaseEventData& eventData);

  // Made empty on first use.
  const Ref<EntryList>& triggers();
  void set_triggers(Ref<EntryList> entries) { delegates_ = std::move(entries); }

  void OnPointerEnter(PointerEventData& e) override { Run(EventTriggerType::PointerEnter, e); }
  void OnPointerExit(PointerEventData& e) override { Run(EventTriggerType::PointerExit, e); }
  void OnPointerDown(PointerEventData& e) override { Run(EventTriggerType::PointerDown, e); }
  void OnPointerUp(PointerEventData& e) override { Run(EventTriggerType::PointerUp, e); }
  void OnPointerClick(PointerEventData& e) override { Run(EventTriggerType::PointerClick, e); }
  void OnInitializePotentialDrag(PointerEventData& e) override {
    Run(EventTriggerType::InitializePotentialDrag, e);
  }
  void OnBeginDrag(PointerEventData& e) override { Run(EventTriggerType::BeginDrag, e); }
  void OnDrag(PointerEventData& e) override { Run(EventTriggerType::Drag, e); }
  void OnEndDrag(PointerEventData& e) override { Run(EventTriggerType::EndDrag, e); }
  void OnDrop(PointerEventData& e) override { Run(EventTriggerType::Drop, e); }
  void OnScroll(PointerEventData& e) override { Run(EventTriggerType::Scroll, e); }
  void OnUpdateSelected(BaseEventData& e) override { Run(EventTriggerType::UpdateSelected, e); }
  void OnSelect(BaseEventData& e) override { Run(EventTriggerType::Select, e); }
  void OnDeselect(BaseEventData& e) override { Run(EventTriggerType::Deselect, e); }
  void OnMove(AxisEventData& e) override { Run(EventTriggerType::Move, e); }
  void OnSubmit(BaseEventData& e) override { Run(EventTriggerType::Submit, e); }
  void OnCancel(BaseEventData& e) override { Run(EventTriggerType::Cancel, e); }

 private:
  void Run(EventTriggerType type, BaseEventData& e) {
    if (delegates_) Invoke(*delegates_, type, e);
  }
  Ref<EntryList> delegates_;
};

// The sprites a selectable shows in its states, when it swaps sprites.
struct SpriteState {
  Ref<Sprite> highlightedSprite;
  Ref<Sprite> pressedSprite;
  Ref<Sprite> selectedSprite;
  Ref<Sprite> disabledSprite;
};

// A UI element the user can pick and operate.
class Selectable : public Behaviour,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler,
                   public ISelectHandler,
                   public IDeselectHandler {
  KRODU_OBJECT(Selectable, Behaviour)

 public:
  bool interactable = true;
  Ref<Graphic> targetGraphic;
  SpriteState spriteState;
  // The target graphic when it is an image.
  Ref<Image> image() const { return std::dynamic_pointer_cast<Image>(targetGraphic); }

  // Interactable itself and not switched off by a canvas group above.
  bool IsInteractable() const;
  bool isPointerInside() const { return pointerInside_; }
  bool isPointerDown() const { return pointerDown_; }
  bool hasSelection() const { return selected_; }

  void OnPointerDown(PointerEventData& eventData) override;
  void OnPointerUp(PointerEventData& eventData) override;
  void OnPointerEnter(PointerEventData& eventData) override;
  void OnPointerExit(PointerEventData& eventData) override;
  void OnSelect(BaseEventData& eventData) override;
  void OnDeselect(BaseEventData& eventData) override;

 protected:
  Selectable() = default;

 private:
  bool pointerInside_ = false;
  bool pointerDown_ = false;
  bool selected_ = false;
};

class Button final : public Selectable, public IPointerClickHandler, public ISubmitHandler {
  KRODU_OBJECT(Button, Selectable)

 public:
  UIEvent<> onClick;

  void OnPointerClick(PointerEventData& eventData) override;
  void OnSubmit(BaseEventData& eventData) override;

 private:
  void Press();
};

class Toggle final : public Selectable {
  KRODU_OBJECT(Toggle, Selectable)

 public:
  bool isOn = true;
};

class Slider final : public Selectable {
  KRODU_OBJECT(Slider, Selectable)

 public:
  float minValue = 0;
  float maxValue = 1;
  float value = 0;
};

class InputField final : public Selectable {
  KRODU_OBJECT(InputField, Selectable)

 public:
  std::string text;
};

// An input field that shows its text with a signed-distance-field font.
class SdfTextInputField final : public Selectable {
  KRODU_OBJECT(SdfTextInputField, Selectable)

 public:
  std::string text;
};

// Draws an outline around its element's graphic.
class Outline final : public Behaviour {
  KRODU_OBJECT(Outline, Behaviour)

 public:
  Color effectColor{0, 0, 0, 0.5f};
  Vector2 effectDistance{1, -1};
};

// Clips the elements under it to its own graphic.
class Mask final : public Behaviour {
  KRODU_OBJECT(Mask, Behaviour)

 public:
  bool showMaskGraphic = true;
};

// Moves a content rectangle inside its viewport by dragging and scrolling. The
// normalised position runs 0..1 along each axis (0: the content's left / bottom edge at
// the viewport's); the value-changed event fires after all per-frame updates of a frame
// in which the content moved.
class ScrollRect final : public Behaviour,
                         public IInitializePotentialDragHandler,
                         public IBeginDragHandler,
                         public IDragHandler,
                         public IEndDragHandler,
                         public IScrollHandler {
  KRODU_OBJECT(ScrollRect, Behaviour)

 public:
  enum class MovementType { Unrestricted = 0, Elastic = 1, Clamped = 2 };

  Ref<RectTransform> content;
  Ref<RectTransform> viewport;  // none: its own rectangle
  bool horizontal = true;
  bool vertical = true;
  MovementType movementType = MovementType::Elastic;
  float elasticity = 0.1f;
  bool inertia = true;
  float decelerationRate = 0.135f;
  float scrollSensitivity = 1;
  Vector2 velocity{};
  UIEvent<Vector2> onValueChanged;

  Vector2 normalizedPosition() const;
  void set_normalizedPosition(const Vector2& value);
  float horizontalNormalizedPosition() const { return NormalizedPosition(0); }
  void set_horizontalNormalizedPosition(float value) { SetNormalizedPosition(value, 0); }
  float verticalNormalizedPosition() const { return NormalizedPosition(1); }
  void set_verticalNormalizedPosition(float value) { SetNormalizedPosition(value, 1); }
  void StopMovement() { velocity = {}; }
  bool dragging() const { return dragging_; }

  void OnInitializePotentialDrag(PointerEventData& eventData) override;
  void OnBeginDrag(PointerEventData& eventData) override;
  void OnDrag(PointerEventData& eventData) override;
  void OnEndDrag(PointerEventData& eventData) override;
  void OnScroll(PointerEventData& eventData) override;

 protected:
  void OnEnable() override;
  void LateUpdate() override;

 private:
  struct Box {
    Vector2 min, max;
    Vector2 size() const { return max - min; }
  };
  RectTransform* viewRect() const;
  Box ViewBounds() const;
  // The content's rectangle in the viewport's space, widened to the viewport's size
  // around its pivot when smaller.
  Box ContentBounds() const;
  // How far the content, moved by delta, would have to move back to stay in bounds.
  Vector2 CalculateOffset(const Vector2& delta) const;
  void SetContentAnchoredPosition(Vector2 position);
  float NormalizedPosition(int axis) const;
  void SetNormalizedPosition(float value, int axis);

  bool dragging_ = false;
  Vector2 pointerStart_{};
  Vector2 contentStart_{};
  Vector2 previousPosition_{};
  bool hasPrevious_ = false;
};

// Resizes its element to the size of what it holds.
class ContentSizeFitter final : public Behaviour {
  KRODU_OBJECT(ContentSizeFitter, Behaviour)
};

// Lays out the child elements of its element.
class LayoutGroup : public Behaviour {
  KRODU_OBJECT(LayoutGroup, Behaviour)

 public:
  float spacing = 0;

 protected:
  LayoutGroup() = default;
};

class HorizontalLayoutGroup final : public LayoutGroup {
  KRODU_OBJECT(HorizontalLayoutGroup, LayoutGroup)
};

class VerticalLayoutGroup final : public LayoutGroup {
  KRODU_OBJECT(VerticalLayoutGroup, LayoutGroup)
};

// A web page shown in the rectangle of its element.
class InAppWebView final : public Behaviour {
  KRODU_OBJECT(InAppWebView, Behaviour)

 public:
  std::string url;
};

// Named input buttons ("Submit", "Cancel", ...) as the host reports them.
class Input {
 public:
  // The host reports a button going down now; it reads as down for the current frame.
  static void PressButton(std::string_view name);
  static bool GetButtonDown(std::string_view name);
};

}  // namespace engine
