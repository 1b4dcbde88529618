#include "platform/host_call.h"

#include <fmt/format.h>

namespace krodu {

bool HostStaticCall(const std::string& cls, const std::string& method, const std::string& signature,
                    const std::vector<engine::host::JavaValue>& args,
                    engine::host::JavaValue& result) {
  result = std::monostate{};
  return engine::host::AndroidHost::Current().CallStatic(cls, method, signature, args, result);
}

std::optional<std::string> JavaText(const engine::host::JavaValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return std::nullopt;
        else if constexpr (std::is_same_v<V, bool>)
          return v ? "True" : "False";
        else if constexpr (std::is_same_v<V, std::string>)
          return v;
        else
          return fmt::format("{}", v);
      },
      value);
}

}  // namespace krodu
