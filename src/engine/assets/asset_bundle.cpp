#include "engine/assets/asset_bundle.h"

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "engine/assets/asset_kinds.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"

namespace engine {

KRODU_DEFINE_TYPE(AssetBundle, "Engine.AssetBundle")
KRODU_DEFINE_TYPE(AssetBundleManifest, "Engine.AssetBundleManifest")

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The file name without its extension: the name an asset's main object gets.
std::string StemOf(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// The open bundles, in the order they were opened. The engine keeps them until they are
// unloaded, whether or not the program still holds them.
std::vector<Ref<AssetBundle>>& OpenBundles() {
  static std::vector<Ref<AssetBundle>>& open = *[] {
    auto* list = new std::vector<Ref<AssetBundle>>;
    Runtime::AddResetHook([] { AssetBundle::UnloadAllAssetBundles(true); });
    return list;
  }();
  return open;
}

}  // namespace

// --- opening ---

Ref<AssetBundle> AssetBundle::Open(std::shared_ptr<assets::BundleSource> source) {
  assets::BundleContents contents;
  try {
    contents = assets::ReadContents(*source);
  } catch (const assets::DataError& error) {
    Log::Warning(
        fmt::format("Unable to open a bundle from {}: {}", source->Describe(), error.what()));
    return nullptr;
  }
  if (FindLoaded(contents.name)) {
    Log::Warning(fmt::format(
        "The bundle \"{}\" ({}) can't be opened because a bundle of that name is already open.",
        contents.name, source->Describe()));
    return nullptr;
  }
  std::string name = contents.name;
  auto bundle =
      std::make_shared<AssetBundle>(std::move(name), std::move(source), std::move(contents));
  OpenBundles().push_back(bundle);
  return bundle;
}

Ref<AssetBundle> AssetBundle::LoadFromFile(const std::string& path, uint32_t /*crc*/,
                                           uint64_t offset) {
  return Open(assets::BundleSource::File(path, offset));
}

Ref<AssetBundle> AssetBundle::LoadFromMemory(std::vector<uint8_t> bytes, uint32_t /*crc*/) {
  return Open(
      assets::BundleSource::Memory(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))));
}

Ref<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(std::string path, uint32_t crc,
                                                             uint64_t offset) {
  return AssetBundleCreateRequest::Start(
      [path = std::move(path), crc, offset] { return LoadFromFile(path, crc, offset); });
}

Ref<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(std::vector<uint8_t> bytes,
                                                               uint32_t crc) {
  auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  return AssetBundleCreateRequest::Start(
      [shared, crc] { return LoadFromMemory(std::move(*shared), crc); });
}

std::vector<Ref<AssetBundle>> AssetBundle::GetAllLoadedAssetBundles() {
  return OpenBundles();
}

Ref<AssetBundle> AssetBundle::FindLoaded(std::string_view name) {
  for (auto& b : OpenBundles())
    if (b->name() == name) return b;
  return nullptr;
}

void AssetBundle::UnloadAllAssetBundles(bool unloadAllObjects) {
  auto open = OpenBundles();
  for (auto& b : open) b->Unload(unloadAllObjects);
}

AssetBundle::AssetBundle(std::string name, std::shared_ptr<assets::BundleSource> source,
                         assets::BundleContents contents)
    : Object(std::move(name)), source_(std::move(source)), contents_(std::move(contents)) {
  for (const auto& entry : contents_.entries) slots_.try_emplace(Lower(entry.path), Slot{&entry});
}

AssetBundle::~AssetBundle() = default;

// --- assets ---

AssetBundle::Slot* AssetBundle::FindSlot(std::string_view name) {
  if (destroyed()) return nullptr;
  auto it = slots_.find(Lower(name));
  return it == slots_.end() ? nullptr : &it->second;
}

bool AssetBundle::Contains(std::string_view name) const {
  return !destroyed() && slots_.count(Lower(name)) > 0;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  std::vector<std::string> names;
  if (destroyed()) return names;
  for (const auto& entry : contents_.entries) names.push_back(Lower(entry.path));
  return names;
}

