#include "engine/lua/modules/ffi/ctype.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace engine::lua::ffi {

bool IsComplete(const CType* t) {
  switch (t->kind) {
    case Kind::kVoid:
    case Kind::kFunc:
      return false;
    case Kind::kArray:
      return t->count >= 0 && IsComplete(t->base);
    case Kind::kRecord:
      return t->record->complete;
    case Kind::kEnum:
      return t->enm->complete;
    default:
      return true;
  }
}

size_t SizeOf(const CType* t) {
  switch (t->kind) {
    case Kind::kVoid:
    case Kind::kFunc:
      return 0;
    case Kind::kArray: {
      if (t->count <= 0) return 0;
      size_t elem = SizeOf(t->base);
      auto n = static_cast<size_t>(t->count);
      // Saturate: allocation of such a size fails cleanly later on.
      if (elem != 0 && n > std::numeric_limits<size_t>::max() / elem) {
        return std::numeric_limits<size_t>::max();
      }
      return n * elem;
    }
    case Kind::kRecord:
      return t->record->complete ? t->record->size : 0;
    case Kind::kEnum:
      return t->enm->complete ? t->enm->underlying->size : 0;
    default:
      return t->size;
  }
}

const Field* FlexibleMember(const Record* r) {
  if (!r->complete || r->is_union || r->fields.empty()) return nullptr;
  const Field& f = r->fields.back();
  return f.type->kind == Kind::kArray && f.type->count < 0 ? &f : nullptr;
}

bool IsVarLength(const CType* t) {
  t = t->unqual;
  if (t->kind == Kind::kArray) return t->count == kVarCount;
  return t->kind == Kind::kRecord && FlexibleMember(t->record) != nullptr;
}

size_t VarSizeOf(const CType* t, size_t n) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  t = t->unqual;
  size_t start = 0;
  const CType* elem = t->base;
  if (t->kind == Kind::kRecord) {
    const Field* f = FlexibleMember(t->record);
    start = f->offset;
    elem = f->type->base;
  }
  size_t esz = SizeOf(elem);
  if (esz != 0 && n > (kMax - start) / esz) return kMax;
  size_t size = start + n * esz;
  if (t->kind != Kind::kRecord) return size;
  size_t align = t->record->align;
  if (size > kMax - align) return kMax;
  return std::max(t->record->size, (size + align - 1) / align * align);
}

size_t AlignOf(const CType* t) {
  switch (t->kind) {
    case Kind::kArray:
      return AlignOf(t->base);
    case Kind::kRecord:
      return t->record->align;
    case Kind::kEnum:
      return t->enm->complete ? t->enm->underlying->align : 1;
    default:
      return t->align;
  }
}

uint32_t TypeDepth(const CType* t) {
  return t->kind == Kind::kRecord ? t->record->depth : t->depth;
}

namespace {

uint32_t DerivedDepth(uint32_t base_depth) {
  if (base_depth >= kMaxTypeDepth) throw FfiError("type is nested too deeply");
  return base_depth + 1;
}

}  // namespace

const CType* IntegerOf(const CType* t) {
  t = t->unqual;
  if (t->kind == Kind::kEnum) return t->enm->underlying;
  return t;
}

