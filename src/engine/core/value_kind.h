#pragma once

#include <string>

#include "engine/core/type_info.h"

namespace engine {

// The type handle of a kind that is not an engine object (an enumeration, a record):
// named and listed like the others, with no base and nothing to make. Each kind
// declares its specialisation next to its definition,
//   template <> const TypeInfo& StaticTypeOf<CanvasUpdate>();
// and defines it in one source file with KRODU_DEFINE_VALUE_KIND.
template <class T>
const TypeInfo& StaticTypeOf();

// Lists a handle made for such a kind and keeps it for the whole process.
const TypeInfo& RegisterValueKind(TypeInfo info);

}  // namespace engine

#define KRODU_DEFINE_VALUE_KIND(Kind, FullName)                                      \
  template <>                                                                        \
  const ::engine::TypeInfo& ::engine::StaticTypeOf<Kind>() {                         \
    static const ::engine::TypeInfo& info =                                          \
        ::engine::RegisterValueKind(::engine::TypeInfo::Make<Kind, void>(FullName)); \
    return info;                                                                     \
  }
