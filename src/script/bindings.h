#pragma once

namespace krodu {

// Binds every program class the scripts reach by name. Runs once; call it before
// the first Lua environment is made.
void BindSystemClasses();

// The bindings of each area.
void BindScriptHost();  // LuaEnvUtil, LuaEnvBehaviour, Timer, TimerHandle, TimerEvent
void BindBoot();        // Launch, AutomationBootstrap
void BindPlatform();    // NativeUtil, AndroidUtil, AppleUtil, Harmony, GlobalObject, GameUtil

}  // namespace krodu
