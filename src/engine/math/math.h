#ifndef ENGINE_MATH_MATH_H_
#define ENGINE_MATH_MATH_H_

// Umbrella header for the engine's math types.
#include "engine/math/bounds.h"
#include "engine/math/color.h"
#include "engine/math/mathf.h"
#include "engine/math/matrix4x4.h"
#include "engine/math/quaternion.h"
#include "engine/math/rect.h"
#include "engine/math/vector.h"

#endif  // ENGINE_MATH_MATH_H_
