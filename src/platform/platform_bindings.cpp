#include "engine/lua/bind.h"
#include "platform/game_util.h"
#include "platform/global_object.h"
#include "platform/native_util.h"
#include "script/bindings.h"

namespace krodu {

using engine::lua::Class;
using engine::lua::LuaValue;
using engine::lua::Varargs;

void BindPlatform() {
  Class<NativeUtil>("NativeUtil")
      .StaticProperty(
          "NativeLuaEventCallback", [] { return NativeUtil::NativeLuaEventCallback; },
          [](LuaFunction f) { NativeUtil::NativeLuaEventCallback = std::move(f); })
      .Static("getLuaFunction", &NativeUtil::getLuaFunction)
      .Static("ClearAllLuaFunctionGCInfo", &NativeUtil::ClearAllLuaFunctionGCInfo)
      .Static("DispatchNativeEventToLua", &NativeUtil::DispatchNativeEventToLua);
  // The result flag first, then the host's result (the out value).
  Class<AndroidUtil>("AndroidUtil")
      .Static("CallStaticMethod",
              [](const std::string& cls, const std::string& method, const std::string& signature,
                 Varargs args) {
                LuaValue ret;
                bool ok = AndroidUtil::CallStaticMethod(cls, method, signature, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("IsExitStaticMethod", &AndroidUtil::IsExitStaticMethod);
  Class<AppleUtil>("AppleUtil")
      .Static("CallStaticMethod",
              [](const std::string& cls, const std::string& method, Varargs args) {
                LuaValue ret;
                bool ok = AppleUtil::CallStaticMethod(cls, method, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("CallStaticMethodExt",
              [](const std::string& cls, const std::string& method, Varargs args) {
                LuaValue ret;
                bool ok = AppleUtil::CallStaticMethodExt(cls, method, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("IsExitStaticMethod", &AppleUtil::IsExitStaticMethod);
  Class<OpenHarmonyUtil>("Harmony.OpenHarmonyUtil")
      .Static("CallStaticMethod",
              [](const std::string& cls, const std::string& method, const std::string& signature,
                 Varargs args) {
                LuaValue ret;
                bool ok =
                    OpenHarmonyUtil::CallStaticMethod(cls, method, signature, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("IsExitStaticMethod", &OpenHarmonyUtil::IsExitStaticMethod)
      .Static("init", &OpenHarmonyUtil::init);
  Class<HarmonyResManager>("Harmony.ResManager")
      .Static("isRawFileExist", &HarmonyResManager::isRawFileExist)
      .Static("getRawFileContentSync", &HarmonyResManager::getRawFileContentSync)
      .Static("getRawFileLengthSync", &HarmonyResManager::getRawFileLengthSync)
      .Static("getRawFileListSync", &HarmonyResManager::getRawFileListSync);
  Class<GlobalObject, engine::Behaviour>("GlobalObject")
      .Static("CallLuaFunction", &GlobalObject::CallLuaFunction)
      .Static("CallLuaGlobalFunction", &GlobalObject::CallLuaGlobalFunction)
      .Method("JavaCallLuaFunction", &GlobalObject::JavaCallLuaFunction)
      .Method("JavaCallLuaGlobalFunction", &GlobalObject::JavaCallLuaGlobalFunction);
  Class<GameUtil>("GameUtil").Static("GetChannelName", &GameUtil::GetChannelName);
}

}  // namespace krodu
