#pragma once

#include "engine/core/component.h"

namespace engine {

// Sound data held as an asset.
class AudioClip final : public Object {
  KRODU_OBJECT(AudioClip, Object)

 public:
  AudioClip() = default;
  AudioClip(float length, int channels, int frequency)
      : length_(length), channels_(channels), frequency_(frequency) {}

  float length() const { return length_; }  // seconds
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }

 private:
  float length_ = 0;
  int channels_ = 0;
  int frequency_ = 0;
};

// Plays a clip at its object.
class AudioSource final : public Behaviour {
  KRODU_OBJECT(AudioSource, Behaviour)

 public:
  Ref<AudioClip> clip;
  float volume = 1;
  bool loop = false;
  bool mute = false;
};

}  // namespace engine
