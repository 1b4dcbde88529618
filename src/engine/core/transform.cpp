#include "engine/core/transform.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"

namespace engine {

KRODU_DEFINE_TYPE(Transform, "Engine.Transform", {.singleInstance = true})

uint64_t Transform::poseEpoch_ = 1;
uint64_t Transform::checkEpoch_ = 1;

Transform::~Transform() {
  // Children outliving an object that was freed without a destroy lose their parent.
  for (auto& child : children_)
    if (child->transform_) child->transform_->SetParentLink(nullptr);
}

void Transform::SetParentLink(Transform* parent) {
  parent_ = parent;
  LocalChanged();
}

void Transform::ChildrenChanged() {
  hasChildren_ = !children_.empty();
  childrenVersion_ = Scene::NextListVersion();
}

void Transform::Fresh() const {
  if (checkedIn_ == checkEpoch_) return;
  bool stale = localDirty_;
  if (parent_) {
    parent_->Fresh();
    stale = stale || parentChangedIn_ != parent_->changedIn_;
  }
  if (stale) {
    made_ = 0;
    changedIn_ = poseEpoch_;
    parentChangedIn_ = parent_ ? parent_->changedIn_ : 0;
    localDirty_ = false;
  }
  checkedIn_ = checkEpoch_;
}

const Matrix4x4& Transform::ToWorld() const {
  Fresh();
  if (!(made_ & kToWorld)) {
    Matrix4x4 local = Matrix4x4::TRS(localPosition_, localRotation_, localScale_);
    toWorld_ = parent_ ? parent_->ToWorld() * local : local;
    made_ |= kToWorld;
  }
  return toWorld_;
}

const Matrix4x4& Transform::ToLocal() const {
  Fresh();
  if (!(made_ & kToLocal)) {
    toLocal_ = ToWorld().inverse();
    made_ |= kToLocal;
  }
  return toLocal_;
}

Transform* Transform::root() const {
  const Transform* t = this;
  while (t->parent_) t = t->parent_;
  return const_cast<Transform*>(t);
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  SceneObject* self = sceneObject();
  if (!IsAlive(self) || self->dying_ || parent == parent_) return;
  if (parent && (!IsAlive(parent) || !parent->sceneObject() || parent->sceneObject()->dying_)) {
    Log::Error("Can't set a destroyed transform as parent.");
    return;
  }
  if (parent && (parent == this || parent->IsChildOf(this))) {
    Log::Error("Can't make a transform the child of itself or of one of its children.");
    return;
  }
  if (parent && parent->sceneObject()->isTemplate() != self->isTemplate()) {
    Log::Error(self->isTemplate()
                   ? "Can't parent a template object under a scene object; instantiate it."
                   : "Can't parent a scene object under a template object.");
    return;
  }
  Vector3 worldPosition = position();
  Quaternion worldRotation = rotation();
  Vector3 worldScale = lossyScale();
  bool wasActive = self->activeInHierarchy();
  Ref<SceneObject> keep = RefOf(self);
  Scene* scene = self->scene();
  Transform* old = parent_;
  if (old) {
    std::erase_if(old->children_, [&](const Ref<SceneObject>& c) { return c.get() == self; });
    old->ChildrenChanged();
  } else {
    Runtime::Get().RemoveRoot(*self);
  }
  SetParentLink(parent);
  if (parent) {
    parent->children_.push_back(keep);
    parent->ChildrenChanged();
  } else if (!self->isTemplate()) {
    if (!scene) scene = &Runtime::Get().activeScene();
    self->scene_ = scene;
    scene->EditRoots().push_back(keep);
  }
  if (worldPositionStays) {
    set_position(worldPosition);
    set_rotation(worldRotation);
    Vector3 parentScale = parent ? parent->lossyScale() : Vector3::one();
    auto safeDiv = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
    set_localScale({safeDiv(worldScale.x, parentScale.x), safeDiv(worldScale.y, parentScale.y),
                    safeDiv(worldScale.z, parentScale.z)});
  }
  Runtime::Get().RefreshActivity(*self, true);
  Runtime::Get().ParentChanged(*self, old, parent, wasActive);
}

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[index]->transform_;
}

