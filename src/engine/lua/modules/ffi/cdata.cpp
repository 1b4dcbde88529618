#include "engine/lua/modules/ffi/cdata.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "engine/lua/modules/ffi/call.h"

namespace engine::lua::ffi {

const char kCDataMeta[] = "ffi.cdata";

namespace {
// Two metatables that differ only in __gc: Lua's collector handles objects with finalizers
// at a real cost, so only cdata that have one get it. Both are registered under these
// addresses, as cdata checks run on every access and a lightuserdata key avoids hashing.
const char kCDataMetaKey = 0;
const char kCDataGcMetaKey = 0;
}  // namespace

State& UpState(lua_State* L) {
  auto* box = static_cast<StateBox*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (box == nullptr || box->state == nullptr) luaL_error(L, "ffi: the Lua state is closing");
  return *box->state;
}

void* LoadPtr(const void* src) {
  void* p;
  std::memcpy(&p, src, sizeof p);
  return p;
}

void StorePtr(void* dst, const void* p) {
  std::memcpy(dst, &p, sizeof p);
}

uint64_t LoadIntBits(const CType* t, const void* src) {
  t = t->unqual;
  if (t->kind == Kind::kBool) {
    uint8_t b;
    std::memcpy(&b, src, 1);
    return b != 0;
  }
  const CType* i = IntegerOf(t);
  switch (i->size) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, src, 1);
      return i->is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v))) : v;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, src, 2);
      return i->is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v)))
                          : v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, src, 4);
      return i->is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)))
                          : v;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, src, 8);
      return v;
    }
  }
}

void StoreIntBits(const CType* t, void* dst, uint64_t bits) {
  t = t->unqual;
  if (t->kind == Kind::kBool) {
    uint8_t b = bits != 0;
    std::memcpy(dst, &b, 1);
    return;
  }
  switch (IntegerOf(t)->size) {
    case 1: {
      auto v = static_cast<uint8_t>(bits);
      std::memcpy(dst, &v, 1);
      break;
    }
    case 2: {
      auto v = static_cast<uint16_t>(bits);
      std::memcpy(dst, &v, 2);
      break;
    }
    case 4: {
      auto v = static_cast<uint32_t>(bits);
      std::memcpy(dst, &v, 4);
      break;
    }
    default:
      std::memcpy(dst, &bits, 8);
      break;
  }
}

namespace {

double LoadFloat(const CType* t, const void* src) {
  if (t->unqual->size == sizeof(float)) {
    float f;
    std::memcpy(&f, src, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, src, sizeof d);
  return d;
}

void StoreFloat(const CType* t, void* dst, double v) {
  if (t->unqual->size == sizeof(float)) {
    constexpr double kMax = std::numeric_limits<float>::max();
    float f = v > kMax    ? std::numeric_limits<float>::infinity()
              : v < -kMax ? -std::numeric_limits<float>::infinity()
                          : static_cast<float>(v);
    std::memcpy(dst, &f, sizeof f);
  } else {
    std::memcpy(dst, &v, sizeof v);
  }
}

// double -> integer bits as C's truncating conversion, defined for every input: values out of
// range give the "integer indefinite" pattern x86 produces.
uint64_t DoubleToBits(double d) {
  if (std::isnan(d)) return 0;
  double t = std::trunc(d);
  if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
    return static_cast<uint64_t>(static_cast<int64_t>(t));
  }
  if (t >= 0 && t < 18446744073709551616.0) return static_cast<uint64_t>(t);
  return uint64_t{1} << 63;
}

bool IsUnsigned64(const CType* t) {
  const CType* i = IntegerOf(t);
  return i->kind == Kind::kInt && !i->is_signed && i->size == 8;
}

double IntToDouble(const CType* t, const void* src) {
  uint64_t bits = LoadIntBits(t, src);
  return IsUnsigned64(t) ? static_cast<double>(bits)
                         : static_cast<double>(static_cast<int64_t>(bits));
}

// Qualifiers of an array type apply to its elements.
const CType* ElemOf(State& S, const CType* arr) {
  const CType* e = arr->unqual->base;
  uint8_t q = e->quals | arr->quals;
  return q == e->quals ? e : S.types.Qualified(e, q);
}

const CType* FieldType(State& S, const CType* rec_type, const Field& f) {
  if (!(rec_type->quals & kQualConst)) return f.type;
  return S.types.Qualified(f.type, f.type->quals | kQualConst);
}

bool IsConstLocation(const CType* t) {
  if (t->quals & kQualConst) return true;
  return t->kind == Kind::kArray && IsConstLocation(t->base);
}

bool IsByteType(const CType* t) {
  t = t->unqual;
  return t->kind == Kind::kInt && t->size == 1;
}

char* Offset(void* base, int64_t index, size_t elem_size) {
  // Unsigned arithmetic: wrapping is the caller's business, not undefined behaviour.
  uintptr_t delta = static_cast<uintptr_t>(index) * elem_size;
  return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(base) + delta);
}

CData* NewBlock(lua_State* L, const CType* t, size_t size, size_t align, uint8_t flags) {
  // Far beyond any real use, and below what allocators (sanitizers' included) refuse outright.
  constexpr size_t kMaxValueSize = size_t{1} << 38;
  if (size > kMaxValueSize) luaL_error(L, "size of '%s' is too large", TypeName(t).c_str());
  if (align == 0) align = 1;
  // Userdata memory is only 8-byte aligned; larger alignments get padding.
  size_t pad = align > 8 ? align - 1 : 0;
  void* mem = lua_newuserdatauv(L, sizeof(CData) + size + pad, 2);
  auto* cd = new (mem) CData{t, nullptr, size, flags};
  uintptr_t p = reinterpret_cast<uintptr_t>(cd + 1);
  p = (p + align - 1) & ~static_cast<uintptr_t>(align - 1);
  cd->ptr = reinterpret_cast<void*>(p);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kCDataMetaKey);
  lua_setmetatable(L, -2);
  return cd;
}

// Pushes metamethod `event` of a metatype'd record; false (nothing pushed) when absent.
bool PushMeta(lua_State* L, const Record* rec, const char* event) {
  if (rec == nullptr || rec->metatable_ref == LUA_NOREF) return false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, rec->metatable_ref);
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  lua_remove(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  return true;
}

// The record whose metatype applies to a cdata: its own type or the one pointed to.
const Record* MetaRecord(const CData* cd) {
  const CType* u = cd->type->unqual;
  if (u->kind == Kind::kRecord) return u->record;
  if (u->kind == Kind::kPointer && u->base->unqual->kind == Kind::kRecord) {
    return u->base->unqual->record;
  }
  return nullptr;
}

const Record* MetaRecordAt(lua_State* L, int idx) {
  CData* cd = ToCDataAny(L, idx);
  return cd ? MetaRecord(cd) : nullptr;
}

[[noreturn]] void ConvError(lua_State* L, const ConvCtx* ctx, const std::string& from,
                            const CType* to) {
  std::string msg = fmt::format("cannot convert '{}' to '{}'", from, TypeName(to));
  if (ctx != nullptr && ctx->arg > 0) {
    msg = fmt::format("bad argument #{} to '{}' ({})", ctx->arg, FunctionName(L, ctx->fn), msg);
  }
  luaL_error(L, "%s", msg.c_str());
  __builtin_unreachable();
}

