/*
 * Turns a fish's root along its path and lays 2D hit boxes and aim markers over its model on
 * screen. A tick in update runs the before callback, the turn, the marker and box placement and
 * then the end callback; the turn goes first because the boxes are read in world space. The path
 * mover is only read during the turn, through its look-ahead point and previous position.
 * set_swim_fish must run before set_collider2ds, which divides its objects by the number of normal
 * boxes found. From then on model boxes and 2D objects are paired by index.
 */
#include "fish/cs_fish.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/prefetch.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/math/lanes.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "fish/cardinal_spline_to.h"
#include "fish/cs_fish_mgr.h"

namespace krodu {

using engine::IsAlive;
using engine::Quaternion;
using engine::Ref;
using engine::Vector3;

// The order matters: a "2D" model is bounded by entries 3 to 7 alone. kCornerLanes is filled from
// this table during static initialization, which follows the order of definition, so the table has
// to stay above it.
const std::array<Vector3, 8> CSFish::box_vertices = {{
    {0.5f, -0.5f, 0.5f},
    {-0.5f, -0.5f, 0.5f},
    {-0.5f, -0.5f, -0.5f},
    {0.5f, -0.5f, -0.5f},
    {0.5f, 0.5f, 0.5f},
    {-0.5f, 0.5f, 0.5f},
    {-0.5f, 0.5f, -0.5f},
    {0.5f, 0.5f, -0.5f},
}};

// One manager reference for all fish. reset_datas fetches it again when it is null or destroyed,
// and Manager() hands it out only while it is alive.
Ref<CSFishMgr> CSFish::cSFishMgr_;

namespace {

// The engine's object equality: a destroyed object equals none.
bool SameObject(const engine::Object* a, const engine::Object* b) {
  // Null and destroyed count as the same: two such pointers are equal, and neither equals a live
  // object.
  if (!IsAlive(a) || !IsAlive(b)) return !IsAlive(a) && !IsAlive(b);
  return a == b;
}

constexpr float kOneFrameOfPath = 0.016666668f;
constexpr float kLeastHeading = 9.9999994e-11f;  // squared length below which there is none
constexpr const char* kRotEnum = "_RotEnum";

// box_vertices by coordinate, four corners to a half.
struct CornerLanes {
  engine::Lanes4 x, y, z;
};
// Entry k goes to half k / 4, lane k % 4, so corner 6 lands in lane 2 of the second half. The hit
// box code stores its results back in the same order, which lets it index them by corner number.
const std::array<CornerLanes, 2> kCornerLanes = [] {
  std::array<CornerLanes, 2> lanes{};
  for (std::size_t k = 0; k < 8; ++k) {
    lanes[k / 4].x[k % 4] = CSFish::box_vertices[k].x;
    lanes[k / 4].y[k % 4] = CSFish::box_vertices[k].y;
    lanes[k / 4].z[k % 4] = CSFish::box_vertices[k].z;
  }
  return lanes;
}();

}  // namespace

CSFish::CSFish() {
  reset_datas();
}

CSFishMgr* CSFish::Manager() const {
  return IsAlive(cSFishMgr_) ? cSFishMgr_.get() : nullptr;
}

void CSFish::set_swim_fish(Ref<engine::SceneObject> model) {
  // An early return here keeps the boxes already found and their pairing with the 2D objects.
  if (SameObject(swim_fish_.get(), model.get())) return;
  swim_fish_ = std::move(model);
  aim_collider_transforms_.clear();
  normal_collider_transforms_.clear();
  renderers_.clear();
  if (!IsAlive(swim_fish_)) return;
  for (const Ref<engine::Component>& collider :
       swim_fish_->GetComponentsInChildren(engine::MeshCollider::StaticType(), true)) {
    // The collider object's name decides its role; mesh colliders with other names are left out of
    // both lists.
    const std::string& name = collider->name();
    if (name == "aim_box")
      aim_collider_transforms_.push_back(engine::RefOf(collider->transform()));
    else if (name == "normal_box")
      normal_collider_transforms_.push_back(engine::RefOf(collider->transform()));
  }
  // fish_model_type is read at this moment, so it has to be set before the model. Setting it to
  // "3D" afterwards does not fill renderers_, because the same model again returns early.
  if (IsModel("3D")) {
    for (const Ref<engine::Component>& renderer :
         swim_fish_->GetComponentsInChildren(engine::Renderer::StaticType(), true))
      renderers_.push_back(std::static_pointer_cast<engine::Renderer>(renderer));
  }
}

Ref<engine::Camera> CSFish::fishing_camera() const {
  CSFishMgr* manager = Manager();
  return manager ? manager->fishing_camera : nullptr;
}

float CSFish::canvas_width() const {
  CSFishMgr* manager = Manager();
  return manager ? manager->canvas_width : 0;
}

float CSFish::canvas_height() const {
  CSFishMgr* manager = Manager();
  return manager ? manager->canvas_height : 0;
}

float CSFish::scale_factor() const {
  CSFishMgr* manager = Manager();
  return manager ? manager->scale_factor : 0;
}

void CSFish::set_BeforeUpdate(Callback callback) {
  // An empty function is stored as a null pointer, so update needs to test only the pointer before
  // calling.
  before_update_ = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
}

void CSFish::set_EndUpdate(Callback callback) {
  end_update_ = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
}

void CSFish::set_collider2ds(const std::vector<Ref<engine::SceneObject>>& objects) {
  collider2ds_.clear();
  aim_collider2ds_.clear();
  const std::size_t normalCount = normal_collider_transforms_.size();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Ref<engine::SceneObject>& object = objects[i];
    // A missing or dead object still takes up a slot, as null, so later hit boxes keep the index
    // of their normal box. With two normal boxes and five objects, objects 0 and 1 give hit boxes
    // and objects 2 to 4 become aim markers 0 to 2.
    if (i < normalCount)
      collider2ds_.push_back(IsAlive(object) ? object->GetComponent<engine::BoxCollider2D>()
                                             : nullptr);
    else
      aim_collider2ds_.push_back(object);
  }
}

