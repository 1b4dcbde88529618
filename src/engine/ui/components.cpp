#include "engine/ui/components.h"

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/sorting_layer.h"

namespace engine {

Ref<SdfFontAsset> SdfTextSettings::defaultFontAsset;

namespace {
// Every graphic is drawn by a renderer of its own inside a rectangle.
TypeTraits GraphicTraits() {
  return {.singleInstance = true,
          .required = {&RectTransform::StaticType, &CanvasRenderer::StaticType}};
}
// The kinds that act on their element's rectangle.
TypeTraits OnRectangle() {
  return {.singleInstance = true, .required = {&RectTransform::StaticType}};
}
}  // namespace

KRODU_DEFINE_TYPE(RectTransform, "Engine.RectTransform", {.singleInstance = true})
KRODU_DEFINE_TYPE(Canvas, "Engine.Canvas", OnRectangle())
KRODU_DEFINE_TYPE(CanvasRenderer, "Engine.CanvasRenderer", OnRectangle())
KRODU_DEFINE_TYPE(CanvasScaler, "Engine.CanvasScaler",
                  {.singleInstance = true, .required = {&Canvas::StaticType}})
KRODU_DEFINE_TYPE(CanvasGroup, "Engine.CanvasGroup", {.singleInstance = true})
KRODU_DEFINE_TYPE(EventSystem, "Engine.EventSystem", {.singleInstance = true})
KRODU_DEFINE_TYPE(EventTrigger, "Engine.EventTrigger")

KRODU_DEFINE_TYPE(Graphic, "Engine.Graphic")
KRODU_DEFINE_TYPE(Image, "Engine.Image", GraphicTraits())
KRODU_DEFINE_TYPE(RawImage, "Engine.RawImage", GraphicTraits())
KRODU_DEFINE_TYPE(Text, "Engine.Text", GraphicTraits())
KRODU_DEFINE_TYPE(SdfTextUI, "Engine.SdfTextUI", GraphicTraits())
KRODU_DEFINE_TYPE(SkeletalGraphic2D, "Engine.SkeletalGraphic2D", GraphicTraits())
KRODU_DEFINE_TYPE(ParticleInUI, "Engine.ParticleInUI", GraphicTraits())

KRODU_DEFINE_TYPE(Selectable, "Engine.Selectable")
KRODU_DEFINE_TYPE(Button, "Engine.Button", {.singleInstance = true})
KRODU_DEFINE_TYPE(Toggle, "Engine.Toggle", {.singleInstance = true})
KRODU_DEFINE_TYPE(Slider, "Engine.Slider", OnRectangle())
KRODU_DEFINE_TYPE(InputField, "Engine.InputField", {.singleInstance = true})
KRODU_DEFINE_TYPE(SdfTextInputField, "Engine.SdfTextInputField", OnRectangle())

KRODU_DEFINE_TYPE(Outline, "Engine.Outline")
KRODU_DEFINE_TYPE(Mask, "Engine.Mask", OnRectangle())
KRODU_DEFINE_TYPE(ScrollRect, "Engine.ScrollRect", OnRectangle())
KRODU_DEFINE_TYPE(ContentSizeFitter, "Engine.ContentSizeFitter", OnRectangle())
KRODU_DEFINE_TYPE(LayoutGroup, "Engine.LayoutGroup")
KRODU_DEFINE_TYPE(HorizontalLayoutGroup, "Engine.HorizontalLayoutGroup", OnRectangle())
KRODU_DEFINE_TYPE(VerticalLayoutGroup, "Engine.VerticalLayoutGroup", OnRectangle())
KRODU_DEFINE_TYPE(InAppWebView, "Engine.InAppWebView", OnRectangle())

}  // namespace engine

namespace engine {

void RectTransform::set_offsetMin(const Vector2& value) {
  Vector2 offset = value - offsetMin();
  sizeDelta -= offset;
  anchoredPosition += Vector2::Scale(offset, Vector2::one() - pivot);
}

void RectTransform::set_offsetMax(const Vector2& value) {
  Vector2 offset = value - offsetMax();
  sizeDelta += offset;
  anchoredPosition += Vector2::Scale(offset, pivot);
}

Rect RectTransform::rect() const {
  Vector2 parentSize{};
  Transform* parent = transform() ? transform()->parent() : nullptr;
  if (parent)
    if (auto rt = parent->sceneObject()->GetComponent<RectTransform>()) {
      Rect r = rt->rect();
      parentSize = {r.width, r.height};
    }
  Vector2 size = Vector2::Scale(parentSize, anchorMax - anchorMin) + sizeDelta;
  return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

std::string Canvas::sortingLayerName() const {
  return SortingLayer::IDToName(sortingLayerID);
}

void Canvas::set_sortingLayerName(std::string_view name) {
  sortingLayerID = SortingLayer::NameToID(name);
}

}  // namespace engine

KRODU_DEFINE_VALUE_KIND(engine::CanvasUpdate, "Engine.CanvasUpdate")
