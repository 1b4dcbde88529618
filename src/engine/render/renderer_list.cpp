#include "engine/render/renderer_list.h"

#include <algorithm>

#include "engine/core/prefetch.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"

namespace engine {

RendererList& RendererList::Get() {
  // Never destroyed: renderers held past the program's end still leave it.
  static RendererList* list = new RendererList();
  return *list;
}

void RendererList::Add(Renderer& renderer) {
  if (renderer.listSlot_ >= 0) return;
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<uint32_t>(records_.size());
    records_.emplace_back();
  }
  RendererRecord& r = records_[slot];
  r.renderer = &renderer;
  r.transform = renderer.transform();
  ++r.generation;
  r.madeIn = 0;
  r.visibleIn = renderer.visibleIn_;
  r.previousVisibleIn = renderer.previousVisibleIn_;
  renderer.listSlot_ = static_cast<int32_t>(slot);
  Refresh(renderer);
  pending_.push_back(slot);
}

void RendererList::Remove(Renderer& renderer) {
  if (renderer.listSlot_ < 0) return;
  const auto slot = static_cast<uint32_t>(renderer.listSlot_);
  RendererRecord& r = records_[slot];
  renderer.visibleIn_ = r.visibleIn;
  renderer.previousVisibleIn_ = r.previousVisibleIn;
  r.renderer = nullptr;
  r.transform = nullptr;
  ++r.generation;
  renderer.listSlot_ = -1;
  left_.push_back(slot);
  // Renderers made and dropped with no frame between (a tool, a rebuild) give their slots
  // back before the records pile up.
  if (left_.size() >= 64 && 2 * left_.size() >= ordered_.size() + pending_.size()) Compact();
}

void RendererList::Compact() {
  // What stays keeps its order: the walk order of two renderers changes only when one of
  // them moves in the hierarchy, and a move takes it out and back in.
  auto gone = [&](uint32_t slot) { return records_[slot].renderer == nullptr; };
  std::erase_if(ordered_, gone);
  std::erase_if(pending_, gone);
  free_.insert(free_.end(), left_.begin(), left_.end());
  left_.clear();
}

void RendererList::Order() {
  if (!left_.empty()) Compact();
  if (pending_.empty()) return;
  const Runtime& runtime = Runtime::Get();
  auto before = [&](uint32_t a, uint32_t b) {
    return runtime.WalksBefore(*records_[a].renderer, *records_[b].renderer);
  };
  std::sort(pending_.begin(), pending_.end(), before);
  // Each newcomer goes after the listed renderers the walk meets first.
  merged_.clear();
  merged_.reserve(ordered_.size() + pending_.size());
  auto from = ordered_.begin();
  for (uint32_t slot : pending_) {
    auto at = std::upper_bound(from, ordered_.end(), slot, before);
    merged_.insert(merged_.end(), from, at);
    merged_.push_back(slot);
    from = at;
  }
  merged_.insert(merged_.end(), from, ordered_.end());
  ordered_.swap(merged_);
  pending_.clear();
}

void RendererList::Refresh(const Renderer& renderer) {
  if (renderer.listSlot_ < 0) return;
  RendererRecord& r = records_[static_cast<std::size_t>(renderer.listSlot_)];
  r.layer = renderer.sceneObject()->layer();
  r.renderingLayerMask = renderer.renderingLayerMask();
}

void RendererList::Make(RendererRecord& r) {
  const Renderer& renderer = *r.renderer;
  r.madeIn = frame_;
  r.pose = r.transform->poseVersion();
  r.bounds = renderer.bounds();
  r.draws = false;
  for (const auto& material : renderer.sharedMaterials) {
    if (!IsAlive(material)) continue;
    const Ref<Shader>& shader = material->shader();
    if (shader && shader->isSupported) {
      r.draws = true;
      break;
    }
  }
}

namespace {

// Records between two prefetch levels of one record: making a record covers a level's
// latency.
constexpr std::size_t kPrefetchSpacing = 8;
constexpr int kMakingLevels = 3;

// What making a record reads, one level of pointers at a time: level 0 is the renderer
// and its transform, each further level what the one before points to. The walk asks for
// the levels of later records while it makes an earlier one, so that their memory
// latencies overlap.
void PrefetchMaking(const RendererRecord& r, int level) {
  const Renderer& renderer = *r.renderer;
  switch (level) {
    case 0:
      renderer.PrefetchBoundsFields();
      r.transform->PrefetchWorldMatrix();
      break;
    case 1:
      renderer.sceneObject()->PrefetchFields();
      Prefetch(renderer.sharedMaterials.data(),
               renderer.sharedMaterials.size() * sizeof(renderer.sharedMaterials[0]));
      if (const Transform* parent = r.transform->parent()) parent->PrefetchWorldMatrix();
      break;
    case 2:
      for (const Ref<Material>& material : renderer.sharedMaterials)
        if (material) material->PrefetchFields();
      if (const Transform* parent = r.transform->parent(); parent && parent->parent())
        parent->parent()->PrefetchWorldMatrix();
      break;
  }
}

}  // namespace

std::span<const uint32_t> RendererList::Ordered() {
  Order();
  // A transform moved since the records' bounds were made (a camera handler, say): the
  // bounds of what it carries are made again; nothing else is.
  const uint64_t poses = Transform::poseEpoch();
  const bool moved = poses != posesSeen_;
  posesSeen_ = poses;
  for (std::size_t i = 0; i < ordered_.size(); ++i) {
    for (int level = 0; level < kMakingLevels; ++level) {
      const std::size_t ahead = i + (kMakingLevels - level) * kPrefetchSpacing;
      if (ahead >= ordered_.size()) continue;
      const RendererRecord& next = records_[ordered_[ahead]];
      if (next.madeIn != frame_) PrefetchMaking(next, level);
    }
    RendererRecord& r = records_[ordered_[i]];
    if (r.madeIn != frame_) {
      Make(r);
    } else if (moved) {
      const uint64_t pose = r.transform->poseVersion();
      if (pose != r.pose) {
        r.pose = pose;
        r.bounds = r.renderer->bounds();
      }
    }
  }
  return ordered_;
}

}  // namespace engine
