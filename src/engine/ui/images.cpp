#include "engine/ui/images.h"

#include <cmath>

#include "engine/core/scene_object.h"
#include "engine/math/whole.h"
#include "engine/ui/canvas.h"
#include "engine/ui/kind_traits.h"
#include "engine/ui/rect_transform.h"

namespace engine {

KRODU_DEFINE_TYPE(Image, "Engine.Image", ui_traits::Drawn())
KRODU_DEFINE_TYPE(RawImage, "Engine.RawImage", ui_traits::Drawn())

void Image::SetNativeSize() {
  RectTransform* rt = rectTransform();
  if (!sprite || !rt) return;
  Canvas* c = canvas();
  float reference = c ? c->referencePixelsPerUnit : 100;
  float perUnit = sprite->pixelsPerUnit() > 0 ? sprite->pixelsPerUnit() / reference : 1;
  rt->anchorMax = rt->anchorMin;
  rt->sizeDelta = sprite->rect().size() / perUnit;
  SetVerticesDirty();
}

bool Image::Raycast(const Vector2& screenPoint, Camera* eventCamera) const {
  if (alphaHitTestMinimumThreshold > 0 && sprite) {
    auto texture = std::dynamic_pointer_cast<Texture2D>(sprite->texture());
    RectTransform* rt = rectTransform();
    if (texture && rt) {
      Vector2 local;
      RectTransformUtility::ScreenPointToLocalPointInRectangle(*rt, screenPoint, eventCamera,
                                                               local);
      Rect r = rt->rect();
      Rect s = sprite->rect();
      Vector2 uv = Rect::PointToNormalized(r, local);
      const int x = ToWhole(s.x + uv.x * s.width, Rounding::Down, {-1, texture->width()});
      const int y = ToWhole(s.y + uv.y * s.height, Rounding::Down, {-1, texture->height()});
      // Outside the texture nothing is opaque (nor at a NaN point, taken as -1).
      if (x < 0 || y < 0 || x >= texture->width() || y >= texture->height()) return false;
      if (texture->GetPixel(x, y).a < alphaHitTestMinimumThreshold) return false;
    }
  }
  return Graphic::Raycast(screenPoint, eventCamera);
}

void RawImage::OnPopulateMesh(VertexHelper& vh) {
  RectTransform* rt = rectTransform();
  if (!rt) return;
  Rect r = rt->rect();
  const Rect& uv = uvRect;
  UIVertex quad[4] = {{{r.xMin(), r.yMax(), 0}, color, {uv.xMin(), uv.yMax()}},
                      {{r.xMax(), r.yMax(), 0}, color, {uv.xMax(), uv.yMax()}},
                      {{r.xMax(), r.yMin(), 0}, color, {uv.xMax(), uv.yMin()}},
                      {{r.xMin(), r.yMin(), 0}, color, {uv.xMin(), uv.yMin()}}};
  vh.AddUIVertexQuad(quad);
}

}  // namespace engine
