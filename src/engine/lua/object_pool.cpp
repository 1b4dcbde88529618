#include "engine/lua/object_pool.h"

#include "engine/core/object.h"
#include "engine/lua/proxy.h"

namespace engine::lua {

void ObjectPool::Attach(lua_State* L) {
  lua_newtable(L);
  lua_newtable(L);
  lua_pushstring(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  cacheRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

bool ObjectPool::PushExisting(lua_State* L, const void* key) {
  auto it = reverse_.find(key);
  if (it == reverse_.end()) return false;
  int slot = it->second;
  lua_rawgeti(L, LUA_REGISTRYINDEX, cacheRef_);
  if (lua_rawgeti(L, -1, slot) == LUA_TUSERDATA) {
    lua_remove(L, -2);
    return true;
  }
  lua_pop(L, 2);
  NewProxy(L, slot);  // the old proxy is being collected; its slot lives on
  return true;
}

void ObjectPool::Push(lua_State* L, const ObjectBox& box) {
  if (!box) {
    lua_pushnil(L);
    return;
  }
  if (PushExisting(L, box.key)) return;
  int slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<int>(slots_.size());
    slots_.emplace_back();
  }
  slots_[slot] = Slot{box, 0, false, true};
  reverse_[box.key] = slot;
  NewProxy(L, slot);
}

void ObjectPool::NewProxy(lua_State* L, int slot) {
  Slot& s = slots_[slot];
  auto* proxy = static_cast<Proxy*>(lua_newuserdatauv(L, sizeof(Proxy), 1));
  proxy->slot = slot;
  proxy->cls = s.box.cls;
  PushProxyMetatable(L, s.box.cls);
  lua_setmetatable(L, -2);
  ++s.proxies;
  lua_rawgeti(L, LUA_REGISTRYINDEX, cacheRef_);
  lua_pushvalue(L, -2);
  lua_rawseti(L, -2, slot);
  lua_pop(L, 1);
}

int ObjectPool::SlotOf(lua_State* L, int index) const {
  Proxy* p = ToProxy(L, index);
  return p ? p->slot : -1;
}

const ObjectPool::Slot* ObjectPool::At(int slot) const {
  if (slot < 0 || slot >= count() || !slots_[slot].used) return nullptr;
  return &slots_[slot];
}

ObjectPool::Slot* ObjectPool::At(int slot) {
  if (slot < 0 || slot >= count() || !slots_[slot].used) return nullptr;
  return &slots_[slot];
}

void ObjectPool::ForEachReverse(const std::function<void(const ObjectBox&, int)>& visit) const {
  for (const auto& [key, slot] : reverse_) visit(slots_[slot].box, slot);
}

void ObjectPool::Release(int slot) {
  Slot& s = slots_[slot];
  auto it = reverse_.find(s.box.key);
  if (it != reverse_.end() && it->second == slot) reverse_.erase(it);
  s.released = true;
  s.box.object.reset();
  s.box.engineObject = nullptr;
}

void ObjectPool::Tick(int limit) {
  int n = count();
  if (n == 0) return;
  for (int i = 0; i < limit && i < n; ++i) {
    if (cursor_ >= n) cursor_ = 0;
    Slot& s = slots_[cursor_];
    if (s.used && !s.released && s.box.engineObject && s.box.engineObject->destroyed())
      Release(cursor_);
    ++cursor_;
  }
}

void ObjectPool::ProxyCollected(int slot) {
  if (slot < 0 || slot >= count() || !slots_[slot].used) return;
  Slot& s = slots_[slot];
  if (--s.proxies > 0) return;
  if (!s.released) Release(slot);
  s = Slot{};
  free_.push_back(slot);
}

}  // namespace engine::lua
