#include "fish/cs_fish_mgr.h"

#include <algorithm>

#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/render/components.h"
#include "fish/cs_fish.h"
#include "toolkit/scene_object_extend.h"

namespace krodu {

KRODU_DEFINE_TYPE(CSFishMgr, "CSFishMgr")

engine::Ref<CSFishMgr> CSFishMgr::instance_;

engine::Ref<CSFishMgr> CSFishMgr::Instance() {
  if (engine::IsAlive(instance_)) return instance_;
  engine::Ref<engine::SceneObject> object = engine::SceneObject::Create("CSFishMgr");
  if (engine::Ref<engine::SceneObject> global = engine::SceneObject::Find("SceneGlobalObject"))
    SceneObjectExtend::AddChild(global.get(), object.get());
  else
    engine::Object::DontDestroyOnLoad(object.get());
  instance_ = object->AddComponent<CSFishMgr>();
  return instance_;
}

void CSFishMgr::AddFishForUpdate(std::shared_ptr<CSFish> csFish) {
  working_fishes_.push_back(std::move(csFish));
}

void CSFishMgr::RemoveFromUpdate(const CSFish* csFish) {
  if (!csFish) return;
  auto found =
      std::find_if(working_fishes_.begin(), working_fishes_.end(),
                   [csFish](const std::shared_ptr<CSFish>& f) { return f.get() == csFish; });
  if (found == working_fishes_.end()) return;
  if (found != working_fishes_.end() - 1) *found = std::move(working_fishes_.back());
  working_fishes_.pop_back();
}

void CSFishMgr::Update() {
  UpdateFishes(engine::Time::time());
}

namespace {

// Fish between two prefetch levels of one fish: a tick's time covers a level's latency.
constexpr int kPrefetchSpacing = 3;

}  // namespace

void CSFishMgr::UpdateFishes(float time) {
  // A script error ends the walk; the fish it left must not keep the manager's step.
  struct Release {
    std::shared_ptr<CSFish>& fish;
    ~Release() {
      if (fish) fish->tick_step_ = -1;
      fish.reset();
    }
  } release{csFish_};
  for (int i = static_cast<int>(working_fishes_.size()) - 1; i >= 0; --i) {
    // Callbacks may have removed fish since the last step.
    i = std::min(i, static_cast<int>(working_fishes_.size()) - 1);
    if (i < 0) break;
    // The fish ahead in the walk: each step asks for one more level of their objects.
    for (int level = 0; level < CSFish::kPrefetchLevels; ++level) {
      const int ahead = i - (CSFish::kPrefetchLevels - level) * kPrefetchSpacing;
      if (ahead < 0) continue;
      if (const CSFish* next = working_fishes_[static_cast<std::size_t>(ahead)].get())
        next->Prefetch(level);
    }
    std::shared_ptr<CSFish>& entry = working_fishes_[static_cast<std::size_t>(i)];
    if (!entry) {
      working_fishes_.erase(working_fishes_.begin() + i);
      continue;
    }
    float since = time - entry->last_update_time;
    if (!(since > entry->update_interval)) continue;
    entry->last_update_time = time;
    csFish_ = entry;
    csFish_->tick_step_ = since;
    csFish_->update();
    csFish_->tick_step_ = -1;
  }
}

}  // namespace krodu
