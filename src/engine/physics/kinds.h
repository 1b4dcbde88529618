#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The physics area's kinds and their serialized fields.
KindArea PhysicsKinds();

namespace lua {
// The colliders, rigid bodies, physics records and queries under the global `Engine`.
// Runs once.
void BindPhysicsKinds();
}  // namespace lua

}  // namespace engine