// Initializes the `count` elements of the array of type `t` at `dst` from the table at `tidx`.
void InitArrayFromTable(lua_State* L, State& S, const CType* t, int64_t count, void* dst,
                        int tidx) {
  luaL_checkstack(L, 4, "initializer nested too deeply");
  tidx = lua_absindex(L, tidx);
  if (count < 0) luaL_error(L, "cannot initialize '%s' of unknown size", TypeName(t).c_str());
  const CType* et = ElemOf(S, t);
  size_t esz = SizeOf(et);
  std::memset(dst, 0, static_cast<size_t>(count) * esz);
  lua_Integer base = lua_geti(L, tidx, 0) == LUA_TNIL ? 1 : 0;
  lua_pop(L, 1);
  int64_t i = 0;
  for (; i < count; ++i) {
    if (lua_geti(L, tidx, base + i) == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    FromLua(L, S, et, Offset(dst, i, esz), -1, Conv::kImplicit, nullptr);
    lua_pop(L, 1);
  }
  if (i == count) {
    bool excess = lua_geti(L, tidx, base + i) != LUA_TNIL;
    lua_pop(L, 1);
    if (excess) luaL_error(L, "too many initializers for '%s'", TypeName(t).c_str());
  }
  // As with ffi.new()'s arguments, a single value fills an array of fixed size only.
  if (i == 1 && t->unqual->count >= 0) {
    for (int64_t k = 1; k < count; ++k) std::memcpy(Offset(dst, k, esz), dst, esz);
  }
}

// `flex` is the element count of the struct's flexible member, if it has one.
bool InitNamedFields(lua_State* L, State& S, const CType* t, void* dst, int tidx, int64_t flex) {
  luaL_checkstack(L, 4, "initializer nested too deeply");
  const Record* r = t->unqual->record;
  const Field* flexible = FlexibleMember(r);
  bool any = false;
  for (const Field& f : r->fields) {
    char* at = static_cast<char*>(dst) + f.offset;
    if (f.name.empty()) {
      any = InitNamedFields(L, S, FieldType(S, t, f), at, tidx, 0) || any;
    } else if (lua_getfield(L, tidx, f.name.c_str()) == LUA_TNIL) {
      lua_pop(L, 1);
    } else {
      if (&f == flexible && lua_type(L, -1) == LUA_TTABLE) {
        InitArrayFromTable(L, S, FieldType(S, t, f), flex, at, -1);
      } else {
        FromLua(L, S, FieldType(S, t, f), at, -1, Conv::kImplicit, nullptr);
      }
      lua_pop(L, 1);
      any = true;
    }
    if (any && r->is_union) break;  // a union takes one initializer
  }
  return any;
}

// Positional values past the fixed fields are the elements of a flexible member.
void InitRecordFromTable(lua_State* L, State& S, const CType* t, void* dst, int tidx,
                         int64_t flex) {
  luaL_checkstack(L, 4, "initializer nested too deeply");
  const Record* r = t->unqual->record;
  if (!r->complete) luaL_error(L, "cannot initialize incomplete '%s'", TypeName(t).c_str());
  std::memset(dst, 0, r->size);
  lua_Integer base = -1;
  int t0 = lua_geti(L, tidx, 0);
  lua_pop(L, 1);
  if (t0 != LUA_TNIL) {
    base = 0;
  } else {
    int t1 = lua_geti(L, tidx, 1);
    lua_pop(L, 1);
    if (t1 != LUA_TNIL) base = 1;
  }
  if (base < 0) {
    InitNamedFields(L, S, t, dst, tidx, flex);
    return;
  }
  const Field* flexible = FlexibleMember(r);
  lua_Integer k = base;
  for (const Field& f : r->fields) {
    if (&f == flexible) {
      const CType* et = ElemOf(S, FieldType(S, t, f));
      for (int64_t e = 0; e < flex; ++e) {
        bool end = lua_geti(L, tidx, k++) == LUA_TNIL;
        if (!end) {
          FromLua(L, S, et, Offset(static_cast<char*>(dst) + f.offset, e, SizeOf(et)), -1,
                  Conv::kImplicit, nullptr);
        }
        lua_pop(L, 1);
        if (end) break;
      }
      break;
    }
    if (lua_geti(L, tidx, k++) == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    FromLua(L, S, FieldType(S, t, f), static_cast<char*>(dst) + f.offset, -1, Conv::kImplicit,
            nullptr);
    lua_pop(L, 1);
    if (r->is_union) break;
  }
}

// Converts between two C values following the C rules; casts lift the pointer checks.
void ConvertC(lua_State* L, State& S, const CType* to, void* dst, const CType* from, void* src,
              Conv mode, const ConvCtx* ctx) {
  const CType* d = to->unqual;
  const CType* s = from->unqual;
  bool cast = mode == Conv::kCast;
  switch (d->kind) {
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kEnum: {
      if (!IsComplete(d)) break;
      if (IsIntLike(s) && IsComplete(s)) {
        StoreIntBits(d, dst, LoadIntBits(s, src));
        return;
      }
      if (s->kind == Kind::kFloat) {
        double v = LoadFloat(s, src);
        StoreIntBits(d, dst, d->kind == Kind::kBool ? (v != 0) : DoubleToBits(v));
        return;
      }
      if (s->kind == Kind::kPointer && (cast || d->kind == Kind::kBool)) {
        StoreIntBits(d, dst, reinterpret_cast<uintptr_t>(LoadPtr(src)));
        return;
      }
      if (cast && (s->kind == Kind::kArray || s->kind == Kind::kRecord || s->kind == Kind::kFunc)) {
        StoreIntBits(d, dst, reinterpret_cast<uintptr_t>(src));
        return;
      }
      break;
    }
    case Kind::kFloat:
      if (IsIntLike(s) && IsComplete(s)) {
        StoreFloat(d, dst, IntToDouble(s, src));
        return;
      }
      if (s->kind == Kind::kFloat) {
        StoreFloat(d, dst, LoadFloat(s, src));
        return;
      }
      break;
    case Kind::kPointer: {
      void* v = nullptr;
      const CType* as = nullptr;  // the pointer type the source stands for
      switch (s->kind) {
        case Kind::kPointer:
          v = LoadPtr(src);
          as = from;
          break;
        case Kind::kArray:
          v = src;
          as = S.types.PointerTo(ElemOf(S, from));
          break;
        case Kind::kRecord:
        case Kind::kFunc:
          v = src;
          as = S.types.PointerTo(from);
          break;
        default:
          if (cast && IsIntLike(s) && IsComplete(s)) {
            StorePtr(dst, reinterpret_cast<void*>(static_cast<uintptr_t>(LoadIntBits(s, src))));
            return;
          }
          break;
      }
      if (as == nullptr || (!cast && !PointerConvertible(d, as))) break;
      StorePtr(dst, v);
      return;
    }
    case Kind::kArray:
      if (s->kind == Kind::kArray && Compatible(d->base, s->base)) {
        std::memmove(dst, src, std::min(SizeOf(d), SizeOf(s)));
        return;
      }
      break;
    case Kind::kRecord:
      if (s->kind == Kind::kRecord && s->record == d->record && d->record->complete) {
        std::memmove(dst, src, d->record->size);
        return;
      }
      break;
    default:
      break;
  }
  ConvError(L, ctx, TypeName(from), to);
}

bool StoreNumber(const CType* d, void* dst, bool is_int, int64_t iv, double dv, Conv mode) {
  switch (d->kind) {
    case Kind::kBool:
      StoreIntBits(d, dst, is_int ? iv != 0 : dv != 0);
      return true;
    case Kind::kInt:
    case Kind::kEnum:
      if (!IsComplete(d)) return false;
      StoreIntBits(d, dst, is_int ? static_cast<uint64_t>(iv) : DoubleToBits(dv));
      return true;
    case Kind::kFloat:
      StoreFloat(d, dst, is_int ? static_cast<double>(iv) : dv);
      return true;
    case Kind::kPointer:
      if (mode != Conv::kCast) return false;
      StorePtr(dst, reinterpret_cast<void*>(static_cast<uintptr_t>(
                        is_int ? static_cast<uint64_t>(iv) : DoubleToBits(dv))));
      return true;
    default:
      return false;
  }
}

// A string into a byte array of `n` elements; the terminating zero is copied when it fits.
void StoreString(const char* s, size_t len, void* dst, size_t n) {
  std::memset(dst, 0, n);
  std::memcpy(dst, s, std::min(len, n));
}

// Whether a Lua string may stand for a pointer of type `d` without a cast.
bool AcceptsString(const CType* d) {
  const CType* p = d->base;
  if (!(p->quals & kQualConst)) return false;
  return p->unqual->kind == Kind::kVoid || IsByteType(p);
}

}  // namespace

CData* ToCDataAny(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return nullptr;
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kCDataMetaKey);
  bool is_cdata = lua_rawequal(L, -1, -2);
  if (!is_cdata) {
    lua_pop(L, 1);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kCDataGcMetaKey);
    is_cdata = lua_rawequal(L, -1, -2);
  }
  lua_pop(L, 2);
  return is_cdata ? static_cast<CData*>(lua_touserdata(L, idx)) : nullptr;
}

