#pragma once

// How the physics records cross into Lua: each as the proxy of its own copy
// (Engine.Ray, Engine.RaycastHit, Engine.RaycastHit2D), so that a hit handed out as an
// extra result keeps its values after the next query.
#include "engine/lua/marshal.h"
#include "engine/physics/components.h"

namespace engine::lua {

template <>
struct Traits<Ray> : CopyProxyTraits<Ray> {};
template <>
struct Traits<RaycastHit> : CopyProxyTraits<RaycastHit> {};
template <>
struct Traits<RaycastHit2D> : CopyProxyTraits<RaycastHit2D> {};

}  // namespace engine::lua
