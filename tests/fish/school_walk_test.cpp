// The manager's walk over a whole school, longer than the stretch of fish it looks ahead
// over: what every tick leaves, bit for bit, and a walk whose callbacks destroy fish
// ahead of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/physics/components.h"
#include "engine/render/camera.h"
#include "fish/cs_fish.h"
#include "fish/cs_fish_mgr.h"
#include "support/fish_school.h"

namespace {

using engine::Vector2;
using engine::Vector3;
using krodu::CSFish;
using testing_support::FishSchool;

constexpr float kFrame = 1.0f / 60.0f;

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameBits(const Vector3& a, const Vector3& b) {
  return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

// Where a tick puts one hit box, worked out plainly from the box's world matrix: each
// corner through MultiplyPoint3x4, then the fish camera's screen point or the top-down
// rule, bounded with std::min and std::max.
struct HitShape {
  Vector2 size;
  Vector3 center;
  bool active;
};
HitShape ExpectedHitShape(const CSFish& fish, const engine::Transform& box,
                          const krodu::CSFishMgr& manager, const engine::Camera& main) {
  const engine::Camera* camera = fish.fish_camera.get();
  const bool flat = fish.fish_model_type == "2D";
  const float scale = manager.scale_factor;
  const float cx = manager.canvas_width * 0.5f / main.rect.width;
  const float cy = manager.canvas_height * 0.5f / main.rect.height;
  float minX = std::numeric_limits<float>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  bool anyInRange = false;
  for (std::size_t k = flat ? 3 : 0; k < CSFish::box_vertices.size(); ++k) {
    const Vector3 corner = box.localToWorldMatrix().MultiplyPoint3x4(CSFish::box_vertices[k]);
    float x, y;
    if (camera) {
      const Vector3 screen = camera->WorldToScreenPoint(corner);
      x = screen.x;
      y = screen.y;
      anyInRange =
          anyInRange || (screen.z >= camera->nearClipPlane && screen.z <= camera->farClipPlane);
    } else {
      x = scale * (cx + (fish.inverse ? -corner.x : corner.x));
      y = scale * (cy + (fish.inverse ? -corner.z : corner.z));
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  return {{(maxX - minX) / scale, (maxY - minY) / scale},
          {(minX + maxX) / 2, (minY + maxY) / 2, 0},
          !camera || anyInRange};
}

// Every fish of a school, every frame, against the plain working: the hit boxes and the
// aim markers as the fish's own tick left them (checked from its EndUpdate, before the
// movers move the school on).
TEST(SchoolWalk, EveryTickLeavesTheShapesOfThePlainWorkingBitForBit) {
  engine::Log::SetEnabled(false);
  FishSchool school({.count = 150});
  const engine::Camera& main = *engine::Camera::main();
  const engine::Camera& fishing = *school.manager->fishing_camera;
  int checked = 0, mismatched = 0;
  for (const auto& record : school.fish) {
    const CSFish* fish = record.get();
    record->set_EndUpdate([&, fish] {
      ++checked;
      bool same = true;
      const auto& boxes = fish->normal_collider_transforms();
      for (std::size_t i = 0; i < std::min(boxes.size(), fish->collider2ds().size()); ++i) {
        const engine::BoxCollider2D& hit = *fish->collider2ds()[i];
        const HitShape expected = ExpectedHitShape(*fish, *boxes[i], *school.manager, main);
        const engine::Transform& at = *hit.transform();
        same = same && SameBits(hit.size.x, expected.size.x) &&
               SameBits(hit.size.y, expected.size.y) &&
               SameBits(at.localPosition(), at.parent()->InverseTransformPoint(expected.center)) &&
               hit.sceneObject()->activeSelf() == expected.active;
      }
      const auto& aims = fish->aim_collider_transforms();
      const engine::Camera& view = fish->fish_camera ? *fish->fish_camera : fishing;
      for (std::size_t i = 0; i < std::min(aims.size(), fish->aim_collider2ds().size()); ++i) {
        const Vector3 screen = view.WorldToScreenPoint(aims[i]->position());
        const bool hidden =
            fish->fish_camera && (screen.z < view.nearClipPlane || screen.z > view.farClipPlane);
        const engine::Transform& marker = *fish->aim_collider2ds()[i]->transform();
        same = same &&
               SameBits(marker.localPosition(),
                        marker.parent()->InverseTransformPoint({screen.x, screen.y, 0})) &&
               fish->aim_collider2ds()[i]->activeSelf() == !hidden;
      }
      if (!same) ++mismatched;
    });
  }
  const int frames = 40;
  for (int frame = 0; frame < frames; ++frame) school.player.Step(kFrame);
  EXPECT_EQ(checked, frames * static_cast<int>(school.fish.size()));
  EXPECT_EQ(mismatched, 0);
}

// Callbacks destroy fish ahead of the walk in every way a script can: the root, the
// model, the hit shapes, the record's hold on everything. The walk ticks each fish still
// standing once a frame and touches nothing of the others.
TEST(SchoolWalk, CallbacksDestroyingFishAheadLeaveTheRestTicked) {
  engine::Log::SetEnabled(false);
  FishSchool school({.count = 90});
  auto& fish = school.fish;
  std::vector<int> ticks(fish.size(), 0);
  for (std::size_t i = 0; i < fish.size(); ++i) fish[i]->set_EndUpdate([&ticks, i] { ++ticks[i]; });
  // The walk goes from the last fish down: each of these takes out fish a few places
  // further down, within the stretch the walk has already looked ahead over.
  struct Take {
    std::size_t by, target;
    void (*take)(CSFish&);
  };
  const Take takes[] = {
      {80, 75, [](CSFish& f) { engine::Object::DestroyImmediate(f.fish.get()); }},
      {70, 66, [](CSFish& f) { engine::Object::DestroyImmediate(f.swim_fish().get()); }},
      {60, 57,
       [](CSFish& f) {
         for (const auto& hit : f.collider2ds())
           engine::Object::DestroyImmediate(hit->sceneObject());
         for (const auto& marker : f.aim_collider2ds())
           engine::Object::DestroyImmediate(marker.get());
       }},
      {50, 41, [](CSFish& f) { f.Destroy(); }},
      {30, 29, [](CSFish& f) { engine::Object::DestroyImmediate(f.swim_fish().get()); }},
  };
  for (const Take& t : takes) {
    CSFish* target = fish[t.target].get();
    auto take = t.take;
    const std::size_t by = t.by;
    fish[by]->set_BeforeUpdate([target, take, &ticks, by] {
      if (ticks[by] == 0) take(*target);
    });
  }
  for (int frame = 0; frame < 3; ++frame) school.player.Step(kFrame);
  for (std::size_t i = 0; i < fish.size(); ++i) {
    SCOPED_TRACE(i);
    // A fish without its root or its record is not ticked again; one that lost its model
    // or its shapes still is.
    const bool gone = i == 75 || i == 41;
    EXPECT_EQ(ticks[i], gone ? 0 : 3);
  }
}

}  // namespace
