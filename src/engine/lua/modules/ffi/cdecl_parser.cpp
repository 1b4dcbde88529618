#include "engine/lua/modules/ffi/cdecl_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/lua/modules/ffi/cdecl_lexer.h"

namespace engine::lua::ffi {
namespace {

bool QualifierOf(const std::string& w, uint8_t* q) {
  if (w == "const" || w == "__const" || w == "__const__") {
    *q = kQualConst;
    return true;
  }
  if (w == "volatile" || w == "__volatile" || w == "__volatile__") {
    *q = kQualVolatile;
    return true;
  }
  if (w == "restrict" || w == "__restrict" || w == "__restrict__") {
    *q = 0;
    return true;
  }
  return false;
}

bool InSet(const std::string& w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

// This ABI has a single calling convention, so these words carry no meaning here.
bool IsCallConv(const std::string& w) {
  return InSet(w, {"__cdecl", "__stdcall", "__fastcall", "__thiscall", "_cdecl", "_stdcall",
                   "__ptr32", "__ptr64"});
}
bool IsAttrWord(const std::string& w) {
  return InSet(w, {"__attribute__", "__attribute", "__declspec", "__asm__", "__asm", "asm"});
}
bool IsStorageWord(const std::string& w) {
  return InSet(w, {"typedef", "extern", "static", "inline", "__inline", "__inline__", "register",
                   "auto", "_Noreturn", "__extension__"});
}
bool IsBasicWord(const std::string& w) {
  return InSet(w, {"void", "char", "short", "int", "long", "float", "double", "signed", "__signed",
                   "__signed__", "unsigned", "bool", "_Bool"});
}
bool IsMsvcInt(const std::string& w) {
  return InSet(w, {"__int8", "__int16", "__int32", "__int64"});
}
bool IsCppWord(const std::string& w) {
  return InSet(w, {"class", "namespace", "template", "typename", "using", "public", "private",
                   "protected", "virtual", "operator", "friend", "explicit", "mutable", "constexpr",
                   "decltype", "this", "new", "delete"});
}
bool IsReserved(const std::string& w) {
  uint8_t q;
  return QualifierOf(w, &q) || IsCallConv(w) || IsAttrWord(w) || IsStorageWord(w) ||
         IsBasicWord(w) || IsMsvcInt(w) || IsCppWord(w) ||
         InSet(w, {"struct", "union", "enum", "sizeof", "_Alignof", "__alignof__", "__alignof",
                   "alignof", "_Complex", "__complex__", "__int128"});
}

std::string StripUnderscores(const std::string& w) {
  if (w.size() > 4 && w.rfind("__", 0) == 0 && w.compare(w.size() - 2, 2, "__") == 0) {
    return w.substr(2, w.size() - 4);
  }
  return w;
}

size_t AlignUp(size_t x, size_t a) {
  return (x + a - 1) / a * a;
}

struct Attrs {
  bool packed = false;
  size_t aligned = 0;
  std::string asm_name;
};

void MergeAttrs(Attrs& into, const Attrs& from) {
  into.packed = into.packed || from.packed;
  into.aligned = std::max(into.aligned, from.aligned);
  if (!from.asm_name.empty()) into.asm_name = from.asm_name;
}

struct Specifiers {
  const CType* type = nullptr;
  bool is_typedef = false;
  bool is_static = false;
  Attrs attrs;
};

struct DeclOp {
  enum Op : uint8_t { kPtr, kArray, kFunc } op = kPtr;
  uint8_t quals = 0;
  int64_t count = kUnknownCount;
  std::vector<const CType*> params;
  bool variadic = false;
};

// Whether a declarator names what it declares: always (declarations), if it likes
// (parameters) or never (type names).
enum class Naming : uint8_t { kRequired, kOptional, kNone };

struct Declarator {
  std::string name;
  const Token* name_tok = nullptr;
  std::vector<DeclOp> ops;  // applied in order to the specifier type
  Attrs attrs;
};

struct FieldDecl {
  std::string name;
  const CType* type;
  Attrs attrs;
  const Token* tok;
};

// Integer constant of type int, unsigned int, long or unsigned long: `bits` always holds
// the value sign- or zero-extended to 64 bits.
struct Value {
  uint64_t bits = 0;
  bool uns = false;
  bool wide = false;
};

Value Norm(Value v) {
  if (!v.wide) {
    auto low = static_cast<uint32_t>(v.bits);
    v.bits = v.uns ? low : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low)));
  }
  return v;
}
int64_t AsSigned(const Value& v) {
  return static_cast<int64_t>(v.bits);
}
Value IntValue(bool b) {
  return Value{b ? 1u : 0u, false, false};
}

// The usual arithmetic conversions on two promoted operands.
void Common(Value& a, Value& b) {
  bool wide = a.wide || b.wide;
  bool uns = a.wide == b.wide ? (a.uns || b.uns) : (a.wide ? a.uns : b.uns);
  a.wide = b.wide = wide;
  a.uns = b.uns = uns;
  a = Norm(a);
  b = Norm(b);
}

// Converts a constant to the value an object of integer type `t` would hold.
int64_t NarrowTo(const Value& v, const CType* t) {
  if (t->kind == Kind::kBool) return v.bits != 0;
  const CType* it = IntegerOf(t);
  size_t bits = it->size * 8;
  uint64_t x = v.bits;
  if (bits < 64) {
    uint64_t mask = (uint64_t{1} << bits) - 1;
    x &= mask;
    if (it->is_signed && ((x >> (bits - 1)) & 1)) x |= ~mask;
  }
  return static_cast<int64_t>(x);
}

