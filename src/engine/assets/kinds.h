#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The assets area's kinds: bundles and text assets, none with serialized fields.
KindArea AssetKinds();

}  // namespace engine