namespace {

std::string QualPrefix(uint8_t q) {
  std::string s;
  if (q & kQualConst) s += "const ";
  if (q & kQualVolatile) s += "volatile ";
  return s;
}

std::string BaseName(const CType* t) {
  if (t->kind == Kind::kRecord) {
    const Record* r = t->record;
    const char* kw = r->is_union ? "union" : "struct";
    if (!r->tag.empty()) return fmt::format("{} {}", kw, r->tag);
    if (!r->alias.empty()) return r->alias;
    return fmt::format("{} <anonymous #{}>", kw, r->id);
  }
  if (t->kind == Kind::kEnum) {
    const EnumInfo* e = t->enm;
    if (!e->tag.empty()) return "enum " + e->tag;
    if (!e->alias.empty()) return e->alias;
    return fmt::format("enum <anonymous #{}>", e->id);
  }
  return t->name;
}

// Builds a C declaration inside out: `inner` is the declarator text so far.
std::string Declare(const CType* t, std::string inner) {
  switch (t->kind) {
    case Kind::kPointer: {
      std::string s = "*";
      if (t->quals & kQualConst) s += "const";
      if (t->quals & kQualVolatile) s += s.size() > 1 ? " volatile" : "volatile";
      if (s.size() > 1 && !inner.empty()) s += " ";
      s += inner;
      if (t->base->kind == Kind::kArray || t->base->kind == Kind::kFunc) s = "(" + s + ")";
      return Declare(t->base, std::move(s));
    }
    case Kind::kArray: {
      inner += t->count == kVarCount ? std::string("[?]")
               : t->count < 0        ? std::string("[]")
                                     : fmt::format("[{}]", t->count);
      return Declare(t->base, std::move(inner));
    }
    case Kind::kFunc: {
      std::string s = inner + "(";
      const FuncInfo* f = t->func;
      for (size_t i = 0; i < f->params.size(); ++i) {
        if (i > 0) s += ", ";
        s += TypeName(f->params[i]);
      }
      if (f->variadic) s += f->params.empty() ? "..." : ", ...";
      s += ")";
      return Declare(f->ret, std::move(s));
    }
    default: {
      std::string b = QualPrefix(t->quals) + BaseName(t);
      return inner.empty() ? b : b + " " + inner;
    }
  }
}

}  // namespace

std::string TypeName(const CType* t) {
  return Declare(t, "");
}

bool FindField(const Record* r, std::string_view name, const CType** type, size_t* offset) {
  for (const Field& f : r->fields) {
    if (!f.name.empty()) {
      if (f.name == name) {
        *type = f.type;
        *offset = f.offset;
        return true;
      }
    } else if (f.type->kind == Kind::kRecord) {
      size_t sub = 0;
      if (FindField(f.type->record, name, type, &sub)) {
        *offset = f.offset + sub;
        return true;
      }
    }
  }
  return false;
}

bool FindScopedConstant(const Record* r, std::string_view name, int64_t* value) {
  for (const auto& [n, v] : r->constants) {
    if (n == name) {
      *value = v;
      return true;
    }
  }
  return false;
}