int Transform::GetSiblingIndex() const {
  const std::vector<Ref<SceneObject>>* list;
  uint64_t version;
  if (parent_) {
    list = &parent_->children_;
    version = parent_->childrenVersion_;
  } else {
    Scene* scene = sceneObject() ? sceneObject()->scene_ : nullptr;
    if (!scene) return 0;
    list = &scene->roots_;
    version = scene->rootsVersion_;
  }
  if (numberedIn_ != version) {
    // The whole list at once: siblings ask in turn, as walks and sorts do.
    for (std::size_t i = 0; i < list->size(); ++i) {
      Transform* t = (*list)[i]->transform_;
      if (!t) continue;
      t->siblingIndex_ = static_cast<int>(i);
      t->numberedIn_ = version;
    }
    if (numberedIn_ != version) return 0;  // not in its list
  }
  return siblingIndex_;
}

void Transform::SetSiblingIndex(int index) {
  Scene* scene = !parent_ && sceneObject() ? sceneObject()->scene_ : nullptr;
  if (!parent_ && !scene) return;
  auto& siblings = parent_ ? parent_->children_ : scene->roots_;
  if (siblings.empty()) return;
  int from = GetSiblingIndex();
  int to = std::clamp(index, 0, static_cast<int>(siblings.size()) - 1);
  if (from == to) return;
  if (parent_)
    parent_->ChildrenChanged();
  else
    scene->EditRoots();
  Ref<SceneObject> moved = siblings[from];
  siblings.erase(siblings.begin() + from);
  siblings.insert(siblings.begin() + to, std::move(moved));
  Runtime::Get().RefreshActivity(*sceneObject(), true);
}

void Transform::SetAsLastSibling() {
  if (parent_) {
    SetSiblingIndex(childCount() - 1);
  } else if (Scene* scene = sceneObject() ? sceneObject()->scene_ : nullptr) {
    SetSiblingIndex(scene->rootCount() - 1);
  }
}

bool Transform::IsChildOf(const Transform* parent) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == parent) return true;
  return false;
}

Transform* Transform::Find(std::string_view path) const {
  const Transform* current = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    const Transform* next = nullptr;
    for (auto& child : current->children_)
      if (child->name() == name) {
        next = child->transform_;
        break;
      }
    if (!next) return nullptr;
    current = next;
  }
  return const_cast<Transform*>(current);
}

Vector3 Transform::position() const {
  if (!parent_) return localPosition_;
  Fresh();
  if (!(made_ & kPosition)) {
    position_ = parent_->TransformPoint(localPosition_);
    made_ |= kPosition;
  }
  return position_;
}

void Transform::set_position(const Vector3& value) {
  set_localPosition(parent_ ? parent_->InverseTransformPoint(value) : value);
}

Quaternion Transform::rotation() const {
  if (!parent_) return localRotation_;
  Fresh();
  if (!(made_ & kRotation)) {
    rotation_ = parent_->rotation() * localRotation_;
    made_ |= kRotation;
  }
  return rotation_;
}

void Transform::set_rotation(const Quaternion& value) {
  set_localRotation(parent_ ? Quaternion::Inverse(parent_->rotation()) * value : value);
}

Vector3 Transform::lossyScale() const {
  if (!parent_) return localScale_;
  Fresh();
  if (!(made_ & kScale)) {
    scale_ = Vector3::Scale(parent_->lossyScale(), localScale_);
    made_ |= kScale;
  }
  return scale_;
}

void Transform::SetPositionAndRotation(const Vector3& position, const Quaternion& rotation) {
  set_position(position);
  set_rotation(rotation);
}

Vector3 Transform::InverseTransformDirection(const Vector3& d) const {
  return Quaternion::Inverse(rotation()) * d;
}

void Transform::Translate(const Vector3& delta, bool worldSpace) {
  set_position(position() + (worldSpace ? delta : TransformDirection(delta)));
}

void Transform::Rotate(const Vector3& e, bool worldSpace) {
  Quaternion q = Quaternion::Euler(e.x, e.y, e.z);
  if (worldSpace)
    set_rotation(q * rotation());
  else
    set_localRotation(localRotation_ * q);
}

void Transform::LookAt(const Vector3& target, const Vector3& worldUp) {
  Vector3 direction = target - position();
  if (direction.sqrMagnitude() < 1e-12f) return;
  set_rotation(Quaternion::LookRotation(direction, worldUp));
}

}  // namespace engine
