#include "engine/core/type_info.h"

#include "engine/core/component.h"
#include "engine/core/kind_areas.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"

#include <map>
#include <mutex>

namespace engine {

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, const TypeInfo*, std::less<>> byName;
};
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Touches every engine kind: core's own, then those of each area handed over.
void ListKinds() {
  SceneObject::StaticType();
  Transform::StaticType();
  Component::StaticType();
  Behaviour::StaticType();
  for (const KindArea& area : KindAreas())
    if (area.list) area.list();
}

}  // namespace

bool TypeInfo::IsA(const TypeInfo& other) const {
  for (const TypeInfo* t = this; t; t = t->base)
    if (t == &other) return true;
  return false;
}

const TypeInfo* TypeInfo::Find(std::string_view fullName) {
  // Kinds are listed when first touched; on a first miss, every engine kind is.
  static std::once_flag listed;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().byName.find(fullName);
    if (it != registry().byName.end()) return it->second;
  }
  std::call_once(listed, ListKinds);
  std::lock_guard lock(registry().mutex);
  auto it = registry().byName.find(fullName);
  return it == registry().byName.end() ? nullptr : it->second;
}

void TypeInfo::Register(const TypeInfo& type) {
  std::lock_guard lock(registry().mutex);
  registry().byName.emplace(type.fullName, &type);
}

}  // namespace engine
