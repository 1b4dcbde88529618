#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/math/math.h"

namespace engine {

class Renderer;
class Transform;

// What culling and the draw passes read of one listed renderer, so that neither visits
// the renderer, its object or its transform in turn. The bounds and whether a material
// draws are made on the renderer's first cull in each frame (the bounds again when a
// transform moved in between); the layer and the rendering-layer mask follow the
// renderer's as they are set; visibility lives here while the renderer is listed.
struct RendererRecord {
  Renderer* renderer = nullptr;          // none once the renderer has left the list
  const Transform* transform = nullptr;  // its object's, which lives as long as it
  uint32_t generation = 0;               // bumped each time the slot takes another renderer
  int layer = 0;
  uint32_t renderingLayerMask = 0;
  bool draws = false;   // some slot holds a live material on a supported shader
  uint64_t madeIn = 0;  // the frame the record was made in
  uint64_t pose = 0;    // the transform's pose version the bounds were made from
  Bounds bounds;
  // The frames a camera last found it in (and the one before); see Renderer::isVisible.
  uint64_t visibleIn = 0;
  uint64_t previousVisibleIn = 0;
};

// One renderer found by a camera's culling: its record's slot, valid while the slot still
// holds the same renderer.
struct VisibleRenderer {
  uint32_t slot;
  uint32_t generation;
};

// The enabled renderers on active objects (and not forced off), in the order a walk of
// the scene meets them. A renderer joins when it is enabled, added or its object becomes
// active, and leaves on disable, deactivation and destroy (immediate destroy included), so
// the list never holds a renderer that is gone. Culling results name a record's slot with
// its generation, so a slot taken again by another renderer never answers for the old one.
class RendererList {
 public:
  static RendererList& Get();

  void Add(Renderer& renderer);
  void Remove(Renderer& renderer);
  // Its object's layer or its rendering-layer mask was set.
  void Refresh(const Renderer& renderer);
  // Starts a frame of records: each is made again on its first cull.
  void BeginFrame() { ++frame_; }
  uint64_t frame() const { return frame_; }

  // The listed renderers in walk order (slots), each with its record made for this frame.
  std::span<const uint32_t> Ordered();
  RendererRecord& record(uint32_t slot) { return records_[slot]; }
  // The renderer of a culling result; null when it has left the list since.
  Renderer* Find(const VisibleRenderer& visible) const {
    const RendererRecord& r = records_[visible.slot];
    return r.generation == visible.generation ? r.renderer : nullptr;
  }

 private:
  void Order();
  // Drops the slots of renderers that left from the lists, for new renderers to take.
  void Compact();
  void Make(RendererRecord& record);

  std::vector<RendererRecord> records_;
  std::vector<uint32_t> ordered_;  // slots in walk order
  std::vector<uint32_t> pending_;  // joined since the last ordering
  std::vector<uint32_t> left_;     // slots of renderers that left since the last ordering
  std::vector<uint32_t> free_;
  std::vector<uint32_t> merged_;  // the ordering's scratch list
  uint64_t frame_ = 1;
  uint64_t posesSeen_ = 0;  // the pose epoch the records' bounds were last checked in
};

}  // namespace engine
