#pragma once

#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/kinds/assets.h"
#include "engine/kinds/value_kind.h"
#include "engine/math/math.h"

namespace engine {

// The rectangle a UI element takes inside its parent's: anchors, pivot and size.
class RectTransform final : public Component {
  KRODU_OBJECT(RectTransform, Component)

 public:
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
};

// The root of a UI tree: the elements under it are drawn by it.
class Canvas final : public Behaviour {
  KRODU_OBJECT(Canvas, Behaviour)

 public:
  int sortingOrder = 0;
  int sortingLayerID = 0;
  std::string sortingLayerName() const;
  void set_sortingLayerName(std::string_view name);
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

// Hands input to the UI elements of the scene; one per scene.
class EventSystem final : public Behaviour {
  KRODU_OBJECT(EventSystem, Behaviour)
};

// Calls its entries at the pointer and selection events of its element.
class EventTrigger final : public Behaviour {
  KRODU_OBJECT(EventTrigger, Behaviour)
};

// Something a canvas draws: every graphic has a rectangle and a renderer.
class Graphic : public Behaviour {
  KRODU_OBJECT(Graphic, Behaviour)

 public:
  Color color{1, 1, 1, 1};
  bool raycastTarget = true;

 protected:
  Graphic() = default;
};

class Image final : public Graphic {
  KRODU_OBJECT(Image, Graphic)

 public:
  Ref<Sprite> sprite;
};

// Draws a texture as it is, without a sprite.
class RawImage final : public Graphic {
  KRODU_OBJECT(RawImage, Graphic)
};

class Text final : public Graphic {
  KRODU_OBJECT(Text, Graphic)

 public:
  std::string text;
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

// The sprites a selectable shows in its states, when it swaps sprites.
struct SpriteState {
  Ref<Sprite> highlightedSprite;
  Ref<Sprite> pressedSprite;
  Ref<Sprite> selectedSprite;
  Ref<Sprite> disabledSprite;
};

// A UI element the user can pick and operate.
class Selectable : public Behaviour {
  KRODU_OBJECT(Selectable, Behaviour)

 public:
  bool interactable = true;
  Ref<Graphic> targetGraphic;
  SpriteState spriteState;
  // The target graphic when it is an image.
  Ref<Image> image() const { return std::dynamic_pointer_cast<Image>(targetGraphic); }

 protected:
  Selectable() = default;
};

class Button final : public Selectable {
  KRODU_OBJECT(Button, Selectable)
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

// Moves a content rectangle inside its own by dragging and scrolling.
class ScrollRect final : public Behaviour {
  KRODU_OBJECT(ScrollRect, Behaviour)

 public:
  bool horizontal = true;
  bool vertical = true;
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

}  // namespace engine
