#include "engine/lua/modules/ffi/cdecl_lexer.h"

#include <fmt/format.h>

#include <utility>

namespace engine::lua::ffi {

void ThrowAt(bool with_line, int line, std::string_view near, std::string_view msg) {
  std::string text = with_line ? fmt::format("input:{}: {}", line, msg) : std::string(msg);
  if (!near.empty()) text += fmt::format(" near '{}'", near);
  throw ParseError(text);
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsAlnum(char c) {
  return IsAlpha(c) || IsDigit(c);
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  Lexer(std::string_view src, bool with_line) : src_(src), with_line_(with_line) {}

  std::vector<Token> Run() {
    bool line_begin = true;
    while (i_ < src_.size()) {
      char c = src_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        line_begin = true;
        continue;
      }
      if (IsSpace(c)) {
        ++i_;
        continue;
      }
      if (c == '\\' && At(i_ + 1) == '\n') {
        ++i_;
        continue;
      }
      if (c == '/' && At(i_ + 1) == '/') {
        while (i_ < src_.size() && src_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '/' && At(i_ + 1) == '*') {
        BlockComment();
        continue;
      }
      if (c == '#' && line_begin) {
        Directive();
        continue;
      }
      line_begin = false;
      Token t;
      t.line = line_;
      size_t start = i_;
      if (IsAlpha(c)) {
        while (i_ < src_.size() && IsAlnum(src_[i_])) ++i_;
        t.kind = Tk::kIdent;
        t.text = std::string(src_.substr(start, i_ - start));
      } else if (IsDigit(c) || (c == '.' && IsDigit(At(i_ + 1)))) {
        Number(t);
      } else if (c == '\'') {
        CharLiteral(t);
      } else if (c == '"') {
        StringLiteral(t);
      } else {
        Punct(t);
      }
      out_.push_back(std::move(t));
    }
    Token eof;
    eof.line = line_;
    out_.push_back(std::move(eof));
    return std::move(out_);
  }

 private:
  char At(size_t i) const { return i < src_.size() ? src_[i] : '\0'; }
  [[noreturn]] void Fail(std::string_view near, std::string_view msg) const {
    ThrowAt(with_line_, line_, near, msg);
  }

  void BlockComment() {
    int line = line_;
    i_ += 2;
    for (;;) {
      if (i_ >= src_.size()) {
        line_ = line;
        Fail("/*", "unterminated comment");
      }
      if (src_[i_] == '*' && At(i_ + 1) == '/') {
        i_ += 2;
        return;
      }
      if (src_[i_] == '\n') ++line_;
      ++i_;
    }
  }

  void Directive() {
    int line = line_;
    std::string text;
    ++i_;
    while (i_ < src_.size() && src_[i_] != '\n') {
      if (src_[i_] == '\\' && At(i_ + 1) == '\n') {
        i_ += 2;
        ++line_;
        text += ' ';
        continue;
      }
      text += src_[i_++];
    }
    auto trim = [](std::string s) {
      size_t b = 0;
      while (b < s.size() && IsSpace(s[b])) ++b;
      size_t e = s.size();
      while (e > b && IsSpace(s[e - 1])) --e;
      return s.substr(b, e - b);
    };
    text = trim(text);
    if (text.rfind("pragma", 0) == 0 && (text.size() == 6 || !IsAlnum(text[6]))) {
      std::string rest = trim(text.substr(6));
      if (rest.rfind("pack", 0) == 0) {
        Token t;
        t.kind = Tk::kPragma;
        t.text = rest;
        t.line = line;
        out_.push_back(std::move(t));
      }
      return;  // other pragmas do not affect declarations
    }
    ThrowAt(with_line_, line, "#" + text, "preprocessor directives are not supported");
  }

  void Number(Token& t) {
    size_t start = i_;
    unsigned base = 10;
    if (src_[i_] == '0' && (At(i_ + 1) == 'x' || At(i_ + 1) == 'X')) {
      base = 16;
      i_ += 2;
    } else if (src_[i_] == '0' && (At(i_ + 1) == 'b' || At(i_ + 1) == 'B')) {
      base = 2;
      i_ += 2;
    } else if (src_[i_] == '0') {
      base = 8;
    }
    size_t digits = i_;
    bool is_float = false;
    while (i_ < src_.size()) {
      char c = src_[i_];
      if (IsDigit(c) || (base == 16 && HexValue(c) >= 0)) {
        ++i_;
      } else if (c == '.') {
        is_float = true;
        ++i_;
      } else if (((c == 'e' || c == 'E') && base != 16) || ((c == 'p' || c == 'P') && base == 16)) {
        is_float = true;
        ++i_;
        if (At(i_) == '+' || At(i_) == '-') ++i_;
      } else {
        break;
      }
    }
    size_t digits_end = i_;
    while (i_ < src_.size() && IsAlnum(src_[i_])) ++i_;
    t.text = std::string(src_.substr(start, i_ - start));
    if (is_float) {
      t.kind = Tk::kFloat;
      return;
    }
    t.kind = Tk::kNumber;
    if (digits == digits_end) Fail(t.text, "invalid integer constant");
    uint64_t v = 0;
    for (size_t k = digits; k < digits_end; ++k) {
      int d = HexValue(src_[k]);
      if (d < 0 || static_cast<unsigned>(d) >= base) {
        Fail(t.text, "invalid digit in integer constant");
      }
      if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
        Fail(t.text, "integer constant is too large");
      }
      v = v * base + static_cast<uint64_t>(d);
    }
    std::string suffix;
    for (size_t k = digits_end; k < i_; ++k) {
      char c = src_[k];
      suffix += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    bool u = false;
    int longs = 0;
    if (suffix == "u") {
      u = true;
    } else if (suffix == "l") {
      longs = 1;
    } else if (suffix == "ul" || suffix == "lu") {
      u = true;
      longs = 1;
    } else if (suffix == "ll") {
      longs = 2;
    } else if (suffix == "ull" || suffix == "llu") {
      u = true;
      longs = 2;
    } else if (!suffix.empty()) {
      Fail(t.text, "invalid suffix on integer constant");
    }
    constexpr uint64_t kIntMax = std::numeric_limits<int32_t>::max();
    constexpr uint64_t kUIntMax = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t kLongMax = std::numeric_limits<int64_t>::max();
    // Pick the first type of the C rules that holds the value.
    if (!u && longs == 0 && v <= kIntMax) {
      t.is_wide = false;
    } else if ((u || base != 10) && longs == 0 && v <= kUIntMax) {
      t.is_unsigned = true;
    } else if (!u && v <= kLongMax) {
      t.is_wide = true;
    } else {
      t.is_wide = true;
      t.is_unsigned = true;
    }
    t.value = v;
  }

  uint64_t Escape() {
    char c = At(i_++);
    switch (c) {
      case 'n':
        return '\n';
      case 't':
        return '\t';
      case 'r':
        return '\r';
      case 'a':
        return '\a';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'v':
        return '\v';
      case 'e':
        return 27;
      case '\\':
      case '\'':
      case '"':
      case '?':
        return static_cast<unsigned char>(c);
      case 'x': {
        uint64_t v = 0;
        int n = 0;
        while (HexValue(At(i_)) >= 0) {
          v = (v * 16 + static_cast<uint64_t>(HexValue(At(i_++)))) & 0xff;
          ++n;
        }
        if (n == 0) Fail("\\x", "invalid hex escape sequence");
        return v;
      }
      default:
        if (c >= '0' && c <= '7') {
          uint64_t v = static_cast<uint64_t>(c - '0');
          for (int n = 1; n < 3 && At(i_) >= '0' && At(i_) <= '7'; ++n) {
            v = v * 8 + static_cast<uint64_t>(At(i_++) - '0');
          }
          return v & 0xff;
        }
        Fail(std::string("\\") + c, "unknown escape sequence");
    }
  }

  void CharLiteral(Token& t) {
    size_t start = i_++;
    uint64_t v = 0;
    char c = At(i_);
    if (c == '\\') {
      ++i_;
      v = Escape();
    } else if (c == '\'' || c == '\n' || c == '\0') {
      Fail("'", "empty or unterminated character constant");
    } else {
      v = static_cast<unsigned char>(c);
      ++i_;
    }
    if (At(i_) != '\'') Fail("'", "unterminated or multi-character constant");
    ++i_;
    t.kind = Tk::kChar;
    t.text = std::string(src_.substr(start, i_ - start));
    // Character constants are ints holding a (signed) char value.
    t.value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(v)));
  }

