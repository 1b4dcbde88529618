#pragma once

#include "engine/core/object.h"

namespace engine {

// A font asset of the text components.
class Font final : public Object {
  KRODU_OBJECT(Font, Object)

 public:
  Font() = default;
};

}  // namespace engine
