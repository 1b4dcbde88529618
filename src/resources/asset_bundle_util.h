#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ordered_map.h"
#include "engine/assets/asset_bundle.h"
#include "engine/core/object.h"
#include "engine/lua/value.h"

namespace engine {
class AudioSource;
class SceneObject;
class Transform;
}  // namespace engine

namespace krodu {

// How one bundle file is stored, from the package-info file.
struct BundleFileConfig {
  std::string encrypt;  // "obfuscate", "none", or anything else for a sign-prefixed file
  int32_t offset = 0;
};

enum class AssetBundleLoadAPI { LoadFromFile = 1, LoadFromMemory = 2 };

// Load callbacks; the path is the asset path asked for (the bundle path for bundle opens).
using AssetBundleLoadObjectCallback =
    std::function<void(const std::optional<std::string>& path, const engine::Ref<engine::Object>&)>;
using AssetBundleLoadAllObjectsCallback =
    std::function<void(const std::optional<std::string>& path,
                       const std::optional<std::vector<engine::Ref<engine::Object>>>&)>;
using AssetBundleLoadResultCallback = std::function<void(const std::optional<std::string>& path)>;

// The bundle catalogue (which bundle holds which asset, how each bundle file is stored),
// the root bundle with its manifest, the open bundles, and asset loading on top of them.
// All static; main thread only.
class AssetBundleUtil {
 public:
  using Bundle = engine::Ref<engine::AssetBundle>;
  using ObjectRef = engine::Ref<engine::Object>;

  static OrderedMap<std::string, Bundle> loadedBundles;
  static OrderedMap<std::string, std::string> assetPathToBunldePath;
  static OrderedMap<std::string, BundleFileConfig> bundleInfoConfigs;
  static Bundle rootAssetBundle;
  static engine::Ref<engine::AssetBundleManifest> rootManifest;
  static OrderedMap<std::string, std::vector<AssetBundleLoadObjectCallback>> loadingBundles;

  // --- catalogue and bundles ---
  static bool IsUseAssetBundle() { return true; }
  static void Init() { Clear(); }
  static void Clear();
  static void InitPackagesInfo(const std::vector<std::string>& packageInfoPaths);
  static void SetRootAssetBundle(const Bundle& bundle);
  static engine::Ref<engine::AssetBundleManifest> GetRootManifest() { return rootManifest; }
  static std::optional<std::vector<std::string>> GetBundlePathsFromManifestString(
      const std::optional<std::string>& text);
  static bool IsBundleLoaded(const std::string& bundlePath);
  static int GetLoadedBundleCount();
  static Bundle GetLoadedBundle(const std::string& bundlePath);
  static const OrderedMap<std::string, Bundle>& GetLoadedBundles() { return loadedBundles; }
  static Bundle Load(const std::optional<std::string>& bundlePath, bool asyc,
                     const AssetBundleLoadObjectCallback& cb);
  static std::string FindAssetBundlePathOfAsset(const std::optional<std::string>& assetPath);
  static std::vector<std::string> FilterAssetPaths(const std::string& pathPattern);
  static std::vector<std::string> GetAllDependencyBundlePath(const std::string& bundlePath,
                                                             bool recusive);
  static std::vector<std::string> GetAllDependencyBundlePaths(
      const std::vector<std::string>& bundlePaths, bool recusive);
  static std::vector<Bundle> LoadBundleAndDependencies(const std::string& bundlePath, bool& succ,
                                                       bool recursive);
  static bool TryGetBundle(const std::optional<std::string>& assetPath, Bundle& bundle);
  static Bundle GetOrLoadAssetBundleByAssetPath(const std::optional<std::string>& assetPath,
                                                bool autoLoadBundle, bool recursive);
  static void AsyncLoadAssetBundleByAssetPath(const std::optional<std::string>& assetPath,
                                              bool recursive,
                                              const AssetBundleLoadObjectCallback& cb);

