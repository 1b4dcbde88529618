#include "platform/game_util.h"

#include "platform/native_util.h"

namespace krodu {

std::optional<std::string> GameUtil::GetChannelName() {
  engine::lua::LuaValue result;
  if (!AndroidUtil::CallStaticMethod("com.velmo.base.util.AppUtil", "getChannelName",
                                     "()Ljava/lang/String;", result, {}) ||
      result.type() != engine::lua::LuaValue::Type::String)
    return std::nullopt;
  return result.AsString();
}

}  // namespace krodu
