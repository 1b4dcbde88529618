#include "resources/asset_bundle_util.h"

#include <set>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "common/lua_util.h"
#include "common/regex.h"
#include "engine/assets/text_asset.h"
#include "engine/audio/audio.h"
#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/instantiate.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "resources/crypt_util.h"
#include "resources/file_util.h"

namespace krodu {

using engine::AssetBundle;
using engine::Log;
using engine::Ref;

OrderedMap<std::string, AssetBundleUtil::Bundle> AssetBundleUtil::loadedBundles;
OrderedMap<std::string, std::string> AssetBundleUtil::assetPathToBunldePath;
OrderedMap<std::string, BundleFileConfig> AssetBundleUtil::bundleInfoConfigs;
AssetBundleUtil::Bundle AssetBundleUtil::rootAssetBundle;
Ref<engine::AssetBundleManifest> AssetBundleUtil::rootManifest;
OrderedMap<std::string, std::vector<AssetBundleLoadObjectCallback>> AssetBundleUtil::loadingBundles;

namespace {

// The JSON value's text form, as the catalogue keeps it.
std::string TextOf(const rapidjson::Value& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsBool()) return v.GetBool() ? "True" : "False";
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  if (v.IsNumber()) return fmt::format("{}", v.GetDouble());
  if (v.IsNull()) return std::string();
  throw engine::Exception("the value is not a text");
}

const rapidjson::Value& Member(const rapidjson::Value& object, const char* name,
                               const std::string& file) {
  if (!object.IsObject()) throw engine::Exception(fmt::format("{}: an object expected", file));
  auto it = object.FindMember(name);
  if (it == object.MemberEnd())
    throw engine::Exception(fmt::format("{}: the key \"{}\" is missing", file, name));
  return it->value;
}

std::vector<uint8_t> ToBytes(const std::optional<Bytes>& b) {
  return b ? std::vector<uint8_t>(b->begin(), b->end()) : std::vector<uint8_t>{};
}

// The deciphered bytes of a sign-prefixed bundle file; none when unreadable.
std::optional<std::vector<uint8_t>> ReadDeciphered(const std::string& memoryPath) {
  auto bytes = FileUtil::GetByteArrayFromFile(memoryPath);
  if (!bytes) return std::nullopt;
  auto plain = CryptUtil::DecryptToBytes(*bytes);
  if (!plain) return std::nullopt;
  return ToBytes(plain);
}

// Calls a script callback on behalf of a completed operation: an error is logged and
// does not stop the callbacks after it.
template <class F>
void CallLogged(F&& call) {
  engine::Runtime::Guard(std::forward<F>(call));
}

}  // namespace

// --- catalogue ---

void AssetBundleUtil::Clear() {
  AssetBundle::UnloadAllAssetBundles(true);
  loadedBundles.Clear();
  assetPathToBunldePath.Clear();
  bundleInfoConfigs.Clear();
  loadingBundles.Clear();
  rootAssetBundle = nullptr;
  rootManifest = nullptr;
}

