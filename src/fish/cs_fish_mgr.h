#pragma once

#include <memory>
#include <vector>

#include "engine/core/component.h"

namespace engine {
class Camera;
}

namespace krodu {

class CSFish;

// Ticks every registered fish at the fish's own interval, and holds the scene-wide
// settings the fish project their shapes with.
class CSFishMgr final : public engine::Behaviour {
  KRODU_OBJECT(CSFishMgr, engine::Behaviour)

 public:
  // The manager, made on first need: under "SceneGlobalObject" when there is one, else
  // kept across scene loads.
  static engine::Ref<CSFishMgr> Instance();

  engine::Ref<engine::Camera> fishing_camera;
  float canvas_width = 0;
  float canvas_height = 0;
  float scale_factor = 0;

  // No duplicate test.
  void AddFishForUpdate(std::shared_ptr<CSFish> csFish);
  // Swaps the last fish into its place; a fish not in the list changes nothing.
  void RemoveFromUpdate(const CSFish* csFish);
  void RemoveFromUpdate(const std::shared_ptr<CSFish>& csFish) { RemoveFromUpdate(csFish.get()); }

  // The frame's walk at game time `time`, last fish first.
  void UpdateFishes(float time);
  const std::vector<std::shared_ptr<CSFish>>& working_fishes() const { return working_fishes_; }

 protected:
  void Update() override;

 private:
  static engine::Ref<CSFishMgr> instance_;
  std::shared_ptr<CSFish> csFish_;  // the fish being ticked, kept while its callbacks run
  std::vector<std::shared_ptr<CSFish>> working_fishes_;
};

}  // namespace krodu
