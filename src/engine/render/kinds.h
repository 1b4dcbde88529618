#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The render area's kinds and their serialized fields.
KindArea RenderKinds();

}  // namespace engine