void AssetBundleUtil::InitPackagesInfo(const std::vector<std::string>& packageInfoPaths) {
  for (const std::string& path : packageInfoPaths) {
    std::optional<std::string> text = FileUtil::GetStringFromFile(path);
    if (!text || text->empty()) {
      // A file that is there but does not decipher reads as none too: it is malformed,
      // not absent, and must not leave the game with an empty catalogue.
      auto raw = FileUtil::IsFileExist(path) ? FileUtil::GetByteArrayFromFile(path) : std::nullopt;
      if (raw && !raw->empty() && !CryptUtil::DecryptToBytes(*raw))
        throw engine::Exception(
            fmt::format("The package-info file {} does not decipher under any sign.", path));
      continue;
    }
    rapidjson::Document doc;
    doc.Parse(text->data(), text->size());
    if (doc.HasParseError())
      throw engine::Exception(fmt::format("{}: malformed JSON at offset {}: {}", path,
                                          doc.GetErrorOffset(),
                                          rapidjson::GetParseError_En(doc.GetParseError())));
    const rapidjson::Value& assets = Member(doc, "AssetPath2BundlePath", path);
    const rapidjson::Value& bundles = Member(doc, "AllBundles", path);
    if (!assets.IsObject() || !bundles.IsObject())
      throw engine::Exception(
          fmt::format("{}: \"AssetPath2BundlePath\" and \"AllBundles\" must "
                      "be objects",
                      path));
    for (const auto& m : assets.GetObject())
      assetPathToBunldePath.Set(std::string(m.name.GetString(), m.name.GetStringLength()),
                                TextOf(m.value));
    for (const auto& m : bundles.GetObject()) {
      BundleFileConfig config;
      config.encrypt = TextOf(Member(m.value, "encrypt", path));
      const rapidjson::Value& offset = Member(m.value, "offset", path);
      config.offset = offset.IsInt() ? offset.GetInt() : 0;
      bundleInfoConfigs.Set(std::string(m.name.GetString(), m.name.GetStringLength()), config);
    }
  }
}

void AssetBundleUtil::SetRootAssetBundle(const Bundle& bundle) {
  if (!engine::IsAlive(bundle)) return;
  rootAssetBundle = bundle;
  rootManifest = bundle->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
}

std::optional<std::vector<std::string>> AssetBundleUtil::GetBundlePathsFromManifestString(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  static const Regex pattern(R"((?<=\s- )Assets/[\s\S]+?\..{0,16}(?=\n))");
  std::vector<std::string> paths;
  paths.reserve(20);
  pattern.ForEachMatch(*text, [&](std::string_view match) {
    std::size_t begin = 0, end = match.size();
    auto blank = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (begin < end && blank(match[begin])) ++begin;
    while (end > begin && blank(match[end - 1])) --end;
    std::string path(match.substr(begin, end - begin));
    for (std::size_t at; (at = path.find("\n ")) != std::string::npos;) path.erase(at, 2);
    paths.push_back(std::move(path));
  });
  return paths;
}

bool AssetBundleUtil::IsBundleLoaded(const std::string& bundlePath) {
  return loadedBundles.Contains(bundlePath);
}

int AssetBundleUtil::GetLoadedBundleCount() {
  return static_cast<int>(loadedBundles.size());
}

AssetBundleUtil::Bundle AssetBundleUtil::GetLoadedBundle(const std::string& bundlePath) {
  const Bundle* b = loadedBundles.Find(bundlePath);
  return b ? *b : nullptr;
}

std::string AssetBundleUtil::FindAssetBundlePathOfAsset(
    const std::optional<std::string>& assetPath) {
  if (!assetPath) return std::string();
  const std::string* b = assetPathToBunldePath.Find(*assetPath);
  return b ? *b : std::string();
}

std::vector<std::string> AssetBundleUtil::FilterAssetPaths(const std::string& pathPattern) {
  std::vector<std::string> out;
  try {
    Regex regex(pathPattern, Regex::kIgnoreCase);
    for (const auto& [path, bundle] : assetPathToBunldePath)
      if (regex.Search(path)) out.push_back(path);
  } catch (const RegexError& error) {
    Log::Error(std::string("FilterAssetPaths exeception:") + error.what());
    out.clear();
  }
  return out;
}

// --- opening bundles ---

std::string AssetBundleUtil::MakeBundlePathForLoad(const std::string& bundlePath,
                                                   AssetBundleLoadAPI api) {
  std::string full = FileUtil::FullPathForName(bundlePath, false);
  if (api == AssetBundleLoadAPI::LoadFromFile && FileUtil::IsFullPathExistInternalAndroid(full)) {
    // The engine opens package files through its packaged data path, not the host's.
    std::string root = engine::Application::streamingAssetsPath();
    std::string_view rest = full;
    if (!root.empty() && root.back() == '/' && !rest.empty() && rest.front() == '/')
      rest.remove_prefix(1);
    return root + std::string(rest);
  }
  return full;
}

