#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/render/sprite.h"
#include "engine/ui/events.h"
#include "engine/ui/graphic.h"
#include "engine/ui/images.h"

namespace engine {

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

}  // namespace engine
