#include "resources/material_instance_destroy_on_host.h"

#include <fmt/format.h>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"

namespace krodu {

KRODU_DEFINE_TYPE(MaterialInstanceDestroyOnHost, "MaterialInstanceDestroyOnHost")

OrderedMap<int32_t, engine::Ref<MaterialInstanceDestroyOnHost>>
    MaterialInstanceDestroyOnHost::LiveHosts;

namespace {

using Host = MaterialInstanceDestroyOnHost;

const char* Flag(bool value) {
  return value ? "True" : "False";
}

// The names from the scene's root object down to the object.
std::string ScenePath(const engine::SceneObject* go) {
  if (!go || !go->transform()) return "?";
  std::string path;
  path.reserve(64);
  for (const engine::Transform* t = go->transform(); t; t = t->parent()) {
    path = path.empty() ? t->name() : t->name() + "/" + path;
  }
  return path;
}

}  // namespace

int32_t MaterialInstanceDestroyOnHost::HostId() const {
  return sceneObject() ? sceneObject()->GetInstanceID() : GetInstanceID();
}

void MaterialInstanceDestroyOnHost::Enter(MaterialInstanceDestroyOnHost* host) {
  if (!host) return;
  // The registry holds the hosts of one engine run: a fresh engine starts it empty.
  static const bool hooked = (engine::Runtime::AddResetHook([] { LiveHosts.Clear(); }), true);
  (void)hooked;
  host->registeredId_ = host->HostId();
  LiveHosts.Set(host->registeredId_, engine::RefOf(host));
}

void MaterialInstanceDestroyOnHost::DropStale() {
  std::vector<int32_t> stale;
  for (const auto& [id, host] : LiveHosts)
    if (!engine::IsAlive(host)) stale.push_back(id);
  for (int32_t id : stale) LiveHosts.Remove(id);
}

MaterialInstanceDestroyOnHost* MaterialInstanceDestroyOnHost::HostOf(engine::SceneObject* go) {
  auto host = go->GetComponent<MaterialInstanceDestroyOnHost>();
  if (!engine::IsAlive(host)) host = go->AddComponent<MaterialInstanceDestroyOnHost>();
  Enter(host.get());
  return host.get();
}

void MaterialInstanceDestroyOnHost::Add(engine::Material* material) {
  if (!trackedIds.insert(material->GetInstanceID()).second) return;
  tracked.push_back(engine::RefOf(material));
}

void MaterialInstanceDestroyOnHost::Register(engine::SceneObject* go, engine::Material* material) {
  if (!engine::IsAlive(go) || !engine::IsAlive(material)) return;
  HostOf(go)->Add(material);
}

void MaterialInstanceDestroyOnHost::RegisterMaterials(
    engine::SceneObject* go,
    const std::optional<std::vector<engine::Ref<engine::Material>>>& materials) {
  if (!engine::IsAlive(go) || !materials) return;
  Host* host = HostOf(go);
  for (const auto& material : *materials)
    if (engine::IsAlive(material)) host->Add(material.get());
}

void MaterialInstanceDestroyOnHost::Release() {
  if (released_) return;
  released_ = true;
  // The host's destroy runs at the end of the frame that destroyed it; a deferred destroy
  // asked for from there would wait for the next frame's end, so the materials go now.
  for (const auto& material : tracked)
    if (engine::IsAlive(material)) Object::DestroyImmediate(material);
  tracked.clear();
  trackedIds.clear();
  // Only its own entry: another host may have taken the id since.
  if (auto* entry = LiveHosts.Find(registeredId_); entry && entry->get() == this)
    LiveHosts.Remove(registeredId_);
}

int MaterialInstanceDestroyOnHost::GetTrackedHostCount() {
  DropStale();
  return static_cast<int>(LiveHosts.size());
}

int MaterialInstanceDestroyOnHost::GetTrackedMaterialCount() {
  DropStale();
  std::size_t count = 0;
  for (const auto& [id, host] : LiveHosts)
    if (engine::IsAlive(host)) count += host->tracked.size();
  return static_cast<int>(count);
}

std::string MaterialInstanceDestroyOnHost::DumpAllTrackedMaterials(int maxHosts,
                                                                   int maxMaterialsPerHost) {
  DropStale();
  std::string out;
  out.reserve(4096);
  out +=
      fmt::format("tracked_hosts={}, tracked_materials={}, max_hosts={}, max_materials_per_host={}",
                  LiveHosts.size(), GetTrackedMaterialCount(), maxHosts, maxMaterialsPerHost);
  int written = 0;
  for (const auto& [id, host] : LiveHosts) {
    if (written >= maxHosts) {
      out += "\n... host list truncated";
      break;
    }
    if (!engine::IsAlive(host)) continue;
    const engine::SceneObject* go = host->sceneObject();
    out += fmt::format(
        "\n[host] instance_id={} name={} active_self={} active_in_hierarchy={} "
        "scene_path={} tracked_count={}",
        host->HostId(), go ? go->name() : "?", Flag(go && go->activeSelf()),
        Flag(go && go->activeInHierarchy()), ScenePath(go), host->tracked.size());
    for (std::size_t j = 0; j < host->tracked.size(); ++j) {
      if (static_cast<int64_t>(j) >= maxMaterialsPerHost) {
        out += "\n  ... material list truncated";
        break;
      }
      const auto& material = host->tracked[j];
      if (engine::IsAlive(material))
        out += fmt::format("\n  - material[{}] name={} instance_id={}", j, material->name(),
                           material->GetInstanceID());
      else
        out += fmt::format("\n  - material[{}] destroyed_or_missing", j);
    }
    ++written;
  }
  return out;
}

}  // namespace krodu