AssetBundleUtil::Bundle AssetBundleUtil::LoadBundleByConfigSync(
    const std::optional<std::string>& bundlePath, const BundleFileConfig* config) {
  if (!bundlePath || bundlePath->empty()) return nullptr;
  Bundle bundle;
  if (config && (config->encrypt == "obfuscate" || config->encrypt == "none")) {
    std::string file = MakeBundlePathForLoad(*bundlePath, AssetBundleLoadAPI::LoadFromFile);
    auto offset = static_cast<uint64_t>(static_cast<uint32_t>(config->offset));
    if (config->offset < 0) offset = UINT64_MAX;  // never a place in a file
    uint64_t first = config->encrypt == "obfuscate" ? offset : 0;
    uint64_t second = config->encrypt == "obfuscate" ? 0 : offset;
    bundle = AssetBundle::LoadFromFile(file, 0, first);
    if (!bundle) bundle = AssetBundle::LoadFromFile(file, 0, second);
  }
  if (!bundle) {
    auto bytes =
        ReadDeciphered(MakeBundlePathForLoad(*bundlePath, AssetBundleLoadAPI::LoadFromMemory));
    if (bytes) bundle = AssetBundle::LoadFromMemory(std::move(*bytes), 0);
  }
  return bundle;
}

Ref<engine::AssetBundleCreateRequest> AssetBundleUtil::CreateAssetBundleCreateRequest(
    const std::string& bundlePath, const BundleFileConfig* config) {
  if (config && (config->encrypt == "obfuscate" || config->encrypt == "none")) {
    std::string file = MakeBundlePathForLoad(bundlePath, AssetBundleLoadAPI::LoadFromFile);
    uint64_t offset = config->encrypt == "none" ? 0
                      : config->offset < 0      ? UINT64_MAX
                                                : static_cast<uint64_t>(config->offset);
    return AssetBundle::LoadFromFileAsync(file, 0, offset);
  }
  auto bytes =
      ReadDeciphered(MakeBundlePathForLoad(bundlePath, AssetBundleLoadAPI::LoadFromMemory));
  if (!bytes) return nullptr;
  return AssetBundle::LoadFromMemoryAsync(std::move(*bytes), 0);
}

bool AssetBundleUtil::TryAddLoadAssetBundle(const std::string& bundlePath, const Bundle& bundle) {
  if (!engine::IsAlive(bundle)) {
    Log::Info("Load asset bundle fail:" + bundlePath);
    return false;
  }
  loadedBundles.TryAdd(bundlePath, bundle);
  return true;
}

AssetBundleUtil::Bundle AssetBundleUtil::Load(const std::optional<std::string>& bundlePath,
                                              bool asyc, const AssetBundleLoadObjectCallback& cb) {
  if (!bundlePath || bundlePath->empty()) return nullptr;
  const std::string& path = *bundlePath;
  if (const Bundle* open = loadedBundles.Find(path)) {
    Bundle bundle = *open;
    if (cb && asyc) cb(path, bundle);
    return bundle;
  }
  if (auto* waiting = loadingBundles.Find(path)) {
    if (cb && asyc) waiting->push_back(cb);
    return nullptr;
  }
  if (!FileUtil::IsFileExist(path)) {
    Log::Warning("Not found asset bundle:" + path);
    if (cb) cb(path, nullptr);
    return nullptr;
  }
  if (cb && asyc) loadingBundles.Set(path, {cb});
  const BundleFileConfig* found = bundleInfoConfigs.Find(path);
  std::optional<BundleFileConfig> config;
  if (found) config = *found;
  if (!asyc) {
    Bundle bundle = LoadBundleByConfigSync(path, config ? &*config : nullptr);
    TryAddLoadAssetBundle(path, bundle);
    return engine::IsAlive(bundle) ? bundle : nullptr;
  }

  auto complete = [path](const Bundle& bundle) {
    TryAddLoadAssetBundle(path, bundle);
    auto* waiting = loadingBundles.Find(path);
    if (!waiting) return;
    auto callbacks = std::move(*waiting);
    loadingBundles.Remove(path);
    for (const auto& callback : callbacks)
      if (callback) CallLogged([&] { callback(path, bundle); });
  };
  auto request = CreateAssetBundleCreateRequest(path, config ? &*config : nullptr);
  if (!request) {
    // Nothing to wait for: the open has failed already, and its waiters hear so now.
    complete(nullptr);
    return nullptr;
  }
  request->completed([complete](engine::AsyncOperation& op) {
    complete(static_cast<engine::AssetBundleCreateRequest&>(op).assetBundle());
  });
  return nullptr;
}

