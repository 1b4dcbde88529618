#include "engine/core/transform.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"

namespace engine {

KRODU_DEFINE_TYPE(Transform, "Engine.Transform", {.singleInstance = true})

Transform::~Transform() {
  // Children outliving an object that was freed without a destroy lose their parent.
  for (auto& child : children_)
    if (child->transform_) child->transform_->parent_ = nullptr;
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
  if (old)
    std::erase_if(old->children_, [&](const Ref<SceneObject>& c) { return c.get() == self; });
  else
    Runtime::Get().RemoveRoot(*self);
  parent_ = parent;
  if (parent) {
    parent->children_.push_back(keep);
  } else if (!self->isTemplate()) {
    if (!scene) scene = &Runtime::Get().activeScene();
    self->scene_ = scene;
    scene->roots_.push_back(keep);
  }
  if (worldPositionStays) {
    set_position(worldPosition);
    set_rotation(worldRotation);
    Vector3 parentScale = parent ? parent->lossyScale() : Vector3::one();
    auto safeDiv = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
    localScale_ = {safeDiv(worldScale.x, parentScale.x), safeDiv(worldScale.y, parentScale.y),
                   safeDiv(worldScale.z, parentScale.z)};
  }
  Runtime::Get().ParentChanged(*self, old, parent, wasActive);
}

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[index]->transform_;
}

namespace {
std::vector<Ref<SceneObject>>* SiblingsOf(const Transform& t) {
  if (t.parent()) return nullptr;
  Scene* scene = t.sceneObject() ? t.sceneObject()->scene() : nullptr;
  return scene ? const_cast<std::vector<Ref<SceneObject>>*>(&scene->rootObjects()) : nullptr;
}
}  // namespace

int Transform::GetSiblingIndex() const {
  const auto* siblings = parent_ ? &parent_->children_ : SiblingsOf(*this);
  if (!siblings) return 0;
  for (std::size_t i = 0; i < siblings->size(); ++i)
    if ((*siblings)[i].get() == sceneObject()) return static_cast<int>(i);
  return 0;
}

void Transform::SetSiblingIndex(int index) {
  auto* siblings = parent_ ? &parent_->children_ : SiblingsOf(*this);
  if (!siblings || siblings->empty()) return;
  int from = GetSiblingIndex();
  int to = std::clamp(index, 0, static_cast<int>(siblings->size()) - 1);
  if (from == to) return;
  Ref<SceneObject> moved = (*siblings)[from];
  siblings->erase(siblings->begin() + from);
  siblings->insert(siblings->begin() + to, std::move(moved));
}

void Transform::SetAsLastSibling() {
  auto* siblings = parent_ ? &parent_->children_ : SiblingsOf(*this);
  if (siblings) SetSiblingIndex(static_cast<int>(siblings->size()) - 1);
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
  return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

void Transform::set_position(const Vector3& value) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(value) : value;
}

Quaternion Transform::rotation() const {
  return parent_ ? parent_->rotation() * localRotation_ : localRotation_;
}

void Transform::set_rotation(const Quaternion& value) {
  localRotation_ = parent_ ? Quaternion::Inverse(parent_->rotation()) * value : value;
}

Vector3 Transform::lossyScale() const {
  return parent_ ? Vector3::Scale(parent_->lossyScale(), localScale_) : localScale_;
}

void Transform::SetPositionAndRotation(const Vector3& position, const Quaternion& rotation) {
  set_position(position);
  set_rotation(rotation);
}

Matrix4x4 Transform::localToWorldMatrix() const {
  Matrix4x4 local = Matrix4x4::TRS(localPosition_, localRotation_, localScale_);
  return parent_ ? parent_->localToWorldMatrix() * local : local;
}

Matrix4x4 Transform::worldToLocalMatrix() const {
  return localToWorldMatrix().inverse();
}

Vector3 Transform::TransformPoint(const Vector3& p) const {
  return localToWorldMatrix().MultiplyPoint3x4(p);
}

Vector3 Transform::InverseTransformPoint(const Vector3& p) const {
  return worldToLocalMatrix().MultiplyPoint3x4(p);
}

Vector3 Transform::InverseTransformDirection(const Vector3& d) const {
  return Quaternion::Inverse(rotation()) * d;
}

Vector3 Transform::TransformVector(const Vector3& v) const {
  return localToWorldMatrix().MultiplyVector(v);
}

Vector3 Transform::InverseTransformVector(const Vector3& v) const {
  return worldToLocalMatrix().MultiplyVector(v);
}

void Transform::Translate(const Vector3& delta, bool worldSpace) {
  set_position(position() + (worldSpace ? delta : TransformDirection(delta)));
}

void Transform::Rotate(const Vector3& e, bool worldSpace) {
  Quaternion q = Quaternion::Euler(e.x, e.y, e.z);
  if (worldSpace)
    set_rotation(q * rotation());
  else
    localRotation_ = localRotation_ * q;
}

void Transform::LookAt(const Vector3& target, const Vector3& worldUp) {
  Vector3 direction = target - position();
  if (direction.sqrMagnitude() < 1e-12f) return;
  set_rotation(Quaternion::LookRotation(direction, worldUp));
}

}  // namespace engine
