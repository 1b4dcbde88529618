#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The audio area's kinds and their serialized fields.
KindArea AudioKinds();

}  // namespace engine
