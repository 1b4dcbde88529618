#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The ui area's kinds and their serialized fields.
KindArea UiKinds();

}  // namespace engine