void SetFinalizer(lua_State* L, int obj) {
  obj = lua_absindex(L, obj);
  bool set = !lua_isnil(L, -1);
  lua_setiuservalue(L, obj, kFinalizerSlot);
  if (set) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kCDataGcMetaKey);
    lua_setmetatable(L, obj);
  }
}

CData* ToCData(lua_State* L, int idx) {
  CData* cd = ToCDataAny(L, idx);
  return cd != nullptr && !(cd->flags & kCDataCType) ? cd : nullptr;
}

namespace {

CData* PushValue(lua_State* L, const CType* t, size_t size) {
  const CType* u = t->unqual;
  CData* cd = NewBlock(L, t, size, AlignOf(u), 0);
  std::memset(cd->ptr, 0, size);
  // A metatype's __gc acts as an implicit ffi.gc() on every instance.
  if (u->kind == Kind::kRecord && PushMeta(L, u->record, "__gc")) SetFinalizer(L, -2);
  return cd;
}

// Applies the ffi.new() initializer rules to the `n` values starting at `first`; `dst`
// holds zeroes. `count` is the number of elements of an array or of a struct's flexible
// member.
void InitFromArgs(lua_State* L, State& S, const CType* t, int64_t count, void* dst, int first,
                  int n) {
  if (n <= 0) return;
  const CType* u = t->unqual;
  if (u->kind == Kind::kArray) {
    const CType* et = ElemOf(S, t);
    if (n == 1) {
      int ty = lua_type(L, first);
      CData* cd = ToCData(L, first);
      if (ty == LUA_TTABLE) {
        InitArrayFromTable(L, S, t, count, dst, first);
        return;
      }
      if (ty == LUA_TSTRING && IsByteType(et)) {
        size_t len = 0;
        const char* s = lua_tolstring(L, first, &len);
        StoreString(s, len, dst, static_cast<size_t>(count));
        return;
      }
      if (cd != nullptr && cd->type->unqual->kind == Kind::kArray && u->count >= 0) {
        FromLua(L, S, t, dst, first, Conv::kImplicit, nullptr);
        return;
      }
    }
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(count)) {
      luaL_error(L, "too many initializers for '%s'", TypeName(t).c_str());
    }
    size_t esz = SizeOf(et);
    for (int i = 0; i < n; ++i) {
      FromLua(L, S, et, Offset(dst, i, esz), first + i, Conv::kImplicit, nullptr);
    }
    // A single initializer fills the whole array, unless its length came with the value.
    if (n == 1 && u->count >= 0) {
      for (int64_t k = 1; k < count; ++k) std::memcpy(Offset(dst, k, esz), dst, esz);
    }
    return;
  }
  if (u->kind == Kind::kRecord) {
    const Record* r = u->record;
    if (n == 1) {
      CData* cd = ToCData(L, first);
      if (lua_type(L, first) == LUA_TTABLE) {
        InitRecordFromTable(L, S, t, dst, first, count);
        return;
      }
      if (cd != nullptr && cd->type->unqual->kind == Kind::kRecord) {
        FromLua(L, S, t, dst, first, Conv::kImplicit, nullptr);
        return;
      }
    }
    // Values past the fixed fields are the elements of a flexible member.
    const Field* flexible = FlexibleMember(r);
    int i = 0;
    for (const Field& f : r->fields) {
      if (i >= n || (r->is_union && i > 0)) break;
      char* at = static_cast<char*>(dst) + f.offset;
      if (&f == flexible) {
        const CType* et = ElemOf(S, FieldType(S, t, f));
        for (int64_t e = 0; e < count && i < n; ++e, ++i) {
          FromLua(L, S, et, Offset(at, e, SizeOf(et)), first + i, Conv::kImplicit, nullptr);
        }
        break;
      }
      FromLua(L, S, FieldType(S, t, f), at, first + i, Conv::kImplicit, nullptr);
      ++i;
    }
    if (n > i) luaL_error(L, "too many initializers for '%s'", TypeName(t).c_str());
    return;
  }
  if (n > 1) luaL_error(L, "too many initializers for '%s'", TypeName(t).c_str());
  FromLua(L, S, t, dst, first, Conv::kImplicit, nullptr);
}

}  // namespace

CData* PushCData(lua_State* L, State& S, const CType* t) {
  (void)S;
  const CType* u = t->unqual;
  if (u->kind == Kind::kVoid || u->kind == Kind::kFunc) {
    luaL_error(L, "cannot create a cdata of type '%s'", TypeName(t).c_str());
  }
  if (!IsComplete(u)) luaL_error(L, "size of C type '%s' is unknown", TypeName(t).c_str());
  return PushValue(L, t, SizeOf(u));
}

