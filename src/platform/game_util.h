#pragma once

#include <optional>
#include <string>

namespace krodu {

// App and device information from the host.
class GameUtil {
 public:
  // The distribution channel the host reports; none when the host call fails.
  static std::optional<std::string> GetChannelName();
};

}  // namespace krodu
