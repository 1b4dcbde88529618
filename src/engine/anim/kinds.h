#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The anim area's kinds and their serialized fields.
KindArea AnimKinds();

}  // namespace engine