void CSFish::reset_datas() {
  if (!IsAlive(cSFishMgr_)) cSFishMgr_ = CSFishMgr::Instance();
  // Zero differs from both +1 and -1, so the first clear x move under ROTATE_X counts as a change
  // of direction and turns the fish.
  last_swim_direction_ = 0;
  rotation_time = 0;
  rotation_speed = 0;
  is_swim_stay = false;
  swim_up = Vector3{0, 1, 0};
  // This also drops the mover's event handler and returns its time to zero. The path's points and
  // duration remain.
  if (IsAlive(cardinal_spline_to)) cardinal_spline_to->ResetData();
  main_camera_ = engine::Camera::main();
  last_update_time = 0;
  is_small_collider_fish = false;
}

Vector3 CSFish::get_next_delta_position() const {
  if (!IsAlive(cardinal_spline_to)) return Vector3{};
  // The mover expects a fraction of the whole path, so the sixtieth of a second is divided by the
  // duration. On a two second path that is about 0.0083.
  return cardinal_spline_to->GetNextDeltaPosition(kOneFrameOfPath / cardinal_spline_to->Duration);
}

void CSFish::update() {
  if (!IsAlive(fish) || !fish->activeInHierarchy()) return;
  if (before_update_) {
    // The local copy keeps the function alive while it runs, even if it installs another callback
    // or calls Destroy.
    std::shared_ptr<const Callback> running = before_update_;
    (*running)();
  }
  // The callback may have destroyed the fish, let go of the record or taken the mover.
  if (!IsAlive(fish) || !IsAlive(cardinal_spline_to)) return;
  on_change_rotate();
  update_aim_collider2d();
  update_normal_collider2d();
  // Read only now, so an end callback installed or removed earlier in this tick already counts.
  if (end_update_) {
    std::shared_ptr<const Callback> running = end_update_;
    (*running)();
  }
}

float CSFish::StepTime() const {
  // A set interval wins and makes each step a fixed length. Otherwise the manager's measured step
  // is used, where zero is a valid value, and a tick outside the manager falls back to the frame's
  // time.
  if (update_interval > 0) return update_interval;
  return tick_step_ >= 0 ? tick_step_ : engine::Time::deltaTime();
}

void CSFish::Roll(const Vector3& axis) {
  if (!(rotation_time > 0)) return;
  float dt = StepTime();
  // The last step is cut to the time left, so the total turn does not depend on the tick length.
  // With 0.05 s left, ticks of 0.02 s and 90 degrees per second, the steps are 1.8, 1.8 and 0.9
  // degrees. Only swim_up changes here; the caller applies it to the root.
  float step = rotation_time < dt ? rotation_time : dt;
  rotation_time -= dt;
  swim_up = Quaternion::AngleAxis(step * rotation_speed, axis) * swim_up;
}

