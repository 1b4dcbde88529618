#pragma once

#include <string>

#include <rapidjson/document.h>

#include "engine/core/component.h"

namespace krodu {

// A host callback message: a JSON object; raises for anything else.
rapidjson::Document ParseHostMessage(const std::string& json);
// A member the message must have; raises when it is missing.
const rapidjson::Value& HostMessageMember(const rapidjson::Document& message, const char* key);

// Receives the Android host's callback messages, sent by name to the scene object
// that carries it, and calls the script function they name.
class GlobalObject : public engine::Behaviour {
  KRODU_OBJECT(GlobalObject, engine::Behaviour)

 public:
  // {"func_id": id, "args": value}: a script function handed to the host earlier.
  static void CallLuaFunction(const std::string& jsonStr);
  // {"func_name": name, "args": value}: a global script function.
  static void CallLuaGlobalFunction(const std::string& jsonStr);

  void JavaCallLuaFunction(const std::string& jsonStr) { CallLuaFunction(jsonStr); }
  void JavaCallLuaGlobalFunction(const std::string& jsonStr) { CallLuaGlobalFunction(jsonStr); }

 protected:
  bool OnMessage(std::string_view message, const engine::MessageArg& arg) override;
};

}  // namespace krodu
