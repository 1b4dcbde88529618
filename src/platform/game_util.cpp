#include "platform/game_util.h"

#include "platform/host_call.h"

namespace krodu {

std::optional<std::string> GameUtil::GetChannelName() {
  engine::host::JavaValue result;
  if (!HostStaticCall("com.velmo.base.util.AppUtil", "getChannelName", "()Ljava/lang/String;", {},
                      result))
    return std::nullopt;
  return JavaText(result);
}

}  // namespace krodu