std::vector<std::string> AssetBundleUtil::GetAllDependencyBundlePath(const std::string& bundlePath,
                                                                     bool recusive) {
  if (!engine::IsAlive(rootAssetBundle) || !engine::IsAlive(rootManifest)) return {};
  return recusive ? rootManifest->GetAllDependencies(bundlePath)
                  : rootManifest->GetDirectDependencies(bundlePath);
}

std::vector<std::string> AssetBundleUtil::GetAllDependencyBundlePaths(
    const std::vector<std::string>& bundlePaths, bool recusive) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](const std::string& p) {
    if (seen.insert(p).second) out.push_back(p);
  };
  for (const auto& path : bundlePaths) {
    for (const auto& dep : GetAllDependencyBundlePath(path, recusive)) add(dep);
    add(path);
  }
  return out;
}

std::vector<AssetBundleUtil::Bundle> AssetBundleUtil::LoadBundleAndDependencies(
    const std::string& bundlePath, bool& succ, bool recursive) {
  succ = true;
  std::vector<Bundle> list;
  Bundle bundle;
  if (!engine::IsAlive(rootAssetBundle) || !(bundle = Load(bundlePath, false, nullptr))) {
    succ = false;
    return list;
  }
  list.push_back(bundle);
  for (const auto& dep : GetAllDependencyBundlePath(bundlePath, recursive)) {
    if (Bundle b = Load(dep, false, nullptr))
      list.push_back(b);
    else
      succ = false;
  }
  return list;
}

bool AssetBundleUtil::TryGetBundle(const std::optional<std::string>& assetPath, Bundle& bundle) {
  bundle = nullptr;
  if (!assetPath) return false;
  const std::string* bundlePath = assetPathToBunldePath.Find(*assetPath);
  if (!bundlePath) return false;
  const Bundle* open = loadedBundles.Find(*bundlePath);
  if (!open) return false;
  bundle = *open;
  return true;
}

AssetBundleUtil::Bundle AssetBundleUtil::GetOrLoadAssetBundleByAssetPath(
    const std::optional<std::string>& assetPath, bool autoLoadBundle, bool recursive) {
  if (!assetPath) return nullptr;
  Bundle bundle;
  if (TryGetBundle(assetPath, bundle)) return bundle;
  const std::string* mapped = assetPathToBunldePath.Find(*assetPath);
  if (!autoLoadBundle || !mapped) return nullptr;
  std::string bundlePath = *mapped;
  bool wasOpen = IsBundleLoaded(bundlePath);
  bundle = Load(bundlePath, false, nullptr);
  if (!wasOpen) {
    bool succ = false;
    LoadBundleAndDependencies(bundlePath, succ, recursive);
  }
  return bundle;
}

