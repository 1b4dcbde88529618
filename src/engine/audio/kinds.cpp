#include "engine/audio/kinds.h"

#include "engine/audio/audio.h"
#include "engine/core/fields.h"

namespace engine {

namespace {

void ListAudioKinds() {
  ListKindsOf<AudioSource, AudioClip>();
}

void AddAudioFields() {
  Fields::Register<AudioSource>()
      .Field("clip", &AudioSource::clip)
      .Field("volume", &AudioSource::volume)
      .Field("loop", &AudioSource::loop)
      .Field("mute", &AudioSource::mute);
}

}  // namespace

KindArea AudioKinds() {
  return {.list = ListAudioKinds, .fields = AddAudioFields};
}

}  // namespace engine
