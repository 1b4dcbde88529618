#pragma once

namespace krodu {

// Binds every program class the scripts reach by name. Runs once; call it before
// the first Lua environment is made.
void BindSystemClasses();

// Register the classes of this area for Lua under the names the scripts use; call
// before the environment is made.
void BindLuaEnvUtil();         // LuaEnv, LuaEnvUtil
void BindLuaEnvBehaviour();    // LuaEnvBehaviour
void BindLuaBehaviours();      // LuaBehaviourBase, LuaBehaviour and its cuts, LuaFullBehaviour
void BindUtil();               // Util, DllUtil
void BindLuaStateListeners();  // LuaStateListener and its two state-machine behaviours

// The bindings of each area.
void BindBoot();        // Launch, AutomationBootstrap
void BindPlatform();    // NativeUtil, AndroidUtil, AppleUtil, Harmony, GlobalObject, GameUtil

}  // namespace krodu