void AssetBundleUtil::AsyncLoadAssetBundleByAssetPath(const std::optional<std::string>& assetPath,
                                                      bool recursive,
                                                      const AssetBundleLoadObjectCallback& cb) {
  auto report = [cb](const std::optional<std::string>& path, const ObjectRef& bundle) {
    if (cb) cb(path, bundle);
  };
  if (!assetPath) return report(std::nullopt, nullptr);
  Bundle open;
  if (TryGetBundle(assetPath, open)) return report(assetPath, open);
  const std::string* mapped = assetPathToBunldePath.Find(*assetPath);
  if (!mapped) return report(assetPath, nullptr);
  std::string asset = *assetPath;
  std::string bundlePath = *mapped;
  Load(bundlePath, true,
       [asset, bundlePath, recursive, report](const std::optional<std::string>&,
                                              const ObjectRef& bundle) {
         if (!engine::IsAlive(bundle)) {
           Log::Error("Failed to load asset bundle: " + bundlePath);
           return report(asset, nullptr);
         }
         if (!recursive) return report(asset, bundle);
         std::vector<std::string> missing;
         for (const auto& dep : GetAllDependencyBundlePath(bundlePath, true))
           if (!IsBundleLoaded(dep)) missing.push_back(dep);
         if (missing.empty()) return report(asset, bundle);
         auto left = std::make_shared<std::size_t>(missing.size());
         AssetBundleLoadObjectCallback counted =
             [left, asset, bundle, report](const std::optional<std::string>&, const ObjectRef&) {
               if (*left > 0 && --*left == 0) report(asset, bundle);
             };
         for (const auto& dep : missing) Load(dep, true, counted);
       });
}

// --- assets ---

AssetBundleUtil::ObjectRef AssetBundleUtil::LoadAsset(const engine::TypeInfo* type,
                                                      const std::optional<std::string>& assetName,
                                                      bool /*autoLoadBundle*/,
                                                      bool /*recursiveLoad*/, bool asyc,
                                                      const AssetBundleLoadObjectCallback& cb) {
  // The scripts' form always opens the bundle with all its dependencies, synchronously.
  Bundle bundle = GetOrLoadAssetBundleByAssetPath(assetName, true, true);
  if (!bundle) {
    if (cb) cb(assetName, nullptr);
    return nullptr;
  }
  const engine::TypeInfo& kind = type ? *type : engine::Object::StaticType();
  if (!asyc) {
    ObjectRef asset = bundle->LoadAsset(*assetName, kind);
    if (cb) cb(assetName, asset);
    return asset;
  }
  auto request = bundle->LoadAssetAsync(*assetName, kind);
  request->completed([assetName, cb](engine::AsyncOperation& op) {
    if (cb) cb(assetName, static_cast<engine::AssetBundleRequest&>(op).asset());
  });
  return nullptr;
}

AssetBundleUtil::ObjectRef AssetBundleUtil::LoadAssetOfType(
    const engine::TypeInfo& type, const std::optional<std::string>& assetName, bool autoLoadBundle,
    bool recursiveLoad, bool asyc, const AssetBundleLoadObjectCallback& cb) {
  if (asyc) {
    std::optional<std::string> name = assetName;
    AsyncLoadAssetBundleByAssetPath(
        assetName, recursiveLoad,
        [name, cb, &type](const std::optional<std::string>& reported, const ObjectRef& found) {
          auto bundle = std::dynamic_pointer_cast<AssetBundle>(found);
          if (!engine::IsAlive(bundle)) {
            if (cb) cb(reported, nullptr);
            return;
          }
          auto request = bundle->LoadAssetAsync(*name, type);
          request->completed([name, cb](engine::AsyncOperation& op) {
            if (cb) cb(name, static_cast<engine::AssetBundleRequest&>(op).asset());
          });
        });
    return nullptr;
  }
  Bundle bundle = GetOrLoadAssetBundleByAssetPath(assetName, autoLoadBundle, recursiveLoad);
  if (!bundle) {
    if (cb) cb(assetName, nullptr);
    return nullptr;
  }
  ObjectRef asset = bundle->LoadAsset(*assetName, type);
  if (cb) cb(assetName, asset);
  return asset;
}

AssetBundleUtil::ObjectRef AssetBundleUtil::LoadAssetObject(
    const engine::TypeInfo* type, const std::optional<std::string>& assetName, bool asyc,
    const AssetBundleLoadObjectCallback& cb) {
  return LoadAsset(type, assetName, false, false, asyc, cb);
}

Ref<engine::SceneObject> AssetBundleUtil::LoadAssetTemplate(
    const std::optional<std::string>& assetName, bool asyc,
    const AssetBundleLoadObjectCallback& cb) {
  return LoadAsset<engine::SceneObject>(assetName, true, true, asyc, cb);
}