CData* NewCData(lua_State* L, State& S, const CType* t, int first, int n) {
  CData* cd = nullptr;
  if (IsVarLength(t)) {
    if (n < 1) luaL_error(L, "'%s' needs an element count", TypeName(t).c_str());
    size_t count = CheckLength(L, first);
    cd = PushValue(L, t, VarSizeOf(t, count));
    InitFromArgs(L, S, t, static_cast<int64_t>(count), cd->ptr, first + 1, n - 1);
  } else {
    cd = PushCData(L, S, t);
    InitFromArgs(L, S, t, t->unqual->count, cd->ptr, first, n);
  }
  // A pointer initialized from a string or an array keeps that memory alive.
  if (n == 1 && t->unqual->kind == Kind::kPointer &&
      (lua_type(L, first) == LUA_TSTRING || ToCData(L, first) != nullptr)) {
    InheritAnchor(L, first, -1);
  }
  return cd;
}

size_t CheckLength(lua_State* L, int idx) {
  lua_Integer n = 0;
  if (CData* cd = ToCData(L, idx); cd != nullptr && IsIntLike(cd->type->unqual)) {
    n = static_cast<lua_Integer>(LoadIntBits(cd->type, cd->ptr));
  } else {
    n = luaL_checkinteger(L, idx);
  }
  if (n < 0) luaL_argerror(L, idx, "length must not be negative");
  return static_cast<size_t>(n);
}

void InheritAnchor(lua_State* L, int src, int dst) {
  src = lua_absindex(L, src);
  dst = lua_absindex(L, dst);
  CData* s = ToCDataAny(L, src);
  if (s != nullptr && ((s->flags & kCDataRef) || s->type->unqual->kind == Kind::kPointer)) {
    if (lua_getiuservalue(L, src, kAnchorSlot) == LUA_TNIL) {
      lua_pop(L, 1);
      return;
    }
  } else {
    lua_pushvalue(L, src);
  }
  lua_setiuservalue(L, dst, kAnchorSlot);
}

CData* PushRef(lua_State* L, const CType* t, void* addr, int anchor) {
  if (anchor != 0) anchor = lua_absindex(L, anchor);
  CData* cd = NewBlock(L, t, 0, 1, kCDataRef);
  cd->ptr = addr;
  if (anchor != 0) InheritAnchor(L, anchor, -1);
  return cd;
}

CData* PushPointer(lua_State* L, const CType* ptr_type, void* value, int anchor) {
  if (anchor != 0) anchor = lua_absindex(L, anchor);
  CData* cd = NewBlock(L, ptr_type, sizeof(void*), alignof(void*), 0);
  StorePtr(cd->ptr, value);
  if (anchor != 0) InheritAnchor(L, anchor, -1);
  return cd;
}

void PushCType(lua_State* L, const CType* t) {
  NewBlock(L, t, 0, 1, kCDataCType);
}

std::string FunctionName(lua_State* L, int fn) {
  std::string name = "cdata";
  if (fn == 0) return name;
  // Library namespaces anchor their function cdata to a {library, name} table.
  if (lua_getiuservalue(L, fn, kAnchorSlot) == LUA_TTABLE) {
    if (lua_rawgeti(L, -1, 2) == LUA_TSTRING) name = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return name;
}

std::string DescribeValue(lua_State* L, int idx) {
  if (CData* cd = ToCDataAny(L, idx)) {
    if (cd->flags & kCDataCType) return "ctype<" + TypeName(cd->type) + ">";
    return TypeName(cd->type);
  }
  return luaL_typename(L, idx);
}

void ToLua(lua_State* L, const CType* t, void* addr, int anchor) {
  const CType* u = t->unqual;
  switch (u->kind) {
    case Kind::kVoid:
      lua_pushnil(L);
      return;
    case Kind::kBool:
      lua_pushboolean(L, LoadIntBits(u, addr) != 0);
      return;
    case Kind::kInt:
    case Kind::kEnum:
      if (!IsComplete(u)) luaL_error(L, "cannot read incomplete '%s'", TypeName(t).c_str());
      // 64-bit values stay exact as Lua integers (unsigned ones keep their bit pattern).
      lua_pushinteger(L, static_cast<lua_Integer>(LoadIntBits(u, addr)));
      return;
    case Kind::kFloat:
      lua_pushnumber(L, LoadFloat(u, addr));
      return;
    case Kind::kPointer: {
      // NULL reads as nil: plain Lua never calls __eq between userdata and nil, so this is
      // what keeps the `ptr == nil` test working.
      void* p = LoadPtr(addr);
      if (p == nullptr) {
        lua_pushnil(L);
      } else {
        PushPointer(L, t, p, 0);
      }
      return;
    }
    case Kind::kArray:
    case Kind::kRecord:
    case Kind::kFunc:
      PushRef(L, t, addr, anchor);
      return;
  }
}

void FromLua(lua_State* L, State& S, const CType* to, void* dst, int idx, Conv mode,
             const ConvCtx* ctx) {
  idx = lua_absindex(L, idx);
  const CType* d = to->unqual;
  bool cast = mode == Conv::kCast;
  switch (lua_type(L, idx)) {
    case LUA_TNUMBER: {
      int is_int = 0;
      lua_Integer iv = lua_tointegerx(L, idx, &is_int);
      double dv = is_int ? 0.0 : lua_tonumber(L, idx);
      if (StoreNumber(d, dst, is_int != 0, iv, dv, mode)) return;
      break;
    }
    case LUA_TBOOLEAN:
      if (IsNumeric(d) && StoreNumber(d, dst, true, lua_toboolean(L, idx), 0, mode)) return;
      break;
    case LUA_TNIL:
      if (d->kind == Kind::kPointer) {
        StorePtr(dst, nullptr);
        return;
      }
      if (cast && IsIntLike(d) && IsComplete(d)) {
        StoreIntBits(d, dst, 0);
        return;
      }
      break;
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, idx, &len);
      if (d->kind == Kind::kEnum && d->enm->complete) {
        for (const auto& [name, value] : d->enm->values) {
          if (name.size() == len && std::memcmp(name.data(), s, len) == 0) {
            StoreIntBits(d, dst, static_cast<uint64_t>(value));
            return;
          }
        }
        luaL_error(L, "'%s' is not a constant of '%s'", s, TypeName(to).c_str());
      }
      if (d->kind == Kind::kPointer && (cast || AcceptsString(d))) {
        StorePtr(dst, s);
        return;
      }
      if (d->kind == Kind::kArray && IsByteType(d->base) && d->count >= 0) {
        StoreString(s, len, dst, static_cast<size_t>(d->count));
        return;
      }
      break;
    }
    case LUA_TLIGHTUSERDATA:
    case LUA_TUSERDATA: {
      if (CData* cd = ToCDataAny(L, idx)) {
        if (cd->flags & kCDataCType) break;
        ConvertC(L, S, to, dst, cd->type, cd->ptr, mode, ctx);
        return;
      }
      void* p = lua_touserdata(L, idx);
      if (auto* f = static_cast<luaL_Stream*>(luaL_testudata(L, idx, LUA_FILEHANDLE))) p = f->f;
      if (d->kind == Kind::kPointer) {
        StorePtr(dst, p);
        return;
      }
      if (cast && IsIntLike(d) && IsComplete(d)) {
        StoreIntBits(d, dst, reinterpret_cast<uintptr_t>(p));
        return;
      }
      break;
    }
    case LUA_TFUNCTION:
      if (d->kind == Kind::kPointer && d->base->unqual->kind == Kind::kFunc) {
        StorePtr(dst, CreateCallback(L, S, d->base->unqual, idx));
        return;
      }
      break;
    case LUA_TTABLE:
      if (d->kind == Kind::kArray) {
        InitArrayFromTable(L, S, to, d->count, dst, idx);
        return;
      }
      if (d->kind == Kind::kRecord) {
        InitRecordFromTable(L, S, to, dst, idx, 0);
        return;
      }
      break;
    default:
      break;
  }
  ConvError(L, ctx, DescribeValue(L, idx), to);
}