const std::vector<Ref<Object>>* AssetBundle::LoadObjects(Slot& slot) {
  if (slot.objects) return &*slot.objects;
  const std::string& path = slot.entry->path;
  if (slot.loading) {
    Log::Warning(fmt::format("The asset {} of the bundle \"{}\" refers to itself.", path, name()));
    return nullptr;
  }
  std::vector<Ref<Object>> objects;
  try {
    slot.loading = std::make_unique<Slot::Loading>();
    slot.loading->records = assets::ReadAsset(*source_, *slot.entry);
    std::size_t count = slot.loading->records.asArray().size();
    slot.loading->made.resize(count);
    slot.loading->started.resize(count, 0);
    for (std::size_t i = 0; i < count; ++i) objects.push_back(MakeObject(slot, i));
  } catch (const std::exception& error) {
    Log::Warning(fmt::format("The asset {} of the bundle \"{}\" can't be loaded: {}", path, name(),
                             error.what()));
    objects.clear();
  }
  slot.loading.reset();
  // A bundle unloaded while its asset loaded (a handler did it) keeps nothing.
  if (destroyed()) {
    for (auto& o : objects) DestroyImmediate(o);
    return nullptr;
  }
  slot.objects = std::move(objects);
  return &*slot.objects;
}

Ref<Object> AssetBundle::MakeObject(Slot& slot, std::size_t index) {
  auto& state = *slot.loading;
  if (state.made[index]) return state.made[index];
  if (state.started[index])
    throw assets::DataError(fmt::format("object {} refers to itself through others", index));
  state.started[index] = 1;
  const std::string& path = slot.entry->path;
  assets::LoadContext context(*this, path);
  Ref<Object> object = assets::DecodeObject(state.records.asArray()[index], context, StemOf(path));
  state.made[index] = object;
  return object;
}

Ref<Object> AssetBundle::LoadAsset(std::string_view name, const TypeInfo& type) {
  Slot* slot = FindSlot(name);
  if (!slot) return nullptr;
  const auto* objects = LoadObjects(*slot);
  if (!objects) return nullptr;
  for (const auto& o : *objects)
    if (IsAlive(o) && o->GetType().IsA(type)) return o;
  return nullptr;
}

std::vector<Ref<Object>> AssetBundle::LoadAssetWithSubAssets(std::string_view name,
                                                             const TypeInfo& type) {
  std::vector<Ref<Object>> out;
  Slot* slot = FindSlot(name);
  const auto* objects = slot ? LoadObjects(*slot) : nullptr;
  if (!objects) return out;
  for (const auto& o : *objects)
    if (IsAlive(o) && o->GetType().IsA(type)) out.push_back(o);
  return out;
}

std::vector<Ref<Object>> AssetBundle::LoadAllAssets(const TypeInfo& type) {
  std::vector<Ref<Object>> out;
  if (destroyed()) return out;
  for (const auto& entry : contents_.entries) {
    Slot* slot = FindSlot(entry.path);
    const auto* objects = slot ? LoadObjects(*slot) : nullptr;
    if (!objects) continue;
    for (const auto& o : *objects)
      if (IsAlive(o) && o->GetType().IsA(type)) out.push_back(o);
  }
  return out;
}

Ref<AssetBundleRequest> AssetBundle::LoadAssetAsync(std::string name, const TypeInfo& type) {
  std::weak_ptr<AssetBundle> weak = RefOf(this);
  return AssetBundleRequest::Start([weak, name = std::move(name), &type] {
    std::vector<Ref<Object>> out;
    if (auto bundle = weak.lock())
      if (auto asset = bundle->LoadAsset(name, type)) out.push_back(asset);
    return out;
  });
}

Ref<AssetBundleRequest> AssetBundle::LoadAssetWithSubAssetsAsync(std::string name,
                                                                 const TypeInfo& type) {
  std::weak_ptr<AssetBundle> weak = RefOf(this);
  return AssetBundleRequest::Start([weak, name = std::move(name), &type] {
    auto bundle = weak.lock();
    return bundle ? bundle->LoadAssetWithSubAssets(name, type) : std::vector<Ref<Object>>{};
  });
}

