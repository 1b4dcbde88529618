#include "engine/lua/class_binding.h"

#include "engine/core/type_info.h"

namespace engine::lua {

const Callable* Member::Resolve(lua_State* L, int first, int n) const {
  if (overloads.size() == 1) {
    // One overload: only the count is checked here; its conversions check the types and
    // say which argument is wrong.
    const Callable* only = overloads.front().get();
    return n >= only->minArgs && (only->maxArgs < 0 || n <= only->maxArgs) ? only : nullptr;
  }
  const Callable* best = nullptr;
  int bestScore = -1;
  for (const auto& o : overloads) {
    int s = o->Score(L, first, n);
    if (s > bestScore) {
      best = o.get();
      bestScore = s;
    }
  }
  return best;
}

std::string Member::QualifiedName() const {
  return owner ? owner->name + "." + name : name;
}

bool ClassBinding::IsA(const ClassBinding* other) const {
  for (const ClassBinding* c = this; c; c = c->base)
    if (c == other) return true;
  return false;
}

void* ClassBinding::CastTo(void* p, const ClassBinding* target) const {
  for (const ClassBinding* c = this; c; c = c->base) {
    if (c == target) return p;
    if (!c->toBase) return nullptr;
    p = c->toBase(p);
  }
  return nullptr;
}

const Member* ClassBinding::FindInstance(std::string_view memberName) const {
  for (const ClassBinding* c = this; c; c = c->base) {
    auto it = c->instance.find(memberName);
    if (it != c->instance.end()) return &it->second;
  }
  return nullptr;
}

namespace {
Member& MemberIn(std::map<std::string, Member, std::less<>>& members, const ClassBinding* owner,
                 const std::string& name, Member::Kind kind) {
  Member& m = members[name];
  m.name = name;
  m.owner = owner;
  m.kind = kind;
  return m;
}
}  // namespace

Member& ClassBinding::StaticMember(const std::string& memberName, Member::Kind kind) {
  return MemberIn(statics, this, memberName, kind);
}

Member& ClassBinding::InstanceMember(const std::string& memberName, Member::Kind kind) {
  return MemberIn(instance, this, memberName, kind);
}

Registry& Registry::Get() {
  static Registry* registry = new Registry();
  return *registry;
}

ClassBinding& Registry::Define(const std::string& luaName) {
  byEngineType_.clear();
  auto& slot = byName_[luaName];
  if (!slot) {
    slot = std::make_unique<ClassBinding>();
    slot->name = luaName;
    order_.push_back(slot.get());
  }
  return *slot;
}

ClassBinding* Registry::Find(std::string_view luaName) {
  auto it = byName_.find(luaName);
  return it == byName_.end() ? nullptr : it->second.get();
}

const ClassBinding* Registry::ByType(std::type_index type) const {
  auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : it->second;
}

void Registry::MapType(std::type_index type, ClassBinding& binding) {
  byType_[type] = &binding;
  byEngineType_.clear();
}

const ClassBinding* Registry::ByEngineType(const engine::TypeInfo& type) const {
  auto cached = byEngineType_.find(&type);
  if (cached != byEngineType_.end()) return cached->second;
  const ClassBinding* found = nullptr;
  for (const engine::TypeInfo* t = &type; t && !found; t = t->base)
    for (const ClassBinding* c : order_)
      if (c->engineType == t) {
        found = c;
        break;
      }
  byEngineType_[&type] = found;
  return found;
}

}  // namespace engine::lua