void CSFish::Mirror(const Vector3& lookAhead, const Vector3& position) {
  engine::Transform& root = *fish->transform();
  Vector3 scale = root.localScale();
  // The absolute value keeps repeated ticks from flipping the fish back and forth. With scale 2
  // and inverse false, moving left gives 2 * -1 * -1 = 2 and moving right gives -2; no x movement
  // counts as right.
  scale.x =
      std::fabs(scale.x) * (lookAhead.x < position.x ? -1.0f : 1.0f) * (inverse ? 1.0f : -1.0f);
  root.set_localScale(scale);
}

void CSFish::on_change_rotate() {
  if (!IsAlive(fish) || !IsAlive(cardinal_spline_to)) return;
  const CardinalSplineTo& mover = *cardinal_spline_to;
  engine::Transform& root = *fish->transform();
  const Vector3 la = get_next_delta_position();
  const Vector3 pp = mover.PreviousPosition;
  // At the end of the path the mover's index equals pointsCountMinus1, so this turns false and the
  // fish keeps its present heading.
  const bool moving = mover.CurrentPointIndex < mover.pointsCountMinus1();
  const Vector3 fwd = root.forward();
  auto heading = [&] {
    Vector3 dir = la - pp;
    // A step that is too short has no usable direction, so the present forward stands in for it,
    // as it does for a fish at the path's end or told to stay.
    return moving && dir.sqrMagnitude() >= kLeastHeading && !is_swim_stay ? dir : fwd;
  };
  auto setYaw = [&](float yaw) {
    Vector3 e = root.localEulerAngles();
    root.set_localEulerAngles({e.x, yaw, e.z});
  };
  // Goes into the material's property at the end. Only TANGENT and FLIP_X can set it to 1; the
  // other types send 0.
  int left = 0;

  switch (static_cast<FishSwimType>(swim_type)) {
    case FishSwimType::NONE:
      setYaw(inverse ? 180.0f : 0.0f);
      break;
    case FishSwimType::TANGENT: {
      Vector3 dir = heading();
      // For other than "2D" models, up is carried along by the same rotation that takes the old
      // forward to the new one, so a change of heading adds no sudden roll. Since it starts from
      // the root's present up, roll applied in earlier ticks is kept.
      swim_up = IsModel("2D") ? root.up() : Quaternion::FromToRotation(fwd, dir) * root.up();
      if (flip_type == 1)
        Mirror(la, pp);
      else
        Roll(fwd);
      // Must follow Roll, which changes swim_up; this is where the roll reaches the root.
      root.set_rotation(Quaternion::LookRotation(dir, swim_up));
      left = dir.x < 0 ? 1 : 0;
      break;
    }
    case FishSwimType::FLIP_X:
      Mirror(la, pp);
      setYaw(inverse ? 180.0f : 0.0f);
      left = la.x < pp.x ? 1 : 0;
      break;
    // The turn is left alone for this type; the material update below still runs for a "3D" model.
    case FishSwimType::FLIP_X_WITH_PLAYER_SIT:
      break;
    case FishSwimType::ROTATE_X: {
      Vector3 dir = fwd;
      bool changed = false;
      float dx = la.x - pp.x;
      // Moves in x below FloatOffset are ignored, so a fish swimming almost straight up or down
      // does not flip between left and right.
      if (moving && std::fabs(dx) >= FloatOffset && !is_swim_stay) {
        float sign = dx > 0 ? 1.0f : -1.0f;
        dir = Vector3{sign, 0, 0};
        // Compared before the stored sign is replaced, otherwise no change would be seen.
        changed = sign != last_swim_direction_;
        last_swim_direction_ = sign;
      }
      // A roll needs a new rotation at each tick. Without one the root is written only when the
      // direction flips, so a rotation set from elsewhere survives in between.
      if (rotation_time > 0) {
        Roll(fwd);
        root.set_rotation(Quaternion::LookRotation(dir, swim_up));
      } else if (changed) {
        root.set_rotation(Quaternion::LookRotation(dir, swim_up));
      }
      break;
    }
    case FishSwimType::ANIM_TURN:
      if (rotation_time > 0) {
        // The same countdown as in Roll, but the angle is added to the root's own x rotation, and
        // the path direction has no influence.
        float dt = StepTime();
        float step = rotation_time < dt ? rotation_time : dt;
        rotation_time -= dt;
        Vector3 e = root.localEulerAngles();
        root.set_localEulerAngles({e.x + rotation_speed * step, e.y, e.z});
      }
      break;
    case FishSwimType::KEEP_UP: {
      Vector3 dir = heading();
      // Up is set to a fixed world axis at each tick instead of being carried over, so turns of
      // the heading cannot tilt it.
      swim_up = inverse ? Vector3{0, 0, -1} : Vector3{0, 0, 1};
      if (IsModel("2D") && flip_type == 1)
        Mirror(la, pp);
      else
        Roll(fwd);
      root.set_rotation(Quaternion::LookRotation(dir, swim_up));
      break;
    }
    case FishSwimType::KEEP_ROTATE_X: {
      Vector3 e = root.localEulerAngles();
      // Moving left gives 90 degrees and moving right 0; inverse swaps the two and also turns the
      // yaw to 180.
      float z = la.x < pp.x ? (inverse ? 0.0f : 90.0f) : (inverse ? 90.0f : 0.0f);
      root.set_localEulerAngles({e.x, inverse ? 180.0f : 0.0f, z});
      break;
    }
  }

  if (!IsModel("3D")) return;
  // The id is looked up once, on first use, and shared by all fish.
  static const int rotEnum = engine::PropertyToID(kRotEnum);
  for (const Ref<engine::Renderer>& renderer : renderers_) {
    if (!IsAlive(renderer) || renderer->sharedMaterials.empty()) continue;
    const engine::Material* shared = renderer->sharedMaterials.front().get();
    // The shared material is tested first, so materials() is asked only of renderers whose first
    // material has this property as an integer.
    if (!IsAlive(shared) || !shared->properties().Has(rotEnum, engine::PropertyKind::Int)) continue;
    renderer->materials().front()->SetInt(rotEnum, left);
  }
}

