#pragma once

namespace krodu {

// Binds every program class the scripts reach by name, each area's in one fixed order.
// Runs once; LuaEnvUtil::Init runs it before it makes an environment.
void BindSystemClasses();

}  // namespace krodu
