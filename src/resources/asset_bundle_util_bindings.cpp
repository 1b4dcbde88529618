#include <map>

#include "engine/audio/audio.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/bind.h"
#include "resources/asset_bundle_util.h"
#include "resources/bindings.h"

namespace krodu {

namespace {

using Callback = std::optional<AssetBundleLoadObjectCallback>;
using AllCallback = std::optional<AssetBundleLoadAllObjectsCallback>;
using OptText = std::optional<std::string>;

AssetBundleLoadObjectCallback Or(const Callback& cb) {
  return cb ? *cb : AssetBundleLoadObjectCallback{};
}

}  // namespace

// The callbacks may be left out. Out parameters (succ, bundle) come back to the script
// as results after the return value.
void BindAssetBundleUtil() {
  static bool done = false;
  if (done) return;
  done = true;
  using engine::lua::Class;
  using U = AssetBundleUtil;

  engine::lua::Enum<AssetBundleLoadAPI>("AssetBundleLoadAPI",
                                        {{"LoadFromFile", AssetBundleLoadAPI::LoadFromFile},
                                         {"LoadFromMemory", AssetBundleLoadAPI::LoadFromMemory}});
  Class<BundleFileConfig>("BundleFileConfig")
      .Constructor<>()
      .Field("encrypt", &BundleFileConfig::encrypt)
      .Field("offset", &BundleFileConfig::offset);

  Class<AssetBundleUtil>("AssetBundleUtil")
      .Static("IsUseAssetBundle", &U::IsUseAssetBundle)
      .Static("Init", &U::Init)
      .Static("Clear", &U::Clear)
      .Static("InitPackagesInfo", &U::InitPackagesInfo)
      .Static("SetRootAssetBundle", &U::SetRootAssetBundle)
      .Static("GetRootManifest", &U::GetRootManifest)
      .Static("GetBundlePathsFromManifestString", &U::GetBundlePathsFromManifestString)
      .Static("IsBundleLoaded", &U::IsBundleLoaded)
      .Static("GetLoadedBundleCount", &U::GetLoadedBundleCount)
      .Static("GetLoadedBundle", &U::GetLoadedBundle)
      .Static("GetLoadedBundles",
              [] {
                std::map<std::string, U::Bundle> all;
                for (const auto& [path, bundle] : U::loadedBundles) all.emplace(path, bundle);
                return all;
              })
      .Static("Load", [](const OptText& bundlePath, bool asyc,
                         const Callback& cb) { return U::Load(bundlePath, asyc, Or(cb)); })
      .Static("FindAssetBundlePathOfAsset", &U::FindAssetBundlePathOfAsset)
      .Static("FilterAssetPaths", &U::FilterAssetPaths)
      .Static("GetAllDependencyBundlePath", &U::GetAllDependencyBundlePath)
      .Static("GetAllDependencyBundlePaths", &U::GetAllDependencyBundlePaths)
      .Static("LoadBundleAndDependencies", &U::LoadBundleAndDependencies)
      .Static("TryGetBundle", &U::TryGetBundle)
      .Static("GetOrLoadAssetBundleByAssetPath", &U::GetOrLoadAssetBundleByAssetPath)
      .Static("AsyncLoadAssetBundleByAssetPath",
              [](const OptText& assetPath, bool recursive, const Callback& cb) {
                U::AsyncLoadAssetBundleByAssetPath(assetPath, recursive, Or(cb));
              })
      .Static("LoadAsset",
              [](const engine::TypeInfo* type, const OptText& assetName, bool autoLoadBundle,
                 bool recursiveLoad, bool asyc, const Callback& cb) {
                return U::LoadAsset(type, assetName, autoLoadBundle, recursiveLoad, asyc, Or(cb));
              })
      .Static("LoadAssetObject",
              [](const engine::TypeInfo* type, const OptText& assetName, bool asyc,
                 const Callback& cb) { return U::LoadAssetObject(type, assetName, asyc, Or(cb)); })
      .Static("LoadAssetTemplate",
              [](const OptText& assetName, bool asyc, const Callback& cb) {
                return U::LoadAssetTemplate(assetName, asyc, Or(cb));
              })
      .Static("LoadStringFromFilePath", &U::LoadStringFromFilePath)
      .Static("LoadAllAsset",
              [](const OptText& assetPath, bool asyc, const AllCallback& cb) {
                return U::LoadAllAsset(assetPath, asyc,
                                       cb ? *cb : AssetBundleLoadAllObjectsCallback{});
              })
      .Static("InstantiateTemplateFromAssetPath", &U::InstantiateTemplateFromAssetPath)
      .Static("InstantiateTemplateFromAssetPathAsync",
              [](const OptText& assetName, const Callback& cb, engine::Transform* parent,
                 bool worldPositionStays) {
                U::InstantiateTemplateFromAssetPathAsync(assetName, Or(cb), parent,
                                                         worldPositionStays);
              })
      .Static("AssignAudioClipToAudioSource", &U::AssignAudioClipToAudioSource)
      .Static("LoadBundleOnce", &U::LoadBundleOnce)
      .Static("IsExistInBundle", &U::IsExistInBundle)
      .Static("GetAllAssetBundleNames", &U::GetAllAssetBundleNames)
      .Static("RemoveLoadedBundleInfo", &U::RemoveLoadedBundleInfo)
      .Static("RemoveAllLoadedBundleInfo", &U::RemoveAllLoadedBundleInfo)
      .Static("UnloadBundle", &U::UnloadBundle)
      .Static("UnloadBundles", &U::UnloadBundles)
      .Static("UnloadAllLoadedBundles", &U::UnloadAllLoadedBundles)
      .Static("GetAllDependencyBundlePathLua", &U::GetAllDependencyBundlePathLua)
      .Static("GetAllDependencyBundlePathsLua", &U::GetAllDependencyBundlePathsLua)
      .Static("FilterAssetPathsLua", &U::FilterAssetPathsLua)
      .Static("GetLoadedBundlePaths", &U::GetLoadedBundlePaths);
}

}  // namespace krodu