  // --- assets ---
  static ObjectRef LoadAsset(const engine::TypeInfo* type,
                             const std::optional<std::string>& assetName, bool autoLoadBundle,
                             bool recursiveLoad, bool asyc,
                             const AssetBundleLoadObjectCallback& cb);
  // The program's form, which honours its flags.
  template <class T>
  static engine::Ref<T> LoadAsset(const std::optional<std::string>& assetName, bool autoLoadBundle,
                                  bool recursiveLoad, bool asyc,
                                  const AssetBundleLoadObjectCallback& cb) {
    return std::dynamic_pointer_cast<T>(
        LoadAssetOfType(T::StaticType(), assetName, autoLoadBundle, recursiveLoad, asyc, cb));
  }
  static ObjectRef LoadAssetObject(const engine::TypeInfo* type,
                                   const std::optional<std::string>& assetName, bool asyc,
                                   const AssetBundleLoadObjectCallback& cb);
  static engine::Ref<engine::SceneObject> LoadAssetTemplate(
      const std::optional<std::string>& assetName, bool asyc,
      const AssetBundleLoadObjectCallback& cb);
  static std::optional<std::string> LoadStringFromFilePath(
      const std::optional<std::string>& assetPath, bool autoLoadBundle);
  static std::optional<std::vector<ObjectRef>> LoadAllAsset(
      const std::optional<std::string>& assetPath, bool asyc,
      const AssetBundleLoadAllObjectsCallback& cb);
  static engine::Ref<engine::SceneObject> InstantiateTemplateFromAssetPath(
      const std::optional<std::string>& assetName, engine::Transform* parent,
      bool worldPositionStays);
  static void InstantiateTemplateFromAssetPathAsync(const std::optional<std::string>& assetName,
                                                    const AssetBundleLoadObjectCallback& cb,
                                                    engine::Transform* parent,
                                                    bool worldPositionStays);
  static float AssignAudioClipToAudioSource(engine::AudioSource* audioSource,
                                            const std::optional<std::string>& assetName);
  static Bundle LoadBundleOnce(const std::optional<std::string>& bundleAbsolutePath);
  static bool IsExistInBundle(const Bundle& bundle, const std::string& file);
  static std::optional<std::vector<std::string>> GetAllAssetBundleNames();
  static void RemoveLoadedBundleInfo(const std::string& bundlePath);
  static void RemoveAllLoadedBundleInfo() { loadedBundles.Clear(); }
  static void UnloadBundle(const std::optional<std::string>& bundlePath,
                           bool unloadAllLoadedObjects);
  static void UnloadBundles(const std::optional<std::vector<std::string>>& bundlePaths,
                            bool unloadAllLoadedObjects);
  static void UnloadAllLoadedBundles();

  // --- Lua views ---
  static std::optional<engine::lua::LuaTable> GetAllDependencyBundlePathLua(
      const std::string& bundlePath, bool recusive);
  static std::optional<engine::lua::LuaTable> GetAllDependencyBundlePathsLua(
      const std::vector<std::string>& bundlePaths, bool recusive);
  static std::optional<engine::lua::LuaTable> FilterAssetPathsLua(const std::string& pathPattern);
  static std::optional<engine::lua::LuaTable> GetLoadedBundlePaths();

  // --- internals, reachable for tests ---
  static std::string MakeBundlePathForLoad(const std::string& bundlePath, AssetBundleLoadAPI api);
  static Bundle LoadBundleByConfigSync(const std::optional<std::string>& bundlePath,
                                       const BundleFileConfig* config);
  // None when no engine operation could be started.
  static engine::Ref<engine::AssetBundleCreateRequest> CreateAssetBundleCreateRequest(
      const std::string& bundlePath, const BundleFileConfig* config);
  static bool TryAddLoadAssetBundle(const std::string& bundlePath, const Bundle& bundle);
  // The generic load, for a result kind given at run time.
  static ObjectRef LoadAssetOfType(const engine::TypeInfo& type,
                                   const std::optional<std::string>& assetName, bool autoLoadBundle,
                                   bool recursiveLoad, bool asyc,
                                   const AssetBundleLoadObjectCallback& cb);
};

}  // namespace krodu
