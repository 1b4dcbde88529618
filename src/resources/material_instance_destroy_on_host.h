#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ordered_map.h"
#include "engine/core/component.h"
#include "engine/render/material.h"

namespace engine {
class SceneObject;
}

namespace krodu {

// Keeps the material instances made at run time for a scene object (the host) and
// destroys them, deferred, when the host goes. A registry of the live hosts answers
// counts and a dump of what is kept alive. Main thread only.
class MaterialInstanceDestroyOnHost final : public engine::Behaviour {
  KRODU_OBJECT(MaterialInstanceDestroyOnHost, engine::Behaviour)

 public:
  // By the instance id of the host's scene object (of the component without one). An
  // entry whose component is gone without removing itself is stale: queries drop it.
  static OrderedMap<int32_t, engine::Ref<MaterialInstanceDestroyOnHost>> LiveHosts;

  MaterialInstanceDestroyOnHost() { tracked.reserve(8); }

  std::vector<engine::Ref<engine::Material>> tracked;  // in registration order
  std::unordered_set<int32_t> trackedIds;

  // Nothing for a missing or destroyed object or material. Adds the component to the
  // object when it has none; a material is kept once per host.
  static void Register(engine::SceneObject* go, engine::Material* material);
  static void RegisterMaterials(
      engine::SceneObject* go,
      const std::optional<std::vector<engine::Ref<engine::Material>>>& materials);
  static int GetTrackedHostCount();
  // Destroyed materials still listed count as well.
  static int GetTrackedMaterialCount();
  static std::string DumpAllTrackedMaterials(int maxHosts, int maxMaterialsPerHost);

 protected:
  void Awake() override { Enter(this); }
  void OnEnable() override { Enter(this); }
  void OnDestroy() override { Release(); }
  // A host destroyed before it ever woke gets no destroy event: its materials go here.
  void OnObjectDestroyed() override { Release(); }

 private:
  static void Enter(MaterialInstanceDestroyOnHost* host);
  static void DropStale();
  static MaterialInstanceDestroyOnHost* HostOf(engine::SceneObject* go);
  int32_t HostId() const;
  void Add(engine::Material* material);
  void Release();

  bool released_ = false;
  int32_t registeredId_ = 0;
};

}  // namespace krodu
