#include "toolkit/graph_image.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/math/whole.h"
#include "engine/render/graphics.h"
#include "engine/render/render_texture.h"
#include "engine/ui/rect_transform.h"

namespace krodu {

using engine::Ref;

KRODU_DEFINE_TYPE(GraphImage, "GraphImage",
                  {.singleInstance = true, .required = {&engine::Image::StaticType}})

namespace {
// A sprite rectangle's side as a texel count: never negative, never past the texture.
int Texels(float side) {
  return engine::ToWhole(side, engine::Rounding::TowardZero, {0, 16384});
}
}  // namespace

void GraphImage::Start() {
  m_image = sceneObject()->GetComponent<engine::Image>();
  if (!engine::IsAlive(m_image)) throw engine::Exception("GraphImage needs an image on its object");
  Ref<engine::Sprite> sprite = m_image->sprite;
  if (!engine::IsAlive(sprite) || !engine::IsAlive(sprite->texture()))
    throw engine::Exception("GraphImage needs an image whose sprite has a texture");
  const Ref<engine::Texture>& source = sprite->texture();
  const engine::Rect rect = sprite->rect();

  // The sprite's texels go through a render target, as on a device that cannot read the
  // source directly; the read rectangle is counted from the target's top.
  Ref<engine::RenderTexture> temporary = engine::RenderTexture::GetTemporary(
      std::max(1, source->width()), std::max(1, source->height()));
  struct Return {
    Ref<engine::RenderTexture> texture;
    ~Return() { engine::RenderTexture::ReleaseTemporary(texture); }
  } giveBack{temporary};
  engine::Graphics::Blit(source, temporary);

  const int width = Texels(rect.width), height = Texels(rect.height);
  m_texture =
      std::make_shared<engine::Texture2D>(width, height, engine::TextureFormat::RGBA32, false);
  const float readX = rect.x;
  const float readY = static_cast<float>(source->height()) - rect.y - rect.height;
  // The recording device keeps no texels in render targets: the target holds what the
  // source holds, top row first, so the read rectangle maps back onto the sprite's own
  // texels. Only texels inside the source are read; the rest of the copy stays clear.
  if (auto texels = std::dynamic_pointer_cast<engine::Texture2D>(source)) {
    const float spriteX = readX;
    const float spriteY = static_cast<float>(source->height()) - readY - static_cast<float>(height);
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) {
        const float sx = std::floor(spriteX) + static_cast<float>(i);
        const float sy = std::floor(spriteY) + static_cast<float>(j);
        if (!(sx >= 0 && sy >= 0 && sx < static_cast<float>(texels->width()) &&
              sy < static_cast<float>(texels->height())))
          continue;
        m_texture->SetPixel(i, j, texels->GetPixel(static_cast<int>(sx), static_cast<int>(sy)));
      }
  }
  m_texture->Apply();

  m_image->sprite = std::make_shared<engine::Sprite>(
      m_texture, engine::Rect{0, 0, static_cast<float>(width), static_cast<float>(height)},
      engine::Vector2{0, 0});
  m_image->SetNativeSize();
}

bool GraphImage::IsRaycastLocationValid(const engine::Vector2& screenPoint,
                                        engine::Camera* eventCamera) {
  if (!m_texture)
    throw engine::Exception("GraphImage was asked for a hit before its start made the sprite copy");
  auto rect = sceneObject()->GetComponent<engine::RectTransform>();
  if (!rect) throw engine::Exception("GraphImage needs a UI rectangle on its object");
  engine::Vector2 local;
  // Whether the conversion works does not matter: a point off the plane reads the origin.
  engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(*rect, screenPoint, eventCamera,
                                                                   local);
  const engine::Rect r = rect->rect();
  const float px = std::floor(local.x + rect->pivot.x * r.width);
  const float py = std::floor(local.y + rect->pivot.y * r.height);
  try {
    if (!(px >= 0 && py >= 0 && px < static_cast<float>(m_texture->width()) &&
          py < static_cast<float>(m_texture->height())))
      throw engine::Exception(fmt::format("pixel ({}, {}) is outside the texture ({} x {})", px, py,
                                          m_texture->width(), m_texture->height()));
    return m_texture->GetPixel(static_cast<int>(px), static_cast<int>(py)).a > alpahThreshold;
  } catch (const std::exception& error) {
    engine::Log::Warning(std::string("GraphImage exception:") + error.what());
    return false;
  }
}

void GraphImage::OnDestroy() {
  if (m_texture) engine::Object::Destroy(m_texture);
}

}  // namespace krodu
