/*
 * Defines the SdfFontAsset type, registered under its engine name "Engine.SdfFontAsset".
 */
#include "engine/ui/sdf_font_asset.h"

namespace engine {

KRODU_DEFINE_TYPE(SdfFontAsset, "Engine.SdfFontAsset")

}  // namespace engine