std::optional<std::string> AssetBundleUtil::LoadStringFromFilePath(
    const std::optional<std::string>& assetPath, bool autoLoadBundle) {
  auto text = LoadAsset<engine::TextAsset>(assetPath, autoLoadBundle, true, false, nullptr);
  if (!engine::IsAlive(text)) return std::nullopt;
  return text->text();
}

std::optional<std::vector<AssetBundleUtil::ObjectRef>> AssetBundleUtil::LoadAllAsset(
    const std::optional<std::string>& assetPath, bool asyc,
    const AssetBundleLoadAllObjectsCallback& cb) {
  Bundle bundle = GetOrLoadAssetBundleByAssetPath(assetPath, true, true);
  if (!bundle) {
    if (cb) cb(assetPath, std::nullopt);
    return std::nullopt;
  }
  const auto& any = engine::Object::StaticType();
  if (!asyc) {
    auto all = bundle->LoadAssetWithSubAssets(*assetPath, any);
    if (cb) cb(assetPath, all);
    return all;
  }
  auto request = bundle->LoadAssetWithSubAssetsAsync(*assetPath, any);
  request->completed([assetPath, cb](engine::AsyncOperation& op) {
    if (cb) cb(assetPath, static_cast<engine::AssetBundleRequest&>(op).allAssets());
  });
  // The engine finishes the load before it answers for the result.
  return request->allAssets();
}

namespace {

Ref<engine::SceneObject> CloneTemplate(const Ref<engine::SceneObject>& original,
                                       engine::Transform* parent, bool worldPositionStays) {
  auto clone = std::dynamic_pointer_cast<engine::SceneObject>(
      engine::Instantiate(original, parent, worldPositionStays));
  if (clone) clone->set_name(original->name());
  return clone;
}

}  // namespace

Ref<engine::SceneObject> AssetBundleUtil::InstantiateTemplateFromAssetPath(
    const std::optional<std::string>& assetName, engine::Transform* parent,
    bool worldPositionStays) {
  auto original = LoadAssetTemplate(assetName, false, nullptr);
  if (!engine::IsAlive(original)) return nullptr;
  return CloneTemplate(original, parent, worldPositionStays);
}

void AssetBundleUtil::InstantiateTemplateFromAssetPathAsync(
    const std::optional<std::string>& assetName, const AssetBundleLoadObjectCallback& cb,
    engine::Transform* parent, bool worldPositionStays) {
  std::weak_ptr<engine::Object> parentRef;
  if (parent) parentRef = engine::RefOf(parent);
  bool hadParent = parent != nullptr;
  LoadAsset<engine::SceneObject>(
      assetName, true, true, true,
      [cb, parentRef, hadParent, worldPositionStays](const std::optional<std::string>& path,
                                                     const ObjectRef& found) {
        auto original = std::dynamic_pointer_cast<engine::SceneObject>(found);
        if (!engine::IsAlive(original)) {
          if (cb) cb(path, nullptr);
          return;
        }
        auto parentNow = std::static_pointer_cast<engine::Transform>(parentRef.lock());
        // A parent destroyed meanwhile leaves the clone at the scene's root.
        engine::Transform* at = hadParent && engine::IsAlive(parentNow) ? parentNow.get() : nullptr;
        auto clone = CloneTemplate(original, at, worldPositionStays);
        if (cb) cb(path, clone);
      });
}

float AssetBundleUtil::AssignAudioClipToAudioSource(engine::AudioSource* audioSource,
                                                    const std::optional<std::string>& assetName) {
  if (!engine::IsAlive(audioSource) || !assetName || assetName->empty()) return -1;
  auto clip = LoadAsset<engine::AudioClip>(assetName, true, true, false, nullptr);
  if (!engine::IsAlive(clip)) return -1;
  audioSource->clip = clip;
  return clip->length();
}

