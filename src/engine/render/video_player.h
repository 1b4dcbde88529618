#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/render/render_texture.h"

namespace engine {

// Plays a video into a texture. The headless player decodes no video: the component
// holds its settings for the components that need one beside them.
class VideoPlayer final : public Behaviour {
  KRODU_OBJECT(VideoPlayer, Behaviour)

 public:
  std::string url;
  bool playOnAwake = true;
  bool isLooping = false;
  Ref<RenderTexture> targetTexture;
};

}  // namespace engine
