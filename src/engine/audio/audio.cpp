#include "engine/audio/audio.h"

namespace engine {

KRODU_DEFINE_TYPE(AudioClip, "Engine.AudioClip")
KRODU_DEFINE_TYPE(AudioSource, "Engine.AudioSource")

}  // namespace engine