AssetBundleUtil::Bundle AssetBundleUtil::LoadBundleOnce(
    const std::optional<std::string>& bundleAbsolutePath) {
  if (!bundleAbsolutePath) return nullptr;
  std::string path = *bundleAbsolutePath;
  if (engine::Application::platform() == engine::RuntimePlatform::WindowsPlayer)
    std::replace(path.begin(), path.end(), '\\', '/');
  auto at = path.find("assets/dev/");
  std::string key = at == std::string::npos ? std::string() : path.substr(at);
  const BundleFileConfig* config = bundleInfoConfigs.Find(key);
  std::optional<BundleFileConfig> copy;
  if (config) copy = *config;
  return LoadBundleByConfigSync(path, copy ? &*copy : nullptr);
}

bool AssetBundleUtil::IsExistInBundle(const Bundle& bundle, const std::string& file) {
  return engine::IsAlive(bundle) && bundle->Contains(file);
}

std::optional<std::vector<std::string>> AssetBundleUtil::GetAllAssetBundleNames() {
  if (!engine::IsAlive(rootAssetBundle)) return std::nullopt;
  auto manifest = rootAssetBundle->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
  if (!engine::IsAlive(manifest)) return std::nullopt;
  return manifest->GetAllAssetBundles();
}

// --- unloading ---

void AssetBundleUtil::RemoveLoadedBundleInfo(const std::string& bundlePath) {
  loadedBundles.Remove(bundlePath);
}

void AssetBundleUtil::UnloadBundle(const std::optional<std::string>& bundlePath,
                                   bool unloadAllLoadedObjects) {
  if (!bundlePath) return;
  const Bundle* found = loadedBundles.Find(*bundlePath);
  if (!found) return;
  Bundle bundle = *found;
  loadedBundles.Remove(*bundlePath);
  if (engine::IsAlive(bundle)) bundle->Unload(unloadAllLoadedObjects);
}

void AssetBundleUtil::UnloadBundles(const std::optional<std::vector<std::string>>& bundlePaths,
                                    bool unloadAllLoadedObjects) {
  if (!bundlePaths) return;
  std::vector<Bundle> collected;
  for (const auto& path : *bundlePaths) {
    const Bundle* found = loadedBundles.Find(path);
    if (!found) continue;
    Bundle bundle = *found;
    loadedBundles.Remove(path);
    if (std::find(collected.begin(), collected.end(), bundle) == collected.end())
      collected.push_back(bundle);
  }
  for (const auto& bundle : collected)
    if (engine::IsAlive(bundle)) bundle->Unload(unloadAllLoadedObjects);
  Log::Info(fmt::format("UnloadBundles:CountCount={}", collected.size()));
}

void AssetBundleUtil::UnloadAllLoadedBundles() {
  auto all = loadedBundles.entries();
  for (const auto& [path, bundle] : all)
    if (engine::IsAlive(bundle)) bundle->Unload(true);
  loadedBundles.Clear();
}

// --- Lua views ---

std::optional<engine::lua::LuaTable> AssetBundleUtil::GetAllDependencyBundlePathLua(
    const std::string& bundlePath, bool recusive) {
  auto list = GetAllDependencyBundlePath(bundlePath, recusive);
  return LuaUtil::ToLuaArray(&list);
}

std::optional<engine::lua::LuaTable> AssetBundleUtil::GetAllDependencyBundlePathsLua(
    const std::vector<std::string>& bundlePaths, bool recusive) {
  auto list = GetAllDependencyBundlePaths(bundlePaths, recusive);
  return LuaUtil::ToLuaArray(&list);
}

std::optional<engine::lua::LuaTable> AssetBundleUtil::FilterAssetPathsLua(
    const std::string& pathPattern) {
  auto list = FilterAssetPaths(pathPattern);
  return LuaUtil::ToLuaArray(&list);
}

std::optional<engine::lua::LuaTable> AssetBundleUtil::GetLoadedBundlePaths() {
  std::vector<std::string> paths;
  for (const auto& [path, bundle] : loadedBundles) paths.push_back(path);
  return LuaUtil::ToLuaArray(&paths);
}

}  // namespace krodu