constexpr char kVlaMisplaced[] =
    "'[?]' is only allowed on the outermost array of a type name or of a struct's last field";

bool IsVla(const CType* t) {
  return t->kind == Kind::kArray && t->count == kVarCount;
}

bool HasMisaligned(const CType* t) {
  if (t->kind == Kind::kArray) return HasMisaligned(t->base);
  return t->kind == Kind::kRecord && t->record->misaligned;
}

class Parser {
  // Bounds the parser's recursion on nested declarators, bodies and expressions.
  class Nesting {
   public:
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxTypeDepth) p_.Fail(p_.Peek(), "declaration is nested too deeply");
    }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    ~Nesting() { --p_.nesting_; }

   private:
    Parser& p_;
  };

 public:
  // `declarations`: the text of ffi.cdef(), else a type name.
  Parser(TypeTable& tt, std::string_view src, bool declarations)
      : tt_(tt), with_line_(declarations), toks_(Tokenize(src, declarations)) {}

  void Declarations() {
    Guard([&] {
      while (Peek().kind != Tk::kEof) {
        if (Peek().kind == Tk::kPragma) {
          Pragma(Next());
        } else if (!AcceptPunct(";")) {
          Declaration();
        }
      }
    });
  }

  const CType* TypeNameOnly() {
    const CType* result = nullptr;
    Guard([&] {
      result = ParseType();
      if (Peek().kind != Tk::kEof) Fail(Peek(), "'<eof>' expected");
    });
    return result;
  }

  bool defines_type() const { return defines_type_; }

 private:
  template <typename F>
  void Guard(F&& f) {
    try {
      f();
    } catch (const ParseError&) {
      throw;
    } catch (const FfiError& e) {
      // Errors of the type system get the position of the token reached.
      Fail(Peek(), e.what());
    }
  }

  const Token& Peek(size_t k = 0) const {
    size_t i = pos_ + k;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool IsPunct(std::string_view p, size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == Tk::kPunct && t.text == p;
  }
  bool AcceptPunct(std::string_view p) {
    if (!IsPunct(p)) return false;
    Next();
    return true;
  }
  void ExpectPunct(std::string_view p) {
    if (!AcceptPunct(p)) Fail(Peek(), fmt::format("'{}' expected", p));
  }
  bool IsWord(std::string_view w, size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == Tk::kIdent && t.text == w;
  }
  bool IsIdentAt(size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == Tk::kIdent && !IsReserved(t.text);
  }

  // Names are shown as "<name>", other tokens as spelled.
  [[noreturn]] void Fail(const Token& at, std::string_view msg) const {
    std::string near;
    switch (at.kind) {
      case Tk::kEof:
        near = "<eof>";
        break;
      case Tk::kPragma:
        near = "#pragma " + at.text;
        break;
      case Tk::kIdent:
        near = IsReserved(at.text) ? at.text : "<name>";
        break;
      default:
        near = at.text;
        break;
    }
    ThrowAt(with_line_, at.line, near, msg);
  }

  // An error of the declaration as a whole, not of a token in it.
  [[noreturn]] void FailDecl(const Token& at, std::string_view msg) const {
    ThrowAt(with_line_, at.line, "", msg);
  }

  [[noreturn]] void FailUnknownType(const Token& at, std::string_view what) const {
    if (at.kind == Tk::kIdent && !IsReserved(at.text)) {
      Fail(at, fmt::format("unknown type name '{}'", at.text));
    }
    Fail(at, what);
  }

  bool TypeAhead(size_t k) const {
    const Token& t = Peek(k);
    if (t.kind != Tk::kIdent) return false;
    uint8_t q;
    return IsBasicWord(t.text) || QualifierOf(t.text, &q) || IsMsvcInt(t.text) ||
           t.text == "struct" || t.text == "union" || t.text == "enum" ||
           tt_.FindTypedef(t.text) != nullptr;
  }

  // --- declarations --------------------------------------------------------------------

  void Declaration() {
    const Token& start = Peek();
    Specifiers s = ParseSpecifiers();
    if (!s.type) FailUnknownType(start, "declaration specifier expected");
    // A tag declaration or definition only; the last semicolon may be left out.
    if (AcceptPunct(";") || Peek().kind == Tk::kEof) return;
    for (;;) {
      Declarator d;
      ParseDeclarator(d, Naming::kRequired);
      Attrs a = s.attrs;
      MergeAttrs(a, d.attrs);
      const CType* t = Apply(s.type, d.ops);
      if (IsVla(t)) Fail(*d.name_tok, kVlaMisplaced);
      bool layout = a.packed || a.aligned != 0;
      if (layout) {
        Fail(*d.name_tok,
             "'packed' and 'aligned' are only supported on struct/union definitions "
             "and their fields");
      }
      if (s.is_typedef) {
        tt_.DefineTypedef(d.name, t);
        NameAnonymous(t, d.name);
      } else if (t->kind == Kind::kFunc) {
        Symbol sym;
        sym.kind = SymKind::kFunc;
        sym.type = t;
        sym.asm_name = a.asm_name;
        tt_.DeclareSymbol(d.name, std::move(sym));
        if (IsPunct("{")) {
          SkipBody();  // inline definitions: only the prototype matters
          return;
        }
      } else if (AcceptPunct("=")) {
        const Token& at = Peek();
        if (IsPunct("{")) Fail(at, "only integer constant initializers are supported");
        Value v = ConstExpr();
        const CType* u = t->unqual;
        if (!IsIntLike(u) || !IsComplete(u)) Fail(at, "only integer constants are supported");
        tt_.DefineConstant(d.name, u, NarrowTo(v, u));
      } else {
        if (t->unqual->kind == Kind::kVoid) {
          Fail(*d.name_tok, fmt::format("variable '{}' declared void", d.name));
        }
        Symbol sym;
        sym.kind = SymKind::kVar;
        sym.type = t;
        sym.asm_name = a.asm_name;
        tt_.DeclareSymbol(d.name, std::move(sym));
      }
      if (AcceptPunct(",")) continue;
      if (Peek().kind == Tk::kEof) return;
      ExpectPunct(";");
      return;
    }
  }

  void NameAnonymous(const CType* t, const std::string& name) {
    if (t->kind == Kind::kRecord && t->record->tag.empty() && t->record->alias.empty()) {
      t->record->alias = name;
    } else if (t->kind == Kind::kEnum && t->enm->tag.empty() && t->enm->alias.empty()) {
      t->enm->alias = name;
    }
  }

  void SkipBody() {
    const Token& open = Next();
    int depth = 1;
    while (depth > 0) {
      const Token& t = Next();
      if (t.kind == Tk::kEof) Fail(open, "unterminated function body");
      if (t.kind == Tk::kPunct && t.text == "{") ++depth;
      if (t.kind == Tk::kPunct && t.text == "}") --depth;
    }
  }

  void Pragma(const Token& t) {
    std::string s;
    for (char c : t.text) {
      if (!IsSpace(c)) s += c;
    }
    if (s.rfind("pack(", 0) != 0 || s.back() != ')') Fail(t, "malformed #pragma pack");
    std::string args = s.substr(5, s.size() - 6);
    if (args.empty()) {
      pack_ = 0;
      return;
    }
    size_t from = 0;
    while (from <= args.size()) {
      size_t comma = args.find(',', from);
      std::string item = args.substr(from, comma == std::string::npos ? comma : comma - from);
      if (item == "push") {
        pack_stack_.push_back(pack_);
      } else if (item == "pop") {
        pack_ = pack_stack_.empty() ? 0 : pack_stack_.back();
        if (!pack_stack_.empty()) pack_stack_.pop_back();
      } else if (item == "1" || item == "2" || item == "4" || item == "8" || item == "16") {
        pack_ = std::stoul(item);
      } else {
        Fail(t, fmt::format("invalid #pragma pack argument '{}'", item));
      }
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }

  // --- specifiers ----------------------------------------------------------------------

  Specifiers ParseSpecifiers() {
    Specifiers s;
    uint8_t quals = 0;
    int longs = 0, shorts = 0, signeds = 0, unsigneds = 0;
    std::string basic;
    const Token& first = Peek();
    for (;;) {
      const Token& t = Peek();
      if (t.kind == Tk::kPunct && t.text == "$") {
        Fail(t, "parameterised types ('$') are not supported");
      }
      if (t.kind != Tk::kIdent) break;
      const std::string& w = t.text;
      uint8_t q = 0;
      bool have_type =
          s.type != nullptr || !basic.empty() || longs || shorts || signeds || unsigneds;
      if (QualifierOf(w, &q)) {
        quals |= q;
        Next();
      } else if (w == "typedef") {
        s.is_typedef = true;
        Next();
      } else if (w == "static") {
        s.is_static = true;
        Next();
      } else if (w == "extern") {
        Next();
        if (Peek().kind == Tk::kString) {
          Fail(Peek(), "C++ linkage blocks are not supported");
        }
      } else if (IsStorageWord(w) || IsCallConv(w)) {
        Next();
      } else if (IsAttrWord(w)) {
        ParseAttributes(s.attrs);
      } else if (IsCppWord(w)) {
        Fail(t, fmt::format("C++ declarations are not supported ('{}')", w));
      } else if (w == "_Complex" || w == "__complex__") {
        Fail(t, "complex numbers are not supported");
      } else if (InSet(w, {"__int128", "__int128_t", "__uint128_t", "_Float128", "__float128",
                           "__float80", "_Decimal32", "_Decimal64", "_Decimal128"})) {
        Fail(t, fmt::format("type '{}' is not supported", w));
      } else if (w == "struct" || w == "union" || w == "enum") {
        if (have_type) Fail(t, "two or more data types in declaration");
        s.type = w == "enum" ? ParseEnum() : ParseRecord();
      } else if (w == "short") {
        ++shorts;
        Next();
      } else if (w == "long") {
        ++longs;
        Next();
      } else if (w == "signed" || w == "__signed" || w == "__signed__") {
        ++signeds;
        Next();
      } else if (w == "unsigned") {
        ++unsigneds;
        Next();
      } else if (IsBasicWord(w)) {
        if (s.type || !basic.empty()) break;  // the type is complete: the word follows it
        basic = w == "_Bool" ? "bool" : w;
        Next();
      } else if (IsMsvcInt(w)) {
        if (have_type) Fail(t, "two or more data types in declaration");
        s.type = tt_.FindTypedef("int" + w.substr(5) + "_t");
        Next();
      } else if (const CType* td = have_type ? nullptr : tt_.FindTypedef(w)) {
        s.type = td;
        Next();
      } else {
        break;
      }
    }
    bool modifiers = longs || shorts || signeds || unsigneds;
    if (s.type) {
      if (!basic.empty() || modifiers) Fail(first, "invalid combination of type specifiers");
    } else if (!basic.empty() || modifiers) {
      s.type = CombineBasic(first, basic, longs, shorts, signeds, unsigneds);
    }
    if (s.type && quals) s.type = tt_.Qualified(s.type, s.type->quals | quals);
    return s;
  }

  const CType* CombineBasic(const Token& at, const std::string& basic, int longs, int shorts,
                            int signeds, int unsigneds) {
    if (signeds && unsigneds) Fail(at, "both 'signed' and 'unsigned' in declaration");
    if (signeds > 1 || unsigneds > 1 || shorts > 1 || longs > 2 || (shorts && longs)) {
      Fail(at, "invalid combination of type specifiers");
    }
    bool sign = signeds || unsigneds;
    if (basic == "double" && longs) Fail(at, "'long double' is not supported");
    if (basic == "void" || basic == "bool" || basic == "float" || basic == "double") {
      if (sign || shorts || longs) Fail(at, "invalid combination of type specifiers");
      return tt_.Basic(basic);
    }
    if (basic == "char") {
      if (shorts || longs) Fail(at, "invalid combination of type specifiers");
      return tt_.Basic(signeds ? "signed char" : unsigneds ? "unsigned char" : "char");
    }
    std::string name = shorts ? "short" : longs == 2 ? "long long" : longs ? "long" : "int";
    return tt_.Basic(unsigneds ? "unsigned " + name : name);
  }

  void ParseAttributes(Attrs& a) {
    while (Peek().kind == Tk::kIdent && IsAttrWord(Peek().text)) {
      const Token& kw = Next();
      if (kw.text == "__asm__" || kw.text == "__asm" || kw.text == "asm") {
        ExpectPunct("(");
        std::string name;
        while (Peek().kind == Tk::kString) name += Next().str;
        if (name.empty()) Fail(Peek(), "symbol name expected");
        ExpectPunct(")");
        a.asm_name = name;
      } else if (kw.text == "__declspec") {
        ExpectPunct("(");
        const Token& n = Next();
        if (n.kind != Tk::kIdent || n.text != "align") {
          Fail(n, fmt::format("unsupported __declspec '{}'", n.text));
        }
        ExpectPunct("(");
        a.aligned = AlignValue();
        ExpectPunct(")");
        ExpectPunct(")");
      } else {
        ExpectPunct("(");
        ExpectPunct("(");
        while (!IsPunct(")")) {
          const Token& n = Next();
          if (n.kind != Tk::kIdent) Fail(n, "attribute name expected");
          std::string name = StripUnderscores(n.text);
          if (name == "packed") {
            a.packed = true;
          } else if (name == "aligned") {
            if (AcceptPunct("(")) {
              a.aligned = AlignValue();
              ExpectPunct(")");
            } else {
              a.aligned = 16;  // the largest alignment of this ABI
            }
          } else if (!InSet(name, {"cdecl", "stdcall", "fastcall", "thiscall"})) {
            Fail(n, fmt::format("unsupported attribute '{}'", n.text));
          }
          if (!AcceptPunct(",")) break;
        }
        ExpectPunct(")");
        ExpectPunct(")");
      }
    }
  }

  size_t AlignValue() {
    const Token& at = Peek();
    Value v = ConstExpr();
    int64_t n = AsSigned(v);
    if (n <= 0 || n > 4096 || (n & (n - 1)) != 0) {
      Fail(at, "alignment must be a power of two no larger than 4096");
    }
    return static_cast<size_t>(n);
  }

  // --- struct/union/enum ---------------------------------------------------------------

  Record* RecordTag(const std::string& tag, bool is_union, const Token& at) {
    if (const TypeTable::Tag* t = tt_.FindTag(tag)) {
      if (t->kind != Kind::kRecord || t->record->is_union != is_union) {
        Fail(at, fmt::format("'{}' defined as wrong kind of tag", tag));
      }
      return t->record;
    }
    Record* r = tt_.NewRecord(is_union, tag);
    tt_.AddTag(tag, TypeTable::Tag{Kind::kRecord, r, nullptr});
    return r;
  }

  EnumInfo* EnumTag(const std::string& tag, const Token& at) {
    if (const TypeTable::Tag* t = tt_.FindTag(tag)) {
      if (t->kind != Kind::kEnum) Fail(at, fmt::format("'{}' defined as wrong kind of tag", tag));
      return t->enm;
    }
    EnumInfo* e = tt_.NewEnum(tag);
    tt_.AddTag(tag, TypeTable::Tag{Kind::kEnum, nullptr, e});
    return e;
  }

  const CType* ParseRecord() {
    Nesting nesting(*this);
    const Token& kw = Next();
    bool is_union = kw.text == "union";
    Attrs ra;
    ParseAttributes(ra);
    std::string tag;
    const Token* tag_tok = nullptr;
    if (IsIdentAt()) {
      tag_tok = &Peek();
      tag = Next().text;
    }
    ParseAttributes(ra);
    if (!IsPunct("{")) {
      if (tag.empty()) Fail(Peek(), fmt::format("'{{' or tag expected after '{}'", kw.text));
      return tt_.RecordType(RecordTag(tag, is_union, *tag_tok));
    }
    Next();
    Record* rec = tag.empty() ? tt_.NewRecord(is_union, "") : RecordTag(tag, is_union, *tag_tok);
    if (rec->complete) FailDecl(*tag_tok, fmt::format("'{} {}' redefined", kw.text, tag));
    std::vector<FieldDecl> fields;
    ParseFields(*rec, fields);
    ParseAttributes(ra);
    Layout(*rec, fields, ra);
    defines_type_ = true;
    return tt_.RecordType(rec);
  }

  void ParseFields(Record& rec, std::vector<FieldDecl>& out) {
    for (;;) {
      if (AcceptPunct("}")) return;
      const Token& at = Peek();
      if (at.kind == Tk::kEof) Fail(at, "'}' expected");
      if (at.kind == Tk::kPragma) Fail(at, "#pragma inside a struct body is not supported");
      if (AcceptPunct(";")) continue;
      Specifiers s = ParseSpecifiers();
      if (!s.type) FailUnknownType(at, "field type expected");
      if (s.is_typedef) Fail(at, "typedef inside a struct body");
      if (s.is_static) {
        Declarator d;
        ParseDeclarator(d, Naming::kRequired);
        ExpectPunct("=");
        const Token& vt = Peek();
        Value v = ConstExpr();
        const CType* u = Apply(s.type, d.ops)->unqual;
        if (!IsIntLike(u) || !IsComplete(u)) Fail(vt, "only integer constants are supported");
        rec.constants.emplace_back(d.name, NarrowTo(v, u));
        ExpectPunct(";");
        continue;
      }
      if (AcceptPunct(";")) {
        const CType* t = s.type;
        if (t->kind == Kind::kRecord && t->record->tag.empty()) {
          out.push_back(FieldDecl{"", t, s.attrs, &at});  // transparent member
        } else if (t->kind == Kind::kEnum && t->enm->tag.empty()) {
          for (const auto& kv : t->enm->values) rec.constants.push_back(kv);
        }
        continue;
      }
      if (IsPunct(":")) Fail(Peek(), "bitfields are not supported");
      for (;;) {
        Declarator d;
        ParseDeclarator(d, Naming::kRequired);
        if (IsPunct(":")) Fail(Peek(), fmt::format("bitfield '{}' is not supported", d.name));
        Attrs a = s.attrs;
        MergeAttrs(a, d.attrs);
        const CType* t = Apply(s.type, d.ops);
        if (t->kind == Kind::kFunc) {
          Fail(*d.name_tok, fmt::format("field '{}' declared as a function", d.name));
        }
        out.push_back(FieldDecl{d.name, t, a, d.name_tok});
        if (AcceptPunct(",")) continue;
        ExpectPunct(";");
        break;
      }
    }
  }

  void Layout(Record& rec, const std::vector<FieldDecl>& decls, const Attrs& ra) {
    constexpr size_t kMaxSize = size_t{1} << 48;
    size_t offset = 0, size = 0, max_align = 1;
    uint32_t depth = 0;
    bool misaligned = false;
    std::vector<Field> fields;
    for (size_t i = 0; i < decls.size(); ++i) {
      const FieldDecl& fd = decls[i];
      const CType* t = fd.type;
      std::string label = fd.name.empty() ? "<anonymous>" : fd.name;
      bool flexible = t->kind == Kind::kArray && t->count < 0;
      if (flexible) {
        if (rec.is_union || i + 1 != decls.size()) {
          Fail(*fd.tok, fmt::format("flexible array member '{}' must be the last field", label));
        }
      } else if (!IsComplete(t)) {
        Fail(*fd.tok, fmt::format("field '{}' has incomplete type '{}'", label, TypeName(t)));
      }
      if (!fd.name.empty()) {
        for (const Field& f : fields) {
          if (f.name == fd.name) Fail(*fd.tok, fmt::format("duplicate member '{}'", fd.name));
        }
      }
      size_t natural = AlignOf(t);
      size_t a = (ra.packed || fd.attrs.packed) ? 1 : natural;
      a = std::max(a, fd.attrs.aligned);
      if (pack_ != 0 && a > pack_) a = pack_;
      size_t fsize = flexible ? 0 : SizeOf(t);
      size_t off = rec.is_union ? 0 : AlignUp(offset, a);
      if (off % natural != 0 || HasMisaligned(t)) misaligned = true;
      if (fsize > kMaxSize || off > kMaxSize - fsize) Fail(*fd.tok, "struct is too large");
      depth = std::max(depth, TypeDepth(t));
      fields.push_back(Field{fd.name, t, off});
      offset = off + fsize;
      size = std::max(size, offset);
      max_align = std::max(max_align, a);
    }
    if (depth >= kMaxTypeDepth) Fail(Peek(), "struct is nested too deeply");
    max_align = std::max(max_align, ra.aligned);
    rec.depth = depth + 1;
    rec.fields = std::move(fields);
    rec.size = AlignUp(size, max_align);
    rec.align = max_align;
    rec.misaligned = misaligned;
    rec.complete = true;
  }

  const CType* ParseEnum() {
    Nesting nesting(*this);
    const Token& kw = Next();
    Attrs a;
    ParseAttributes(a);
    std::string tag;
    const Token* tag_tok = nullptr;
    if (IsIdentAt()) {
      tag_tok = &Peek();
      tag = Next().text;
    }
    ParseAttributes(a);
    if (!IsPunct("{")) {
      if (tag.empty()) Fail(Peek(), "'{' or tag expected after 'enum'");
      return tt_.EnumType(EnumTag(tag, *tag_tok));
    }
    Next();
    EnumInfo* e = tag.empty() ? tt_.NewEnum("") : EnumTag(tag, *tag_tok);
    if (e->complete) FailDecl(*tag_tok, fmt::format("'enum {}' redefined", tag));
    std::vector<std::pair<std::string, int64_t>> values;
    int64_t next = 0;
    while (!AcceptPunct("}")) {
      const Token& nt = Peek();
      if (!IsIdentAt()) Fail(nt, "enumerator name expected");
      Next();
      int64_t v = next;
      if (AcceptPunct("=")) v = AsSigned(ConstExpr());
      values.emplace_back(nt.text, v);
      // Defined at once, so later enumerators may refer to it.
      tt_.DefineConstant(nt.text, ConstantType(v), v);
      next = static_cast<int64_t>(static_cast<uint64_t>(v) + 1);
      if (!AcceptPunct(",")) {
        ExpectPunct("}");
        break;
      }
    }
    ParseAttributes(a);
    if (a.packed || a.aligned) Fail(kw, "attributes on enums are not supported");
    defines_type_ = true;
    int64_t lo = 0, hi = 0;
    for (const auto& kv : values) {
      lo = std::min(lo, kv.second);
      hi = std::max(hi, kv.second);
    }
    // GCC's choice: unsigned when no value is negative, widened when 32 bits do not fit.
    const char* name =
        lo < 0 ? (lo >= INT32_MIN && hi <= INT32_MAX ? "int" : "long")
               : (hi <= static_cast<int64_t>(UINT32_MAX) ? "unsigned int" : "unsigned long");
    e->values = std::move(values);
    e->underlying = tt_.Basic(name);
    e->complete = true;
    return tt_.EnumType(e);
  }

  const CType* ConstantType(int64_t v) {
    return tt_.Basic(v >= INT32_MIN && v <= INT32_MAX ? "int" : "long");
  }

  // --- declarators ---------------------------------------------------------------------

  bool NestedDeclaratorAhead() const {
    const Token& t = Peek(1);
    if (t.kind == Tk::kPunct) {
      return t.text == "*" || t.text == "(" || t.text == "&" || t.text == "&&" || t.text == "^";
    }
    if (t.kind == Tk::kIdent) {
      if (IsCallConv(t.text) || IsAttrWord(t.text)) return true;
      return !IsReserved(t.text) && tt_.FindTypedef(t.text) == nullptr;
    }
    return false;
  }

  void ParseDeclarator(Declarator& d, Naming naming) {
    Nesting nesting(*this);
    std::vector<DeclOp> ptrs;
    for (;;) {
      if (AcceptPunct("*")) {
        DeclOp op;
        op.op = DeclOp::kPtr;
        for (;;) {
          const Token& t = Peek();
          uint8_t q = 0;
          if (t.kind == Tk::kIdent && QualifierOf(t.text, &q)) {
            op.quals |= q;
            Next();
          } else if (t.kind == Tk::kIdent && IsCallConv(t.text)) {
            Next();
          } else if (t.kind == Tk::kIdent && IsAttrWord(t.text)) {
            ParseAttributes(d.attrs);
          } else {
            break;
          }
        }
        ptrs.push_back(std::move(op));
        continue;
      }
      if (IsPunct("&") || IsPunct("&&")) Fail(Peek(), "C++ reference types are not supported");
      const Token& t = Peek();
      if (t.kind == Tk::kIdent && IsCallConv(t.text)) {
        Next();
        continue;
      }
      if (t.kind == Tk::kIdent && IsAttrWord(t.text)) {
        ParseAttributes(d.attrs);
        continue;
      }
      break;
    }
    std::vector<DeclOp> inner_ops;
    if (IsPunct("(") && NestedDeclaratorAhead()) {
      Next();
      Declarator inner;
      ParseDeclarator(inner, naming);
      ExpectPunct(")");
      d.name = std::move(inner.name);
      d.name_tok = inner.name_tok;
      inner_ops = std::move(inner.ops);
      MergeAttrs(d.attrs, inner.attrs);
    } else if (naming != Naming::kNone && IsIdentAt()) {
      d.name_tok = &Peek();
      d.name = Next().text;
    } else if (IsPunct("$")) {
      Fail(Peek(), "parameterised types ('$') are not supported");
    } else if (naming == Naming::kRequired) {
      if (Peek().kind == Tk::kIdent) Fail(Peek(), fmt::format("unexpected '{}'", Peek().text));
      Fail(Peek(), "identifier expected");
    }
    if (IsPunct("::")) Fail(Peek(), "C++ declarations are not supported");
    std::vector<DeclOp> suffix;
    for (;;) {
      if (AcceptPunct("[")) {
        DeclOp op;
        op.op = DeclOp::kArray;
        if (IsPunct("$")) Fail(Peek(), "parameterised types ('$') are not supported");
        if (AcceptPunct("?")) {
          op.count = kVarCount;
        } else if (!IsPunct("]")) {
          const Token& at = Peek();
          Value v = ConstExpr();
          if (!v.uns && AsSigned(v) < 0) Fail(at, "size of array is negative");
          if (v.bits > (uint64_t{1} << 48)) Fail(at, "size of array is too large");
          op.count = static_cast<int64_t>(v.bits);
        }
        ExpectPunct("]");
        suffix.push_back(std::move(op));
      } else if (AcceptPunct("(")) {
        DeclOp op;
        op.op = DeclOp::kFunc;
        ParseParams(op);
        suffix.push_back(std::move(op));
      } else {
        break;
      }
    }
    while (Peek().kind == Tk::kIdent && IsAttrWord(Peek().text)) ParseAttributes(d.attrs);
    d.ops = std::move(ptrs);
    for (auto it = suffix.rbegin(); it != suffix.rend(); ++it) d.ops.push_back(std::move(*it));
    for (DeclOp& op : inner_ops) d.ops.push_back(std::move(op));
  }

  void ParseParams(DeclOp& op) {
    if (AcceptPunct(")")) return;
    if (IsWord("void") && IsPunct(")", 1)) {
      Next();
      Next();
      return;
    }
    for (;;) {
      if (AcceptPunct("...")) {
        op.variadic = true;
        ExpectPunct(")");
        return;
      }
      const Token& at = Peek();
      Specifiers ps = ParseSpecifiers();
      if (!ps.type) FailUnknownType(at, "parameter type expected");
      if (ps.is_typedef) Fail(at, "typedef in a parameter list");
      Declarator pd;
      ParseDeclarator(pd, Naming::kOptional);
      const CType* t = Apply(ps.type, pd.ops);
      if (IsVla(t)) Fail(at, kVlaMisplaced);
      // Array and function parameters are adjusted to pointers, as in C.
      if (t->kind == Kind::kArray) {
        t = tt_.PointerTo(tt_.Qualified(t->base, t->base->quals | t->quals));
      } else if (t->kind == Kind::kFunc) {
        t = tt_.PointerTo(t);
      }
      if (t->unqual->kind == Kind::kVoid) Fail(at, "parameter has void type");
      op.params.push_back(t->unqual);
      if (AcceptPunct(",")) continue;
      ExpectPunct(")");
      return;
    }
  }

  const CType* Apply(const CType* t, const std::vector<DeclOp>& ops) {
    for (const DeclOp& op : ops) {
      if (IsVla(t)) throw FfiError(kVlaMisplaced);
      switch (op.op) {
        case DeclOp::kPtr:
          t = tt_.Qualified(tt_.PointerTo(t), op.quals);
          break;
        case DeclOp::kArray:
          if (t->kind == Kind::kFunc) throw FfiError("declaration of an array of functions");
          if (!IsComplete(t)) {
            throw FfiError(fmt::format("array has incomplete element type '{}'", TypeName(t)));
          }
          t = tt_.ArrayOf(t, op.count);
          break;
        case DeclOp::kFunc:
          if (t->kind == Kind::kArray || t->kind == Kind::kFunc) {
            throw FfiError("function cannot return an array or a function");
          }
          t = tt_.FuncOf(t->unqual, op.params, op.variadic);
          break;
      }
    }
    return t;
  }

  const CType* ParseType() {
    const Token& at = Peek();
    Specifiers s = ParseSpecifiers();
    if (!s.type) FailUnknownType(at, "type name expected");
    if (s.is_typedef || s.is_static) Fail(at, "storage class in a type name");
    Declarator d;
    ParseDeclarator(d, Naming::kNone);
    if (s.attrs.packed || s.attrs.aligned || d.attrs.packed || d.attrs.aligned) {
      Fail(at, "'packed' and 'aligned' are only supported on struct/union definitions");
    }
    return Apply(s.type, d.ops);
  }

  // --- constant expressions ------------------------------------------------------------

  Value ConstExpr() {
    Nesting nesting(*this);
    Value c = Binary(1);
    if (!AcceptPunct("?")) return c;
    Value a = ConstExpr();
    ExpectPunct(":");
    Value b = ConstExpr();
    Common(a, b);
    return c.bits != 0 ? a : b;
  }

  static int Precedence(const Token& t) {
    if (t.kind != Tk::kPunct) return -1;
    const std::string& p = t.text;
    if (p == "||") return 1;
    if (p == "&&") return 2;
    if (p == "|") return 3;
    if (p == "^") return 4;
    if (p == "&") return 5;
    if (p == "==" || p == "!=") return 6;
    if (p == "<" || p == ">" || p == "<=" || p == ">=") return 7;
    if (p == "<<" || p == ">>") return 8;
    if (p == "+" || p == "-") return 9;
    if (p == "*" || p == "/" || p == "%") return 10;
    return -1;
  }

  Value Binary(int min_prec) {
    Value lhs = Unary();
    for (;;) {
      int p = Precedence(Peek());
      if (p < min_prec) return lhs;
      const Token& op = Next();
      Value rhs = Binary(p + 1);
      lhs = ApplyBinary(op, lhs, rhs);
    }
  }

  Value ApplyBinary(const Token& tok, Value a, Value b) {
    const std::string& op = tok.text;
    if (op == "||") return IntValue(a.bits != 0 || b.bits != 0);
    if (op == "&&") return IntValue(a.bits != 0 && b.bits != 0);
    if (op == "<<" || op == ">>") {
      int64_t n = b.uns && b.bits > 64 ? 64 : AsSigned(b);
      if (n < 0 || n >= (a.wide ? 64 : 32)) Fail(tok, "shift count is out of range");
      if (op == "<<") {
        a.bits <<= n;
      } else {
        a.bits = a.uns ? a.bits >> n : static_cast<uint64_t>(AsSigned(a) >> n);
      }
      return Norm(a);
    }
    Common(a, b);
    bool u = a.uns;
    if (op == "==") return IntValue(a.bits == b.bits);
    if (op == "!=") return IntValue(a.bits != b.bits);
    if (op == "<") return IntValue(u ? a.bits < b.bits : AsSigned(a) < AsSigned(b));
    if (op == ">") return IntValue(u ? a.bits > b.bits : AsSigned(a) > AsSigned(b));
    if (op == "<=") return IntValue(u ? a.bits <= b.bits : AsSigned(a) <= AsSigned(b));
    if (op == ">=") return IntValue(u ? a.bits >= b.bits : AsSigned(a) >= AsSigned(b));
    Value r = a;
    if (op == "|") {
      r.bits = a.bits | b.bits;
    } else if (op == "^") {
      r.bits = a.bits ^ b.bits;
    } else if (op == "&") {
      r.bits = a.bits & b.bits;
    } else if (op == "+") {
      r.bits = a.bits + b.bits;
    } else if (op == "-") {
      r.bits = a.bits - b.bits;
    } else if (op == "*") {
      r.bits = a.bits * b.bits;
    } else {
      if (b.bits == 0) Fail(tok, "division by zero in constant expression");
      bool div = op == "/";
      if (u) {
        r.bits = div ? a.bits / b.bits : a.bits % b.bits;
      } else {
        int64_t x = AsSigned(a), y = AsSigned(b);
        if (x == INT64_MIN && y == -1) {
          r.bits = div ? static_cast<uint64_t>(x) : 0;
        } else {
          r.bits = static_cast<uint64_t>(div ? x / y : x % y);
        }
      }
    }
    return Norm(r);
  }

  Value Unary() {
    Nesting nesting(*this);
    const Token& t = Peek();
    if (t.kind == Tk::kPunct) {
      if (t.text == "-" || t.text == "+" || t.text == "~" || t.text == "!") {
        Next();
        Value v = Unary();
        if (t.text == "-") v.bits = 0 - v.bits;
        if (t.text == "~") v.bits = ~v.bits;
        if (t.text == "!") return IntValue(v.bits == 0);
        return Norm(v);
      }
      if (t.text == "(") {
        if (TypeAhead(1)) {
          Next();
          const CType* ct = ParseType();
          ExpectPunct(")");
          return CastTo(t, Unary(), ct);
        }
        Next();
        Value v = ConstExpr();
        ExpectPunct(")");
        return v;
      }
    }
    return Primary();
  }

  Value CastTo(const Token& at, const Value& v, const CType* ct) {
    const CType* u = ct->unqual;
    if (u->kind == Kind::kBool) return IntValue(v.bits != 0);
    if (!IsIntLike(u) || !IsComplete(u)) {
      Fail(at, "only integer casts are supported in constant expressions");
    }
    const CType* it = IntegerOf(u);
    auto x = static_cast<uint64_t>(NarrowTo(v, it));
    if (it->size < 4) return Norm(Value{x, false, false});  // promoted to int
    return Norm(Value{x, !it->is_signed, it->size == 8});
  }

  Value Primary() {
    const Token& t = Next();
    switch (t.kind) {
      case Tk::kNumber:
        return Value{t.value, t.is_unsigned, t.is_wide};
      case Tk::kChar:
        return Norm(Value{t.value, false, false});
      case Tk::kFloat:
        Fail(t, "floating-point constants are not supported");
      case Tk::kIdent: {
        bool is_align = InSet(t.text, {"_Alignof", "__alignof__", "__alignof", "alignof"});
        if (t.text == "sizeof" || is_align) {
          ExpectPunct("(");
          if (!TypeAhead(0)) FailUnknownType(Peek(), fmt::format("'{}' needs a type name", t.text));
          const CType* ct = ParseType();
          ExpectPunct(")");
          if (!IsComplete(ct)) {
            Fail(t, fmt::format("'{}' of incomplete type '{}'", t.text, TypeName(ct)));
          }
          return Value{is_align ? AlignOf(ct) : SizeOf(ct), true, true};
        }
        const Symbol* s = tt_.FindSymbol(t.text);
        if (s != nullptr && s->kind == SymKind::kConst) {
          const CType* it = IntegerOf(s->type);
          bool wide = it->size == 8;
          bool uns = it->kind == Kind::kInt && !it->is_signed && it->size >= 4;
          return Norm(Value{static_cast<uint64_t>(s->value), uns, wide});
        }
        Fail(t, fmt::format("undeclared identifier '{}' in constant expression", t.text));
      }
      default:
        if (t.kind == Tk::kPunct && t.text == "$") {
          Fail(t, "parameterised types ('$') are not supported");
        }
        Fail(t, "constant expression expected");
    }
  }

  TypeTable& tt_;
  bool with_line_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  size_t pack_ = 0;  // current #pragma pack value, 0 for none
  std::vector<size_t> pack_stack_;
  bool defines_type_ = false;
  uint32_t nesting_ = 0;
};

}  // namespace

void ParseDeclarations(TypeTable& tt, std::string_view src) {
  Parser p(tt, src, true);
  p.Declarations();
}

const CType* ParseTypeName(TypeTable& tt, std::string_view src, bool* defines_type) {
  Parser p(tt, src, false);
  const CType* t = p.TypeNameOnly();
  if (defines_type != nullptr) *defines_type = p.defines_type();
  return t;
}

void TypeTable::Cdef(std::string_view src) {
  ParseDeclarations(*this, src);
}

const CType* TypeTable::Parse(std::string_view decl) {
  std::string key(decl);
  auto it = parse_cache_.find(key);
  if (it != parse_cache_.end()) return it->second;
  bool defines = false;
  const CType* t = ParseTypeName(*this, decl, &defines);
  // A type name that defines a body makes a new type each time, so it is never cached.
  if (!defines) {
    if (parse_cache_.size() >= 4096) parse_cache_.clear();
    parse_cache_.emplace(std::move(key), t);
  }
  return t;
}

}  // namespace engine::lua::ffi