void CSFish::update_aim_collider2d() {
  // The two lists are filled by separate calls and may differ in length; entries without a partner
  // are skipped.
  const std::size_t count = std::min(aim_collider_transforms_.size(), aim_collider2ds_.size());
  if (count == 0) return;
  // The fish's own view, hiding markers outside its depth range; else the manager's.
  engine::Camera* camera = IsAlive(fish_camera) ? fish_camera.get() : nullptr;
  const bool own = camera != nullptr;
  if (!own) {
    CSFishMgr* manager = Manager();
    if (!manager || !IsAlive(manager->fishing_camera)) return;
    camera = manager->fishing_camera.get();
  }
  // Taken once, outside the loop, and used for all of this fish's markers.
  const engine::ScreenProjection projection = camera->screenProjection();
  for (std::size_t i = 0; i < count; ++i) {
    engine::Transform* box = aim_collider_transforms_[i].get();
    engine::SceneObject* marker = aim_collider2ds_[i].get();
    if (!IsAlive(box) || !IsAlive(marker)) continue;
    Vector3 screen = projection.WorldToScreenPoint(box->position());
    // Depth hides a marker only under the fish's own camera. The manager's camera places markers
    // without this test.
    bool hidden = own && (screen.z < camera->nearClipPlane || screen.z > camera->farClipPlane);
    marker->transform()->set_position({screen.x, screen.y, 0});
    engine::Transform* parent = box->parent();
    // The marker follows the active state of the box's parent, so hiding that part of the model
    // hides its marker too. A box without a parent hides it.
    marker->SetActive(parent && parent->sceneObject()->activeInHierarchy() && !hidden);
  }
}

