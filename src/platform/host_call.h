#pragma once

#include <string>
#include <vector>

#include "engine/host/android_host.h"

namespace krodu {

// A static call into the Android host's Java classes. False, with no result,
// wherever the host is absent or the call fails.
bool HostStaticCall(const std::string& cls, const std::string& method, const std::string& signature,
                    const std::vector<engine::host::JavaValue>& args,
                    engine::host::JavaValue& result);

// The text form of a host result; none for no result.
std::optional<std::string> JavaText(const engine::host::JavaValue& value);

}  // namespace krodu