Ref<Object> AssetBundle::Resolve(const assets::AssetRef& ref, std::string_view from) {
  AssetBundle* bundle = this;
  Ref<AssetBundle> other;
  if (!ref.bundle.empty() && ref.bundle != name()) {
    other = FindLoaded(ref.bundle);
    if (!other) {
      Log::Warning(fmt::format("{} refers to {} of the bundle \"{}\", which is not open.", from,
                               ref.asset, ref.bundle));
      return nullptr;
    }
    bundle = other.get();
  }
  Slot* slot = bundle->FindSlot(ref.asset);
  if (slot && slot->loading) {
    // An object of the asset being loaded: made now if it is not yet.
    if (ref.sub >= 0 && static_cast<std::size_t>(ref.sub) < slot->loading->made.size())
      return bundle->MakeObject(*slot, static_cast<std::size_t>(ref.sub));
    throw assets::DataError(
        fmt::format("{} refers to object {} of its own asset, which it lacks", from, ref.sub));
  }
  const auto* objects = slot ? bundle->LoadObjects(*slot) : nullptr;
  if (!objects || ref.sub < 0 || static_cast<std::size_t>(ref.sub) >= objects->size()) {
    Log::Warning(fmt::format("{} refers to {} (object {}) of the bundle \"{}\", which it lacks.",
                             from, ref.asset, ref.sub, bundle->name()));
    return nullptr;
  }
  return (*objects)[static_cast<std::size_t>(ref.sub)];
}

// --- unloading ---

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  if (destroyed()) return;
  Close(unloadAllLoadedObjects);
  DestroyImmediate(this);
}

void AssetBundle::Close(bool unloadAllLoadedObjects) {
  Ref<Object> keep = RefOf(this);
  std::erase_if(OpenBundles(), [&](const Ref<AssetBundle>& b) { return b.get() == this; });
  std::vector<Ref<Object>> loaded;
  for (auto& [key, slot] : slots_) {
    if (slot.objects) loaded.insert(loaded.end(), slot.objects->begin(), slot.objects->end());
    slot.objects.reset();
  }
  if (unloadAllLoadedObjects)
    for (auto& o : loaded) DestroyImmediate(o);
}

void AssetBundle::DestroyNow() {
  if (destroyed()) return;
  Close(false);
  Object::DestroyNow();
}

// --- manifest ---

void AssetBundleManifest::Add(std::string bundle, std::vector<std::string> dependencies) {
  for (auto& [name, deps] : bundles_)
    if (name == bundle) {
      deps = std::move(dependencies);
      return;
    }
  bundles_.emplace_back(std::move(bundle), std::move(dependencies));
}

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
  std::vector<std::string> out;
  for (const auto& [name, deps] : bundles_) out.push_back(name);
  return out;
}

std::vector<std::string> AssetBundleManifest::GetDirectDependencies(std::string_view bundle) const {
  for (const auto& [name, deps] : bundles_)
    if (name == bundle) return deps;
  return {};
}

std::vector<std::string> AssetBundleManifest::GetAllDependencies(std::string_view bundle) const {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen{std::string(bundle)};
  std::deque<std::string> queue{std::string(bundle)};
  while (!queue.empty()) {
    std::string next = std::move(queue.front());
    queue.pop_front();
    for (const auto& dep : GetDirectDependencies(next))
      if (seen.insert(dep).second) {
        out.push_back(dep);
        queue.push_back(dep);
      }
  }
  return out;
}

// --- operations ---

Ref<AssetBundleCreateRequest> AssetBundleCreateRequest::Start(Opener opener) {
  auto request = std::make_shared<AssetBundleCreateRequest>(std::move(opener));
  request->Schedule();
  return request;
}

Ref<AssetBundle> AssetBundleCreateRequest::assetBundle() {
  Finish();
  return bundle_;
}

void AssetBundleCreateRequest::Run() {
  bundle_ = opener_();
  opener_ = nullptr;
}

Ref<AssetBundleRequest> AssetBundleRequest::Start(Loader loader) {
  auto request = std::make_shared<AssetBundleRequest>(std::move(loader));
  request->Schedule();
  return request;
}

Ref<Object> AssetBundleRequest::asset() {
  Finish();
  return assets_.empty() ? nullptr : assets_.front();
}

std::vector<Ref<Object>> AssetBundleRequest::allAssets() {
  Finish();
  return assets_;
}

void AssetBundleRequest::Run() {
  assets_ = loader_();
  loader_ = nullptr;
}

}  // namespace engine