void* AddressOf(lua_State* L, int idx, bool allow_string, size_t* extent) {
  *extent = std::numeric_limits<size_t>::max();
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      return nullptr;
    case LUA_TSTRING:
      if (!allow_string) break;
      {
        size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);
        *extent = len + 1;
        return const_cast<char*>(s);
      }
    case LUA_TLIGHTUSERDATA:
      return lua_touserdata(L, idx);
    case LUA_TUSERDATA: {
      CData* cd = ToCDataAny(L, idx);
      if (cd == nullptr) {
        if (auto* f = static_cast<luaL_Stream*>(luaL_testudata(L, idx, LUA_FILEHANDLE))) {
          return f->f;
        }
        return lua_touserdata(L, idx);
      }
      if (cd->flags & kCDataCType) break;
      const CType* u = cd->type->unqual;
      if (u->kind == Kind::kPointer) return LoadPtr(cd->ptr);
      if (u->kind == Kind::kArray || u->kind == Kind::kRecord || u->kind == Kind::kFunc) {
        // A reference to an array of known size, such as a struct field, is bounded by it.
        if (!(cd->flags & kCDataRef)) {
          *extent = cd->size;
        } else if (u->kind == Kind::kArray && u->count >= 0) {
          *extent = SizeOf(u);
        }
        return cd->ptr;
      }
      break;
    }
    default:
      break;
  }
  luaL_error(L, "bad argument #%d (cannot convert '%s' to 'void *')", idx,
             DescribeValue(L, idx).c_str());
  __builtin_unreachable();
}

namespace {

// --- indexing --------------------------------------------------------------------------

struct Place {
  const CType* type = nullptr;
  void* addr = nullptr;
  int anchor = 0;
};

bool ToIndex(lua_State* L, int idx, int64_t* out) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    int ok = 0;
    lua_Integer i = lua_tointegerx(L, idx, &ok);
    *out = i;
    return ok != 0;
  }
  CData* cd = ToCData(L, idx);
  if (cd != nullptr && IsIntLike(cd->type->unqual) && IsComplete(cd->type->unqual)) {
    *out = static_cast<int64_t>(LoadIntBits(cd->type, cd->ptr));
    return true;
  }
  return false;
}

bool LocateField(lua_State* L, State& S, const CType* rt, void* base, int key, int anchor,
                 Place* pl) {
  size_t len = 0;
  const char* name = lua_tolstring(L, key, &len);
  const CType* ft = nullptr;
  size_t off = 0;
  if (!FindField(rt->unqual->record, std::string_view(name, len), &ft, &off)) return false;
  if (base == nullptr) luaL_error(L, "attempt to access field '%s' through a NULL pointer", name);
  if (rt->quals & kQualConst) ft = S.types.Qualified(ft, ft->quals | kQualConst);
  pl->type = ft;
  pl->addr = static_cast<char*>(base) + off;
  pl->anchor = anchor;
  return true;
}

// Finds the C element or field that `key` names in the cdata at `self`.
bool Locate(lua_State* L, State& S, CData* cd, int key, int self, Place* pl) {
  const CType* t = cd->type;
  const CType* u = t->unqual;
  int64_t i = 0;
  switch (u->kind) {
    case Kind::kPointer: {
      const CType* pt = u->base;
      void* p = LoadPtr(cd->ptr);
      if (ToIndex(L, key, &i)) {
        if (!IsComplete(pt)) {
          luaL_error(L, "cannot index '%s': size of '%s' is unknown", TypeName(t).c_str(),
                     TypeName(pt).c_str());
        }
        if (p == nullptr) luaL_error(L, "attempt to index a NULL pointer");
        pl->type = pt;
        pl->addr = Offset(p, i, SizeOf(pt));
        pl->anchor = self;
        return true;
      }
      if (lua_type(L, key) == LUA_TSTRING && pt->unqual->kind == Kind::kRecord) {
        return LocateField(L, S, pt, p, key, self, pl);
      }
      return false;
    }
    case Kind::kArray: {
      if (!ToIndex(L, key, &i)) return false;
      const CType* et = ElemOf(S, t);
      size_t esz = SizeOf(et);
      // Arrays this cdata owns have a known extent; past it is not ours to touch.
      if (!(cd->flags & kCDataRef)) {
        int64_t count = u->count >= 0 ? u->count : static_cast<int64_t>(esz ? cd->size / esz : 0);
        if (i < 0 || i >= count) {
          luaL_error(L, "index %I is out of bounds for '%s'", static_cast<lua_Integer>(i),
                     TypeName(t).c_str());
        }
      }
      pl->type = et;
      pl->addr = Offset(cd->ptr, i, esz);
      pl->anchor = self;
      return true;
    }
    case Kind::kRecord:
      if (lua_type(L, key) != LUA_TSTRING) return false;
      return LocateField(L, S, t, cd->ptr, key, self, pl);
    default:
      return false;
  }
}

bool MetaIndex(lua_State* L, const Record* rec) {
  if (!PushMeta(L, rec, "__index")) return false;
  if (lua_isfunction(L, -1)) {
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
  } else {
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    lua_remove(L, -2);
  }
  return true;
}

bool MetaNewIndex(lua_State* L, const Record* rec) {
  if (!PushMeta(L, rec, "__newindex")) return false;
  if (lua_isfunction(L, -1)) {
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_call(L, 3, 0);
  } else {
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_settable(L, -3);
    lua_pop(L, 1);
  }
  return true;
}

int IndexError(lua_State* L, int self, int key) {
  std::string what = DescribeValue(L, self);
  if (lua_type(L, key) == LUA_TSTRING) {
    return luaL_error(L, "'%s' has no member named '%s'", what.c_str(), lua_tostring(L, key));
  }
  return luaL_error(L, "'%s' cannot be indexed with '%s'", what.c_str(),
                    DescribeValue(L, key).c_str());
}

const Record* CTypeRecord(const CData* cd) {
  const CType* u = cd->type->unqual;
  return u->kind == Kind::kRecord ? u->record : nullptr;
}

