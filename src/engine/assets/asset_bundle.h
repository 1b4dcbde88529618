#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets/bundle_file.h"
#include "engine/core/async_operation.h"
#include "engine/core/object.h"

namespace engine {

class AssetBundleCreateRequest;
class AssetBundleRequest;

// A package of assets opened as one. Opening reads only the table of contents; each
// asset is read when it is first loaded and then kept until the bundle is unloaded.
// Assets are named by path, matched without regard to ASCII letter case over the whole
// path. At most one open bundle has a given name.
class AssetBundle final : public Object {
  KRODU_OBJECT(AssetBundle, Object)

 public:
  // None (with a log line) when the bytes are no bundle, are truncated, or a bundle of
  // the same name is open. `crc` 0 skips the check, which this format does not have.
  static Ref<AssetBundle> LoadFromFile(const std::string& path, uint32_t crc = 0,
                                       uint64_t offset = 0);
  static Ref<AssetBundle> LoadFromMemory(std::vector<uint8_t> bytes, uint32_t crc = 0);
  static Ref<AssetBundleCreateRequest> LoadFromFileAsync(std::string path, uint32_t crc = 0,
                                                         uint64_t offset = 0);
  static Ref<AssetBundleCreateRequest> LoadFromMemoryAsync(std::vector<uint8_t> bytes,
                                                           uint32_t crc = 0);
  static std::vector<Ref<AssetBundle>> GetAllLoadedAssetBundles();
  static Ref<AssetBundle> FindLoaded(std::string_view name);
  static void UnloadAllAssetBundles(bool unloadAllObjects);

  AssetBundle(std::string name, std::shared_ptr<assets::BundleSource> source,
              assets::BundleContents contents);
  ~AssetBundle() override;

  bool Contains(std::string_view name) const;
  std::vector<std::string> GetAllAssetNames() const;
  // The asset's first object (main, then sub-objects) of the type; none when the bundle
  // has no such asset, no object of that type, or its data is bad (logged).
  Ref<Object> LoadAsset(std::string_view name, const TypeInfo& type);
  template <class T>
  Ref<T> LoadAsset(std::string_view name) {
    return std::static_pointer_cast<T>(LoadAsset(name, T::StaticType()));
  }
  // Every object of the asset that is of the type, main first; empty when none.
  std::vector<Ref<Object>> LoadAssetWithSubAssets(std::string_view name, const TypeInfo& type);
  std::vector<Ref<Object>> LoadAllAssets(const TypeInfo& type);
  Ref<AssetBundleRequest> LoadAssetAsync(std::string name, const TypeInfo& type);
  Ref<AssetBundleRequest> LoadAssetWithSubAssetsAsync(std::string name, const TypeInfo& type);
  // Closes the bundle; with the flag every object loaded from it is destroyed too.
  void Unload(bool unloadAllLoadedObjects);

  // Resolves a reference of asset data: an asset of this bundle, or of the open bundle
  // named; none (logged) when that bundle is not open or has no such object.
  Ref<Object> Resolve(const assets::AssetRef& ref, std::string_view from);

 protected:
  void DestroyNow() override;

 private:
  struct Slot {
    const assets::BundleEntry* entry;
    std::optional<std::vector<Ref<Object>>> objects;  // once loaded
    // While loading: the records, and what is made of them so far, so that an object
    // may refer to another of the same asset in any order.
    struct Loading {
      assets::Value records;
      std::vector<Ref<Object>> made;
      std::vector<char> started;
    };
    std::unique_ptr<Loading> loading;
  };
  static Ref<AssetBundle> Open(std::shared_ptr<assets::BundleSource> source);
  Slot* FindSlot(std::string_view name);
  const std::vector<Ref<Object>>* LoadObjects(Slot& slot);
  // One record of an asset being loaded; raises for a reference cycle.
  Ref<Object> MakeObject(Slot& slot, std::size_t index);
  void Close(bool unloadAllLoadedObjects);

  std::shared_ptr<assets::BundleSource> source_;
  assets::BundleContents contents_;
  std::map<std::string, Slot, std::less<>> slots_;  // by lower-cased path
};

// The root bundle's map of every bundle with its dependencies.
class AssetBundleManifest final : public Object {
  KRODU_OBJECT(AssetBundleManifest, Object)

 public:
  AssetBundleManifest() = default;
  void Add(std::string bundle, std::vector<std::string> dependencies);

  std::vector<std::string> GetAllAssetBundles() const;
  std::vector<std::string> GetDirectDependencies(std::string_view bundle) const;
  // Every bundle reached through dependencies, nearest first; cycles end the walk and the
  // bundle itself is never listed.
  std::vector<std::string> GetAllDependencies(std::string_view bundle) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> bundles_;
};

class AssetBundleCreateRequest final : public AsyncOperation {
 public:
  using Opener = std::function<Ref<AssetBundle>()>;
  static Ref<AssetBundleCreateRequest> Start(Opener opener);
  explicit AssetBundleCreateRequest(Opener opener) : opener_(std::move(opener)) {}
  // Completes the open when it has not run yet.
  Ref<AssetBundle> assetBundle();

 protected:
  void Run() override;

 private:
  Opener opener_;
  Ref<AssetBundle> bundle_;
};

class AssetBundleRequest final : public AsyncOperation {
 public:
  using Loader = std::function<std::vector<Ref<Object>>()>;
  static Ref<AssetBundleRequest> Start(Loader loader);
  explicit AssetBundleRequest(Loader loader) : loader_(std::move(loader)) {}
  Ref<Object> asset();
  std::vector<Ref<Object>> allAssets();

 protected:
  void Run() override;

 private:
  Loader loader_;
  std::vector<Ref<Object>> assets_;
};

}  // namespace engine
