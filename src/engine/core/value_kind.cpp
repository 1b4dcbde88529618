#include "engine/core/value_kind.h"

namespace engine {

const TypeInfo& RegisterValueKind(TypeInfo info) {
  auto* made = new TypeInfo(std::move(info));
  TypeInfo::Register(*made);
  return *made;
}

}  // namespace engine
