#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The physics area's kinds and their serialized fields.
KindArea PhysicsKinds();

}  // namespace engine
