#include "engine/lua/object_pool.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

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
  L_ = L;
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
  // Its last proxy is unreachable: the collector has taken it out of the cache and
  // its finalizer may not have run yet. The slot lives on, with a second proxy.
  NewProxy(L, slot);
  Verify(L, slot);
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
  Verify(L, slot);
}

void ObjectPool::NewProxy(lua_State* L, int slot) {
  // The count is taken first. Every allocation below may run a collector step, and
  // the step may run finalizers: of an older proxy of this very slot, which would
  // otherwise free the slot under us, or of script objects that push other objects
  // and so grow `slots_` (no reference into it is held across an allocation).
  // Should an allocation fail, the slot keeps one count too many and is never freed.
  ++slots_[slot].proxies;
  const ClassBinding* cls = slots_[slot].box.cls;
  auto* proxy = static_cast<Proxy*>(lua_newuserdatauv(L, sizeof(Proxy), 1));
  proxy->slot = slot;
  proxy->cls = cls;
  PushProxyMetatable(L, cls);
  lua_setmetatable(L, -2);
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
  // Moved out first: letting go of the object may run its destructor, which must not
  // find the slot half reset.
  std::shared_ptr<void> object = std::move(s.box.object);
  s.box.engineObject = nullptr;
}

void ObjectPool::Tick(lua_State* L, int limit) {
  int n = count();
  if (n == 0) return;
  for (int i = 0; i < limit && i < n; ++i) {
    if (cursor_ >= n) cursor_ = 0;
    const Slot& s = slots_[cursor_];
    if (s.used && !s.released && s.box.engineObject && s.box.engineObject->destroyed()) {
      Release(cursor_);
      Verify(L, cursor_);
    }
    ++cursor_;
  }
#ifndef NDEBUG
  if (std::string broken = CheckInvariants(L); !broken.empty()) {
    std::fprintf(stderr, "object pool after a tick: %s\n", broken.c_str());
    std::abort();
  }
#endif
}

void ObjectPool::ProxyCollected(lua_State* L, int slot) {
  if (slot < 0 || slot >= count() || !slots_[slot].used) return;
  if (--slots_[slot].proxies > 0) {
    Verify(L, slot);
    return;
  }
  if (!slots_[slot].released) Release(slot);
  slots_[slot] = Slot{};
  free_.push_back(slot);
  Verify(L, slot);
}

std::string ObjectPool::CheckSlot(lua_State* L, int slot) const {
  const Slot& s = slots_[slot];
  if (!s.used) {
    if (s.proxies != 0 || s.released || s.box.object || s.box.cls || s.box.key)
      return fmt::format("free slot {} is not reset", slot);
  } else {
    if (s.proxies < 1) return fmt::format("used slot {} counts {} proxies", slot, s.proxies);
    auto it = reverse_.find(s.box.key);
    if (s.released) {
      if (s.box.object || s.box.engineObject)
        return fmt::format("released slot {} still holds its object", slot);
      if (it != reverse_.end() && it->second == slot)
        return fmt::format("released slot {} is still in the reverse map", slot);
    } else {
      if (!s.box.object || !s.box.cls) return fmt::format("used slot {} holds nothing", slot);
      if (it == reverse_.end() || it->second != slot)
        return fmt::format("used slot {} is not the reverse entry of its key", slot);
    }
  }
  if (closing_ || !L) return "";
  lua_rawgeti(L, LUA_REGISTRYINDEX, cacheRef_);
  int type = lua_rawgeti(L, -1, slot);
  std::string broken;
  if (type != LUA_TNIL) {
    const Proxy* proxy = ToProxy(L, -1);
    if (!s.used)
      broken = fmt::format("the cache holds a value for free slot {}", slot);
    else if (!proxy || proxy->slot != slot || proxy->cls != s.box.cls)
      broken = fmt::format("the cache entry of slot {} is not its proxy", slot);
  }
  lua_pop(L, 2);
  return broken;
}

std::string ObjectPool::CheckInvariants(lua_State* L) const {
  if (!L) L = L_;
  for (const auto& [key, slot] : reverse_) {
    if (slot < 0 || slot >= count()) return fmt::format("a reverse entry names slot {}", slot);
    const Slot& s = slots_[slot];
    if (!s.used || s.released || s.box.key != key)
      return fmt::format("the reverse entry of slot {} outlived its object", slot);
  }
  std::vector<bool> listed(slots_.size(), false);
  for (int slot : free_) {
    if (slot < 0 || slot >= count() || slots_[slot].used || listed[slot])
      return fmt::format("the free list holds slot {} wrongly", slot);
    listed[slot] = true;
  }
  for (int slot = 0; slot < count(); ++slot) {
    if (!slots_[slot].used && !listed[slot])
      return fmt::format("free slot {} is not on the free list", slot);
    if (std::string broken = CheckSlot(L, slot); !broken.empty()) return broken;
  }
  return "";
}

void ObjectPool::Verify([[maybe_unused]] lua_State* L, [[maybe_unused]] int slot) const {
#ifndef NDEBUG
  if (std::string broken = CheckSlot(L, slot); !broken.empty()) {
    std::fprintf(stderr, "object pool: %s\n", broken.c_str());
    std::abort();
  }
#endif
}

}  // namespace engine::lua
