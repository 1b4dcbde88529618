#include "engine/kinds/assets.h"

namespace engine {

KRODU_DEFINE_TYPE(Sprite, "Engine.Sprite")
KRODU_DEFINE_TYPE(Font, "Engine.Font")
KRODU_DEFINE_TYPE(SdfFontAsset, "Engine.SdfFontAsset")
KRODU_DEFINE_TYPE(BillboardAsset, "Engine.BillboardAsset")
KRODU_DEFINE_TYPE(LocalizationAsset, "Engine.LocalizationAsset")
KRODU_DEFINE_TYPE(TextAsset, "Engine.TextAsset")
KRODU_DEFINE_TYPE(ShaderVariantCollection, "Engine.ShaderVariantCollection")

}  // namespace engine
