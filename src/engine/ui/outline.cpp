#include "engine/ui/outline.h"

namespace engine {

KRODU_DEFINE_TYPE(Outline, "Engine.Outline")

}  // namespace engine
