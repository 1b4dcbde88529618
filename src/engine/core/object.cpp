#include "engine/core/object.h"

#include <atomic>

#include "engine/core/log.h"
#include "engine/core/runtime.h"

namespace engine {

namespace {
std::atomic<int32_t> nextInstanceId{1};
}

const TypeInfo& Object::StaticType() {
  static const TypeInfo& info = *[] {
    auto* made = new TypeInfo(TypeInfo::Make<Object, void>("Engine.Object"));
    TypeInfo::Register(*made);
    return made;
  }();
  return info;
}

Object::Object() : instanceId_(nextInstanceId.fetch_add(1)) {}
Object::Object(std::string name)
    : instanceId_(nextInstanceId.fetch_add(1)), name_(std::move(name)) {}
Object::~Object() = default;

void Object::DestroyNow() {
  if (destroyed_) return;
  destroyed_ = true;
  OnObjectDestroyed();
}

void Object::Destroy(Object* object, float delay) {
  if (!IsAlive(object)) return;
  Runtime::Get().QueueDestroy(RefOf(object), delay);
}

void Object::DestroyImmediate(Object* object) {
  if (!IsAlive(object)) return;
  Ref<Object> keep = RefOf(object);
  keep->DestroyNow();
}

void Object::DestroyForMode(const Ref<Object>& object) {
  if (Runtime::Get().playing)
    Destroy(object);
  else
    DestroyImmediate(object);
}

void Object::DontDestroyOnLoad(Object* object) {
  if (!IsAlive(object)) return;
  Runtime::Get().KeepAcrossLoads(*object);
}

}  // namespace engine
