#pragma once

#include "engine/ui/graphic.h"

namespace engine {

// A skeletal 2D animation drawn as a UI element.
class SkeletalGraphic2D final : public Graphic {
  KRODU_OBJECT(SkeletalGraphic2D, Graphic)
};

// Draws a particle system as a UI element.
class ParticleInUI final : public Graphic {
  KRODU_OBJECT(ParticleInUI, Graphic)
};

}  // namespace engine
