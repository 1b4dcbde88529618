/*
 * Holds the type definition of Sprite; its members are inline in the header.
 */
#include "engine/render/sprite.h"

namespace engine {

KRODU_DEFINE_TYPE(Sprite, "Engine.Sprite")

}  // namespace engine
