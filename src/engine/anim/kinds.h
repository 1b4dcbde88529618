#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The anim area's kinds and their serialized fields.
KindArea AnimKinds();

namespace lua {
// The animation components, the animator, its controller and its state records under the
// global `Engine`. Runs once.
void BindAnimationKinds();
}  // namespace lua

}  // namespace engine
