#include "engine/core/component.h"

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"

namespace engine {

KRODU_DEFINE_TYPE(Component, "Engine.Component")
KRODU_DEFINE_TYPE(Behaviour, "Engine.Behaviour")

Transform* Component::transform() const {
  return owner_ ? owner_->transform() : nullptr;
}

const std::string& Component::name() const {
  return owner_ ? owner_->name() : Object::name();
}

void Component::set_name(std::string name) {
  if (owner_)
    owner_->set_name(std::move(name));
  else
    Object::set_name(std::move(name));
}

const std::string& Component::tag() const {
  static const std::string untagged = "Untagged";
  return owner_ ? owner_->tag() : untagged;
}

bool Component::CompareTag(std::string_view tag) const {
  return owner_ && owner_->CompareTag(tag);
}

int Component::SendMessage(std::string_view message, const MessageArg& arg,
                           SendMessageOptions options) const {
  return owner_ ? owner_->SendMessage(message, arg, options) : 0;
}

void Component::DestroyNow() {
  Runtime::Get().DestroyComponent(*this);
}

void Behaviour::set_enabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (enabled)
    Runtime::Get().WakeAndEnable(*this);
  else
    Runtime::Get().Disable(*this);
}

bool Behaviour::isActiveAndEnabled() const {
  return enabled_ && IsAlive(this) && sceneObject() && sceneObject()->activeInHierarchy();
}

}  // namespace engine
