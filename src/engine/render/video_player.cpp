/*
 * Defines the VideoPlayer type under its engine name, marked single-instance.
 */
#include "engine/render/video_player.h"

namespace engine {

KRODU_DEFINE_TYPE(VideoPlayer, "Engine.VideoPlayer", {.singleInstance = true})

}  // namespace engine