int CDataIndex(lua_State* L) {
  State& S = UpState(L);
  CData* cd = ToCDataAny(L, 1);
  if (cd == nullptr) return luaL_error(L, "cdata expected");
  bool key_is_string = lua_type(L, 2) == LUA_TSTRING;
  if (cd->flags & kCDataCType) {
    // A ctype only offers scoped constants; the rest goes to its metatype.
    const Record* rec = CTypeRecord(cd);
    int64_t v = 0;
    if (rec != nullptr && key_is_string && FindScopedConstant(rec, lua_tostring(L, 2), &v)) {
      lua_pushinteger(L, v);
      return 1;
    }
    if (MetaIndex(L, rec)) return 1;
    return IndexError(L, 1, 2);
  }
  Place pl;
  if (Locate(L, S, cd, 2, 1, &pl)) {
    ToLua(L, pl.type, pl.addr, pl.anchor);
    return 1;
  }
  const Record* rec = MetaRecord(cd);
  int64_t v = 0;
  if (rec != nullptr && key_is_string && FindScopedConstant(rec, lua_tostring(L, 2), &v)) {
    lua_pushinteger(L, v);
    return 1;
  }
  const CType* u = cd->type->unqual;
  if (key_is_string && u->kind == Kind::kPointer && u->base->unqual->kind == Kind::kFunc) {
    std::string_view k = lua_tostring(L, 2);
    if (k == "free" || k == "set") {
      lua_pushvalue(L, lua_upvalueindex(1));
      lua_pushcclosure(L, k == "free" ? Guarded<CallbackFree> : Guarded<CallbackSet>, 1);
      return 1;
    }
  }
  if (MetaIndex(L, rec)) return 1;
  return IndexError(L, 1, 2);
}

int CDataNewIndex(lua_State* L) {
  State& S = UpState(L);
  CData* cd = ToCDataAny(L, 1);
  if (cd == nullptr) return luaL_error(L, "cdata expected");
  if (cd->flags & kCDataCType) {
    if (MetaNewIndex(L, CTypeRecord(cd))) return 0;
    return IndexError(L, 1, 2);
  }
  Place pl;
  if (Locate(L, S, cd, 2, 1, &pl)) {
    if (IsConstLocation(pl.type)) return luaL_error(L, "attempt to write to constant location");
    if (pl.type->unqual->kind == Kind::kFunc) return luaL_error(L, "cannot assign to a function");
    FromLua(L, S, pl.type, pl.addr, 3, Conv::kImplicit, nullptr);
    return 0;
  }
  if (MetaNewIndex(L, MetaRecord(cd))) return 0;
  return IndexError(L, 1, 2);
}

// --- calls, strings, finalizers ----------------------------------------------------------

