#pragma once

#include "engine/core/component.h"

namespace engine {

// Clips the elements under it to its own graphic.
class Mask final : public Behaviour {
  KRODU_OBJECT(Mask, Behaviour)

 public:
  bool showMaskGraphic = true;
};

}  // namespace engine
