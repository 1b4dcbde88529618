#include "engine/ui/kinds.h"

#include "engine/core/fields.h"
#include "engine/ui/canvas.h"
#include "engine/ui/embedded_graphics.h"
#include "engine/ui/event_system.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/graphic.h"
#include "engine/ui/images.h"
#include "engine/ui/input_module.h"
#include "engine/ui/layout.h"
#include "engine/ui/mask.h"
#include "engine/ui/outline.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/sdf_font_asset.h"
#include "engine/ui/selectable.h"
#include "engine/ui/text.h"
#include "engine/ui/web_view.h"

namespace engine {

namespace {

void ListUiKinds() {
  ListKindsOf<EventSystem, StandaloneInputModule, RectTransform, Canvas, CanvasRenderer,
              CanvasScaler, CanvasGroup, EventTrigger, Graphic, Image, RawImage, Text, SdfTextUI,
              SkeletalGraphic2D, ParticleInUI, Selectable, Button, Toggle, Slider, InputField,
              SdfTextInputField, Outline, Mask, ScrollRect, ContentSizeFitter, LayoutGroup,
              HorizontalLayoutGroup, VerticalLayoutGroup, InAppWebView, SdfFontAsset>();
}

void AddUiFields() {
  Fields::Register<RectTransform>()
      .Field("anchorMin", &RectTransform::anchorMin)
      .Field("anchorMax", &RectTransform::anchorMax)
      .Field("anchoredPosition", &RectTransform::anchoredPosition)
      .Field("sizeDelta", &RectTransform::sizeDelta)
      .Field("pivot", &RectTransform::pivot);
  Fields::Register<Canvas>().Field("sortingOrder", &Canvas::sortingOrder);
  Fields::Register<CanvasScaler>().Field("referenceResolution", &CanvasScaler::referenceResolution);
  Fields::Register<CanvasGroup>()
      .Field("alpha", &CanvasGroup::alpha)
      .Field("interactable", &CanvasGroup::interactable)
      .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
  Fields::Register<Graphic>()
      .Field("color", &Graphic::color)
      .Field("raycastTarget", &Graphic::raycastTarget);
  Fields::Register<Text>().Field("text", &Text::text);
  Fields::Register<SdfTextUI>().Field("text", &SdfTextUI::text);
  Fields::Register<Selectable>().Field("interactable", &Selectable::interactable);
  Fields::Register<Toggle>().Field("isOn", &Toggle::isOn);
  Fields::Register<Slider>()
      .Field("minValue", &Slider::minValue)
      .Field("maxValue", &Slider::maxValue)
      .Field("value", &Slider::value);
  Fields::Register<InputField>().Field("text", &InputField::text);
  Fields::Register<SdfTextInputField>().Field("text", &SdfTextInputField::text);
  Fields::Register<Outline>()
      .Field("effectColor", &Outline::effectColor)
      .Field("effectDistance", &Outline::effectDistance);
  Fields::Register<Mask>().Field("showMaskGraphic", &Mask::showMaskGraphic);
  Fields::Register<ScrollRect>()
      .Field("horizontal", &ScrollRect::horizontal)
      .Field("vertical", &ScrollRect::vertical);
  Fields::Register<LayoutGroup>().Field("spacing", &LayoutGroup::spacing);
  Fields::Register<InAppWebView>().Field("url", &InAppWebView::url);
}

}  // namespace

KindArea UiKinds() {
  return {.list = ListUiKinds, .fields = AddUiFields};
}

}  // namespace engine
