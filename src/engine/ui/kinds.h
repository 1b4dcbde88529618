#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The ui area's kinds and their serialized fields.
KindArea UiKinds();

namespace lua {
// The UI kinds under the global `Engine`: the event records and events, the components;
// the signed-distance-field font, which BindEngineKinds binds with the assets. Each runs once.
void BindUiKinds();
void BindSdfFontAsset();
}  // namespace lua

}  // namespace engine
