#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The assets area's kinds: bundles and text assets, none with serialized fields.
KindArea AssetKinds();

namespace lua {
// The bundles and their manifest, the text and localisation assets under the global
// `Engine`. Each runs once.
void BindAssetBundles();
void BindTextAssets();
}  // namespace lua

}  // namespace engine
