#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/lua/value.h"

namespace engine::lua {

// Objects handed to Lua. Each gets a slot; its proxy (a userdata holding the slot
// number and one user value) is the same for as long as Lua holds it, so `==`
// works on proxies. The reverse map finds the slot of an object.
//
// Invariants, checked after each operation in debug builds (compiled out in release):
//  1. Every reverse entry names a used, unreleased slot that holds that key, and every
//     used, unreleased slot has the reverse entry of its key: a key is in one slot at most.
//  2. A used slot counts its proxies that are alive or waiting for finalization, and the
//     count is at least one. The count is taken before anything that can run a collector
//     step (every Lua allocation can, and a step runs finalizers), so a slot is freed only
//     when no proxy of it is alive or waiting for finalization.
//  3. A released slot (its destroyed engine object let go by the tick) has no object and
//     no reverse entry; its proxies stay and test absent until they are collected.
//  4. The free list holds each unused slot once and nothing else; an unused slot is reset.
//  5. The cache entry of a slot is that slot's proxy or nothing. A finalized proxy no
//     longer names a slot, so a finalizer that meets it later finds no object behind it.
class ObjectPool {
 public:
  struct Slot {
    ObjectBox box;
    int proxies = 0;        // proxies alive or waiting for finalization
    bool released = false;  // its engine object was destroyed and let go
    bool used = false;
  };

  // Pushes the proxy of the object (nil for none).
  void Push(lua_State* L, const ObjectBox& box);
  // Pushes the proxy of an object already in the pool; false when it is not there.
  bool PushExisting(lua_State* L, const void* key);
  // The slot of a proxy at `index`, or -1 when the value is no proxy (or a finalized one).
  int SlotOf(lua_State* L, int index) const;
  const Slot* At(int slot) const;
  Slot* At(int slot);

  // The number of slots (free ones inside included); a slot number at or above it is invalid.
  int count() const { return static_cast<int>(slots_.size()); }
  int reverseCount() const { return static_cast<int>(reverse_.size()); }
  void ForEachReverse(const std::function<void(const ObjectBox&, int)>& visit) const;

  // Examines at most `limit` slots from a moving cursor and lets go of destroyed
  // engine objects; their proxies stay, and test absent.
  void Tick(lua_State* L, int limit);

  // Called from a proxy's __gc with the slot it names.
  void ProxyCollected(lua_State* L, int slot);
  // Ties the pool to its state (registry tables for the proxies).
  void Attach(lua_State* L);
  // The state is closing: its finalizers still free slots, but the cache is not checked.
  void Detach() { closing_ = true; }

  // The first invariant that does not hold, or "" when all hold. Walks the whole pool.
  // `L` is the state's thread that runs the check (the attached state when null).
  std::string CheckInvariants(lua_State* L = nullptr) const;

 private:
  void Release(int slot);
  void NewProxy(lua_State* L, int slot);
  // The invariants of one slot, or "" when they hold.
  std::string CheckSlot(lua_State* L, int slot) const;
  // In debug builds: aborts with the broken invariant after an operation on `slot`.
  void Verify(lua_State* L, int slot) const;

  std::vector<Slot> slots_;
  std::vector<int> free_;
  std::unordered_map<const void*, int> reverse_;
  int cursor_ = 0;
  int cacheRef_ = LUA_NOREF;  // slot -> proxy, weak values
  lua_State* L_ = nullptr;
  bool closing_ = false;
};

}  // namespace engine::lua
