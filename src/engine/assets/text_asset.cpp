/*
 * Defines the engine types of the text and localisation assets.
 */
#include "engine/assets/text_asset.h"

namespace engine {

KRODU_DEFINE_TYPE(TextAsset, "Engine.TextAsset")
KRODU_DEFINE_TYPE(LocalizationAsset, "Engine.LocalizationAsset")

}  // namespace engine
