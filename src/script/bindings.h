#pragma once

namespace krodu {

// Register the classes of this area for Lua under the names the scripts use; call
// before the environment is made.
void BindLuaEnvUtil();         // LuaEnv, LuaEnvUtil
void BindLuaEnvBehaviour();    // LuaEnvBehaviour
void BindLuaBehaviours();      // LuaBehaviourBase, LuaBehaviour and its cuts, LuaFullBehaviour
void BindUtil();               // Util, DllUtil
void BindLuaStateListeners();  // LuaStateListener and its two state-machine behaviours

}  // namespace krodu
