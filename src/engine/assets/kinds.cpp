/*
 * Names the area's four asset types in one listing function and hands that function out in a
 * KindArea.
 */
#include "engine/assets/kinds.h"

#include "engine/assets/asset_bundle.h"
#include "engine/assets/text_asset.h"

namespace engine {

namespace {

void ListAssetKinds() {
  ListKindsOf<AssetBundle, AssetBundleManifest, TextAsset, LocalizationAsset>();
}

}  // namespace

KindArea AssetKinds() {
  return {.list = ListAssetKinds};
}

}  // namespace engine
