#pragma once

#include "engine/core/bytes.h"

namespace krodu {

using engine::Bytes;
using engine::ToBytes;
using engine::ToText;

}  // namespace krodu
