#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"

namespace engine {
class BoxCollider2D;
class Camera;
class Renderer;
class SceneObject;
class Transform;
}  // namespace engine

namespace krodu {

class CardinalSplineTo;
class CSFishMgr;

// One fish on screen: its root, its model, its path mover and its hit shapes. A tick
// turns the root by the swim type and keeps the aim markers and the 2D hit boxes where
// the fish is on screen; the scripts decide what a hit means. Ticked by CSFishMgr.
class CSFish {
 public:
  enum class FishSwimType : int {
    NONE = 1,
    TANGENT = 2,
    FLIP_X = 3,
    FLIP_X_WITH_PLAYER_SIT = 4,
    ROTATE_X = 5,
    ANIM_TURN = 6,
    KEEP_UP = 7,
    KEEP_ROTATE_X = 8,
  };
  using Callback = std::function<void()>;

  // Least x move that ROTATE_X reacts to.
  static constexpr float FloatOffset = 0.001f;
  // The unit cube's corners; a "2D" model uses 3 to 7.
  static const std::array<engine::Vector3, 8> box_vertices;

  CSFish();
  static std::shared_ptr<CSFish> CreateInstance() { return std::make_shared<CSFish>(); }

  engine::Ref<engine::SceneObject> fish;  // the root: ticked, turned, mirrored
  int swim_type = 0;                      // a FishSwimType
  int flip_type = 0;                      // 1: mirror by the x direction instead of rolling
  engine::Ref<CardinalSplineTo> cardinal_spline_to;
  bool inverse = false;  // seen from the far side of the table
  bool is_swim_stay = false;
  float rotation_time = 0;   // seconds of roll (pitch for ANIM_TURN) left
  float rotation_speed = 0;  // degrees per second
  bool is_small_collider_fish = false;
  std::optional<std::string> fish_model_type;  // "2D" or "3D"
  engine::Ref<engine::Camera> fish_camera;     // the fish's own view, optional
  engine::Vector3 swim_up{0, 1, 0};
  float update_interval = 0;  // least game time between two ticks
  float last_update_time = 0;

  const engine::Ref<engine::SceneObject>& swim_fish() const { return swim_fish_; }
  // Finds the model's boxes (and, for a "3D" model, its renderers); the same object
  // again changes nothing.
  void set_swim_fish(engine::Ref<engine::SceneObject> model);

  // The manager's scene-wide settings.
  engine::Ref<engine::Camera> fishing_camera() const;
  float canvas_width() const;
  float canvas_height() const;
  float scale_factor() const;

  void set_BeforeUpdate(Callback callback);
  void set_EndUpdate(Callback callback);

  // The first (normal box count) objects give the hit boxes (their 2D box colliders),
  // the rest are the aim markers.
  void set_collider2ds(const std::vector<engine::Ref<engine::SceneObject>>& objects);
  void reset_datas();
  // One sixtieth of a second of path time ahead, within the current segment.
  engine::Vector3 get_next_delta_position() const;
  void update();
  // What a tick reads, one level of pointers at a time: level 0 is the record, each
  // further level what the one before points to. A walk over many fish asks for the
  // levels of later fish while it ticks an earlier one (see engine::Prefetch).
  static constexpr int kPrefetchLevels = 6;
  void Prefetch(int level) const;
  void on_change_rotate();
  void update_aim_collider2d();
  void update_normal_collider2d();
  // Leaves the manager and lets go of everything.
  void Destroy();

  // What the model gave and the scripts paired with it.
  const std::vector<engine::Ref<engine::Transform>>& aim_collider_transforms() const {
    return aim_collider_transforms_;
  }
  const std::vector<engine::Ref<engine::Transform>>& normal_collider_transforms() const {
    return normal_collider_transforms_;
  }
  const std::vector<engine::Ref<engine::BoxCollider2D>>& collider2ds() const {
    return collider2ds_;
  }
  const std::vector<engine::Ref<engine::SceneObject>>& aim_collider2ds() const {
    return aim_collider2ds_;
  }
  const std::vector<engine::Ref<engine::Renderer>>& renderers() const { return renderers_; }

 private:
  friend class CSFishMgr;

  // The game time one roll or turn step covers.
  float StepTime() const;
  void Roll(const engine::Vector3& axis);
  void Mirror(const engine::Vector3& lookAhead, const engine::Vector3& position);
  bool IsModel(const char* type) const { return fish_model_type && *fish_model_type == type; }
  CSFishMgr* Manager() const;

  engine::Ref<engine::SceneObject> swim_fish_;
  std::vector<engine::Ref<engine::Renderer>> renderers_;
  float last_swim_direction_ = 0;  // ROTATE_X: +1, -1, 0 for none yet
  engine::Ref<engine::Camera> main_camera_;
  std::vector<engine::Ref<engine::Transform>> aim_collider_transforms_;
  std::vector<engine::Ref<engine::Transform>> normal_collider_transforms_;
  std::vector<engine::Ref<engine::BoxCollider2D>> collider2ds_;
  std::vector<engine::Ref<engine::SceneObject>> aim_collider2ds_;
  // Shared, so that a tick can keep the one it runs while the callback replaces it.
  std::shared_ptr<const Callback> before_update_;
  std::shared_ptr<const Callback> end_update_;
  // Game time since the previous tick, while the manager runs one; negative otherwise.
  float tick_step_ = -1;

  static engine::Ref<CSFishMgr> cSFishMgr_;
};

}  // namespace krodu
