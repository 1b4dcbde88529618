#pragma once

// Parser for the C declarations accepted by ffi.cdef() and for the type names taken by the
// other ffi functions. Errors are FfiError exceptions; a declaration's message begins with
// the line ("input:3: ...") and ends with the token it stopped at ("... near ')'", names
// shown as '<name>').

#include <string_view>

#include "engine/lua/modules/ffi/ctype.h"

namespace engine::lua::ffi {

// Adds every declaration in `src` to `tt`.
void ParseDeclarations(TypeTable& tt, std::string_view src);

// Parses an abstract type name such as "const char *" or "int (*)(int)". Sets
// *defines_type when the text defined a struct, union or enum body.
const CType* ParseTypeName(TypeTable& tt, std::string_view src, bool* defines_type);

}  // namespace engine::lua::ffi
