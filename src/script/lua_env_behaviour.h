#pragma once

#include <string>

#include "engine/core/component.h"

namespace krodu {

// Ticks the Lua environment at most every 0.1 s of game time (one stamp shared by
// every such component) and offers the scripts counts and a dump of the object bridge.
class LuaEnvBehaviour : public engine::Behaviour {
  KRODU_OBJECT(LuaEnvBehaviour, engine::Behaviour)

 public:
  static constexpr float GCInterval = 0.1f;
  static float lastGCTime;

  void LuaGC();
  int MaxCheckPerTick() const;
  int ObjectCountInPool() const;
  int ReverseMapCount() const;
  std::string DumpReverseMapDetails(int maxEntries) const;
  void EnableDelegateBridgeTrack(bool enable);
  std::string DumpAliveDelegateBridges(float minAge) const;

 protected:
  void Update() override;
};

}  // namespace krodu
