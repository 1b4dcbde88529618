/*
 * Registers two element types with the runtime type system, both with the drawn trait.
 */
#include "engine/ui/embedded_graphics.h"

#include "engine/ui/kind_traits.h"

namespace engine {

KRODU_DEFINE_TYPE(SkeletalGraphic2D, "Engine.SkeletalGraphic2D", ui_traits::Drawn())
KRODU_DEFINE_TYPE(ParticleInUI, "Engine.ParticleInUI", ui_traits::Drawn())

}  // namespace engine
