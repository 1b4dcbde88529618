/*
 * Registers the bundle, manifest and text asset types with the Lua binding layer. Two independent
 * functions do this, and each performs its registrations once however often it is called. Methods
 * bind straight to C++ members, with small lambdas where a type filter may be left out or a
 * property is read through a getter.
 */
#include "engine/assets/asset_bundle.h"
#include "engine/assets/kinds.h"
#include "engine/assets/text_asset.h"
#include "engine/lua/bind.h"

namespace engine::lua {

void BindAssetBundles() {
  // The lambda runs when the static is first initialized, which C++ makes thread-safe, so repeated
  // calls register nothing twice.
  static const bool bound = [] {
    Class<AssetBundle, Object>("Engine.AssetBundle")
        .Method("Contains", &AssetBundle::Contains)
        .Method("GetAllAssetNames", &AssetBundle::GetAllAssetNames)
        .Method("LoadAsset",
                [](AssetBundle& b, std::string_view name, const TypeInfo* type) {
                  // A null type means no filter: Object is the base class, so the asset's first
                  // living object matches.
                  return b.LoadAsset(name, type ? *type : Object::StaticType());
                })
        .Method("LoadAsset",
                [](AssetBundle& b, std::string_view name) {
                  return b.LoadAsset(name, Object::StaticType());
                })
        .Method("LoadAllAssets",
                [](AssetBundle& b, const TypeInfo* type) {
                  return b.LoadAllAssets(type ? *type : Object::StaticType());
                })
        .Method("Unload", &AssetBundle::Unload)
        .Static("GetAllLoadedAssetBundles", &AssetBundle::GetAllLoadedAssetBundles)
        .Static("UnloadAllAssetBundles", &AssetBundle::UnloadAllAssetBundles);
    Class<AssetBundleManifest, Object>("Engine.AssetBundleManifest")
        .Method("GetAllAssetBundles", &AssetBundleManifest::GetAllAssetBundles)
        .Method("GetAllDependencies", &AssetBundleManifest::GetAllDependencies)
        .Method("GetDirectDependencies", &AssetBundleManifest::GetDirectDependencies);
    return true;
  }();
  (void)bound;
}

void BindTextAssets() {
  static const bool bound = [] {
    Class<LocalizationAsset, Object>("Engine.LocalizationAsset");
    Class<TextAsset, Object>("Engine.TextAsset")
        .Property("text", [](const TextAsset& t) { return t.text(); })
        .Property("bytes", [](const TextAsset& t) { return t.bytes(); });
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
