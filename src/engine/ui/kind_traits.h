#pragma once

#include "engine/core/type_info.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"

// The type traits the UI kinds share.
namespace engine::ui_traits {

// Kinds that act on their element's rectangle.
inline TypeTraits OnRectangle() {
  return {.singleInstance = true, .required = {&RectTransform::StaticType}};
}

// Every graphic is drawn by a renderer of its own inside a rectangle.
inline TypeTraits Drawn() {
  return {.singleInstance = true,
          .required = {&RectTransform::StaticType, &CanvasRenderer::StaticType}};
}

}  // namespace engine::ui_traits