int CallMeta(lua_State* L, const Record* rec, const char* event) {
  if (!PushMeta(L, rec, event)) return -1;
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int CDataCall(lua_State* L) {
  State& S = UpState(L);
  CData* cd = ToCDataAny(L, 1);
  if (cd == nullptr) return luaL_error(L, "cdata expected");
  int nargs = lua_gettop(L) - 1;
  if (cd->flags & kCDataCType) {
    int n = CallMeta(L, CTypeRecord(cd), "__new");
    if (n >= 0) return n;
    NewCData(L, S, cd->type, 2, nargs);
    return 1;
  }
  const CType* u = cd->type->unqual;
  if (u->kind == Kind::kFunc ||
      (u->kind == Kind::kPointer && u->base->unqual->kind == Kind::kFunc)) {
    return CallCData(L, S, 1, 2, nargs);
  }
  int n = CallMeta(L, MetaRecord(cd), "__call");
  if (n >= 0) return n;
  return luaL_error(L, "'%s' is not callable", TypeName(cd->type).c_str());
}

int CDataToString(lua_State* L) {
  UpState(L);
  CData* cd = ToCDataAny(L, 1);
  if (cd == nullptr) return luaL_error(L, "cdata expected");
  if (cd->flags & kCDataCType) {
    lua_pushstring(L, ("ctype<" + TypeName(cd->type) + ">").c_str());
    return 1;
  }
  if (PushMeta(L, MetaRecord(cd), "__tostring")) {
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
  }
  const CType* u = cd->type->unqual;
  std::string s;
  if (u->kind == Kind::kInt && u->size == 8) {
    uint64_t bits = LoadIntBits(u, cd->ptr);
    s = u->is_signed ? fmt::format("{}LL", static_cast<int64_t>(bits)) : fmt::format("{}ULL", bits);
  } else {
    void* addr = u->kind == Kind::kPointer ? LoadPtr(cd->ptr) : cd->ptr;
    // A metatype's __name stands for the type, as it does for Lua's own userdata.
    std::string name = "cdata<" + TypeName(cd->type) + ">";
    if (PushMeta(L, MetaRecord(cd), "__name")) {
      if (lua_type(L, -1) == LUA_TSTRING) name = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    s = addr == nullptr ? fmt::format("{}: NULL", name) : fmt::format("{}: {}", name, addr);
  }
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

int CDataGc(lua_State* L) {
  auto* box = static_cast<StateBox*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (box == nullptr || box->state == nullptr) return 0;
  if (lua_getiuservalue(L, 1, kFinalizerSlot) == LUA_TNIL) return 0;
  lua_pushnil(L);
  lua_setiuservalue(L, 1, kFinalizerSlot);
  lua_pushvalue(L, 1);
  lua_call(L, 1, 0);
  return 0;
}

template <const char* kEvent, const char* kWhat>
int MetaOnly(lua_State* L) {
  UpState(L);
  int n = lua_gettop(L);
  for (int i = 1; i <= std::min(n, 2); ++i) {
    int r = CallMeta(L, MetaRecordAt(L, i), kEvent);
    if (r >= 0) return r;
  }
  return luaL_error(L, "attempt to %s '%s'", kWhat, DescribeValue(L, 1).c_str());
}

constexpr char kLen[] = "__len";
constexpr char kLenWhat[] = "get length of";
constexpr char kConcat[] = "__concat";
constexpr char kConcatWhat[] = "concatenate";
constexpr char kClose[] = "__close";
constexpr char kCloseWhat[] = "close";
constexpr char kPairs[] = "__pairs";
constexpr char kPairsWhat[] = "iterate over";

// --- arithmetic and comparisons ----------------------------------------------------------

struct Num {
  enum Kind : uint8_t { kNone, kInt, kUInt, kFloat, kPtr } kind = kNone;
  bool cdata = false;
  uint64_t bits = 0;
  double d = 0;
  void* p = nullptr;
  const CType* ptype = nullptr;  // pointer type, for kPtr
};

Num Classify(lua_State* L, State& S, int idx, bool nil_is_null) {
  Num n;
  switch (lua_type(L, idx)) {
    case LUA_TNUMBER:
      if (lua_isinteger(L, idx)) {
        n.kind = Num::kInt;
        n.bits = static_cast<uint64_t>(lua_tointeger(L, idx));
      } else {
        n.kind = Num::kFloat;
        n.d = lua_tonumber(L, idx);
      }
      return n;
    case LUA_TNIL:
      if (nil_is_null) n.kind = Num::kPtr;
      return n;
    case LUA_TUSERDATA:
      break;
    default:
      return n;
  }
  CData* cd = ToCData(L, idx);
  if (cd == nullptr) return n;
  n.cdata = true;
  const CType* u = cd->type->unqual;
  switch (u->kind) {
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kEnum:
      if (!IsComplete(u)) break;
      n.kind = IsUnsigned64(u) ? Num::kUInt : Num::kInt;
      n.bits = LoadIntBits(u, cd->ptr);
      break;
    case Kind::kFloat:
      n.kind = Num::kFloat;
      n.d = LoadFloat(u, cd->ptr);
      break;
    case Kind::kPointer:
      n.kind = Num::kPtr;
      n.p = LoadPtr(cd->ptr);
      n.ptype = cd->type;
      break;
    case Kind::kArray:
      n.kind = Num::kPtr;
      n.p = cd->ptr;
      n.ptype = S.types.PointerTo(ElemOf(S, cd->type));
      break;
    case Kind::kFunc:
      n.kind = Num::kPtr;
      n.p = cd->ptr;
      n.ptype = S.types.PointerTo(cd->type);
      break;
    default:
      break;
  }
  return n;
}

bool IsNum(const Num& n) {
  return n.kind == Num::kInt || n.kind == Num::kUInt || n.kind == Num::kFloat;
}
bool IsIntegral(const Num& n) {
  return n.kind == Num::kInt || n.kind == Num::kUInt ||
         (n.kind == Num::kFloat && !n.cdata && std::isfinite(n.d) && n.d == std::trunc(n.d));
}
bool HasFloatCData(const Num& a, const Num& b) {
  return (a.kind == Num::kFloat && a.cdata) || (b.kind == Num::kFloat && b.cdata);
}
uint64_t Bits(const Num& n) {
  return n.kind == Num::kFloat ? DoubleToBits(n.d) : n.bits;
}
double AsDouble(const Num& n) {
  if (n.kind == Num::kFloat) return n.d;
  return n.kind == Num::kUInt ? static_cast<double>(n.bits)
                              : static_cast<double>(static_cast<int64_t>(n.bits));
}

const char* ArithEvent(int op) {
  switch (op) {
    case LUA_OPADD:
      return "__add";
    case LUA_OPSUB:
      return "__sub";
    case LUA_OPMUL:
      return "__mul";
    case LUA_OPDIV:
      return "__div";
    case LUA_OPMOD:
      return "__mod";
    case LUA_OPPOW:
      return "__pow";
    case LUA_OPIDIV:
      return "__idiv";
    case LUA_OPBAND:
      return "__band";
    case LUA_OPBOR:
      return "__bor";
    case LUA_OPBXOR:
      return "__bxor";
    case LUA_OPSHL:
      return "__shl";
    case LUA_OPSHR:
      return "__shr";
    case LUA_OPUNM:
      return "__unm";
    default:
      return "__bnot";
  }
}

uint64_t Shift(uint64_t x, int64_t n) {
  if (n <= -64 || n >= 64) return 0;
  return n >= 0 ? x << n : x >> -n;
}

uint64_t Pow(uint64_t base, uint64_t exp) {
  uint64_t r = 1;
  while (exp != 0) {
    if (exp & 1) r *= base;
    base *= base;
    exp >>= 1;
  }
  return r;
}

// 64-bit integer arithmetic: unsigned when either side is a uint64_t, signed otherwise.
// The undefined cases (division by zero and the like) give 2^63, as documented for the FFI
// library's 64-bit integers.
uint64_t IntArith(int op, uint64_t x, uint64_t y, bool uns) {
  constexpr uint64_t kUndefined = uint64_t{1} << 63;
  auto sx = static_cast<int64_t>(x);
  auto sy = static_cast<int64_t>(y);
  switch (op) {
    case LUA_OPADD:
      return x + y;
    case LUA_OPSUB:
      return x - y;
    case LUA_OPMUL:
      return x * y;
    case LUA_OPDIV:
      if (y == 0) return kUndefined;
      if (uns) return x / y;
      if (sx == INT64_MIN && sy == -1) return kUndefined;
      return static_cast<uint64_t>(sx / sy);
    case LUA_OPIDIV: {
      if (y == 0) return kUndefined;
      if (uns) return x / y;
      if (sx == INT64_MIN && sy == -1) return kUndefined;
      int64_t q = sx / sy;
      if ((sx % sy != 0) && ((sx < 0) != (sy < 0))) --q;
      return static_cast<uint64_t>(q);
    }
    case LUA_OPMOD: {
      if (y == 0) return kUndefined;
      if (uns) return x % y;
      if (sy == -1) return 0;
      int64_t r = sx % sy;
      if (r != 0 && ((r < 0) != (sy < 0))) r += sy;  // floored, like Lua's %
      return static_cast<uint64_t>(r);
    }
    case LUA_OPPOW:
      if (!uns && sy < 0) {
        if (sx == 1) return 1;
        if (sx == -1) return (y & 1) ? x : 1;
        return sx == 0 ? kUndefined : 0;
      }
      return Pow(x, y);
    case LUA_OPBAND:
      return x & y;
    case LUA_OPBOR:
      return x | y;
    case LUA_OPBXOR:
      return x ^ y;
    case LUA_OPSHL:
      return Shift(x, sy);
    case LUA_OPSHR:
      return sy == INT64_MIN ? 0 : Shift(x, -sy);
    case LUA_OPUNM:
      return 0 - x;
    default:
      return ~x;
  }
}

int PushOffset(lua_State* L, const Num& ptr, const Num& k, bool add, int ptr_idx) {
  const CType* et = ptr.ptype->base;
  if (!IsComplete(et)) {
    return luaL_error(L, "pointer arithmetic on '%s': size of '%s' is unknown",
                      TypeName(ptr.ptype).c_str(), TypeName(et).c_str());
  }
  uint64_t delta = Bits(k) * SizeOf(et);
  uintptr_t base = reinterpret_cast<uintptr_t>(ptr.p);
  uintptr_t addr = add ? base + delta : base - delta;
  PushPointer(L, ptr.ptype, reinterpret_cast<void*>(addr), ptr_idx);
  return 1;
}

int Arith(lua_State* L, int op) {
  State& S = UpState(L);
  bool unary = op == LUA_OPUNM || op == LUA_OPBNOT;
  Num a = Classify(L, S, 1, false);
  Num b = unary ? a : Classify(L, S, 2, false);
  if (!unary && (op == LUA_OPADD || op == LUA_OPSUB)) {
    if (a.kind == Num::kPtr && IsIntegral(b)) return PushOffset(L, a, b, op == LUA_OPADD, 1);
    if (op == LUA_OPADD && b.kind == Num::kPtr && IsIntegral(a)) {
      return PushOffset(L, b, a, true, 2);
    }
    if (op == LUA_OPSUB && a.kind == Num::kPtr && b.kind == Num::kPtr) {
      const CType* ea = a.ptype->base;
      if (!Compatible(ea, b.ptype->base)) {
        return luaL_error(L, "cannot subtract '%s' from '%s'", TypeName(b.ptype).c_str(),
                          TypeName(a.ptype).c_str());
      }
      size_t esz = SizeOf(ea);
      if (!IsComplete(ea) || esz == 0) {
        return luaL_error(L, "pointer difference on '%s': element size is unknown or zero",
                          TypeName(a.ptype).c_str());
      }
      auto diff =
          static_cast<int64_t>(reinterpret_cast<uintptr_t>(a.p) - reinterpret_cast<uintptr_t>(b.p));
      lua_pushinteger(L, diff / static_cast<int64_t>(esz));
      return 1;
    }
  }
  if (IsNum(a) && IsNum(b) && (a.cdata || b.cdata)) {
    if (HasFloatCData(a, b)) {
      lua_pushnumber(L, AsDouble(a));
      if (!unary) lua_pushnumber(L, AsDouble(b));
      lua_arith(L, op);
      return 1;
    }
    bool uns = a.kind == Num::kUInt || b.kind == Num::kUInt;
    lua_pushinteger(L, static_cast<lua_Integer>(IntArith(op, Bits(a), Bits(b), uns)));
    return 1;
  }
  const char* event = ArithEvent(op);
  for (int i = 1; i <= (unary ? 1 : 2); ++i) {
    if (PushMeta(L, MetaRecordAt(L, i), event)) {
      lua_pushvalue(L, 1);
      lua_pushvalue(L, unary ? 1 : 2);
      lua_call(L, 2, 1);
      return 1;
    }
  }
  if (unary) {
    return luaL_error(L, "attempt to perform arithmetic on '%s'", DescribeValue(L, 1).c_str());
  }
  return luaL_error(L, "attempt to perform arithmetic on '%s' and '%s'",
                    DescribeValue(L, 1).c_str(), DescribeValue(L, 2).c_str());
}

template <int kOp>
int ArithMeta(lua_State* L) {
  return Arith(L, kOp);
}

int Compare(lua_State* L, bool less_equal) {
  State& S = UpState(L);
  Num a = Classify(L, S, 1, true);
  Num b = Classify(L, S, 2, true);
  bool result = false;
  if (a.kind == Num::kPtr && b.kind == Num::kPtr) {
    auto x = reinterpret_cast<uintptr_t>(a.p);
    auto y = reinterpret_cast<uintptr_t>(b.p);
    result = less_equal ? x <= y : x < y;
  } else if (IsNum(a) && IsNum(b) && (a.cdata || b.cdata)) {
    if (HasFloatCData(a, b)) {
      result = less_equal ? AsDouble(a) <= AsDouble(b) : AsDouble(a) < AsDouble(b);
    } else if (a.kind == Num::kUInt || b.kind == Num::kUInt) {
      result = less_equal ? Bits(a) <= Bits(b) : Bits(a) < Bits(b);
    } else {
      auto x = static_cast<int64_t>(Bits(a));
      auto y = static_cast<int64_t>(Bits(b));
      result = less_equal ? x <= y : x < y;
    }
  } else {
    const char* event = less_equal ? "__le" : "__lt";
    for (int i = 1; i <= 2; ++i) {
      if (PushMeta(L, MetaRecordAt(L, i), event)) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        lua_pushboolean(L, lua_toboolean(L, -1));
        return 1;
      }
    }
    return luaL_error(L, "attempt to compare '%s' with '%s'", DescribeValue(L, 1).c_str(),
                      DescribeValue(L, 2).c_str());
  }
  lua_pushboolean(L, result);
  return 1;
}

int CDataLt(lua_State* L) {
  return Compare(L, false);
}
int CDataLe(lua_State* L) {
  return Compare(L, true);
}

// Equality never raises: incompatible operands are simply unequal.
int CDataEq(lua_State* L) {
  State& S = UpState(L);
  CData* a = ToCDataAny(L, 1);
  CData* b = ToCDataAny(L, 2);
  bool result = false;
  if (a != nullptr && b != nullptr) {
    bool ta = a->flags & kCDataCType;
    bool tb = b->flags & kCDataCType;
    Num x = Classify(L, S, 1, false);
    Num y = Classify(L, S, 2, false);
    if (ta || tb) {
      result = ta && tb && a->type->unqual == b->type->unqual;
    } else if (x.kind == Num::kPtr && y.kind == Num::kPtr) {
      result = x.p == y.p;
    } else if (IsNum(x) && IsNum(y)) {
      result = HasFloatCData(x, y) ? AsDouble(x) == AsDouble(y) : Bits(x) == Bits(y);
    } else {
      for (int i = 1; i <= 2; ++i) {
        if (PushMeta(L, MetaRecordAt(L, i), "__eq")) {
          lua_pushvalue(L, 1);
          lua_pushvalue(L, 2);
          lua_call(L, 2, 1);
          lua_pushboolean(L, lua_toboolean(L, -1));
          return 1;
        }
      }
      result = a->ptr == b->ptr && a->type->unqual == b->type->unqual;
    }
  }
  lua_pushboolean(L, result);
  return 1;
}

}  // namespace

void RegisterCDataMeta(lua_State* L, StateBox* box) {
  static const luaL_Reg kMeta[] = {
      {"__index", Guarded<CDataIndex>},
      {"__newindex", Guarded<CDataNewIndex>},
      {"__call", Guarded<CDataCall>},
      {"__tostring", Guarded<CDataToString>},
      {"__eq", Guarded<CDataEq>},
      {"__lt", Guarded<CDataLt>},
      {"__le", Guarded<CDataLe>},
      {"__len", Guarded<MetaOnly<kLen, kLenWhat>>},
      {"__concat", Guarded<MetaOnly<kConcat, kConcatWhat>>},
      {"__close", Guarded<MetaOnly<kClose, kCloseWhat>>},
      {"__pairs", Guarded<MetaOnly<kPairs, kPairsWhat>>},
      {"__add", Guarded<ArithMeta<LUA_OPADD>>},
      {"__sub", Guarded<ArithMeta<LUA_OPSUB>>},
      {"__mul", Guarded<ArithMeta<LUA_OPMUL>>},
      {"__div", Guarded<ArithMeta<LUA_OPDIV>>},
      {"__mod", Guarded<ArithMeta<LUA_OPMOD>>},
      {"__pow", Guarded<ArithMeta<LUA_OPPOW>>},
      {"__idiv", Guarded<ArithMeta<LUA_OPIDIV>>},
      {"__band", Guarded<ArithMeta<LUA_OPBAND>>},
      {"__bor", Guarded<ArithMeta<LUA_OPBOR>>},
      {"__bxor", Guarded<ArithMeta<LUA_OPBXOR>>},
      {"__shl", Guarded<ArithMeta<LUA_OPSHL>>},
      {"__shr", Guarded<ArithMeta<LUA_OPSHR>>},
      {"__unm", Guarded<ArithMeta<LUA_OPUNM>>},
      {"__bnot", Guarded<ArithMeta<LUA_OPBNOT>>},
      {nullptr, nullptr},
  };
  for (const char* key : {&kCDataMetaKey, &kCDataGcMetaKey}) {
    if (key == &kCDataMetaKey) {
      luaL_newmetatable(L, kCDataMeta);
    } else {
      lua_newtable(L);
      lua_pushlightuserdata(L, box);
      lua_pushcclosure(L, Guarded<CDataGc>, 1);
      lua_setfield(L, -2, "__gc");
    }
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
    lua_pushlightuserdata(L, box);
    luaL_setfuncs(L, kMeta, 1);
    lua_pushliteral(L, "cdata");
    lua_setfield(L, -2, "__name");
    lua_pushliteral(L, "ffi");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
  }
}

}  // namespace engine::lua::ffi