  void StringLiteral(Token& t) {
    size_t start = i_++;
    std::string s;
    for (;;) {
      char c = At(i_);
      if (c == '\0' || c == '\n') Fail("\"", "unterminated string literal");
      ++i_;
      if (c == '"') break;
      if (c == '\\') {
        s += static_cast<char>(Escape());
      } else {
        s += c;
      }
    }
    t.kind = Tk::kString;
    t.text = std::string(src_.substr(start, i_ - start));
    t.str = std::move(s);
  }

  void Punct(Token& t) {
    static const char* const kLong[] = {
        "...", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "->", "::", "++", "--"};
    for (const char* p : kLong) {
      std::string_view sv(p);
      if (src_.substr(i_, sv.size()) == sv) {
        t.kind = Tk::kPunct;
        t.text = std::string(sv);
        i_ += sv.size();
        return;
      }
    }
    char c = src_[i_];
    if (std::string_view("()[]{},;*&:=?<>+-/%^|!~.$").find(c) == std::string_view::npos) {
      auto uc = static_cast<unsigned char>(c);
      Fail(uc >= 0x20 && uc < 0x7f ? std::string(1, c) : fmt::format("\\x{:02x}", uc),
           "unexpected character");
    }
    t.kind = Tk::kPunct;
    t.text = std::string(1, c);
    ++i_;
  }

  std::string_view src_;
  bool with_line_;
  size_t i_ = 0;
  int line_ = 1;
  std::vector<Token> out_;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view src, bool with_line) {
  return Lexer(src, with_line).Run();
}

}  // namespace engine::lua::ffi
