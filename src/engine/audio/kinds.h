#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The audio area's kinds and their serialized fields.
KindArea AudioKinds();

namespace lua {
// The audio source and the audio clip under the global `Engine`; BindEngineKinds binds
// the clip with the assets. Each runs once.
void BindAudioSource();
void BindAudioClip();
}  // namespace lua

}  // namespace engine
