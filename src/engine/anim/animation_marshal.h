#pragma once

// How the animator's records cross into Lua: the state information as the proxy of
// a copy (Engine.AnimatorStateInfo), the controller playable as its handle.
#include <memory>

#include "engine/anim/animation.h"
#include "engine/lua/marshal.h"

namespace engine::lua {

template <>
struct Traits<AnimatorStateInfo> : CopyProxyTraits<AnimatorStateInfo> {};

template <>
struct Traits<AnimatorControllerPlayable> {
  static int Score(lua_State* L, int i) { return Traits<int64_t>::Score(L, i); }
  static AnimatorControllerPlayable Get(lua_State* L, int i) {
    return AnimatorControllerPlayable{Traits<int64_t>::Get(L, i)};
  }
  static void Push(lua_State* L, const AnimatorControllerPlayable& v) {
    lua_pushinteger(L, v.handle);
  }
};

}  // namespace engine::lua
