#pragma once

#include "engine/lua/lua.h"

namespace engine::lua {

// Binds the engine classes the scripts reach under the global `Engine` (Debug,
// Type, Object, SceneObject, Component, Behaviour, Transform, Time, Application and
// the value types). Runs once; every environment calls it.
void EnsureEngineBindings();
// The metatables and constructors of the value types (Engine.Vector3(1, 2, 3)).
void InstallValueTypes(lua_State* L);

}  // namespace engine::lua
