/*
 * Defines the type Font under the name "Engine.Font", nothing more.
 */
#include "engine/render/font.h"

namespace engine {

KRODU_DEFINE_TYPE(Font, "Engine.Font")

}  // namespace engine
