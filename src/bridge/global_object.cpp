#include "bridge/global_object.h"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bridge/native_util.h"
#include "common/lua_util.h"
#include "engine/core/error.h"
#include "engine/lua/callable.h"

namespace krodu {

KRODU_DEFINE_TYPE(GlobalObject, "GlobalObject")

rapidjson::Document ParseHostMessage(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  if (doc.HasParseError())
    throw engine::Exception(fmt::format("host callback message is no JSON: {} (at offset {})",
                                        rapidjson::GetParseError_En(doc.GetParseError()),
                                        doc.GetErrorOffset()));
  if (!doc.IsObject()) throw engine::Exception("host callback message is no JSON object");
  return doc;
}

const rapidjson::Value& HostMessageMember(const rapidjson::Document& message, const char* key) {
  auto it = message.FindMember(key);
  if (it == message.MemberEnd())
    throw engine::Exception(fmt::format("host callback message without \"{}\"", key));
  return it->value;
}

namespace {

// Calls with no argument for null, else with one text: a string's content, a number's
// decimal text, True or False; objects and arrays as their JSON text.
void CallWith(const LuaFunction& f, const rapidjson::Value& args) {
  if (args.IsNull()) {
    f.Call();
    return;
  }
  std::string text;
  if (args.IsString()) {
    text.assign(args.GetString(), args.GetStringLength());
  } else if (args.IsBool()) {
    text = args.GetBool() ? "True" : "False";
  } else if (args.IsInt64()) {
    text = std::to_string(args.GetInt64());
  } else if (args.IsUint64()) {
    text = std::to_string(args.GetUint64());
  } else if (args.IsNumber()) {
    text = fmt::format("{}", args.GetDouble());
  } else {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    args.Accept(writer);
    text = buffer.GetString();
  }
  f.Invoke(text);
}

}  // namespace

void GlobalObject::CallLuaFunction(const std::string& jsonStr) {
  rapidjson::Document doc = ParseHostMessage(jsonStr);
  const rapidjson::Value& id = HostMessageMember(doc, "func_id");
  if (!id.IsInt()) throw engine::Exception("\"func_id\" of a host callback is no integer");
  const rapidjson::Value& args = HostMessageMember(doc, "args");
  std::optional<LuaFunction> f = NativeUtil::getLuaFunction(id.GetInt());
  if (!f || !f->alive()) return;
  CallWith(*f, args);
}

void GlobalObject::CallLuaGlobalFunction(const std::string& jsonStr) {
  rapidjson::Document doc = ParseHostMessage(jsonStr);
  const rapidjson::Value& name = HostMessageMember(doc, "func_name");
  if (!name.IsString()) throw engine::Exception("\"func_name\" of a host callback is no text");
  const rapidjson::Value& args = HostMessageMember(doc, "args");
  auto& env = LuaEnvHolder::LuaEnv;
  if (!env || !env->alive()) return;
  engine::lua::LuaValue value =
      env->Global().Get(std::string(name.GetString(), name.GetStringLength()));
  if (value.type() != engine::lua::LuaValue::Type::Function) return;
  CallWith(value.AsFunction(), args);
}

bool GlobalObject::OnMessage(std::string_view message, const engine::MessageArg& arg) {
  const std::string* text = std::get_if<std::string>(&arg);
  if (message == "JavaCallLuaFunction") {
    JavaCallLuaFunction(text ? *text : std::string());
    return true;
  }
  if (message == "JavaCallLuaGlobalFunction") {
    JavaCallLuaGlobalFunction(text ? *text : std::string());
    return true;
  }
  return false;
}

}  // namespace krodu
