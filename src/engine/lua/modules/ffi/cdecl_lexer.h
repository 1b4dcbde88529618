#pragma once

// The tokens of the C declarations ffi.cdef() reads and of the type names the other ffi
// functions take, and the error both the lexer and the parser raise.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lua/modules/ffi/ctype.h"

namespace engine::lua::ffi {

// Already carries its position; the top level must not add another.
class ParseError : public FfiError {
 public:
  using FfiError::FfiError;
};

// Messages of declarations name the line of the text, as "input:LINE: "; a type name is a
// single expression and needs none. `near` is the token the parser stopped at, if any.
[[noreturn]] void ThrowAt(bool with_line, int line, std::string_view near, std::string_view msg);

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

enum class Tk : uint8_t { kEof, kIdent, kNumber, kFloat, kString, kChar, kPunct, kPragma };

struct Token {
  Tk kind = Tk::kEof;
  std::string text;  // source spelling; for kPragma the directive after "#pragma"
  std::string str;   // decoded string literal
  uint64_t value = 0;
  bool is_unsigned = false;
  bool is_wide = false;  // 64-bit integer constant
  int line = 1;
};

// The tokens of `src`, ending with one of kind kEof. Comments, line continuations and
// preprocessor lines other than "#pragma" are left out; an unknown character, an unended
// comment or literal and a bad number raise ParseError.
std::vector<Token> Tokenize(std::string_view src, bool with_line);

}  // namespace engine::lua::ffi
