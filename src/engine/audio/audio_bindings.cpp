#include "engine/audio/audio.h"
#include "engine/audio/kinds.h"
#include "engine/lua/bind.h"

namespace engine::lua {

void BindAudioSource() {
  static const bool bound = [] {
    Class<AudioSource, Behaviour>("Engine.AudioSource");
    return true;
  }();
  (void)bound;
}

void BindAudioClip() {
  static const bool bound = [] {
    Class<AudioClip, Object>("Engine.AudioClip").Property("length", [](const AudioClip& c) {
      return c.length();
    });
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
