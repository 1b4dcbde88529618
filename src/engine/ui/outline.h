#pragma once

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

// Draws an outline around its element's graphic.
class Outline final : public Behaviour {
  KRODU_OBJECT(Outline, Behaviour)

 public:
  Color effectColor{0, 0, 0, 0.5f};
  Vector2 effectDistance{1, -1};
};

}  // namespace engine