bool Compatible(const CType* a, const CType* b) {
  a = a->unqual;
  b = b->unqual;
  if (a == b) return true;
  if (a->kind == Kind::kEnum && a->enm->complete) a = a->enm->underlying;
  if (b->kind == Kind::kEnum && b->enm->complete) b = b->enm->underlying;
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case Kind::kInt:
    case Kind::kFloat:
      return a->size == b->size;
    case Kind::kPointer:
      return Compatible(a->base, b->base);
    case Kind::kArray:
      return Compatible(a->base, b->base) && (a->count == b->count || a->count < 0 || b->count < 0);
    case Kind::kFunc: {
      const FuncInfo* fa = a->func;
      const FuncInfo* fb = b->func;
      if (fa->variadic != fb->variadic || fa->params.size() != fb->params.size()) return false;
      if (!Compatible(fa->ret, fb->ret)) return false;
      for (size_t i = 0; i < fa->params.size(); ++i) {
        if (!Compatible(fa->params[i], fb->params[i])) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

bool PointerConvertible(const CType* to, const CType* from) {
  const CType* d = to->base;
  const CType* s = from->base;
  // Qualifiers may be added but not dropped.
  if ((s->quals & kQualConst) && !(d->quals & kQualConst)) return false;
  if (d->unqual->kind == Kind::kVoid || s->unqual->kind == Kind::kVoid) return true;
  return Compatible(d, s);
}

TypeTable::TypeTable() {
  MakeBasic("void", Kind::kVoid, 0, 1, false);
  MakeBasic("bool", Kind::kBool, sizeof(bool), alignof(bool), false);
  MakeBasic("char", Kind::kInt, 1, 1, std::is_signed_v<char>);
  MakeBasic("signed char", Kind::kInt, 1, 1, true);
  MakeBasic("unsigned char", Kind::kInt, 1, 1, false);
  MakeBasic("short", Kind::kInt, sizeof(short), alignof(short), true);
  MakeBasic("unsigned short", Kind::kInt, sizeof(short), alignof(short), false);
  MakeBasic("int", Kind::kInt, sizeof(int), alignof(int), true);
  MakeBasic("unsigned int", Kind::kInt, sizeof(int), alignof(int), false);
  MakeBasic("long", Kind::kInt, sizeof(long), alignof(long), true);
  MakeBasic("unsigned long", Kind::kInt, sizeof(long), alignof(long), false);
  MakeBasic("long long", Kind::kInt, sizeof(long long), alignof(long long), true);
  MakeBasic("unsigned long long", Kind::kInt, sizeof(long long), alignof(long long), false);
  MakeBasic("float", Kind::kFloat, sizeof(float), alignof(float), true);
  MakeBasic("double", Kind::kFloat, sizeof(double), alignof(double), true);

  const char* i64 = sizeof(long) == 8 ? "long" : "long long";
  const char* u64 = sizeof(long) == 8 ? "unsigned long" : "unsigned long long";
  const std::pair<const char*, const char*> predefined[] = {
      {"int8_t", "signed char"}, {"uint8_t", "unsigned char"},
      {"int16_t", "short"},      {"uint16_t", "unsigned short"},
      {"int32_t", "int"},        {"uint32_t", "unsigned int"},
      {"int64_t", i64},          {"uint64_t", u64},
      {"intptr_t", "long"},      {"uintptr_t", "unsigned long"},
      {"ptrdiff_t", "long"},     {"size_t", "unsigned long"},
      {"ssize_t", "long"},       {"wchar_t", "int"},
      {"time_t", "long"},
  };
  for (const auto& [name, basic] : predefined) typedefs_[name] = Basic(basic);
  // va_list is only an opaque pointer here: on x86-64 it decays to a pointer to its tag.
  Record* va = NewRecord(false, "__va_list_tag");
  tags_["__va_list_tag"] = Tag{Kind::kRecord, va, nullptr};
  const CType* va_ptr = PointerTo(RecordType(va));
  for (const char* name : {"va_list", "__builtin_va_list", "__gnuc_va_list"})
    typedefs_[name] = va_ptr;
}

CType* TypeTable::Own(CType t) {
  types_.push_back(std::make_unique<CType>(std::move(t)));
  CType* p = types_.back().get();
  if (p->unqual == nullptr) p->unqual = p;
  return p;
}

const CType* TypeTable::MakeBasic(const char* name, Kind kind, size_t size, size_t align,
                                  bool is_signed) {
  CType t;
  t.kind = kind;
  t.size = size;
  t.align = align;
  t.is_signed = is_signed;
  t.name = name;
  const CType* p = Own(std::move(t));
  basic_[name] = p;
  return p;
}

const CType* TypeTable::Basic(const std::string& name) const {
  auto it = basic_.find(name);
  if (it == basic_.end()) throw FfiError("unknown basic type '" + name + "'");
  return it->second;
}

const CType* TypeTable::Qualified(const CType* t, uint8_t quals) {
  if (t->quals == quals) return t;
  const CType* u = t->unqual;
  if (quals == 0) return u;
  auto key = std::make_pair(u, quals);
  auto it = qualified_.find(key);
  if (it != qualified_.end()) return it->second;
  CType q = *u;
  q.quals = quals;
  q.unqual = u;
  const CType* p = Own(std::move(q));
  qualified_[key] = p;
  return p;
}

const CType* TypeTable::PointerTo(const CType* t) {
  auto it = pointers_.find(t);
  if (it != pointers_.end()) return it->second;
  CType p;
  p.kind = Kind::kPointer;
  p.size = sizeof(void*);
  p.align = alignof(void*);
  p.base = t;
  p.depth = DerivedDepth(TypeDepth(t));
  const CType* r = Own(std::move(p));
  pointers_[t] = r;
  return r;
}

const CType* TypeTable::ArrayOf(const CType* elem, int64_t count) {
  auto key = std::make_pair(elem, count);
  auto it = arrays_.find(key);
  if (it != arrays_.end()) return it->second;
  // Keep element counts far from overflowing any byte size computed from them.
  constexpr int64_t kMaxCount = int64_t{1} << 48;
  size_t elem_size = SizeOf(elem);
  if (count > kMaxCount ||
      (elem_size != 0 && count > 0 && static_cast<size_t>(count) > (size_t{1} << 48) / elem_size)) {
    throw FfiError(fmt::format("array of {} elements is too large", count));
  }
  CType a;
  a.kind = Kind::kArray;
  a.base = elem;
  a.count = count;
  a.depth = DerivedDepth(TypeDepth(elem));
  const CType* r = Own(std::move(a));
  arrays_[key] = r;
  return r;
}

const CType* TypeTable::FuncOf(const CType* ret, const std::vector<const CType*>& params,
                               bool variadic) {
  auto key = std::make_tuple(ret, params, variadic);
  auto it = funcs_by_sig_.find(key);
  if (it != funcs_by_sig_.end()) return it->second;
  auto info = std::make_unique<FuncInfo>();
  info->ret = ret;
  info->params = params;
  info->variadic = variadic;
  uint32_t depth = TypeDepth(ret);
  for (const CType* p : params) depth = std::max(depth, TypeDepth(p));
  CType f;
  f.kind = Kind::kFunc;
  f.depth = DerivedDepth(depth);
  f.func = info.get();
  funcs_.push_back(std::move(info));
  const CType* r = Own(std::move(f));
  funcs_by_sig_[key] = r;
  return r;
}

Record* TypeTable::NewRecord(bool is_union, const std::string& tag) {
  auto r = std::make_unique<Record>();
  r->is_union = is_union;
  r->tag = tag;
  r->id = next_id_++;
  records_.push_back(std::move(r));
  return records_.back().get();
}

EnumInfo* TypeTable::NewEnum(const std::string& tag) {
  auto e = std::make_unique<EnumInfo>();
  e->tag = tag;
  e->id = next_id_++;
  enums_.push_back(std::move(e));
  return enums_.back().get();
}

const CType* TypeTable::RecordType(Record* r) {
  auto it = record_types_.find(r);
  if (it != record_types_.end()) return it->second;
  CType t;
  t.kind = Kind::kRecord;
  t.record = r;
  const CType* p = Own(std::move(t));
  record_types_[r] = p;
  return p;
}

const CType* TypeTable::EnumType(EnumInfo* e) {
  auto it = enum_types_.find(e);
  if (it != enum_types_.end()) return it->second;
  CType t;
  t.kind = Kind::kEnum;
  t.enm = e;
  const CType* p = Own(std::move(t));
  enum_types_[e] = p;
  return p;
}

const TypeTable::Tag* TypeTable::FindTag(const std::string& tag) const {
  auto it = tags_.find(tag);
  return it == tags_.end() ? nullptr : &it->second;
}

const CType* TypeTable::FindTypedef(const std::string& name) const {
  auto it = typedefs_.find(name);
  return it == typedefs_.end() ? nullptr : it->second;
}

void TypeTable::DefineTypedef(const std::string& name, const CType* t) {
  // The first definition of a name stays, so scripts may share headers.
  typedefs_.emplace(name, t);
}

const Symbol* TypeTable::FindSymbol(const std::string& name) const {
  auto it = symbols_.find(name);
  return it == symbols_.end() ? nullptr : &it->second;
}

void TypeTable::DeclareSymbol(const std::string& name, Symbol sym) {
  // Repeated declarations keep the first one, so scripts may share headers.
  symbols_.emplace(name, std::move(sym));
}

void TypeTable::DefineConstant(const std::string& name, const CType* t, int64_t value) {
  auto it = symbols_.find(name);
  if (it != symbols_.end()) {
    if (it->second.kind == SymKind::kConst && it->second.value == value) return;
    throw FfiError(fmt::format("redefinition of '{}'", name));
  }
  Symbol s;
  s.kind = SymKind::kConst;
  s.type = t;
  s.value = value;
  symbols_.emplace(name, std::move(s));
}

}  // namespace engine::lua::ffi
