#pragma once

#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/lua/value.h"

namespace engine::lua {

// Objects handed to Lua. Each gets a slot; its proxy (a userdata holding the slot
// number and one user value) is the same for as long as Lua holds it, so `==`
// works on proxies. The reverse map finds the slot of an object.
class ObjectPool {
 public:
  struct Slot {
    ObjectBox box;
    int proxies = 0;        // live userdata of this slot
    bool released = false;  // its engine object was destroyed and let go
    bool used = false;
  };

  // Pushes the proxy of the object (nil for none).
  void Push(lua_State* L, const ObjectBox& box);
  // Pushes the proxy of an object already in the pool; false when it is not there.
  bool PushExisting(lua_State* L, const void* key);
  // The slot of a proxy at `index`, or -1 when the value is no proxy.
  int SlotOf(lua_State* L, int index) const;
  const Slot* At(int slot) const;
  Slot* At(int slot);

  // The number of slots (free ones inside included); a slot number at or above it is invalid.
  int count() const { return static_cast<int>(slots_.size()); }
  int reverseCount() const { return static_cast<int>(reverse_.size()); }
  void ForEachReverse(const std::function<void(const ObjectBox&, int)>& visit) const;

  // Examines at most `limit` slots from a moving cursor and lets go of destroyed
  // engine objects; their proxies stay, and test absent.
  void Tick(int limit);

  // Called from a proxy's __gc.
  void ProxyCollected(int slot);
  // Ties the pool to its state (registry tables for the proxies).
  void Attach(lua_State* L);

 private:
  void Release(int slot);
  void NewProxy(lua_State* L, int slot);
  std::vector<Slot> slots_;
  std::vector<int> free_;
  std::unordered_map<const void*, int> reverse_;
  int cursor_ = 0;
  int cacheRef_ = LUA_NOREF;  // slot -> proxy, weak values
};

}  // namespace engine::lua