void CSFish::update_normal_collider2d() {
  if (normal_collider_transforms_.empty() || collider2ds_.empty()) return;
  CSFishMgr* manager = Manager();
  if (!manager) return;

  // A small fish gets a cheaper rule: its first hit box follows the first normal box through the
  // manager's camera, even if the fish has its own view. Size and active state stay as they are.
  if (is_small_collider_fish) {
    engine::Transform* box = normal_collider_transforms_.front().get();
    engine::BoxCollider2D* hit = collider2ds_.front().get();
    if (!IsAlive(manager->fishing_camera) || !IsAlive(box) || !IsAlive(hit)) return;
    Vector3 screen = manager->fishing_camera->WorldToScreenPoint(box->position());
    hit->transform()->set_position({screen.x, screen.y, 0});
    return;
  }

  engine::Camera* camera = IsAlive(fish_camera) ? fish_camera.get() : nullptr;
  const float scale = manager->scale_factor;
  float cx = 0, cy = 0;
  engine::ScreenProjection projection;
  if (camera) {
    projection = camera->screenProjection();
  } else {
    // The top-down rule places the boxes by the main camera's viewport.
    if (!IsAlive(main_camera_)) return;
    const engine::Rect& viewport = main_camera_->rect;
    // Half the canvas over the viewport's width puts world x = 0 at the middle. With a canvas 1920
    // wide, a viewport width of 1 and scale 0.5, a corner at x = 40 lands at 0.5 * (960 + 40) =
    // 500.
    cx = manager->canvas_width * 0.5f / viewport.width;
    cy = manager->canvas_height * 0.5f / viewport.height;
  }
  const std::size_t first = IsModel("2D") ? 3 : 0;
  const std::size_t count = std::min(normal_collider_transforms_.size(), collider2ds_.size());
  for (std::size_t i = 0; i < count; ++i) {
    engine::Transform* box = normal_collider_transforms_[i].get();
    engine::BoxCollider2D* hit = collider2ds_[i].get();
    if (!IsAlive(box) || !IsAlive(hit)) continue;
    // All eight corners, four at a time, each through MultiplyPoint3x4's sums in its order;
    // a "2D" model then bounds the last five.
    const engine::Matrix4x4& m = box->localToWorldMatrix();
    float x[8], y[8], depth[8];
    for (std::size_t half = 0; half < 2; ++half) {
      const CornerLanes& v = kCornerLanes[half];
      const engine::Lanes4 corner[3] = {engine::RowTimesPoints(m, 0, v.x, v.y, v.z),
                                        engine::RowTimesPoints(m, 1, v.x, v.y, v.z),
                                        engine::RowTimesPoints(m, 2, v.x, v.y, v.z)};
      if (camera) {
        engine::Lanes4 screen[3];
        projection.WorldToScreenPoints(corner, screen);
        engine::StoreLanes(&x[half * 4], screen[0]);
        engine::StoreLanes(&y[half * 4], screen[1]);
        engine::StoreLanes(&depth[half * 4], screen[2]);
      } else {
        // Seen from above, world x and z become screen x and y. The far side of the table sees
        // both reversed, hence the two sign changes. No depth is stored on this path.
        const engine::Lanes4 wx = inverse ? -corner[0] : corner[0];
        const engine::Lanes4 wz = inverse ? -corner[2] : corner[2];
        engine::StoreLanes(&x[half * 4], scale * (cx + wx));
        engine::StoreLanes(&y[half * 4], scale * (cy + wz));
      }
    }
    // Starting from infinity, the first corner examined sets all four bounds.
    float minX = std::numeric_limits<float>::infinity(), minY = minX;
    float maxX = -minX, maxY = -minX;
    bool anyInRange = false;
    for (std::size_t k = first; k < box_vertices.size(); ++k) {
      // The camera test has to come first, as depth holds no values on the top-down path.
      if (camera && depth[k] >= camera->nearClipPlane && depth[k] <= camera->farClipPlane)
        anyInRange = true;
      minX = std::min(minX, x[k]);
      maxX = std::max(maxX, x[k]);
      minY = std::min(minY, y[k]);
      maxY = std::max(maxY, y[k]);
    }
    // One corner within the depth range is enough to keep the box; it is hidden when all the
    // examined corners lie outside.
    const bool hidden = camera && !anyInRange;
    // Size is in canvas units, so it is divided by the scale, while the position stays in screen
    // units. Bounds of 100 and 300 at scale 2 give a width of 100 centred at 200.
    hit->size = {(maxX - minX) / scale, (maxY - minY) / scale};
    hit->transform()->set_position({(minX + maxX) / 2, (minY + maxY) / 2, 0});
    hit->sceneObject()->SetActive(!hidden);
  }
}

namespace {

// The parent of a model's first live box: the boxes share the model as their parent.
const engine::Transform* BoxParent(const std::vector<Ref<engine::Transform>>& boxes) {
  // Only the first entry is examined. If it is dead, the model is simply not prefetched, which
  // affects speed and not results.
  return !boxes.empty() && IsAlive(boxes.front()) ? boxes.front()->parent() : nullptr;
}

}  // namespace

