#include "engine/ui/mask.h"

#include "engine/ui/kind_traits.h"

namespace engine {

KRODU_DEFINE_TYPE(Mask, "Engine.Mask", ui_traits::OnRectangle())

}  // namespace engine