// Changes nothing in the fish. Each level follows pointers that the level before has asked for, so
// the levels should be requested in rising order with other work between them. A new case also
// needs kPrefetchLevels raised.
void CSFish::Prefetch(int level) const {
  switch (level) {
    case 0:
      engine::PrefetchObject(this);
      break;
    case 1:
      if (fish) fish->PrefetchFields();
      engine::PrefetchObject(cardinal_spline_to.get());
      for (const auto* list : {&aim_collider_transforms_, &normal_collider_transforms_})
        engine::Prefetch(list->data(), list->size() * sizeof(Ref<engine::Transform>));
      // sizeof does not evaluate its operand, so naming element 0 is fine even for an empty list.
      engine::Prefetch(collider2ds_.data(), collider2ds_.size() * sizeof(collider2ds_[0]));
      engine::Prefetch(aim_collider2ds_.data(),
                       aim_collider2ds_.size() * sizeof(aim_collider2ds_[0]));
      engine::Prefetch(renderers_.data(), renderers_.size() * sizeof(renderers_[0]));
      break;
    case 2:
      if (fish && fish->transform()) fish->transform()->PrefetchPose();
      if (cardinal_spline_to) cardinal_spline_to->PrefetchSegment();
      // Hit boxes read their world matrix only, aim boxes their position too.
      for (const Ref<engine::Transform>& box : normal_collider_transforms_)
        if (box) box->PrefetchWorldMatrix();
      for (const Ref<engine::Transform>& box : aim_collider_transforms_)
        if (box) box->PrefetchPose();
      for (const Ref<engine::BoxCollider2D>& hit : collider2ds_) engine::PrefetchObject(hit.get());
      for (const Ref<engine::SceneObject>& marker : aim_collider2ds_)
        if (marker) marker->PrefetchFields();
      for (const Ref<engine::Renderer>& renderer : renderers_)
        if (renderer) renderer->PrefetchFields();
      break;
    case 3:
      for (const auto* list : {&aim_collider_transforms_, &normal_collider_transforms_})
        if (const engine::Transform* model = BoxParent(*list)) model->PrefetchWorldMatrix();
      for (const Ref<engine::BoxCollider2D>& hit : collider2ds_)
        if (hit && hit->sceneObject()) hit->sceneObject()->PrefetchFields();
      for (const Ref<engine::SceneObject>& marker : aim_collider2ds_)
        if (marker && marker->transform()) marker->transform()->PrefetchLocalPose();
      for (const Ref<engine::Renderer>& renderer : renderers_)
        if (renderer) renderer->PrefetchMaterialLists();
      break;
    // The active state of a marker depends on the object owning the box's parent, reached through
    // the transform that level 3 asked for.
    case 4:
      for (const auto* list : {&aim_collider_transforms_, &normal_collider_transforms_})
        if (const engine::Transform* model = BoxParent(*list))
          model->sceneObject()->PrefetchFields();
      for (const Ref<engine::BoxCollider2D>& hit : collider2ds_)
        if (hit && hit->transform()) hit->transform()->PrefetchLocalPose();
      for (const Ref<engine::Renderer>& renderer : renderers_)
        if (renderer && !renderer->sharedMaterials.empty() && renderer->sharedMaterials.front())
          renderer->sharedMaterials.front()->PrefetchFields();
      break;
    // The last step of the chain from renderer to material list to material to properties, which
    // the property test in on_change_rotate walks.
    case 5:
      for (const Ref<engine::Renderer>& renderer : renderers_)
        if (renderer && !renderer->sharedMaterials.empty() && renderer->sharedMaterials.front())
          renderer->sharedMaterials.front()->PrefetchProperties();
      break;
  }
}

void CSFish::Destroy() {
  // Leaves the manager while the record is still complete. Afterwards the fish reference is null,
  // so a later update returns at once.
  if (CSFishMgr* manager = Manager()) manager->RemoveFromUpdate(this);
  fish.reset();
  swim_fish_.reset();
  cardinal_spline_to.reset();
  renderers_.clear();
  fish_camera.reset();
  main_camera_.reset();
  // A callback that calls Destroy keeps running, because update holds its own reference to it.
  before_update_.reset();
  end_update_.reset();
  // Only the references are dropped here; the scene objects behind them are not destroyed by this
  // call.
  aim_collider_transforms_.clear();
  normal_collider_transforms_.clear();
  collider2ds_.clear();
  aim_collider2ds_.clear();
}

}  // namespace krodu
