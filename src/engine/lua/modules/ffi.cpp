// The "ffi" script module: declares C types and functions from C declarations and calls
// into C through libffi, with the interface of the common Lua FFI library.
//
// Where plain Lua 5.4 cannot follow that library's documented behaviour:
// - C integer results (64-bit ones included) are Lua integers instead of boxed int64 cdata,
//   since Lua 5.4 integers are exact 64-bit values; uint64_t values above 2^63 keep their
//   bit pattern. Arithmetic on 64-bit cdata follows the documented signed/unsigned rules but
//   also yields Lua integers, and enum values read as Lua integers.
// - Lua only calls __eq when both operands are userdata, so `ptr == nil` could never be
//   true for a cdata: NULL pointers read from C (results, fields, elements, callback
//   arguments) therefore arrive as nil. Explicit NULL cdata (ffi.cast, ffi.new, ffi.null)
//   compare equal to ffi.null.
// - Lua cannot be taught about cdata otherwise, so requiring the module wraps the global
//   type() and tonumber().
// - An error raised in a callback cannot unwind through the C caller; it is kept, the rest
//   of that C call skips the callbacks, and the error is raised when the call returns.
// - Declarations are C: C++ reference types (`int &`) are refused, and so are `$`
//   parameters, ffi.cdef() taking no values to substitute.

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include "engine/lua/modules/ffi/call.h"
#include "engine/lua/modules/ffi/cdata.h"
#include "engine/lua/modules/ffi/state.h"
#include "engine/lua/modules/modules.h"

namespace engine::lua {
namespace ffi {
namespace {

const char kClibMeta[] = "ffi.clib";
char kStateKey = 0;
char kModuleKey = 0;

struct CLib {
  void* handle;
  bool owned;  // dlclose() on collection
};

const CType* CheckCType(lua_State* L, State& S, int idx) {
  if (lua_type(L, idx) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, idx, &len);
    return S.types.Parse(std::string_view(s, len));
  }
  if (CData* cd = ToCDataAny(L, idx)) return cd->type;
  luaL_argerror(L, idx, "C type expected (a declaration string, ctype or cdata)");
  __builtin_unreachable();
}

// --- declarations and cdata creation ----------------------------------------------------

int FfiCdef(lua_State* L) {
  State& S = UpState(L);
  size_t len = 0;
  const char* src = luaL_checklstring(L, 1, &len);
  S.types.Cdef(std::string_view(src, len));
  return 0;
}

int FfiNew(lua_State* L) {
  State& S = UpState(L);
  const CType* t = CheckCType(L, S, 1);
  NewCData(L, S, t, 2, lua_gettop(L) - 1);
  return 1;
}

int FfiCast(lua_State* L) {
  State& S = UpState(L);
  const CType* t = CheckCType(L, S, 1);
  luaL_checkany(L, 2);
  const CType* u = t->unqual;
  if (!IsNumeric(u) && u->kind != Kind::kPointer) {
    return luaL_error(L, "cannot cast to '%s': only scalar types are allowed", TypeName(t).c_str());
  }
  CData* cd = PushCData(L, S, t);
  FromLua(L, S, t, cd->ptr, 2, Conv::kCast, nullptr);
  // A pointer made from an array, struct or string keeps that memory alive.
  if (u->kind == Kind::kPointer && (lua_type(L, 2) == LUA_TSTRING || ToCData(L, 2) != nullptr)) {
    InheritAnchor(L, 2, -1);
  }
  return 1;
}

int FfiTypeof(lua_State* L) {
  State& S = UpState(L);
  PushCType(L, CheckCType(L, S, 1));
  return 1;
}

int FfiSizeof(lua_State* L) {
  State& S = UpState(L);
  const CType* t = CheckCType(L, S, 1);
  if (CData* cd = ToCData(L, 1); cd != nullptr && !(cd->flags & kCDataRef)) {
    lua_pushinteger(L, static_cast<lua_Integer>(cd->size));
  } else if (IsVarLength(t) && !lua_isnoneornil(L, 2)) {
    size_t size = VarSizeOf(t, CheckLength(L, 2));
    if (size > static_cast<size_t>(std::numeric_limits<lua_Integer>::max())) {
      return luaL_argerror(L, 2, "size does not fit an integer");
    }
    lua_pushinteger(L, static_cast<lua_Integer>(size));
  } else if (!IsComplete(t)) {
    lua_pushnil(L);
  } else {
    lua_pushinteger(L, static_cast<lua_Integer>(SizeOf(t)));
  }
  return 1;
}

int FfiAlignof(lua_State* L) {
  State& S = UpState(L);
  const CType* t = CheckCType(L, S, 1);
  if (!IsComplete(t) && !IsVarLength(t)) {
    lua_pushnil(L);
  } else {
    lua_pushinteger(L, static_cast<lua_Integer>(AlignOf(t)));
  }
  return 1;
}

int FfiOffsetof(lua_State* L) {
  State& S = UpState(L);
  const CType* t = CheckCType(L, S, 1);
  size_t len = 0;
  const char* name = luaL_checklstring(L, 2, &len);
  const CType* u = t->unqual;
  const CType* ft = nullptr;
  size_t off = 0;
  if (u->kind == Kind::kRecord && u->record->complete &&
      FindField(u->record, std::string_view(name, len), &ft, &off)) {
    lua_pushinteger(L, static_cast<lua_Integer>(off));
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int FfiIstype(lua_State* L) {
  State& S = UpState(L);
  const CType* t = CheckCType(L, S, 1)->unqual;
  CData* cd = ToCDataAny(L, 2);  // a ctype is of its own type too
  bool result = false;
  if (cd != nullptr) {
    const CType* o = cd->type->unqual;
    if (t->kind == Kind::kRecord) {
      // A struct type also accepts a pointer to it.
      result = o == t || (o->kind == Kind::kPointer && o->base->unqual == t);
    } else if (t->kind == Kind::kPointer && o->kind == Kind::kPointer) {
      result = Compatible(t->base, o->base);
    } else {
      result = t == o;
    }
  }
  lua_pushboolean(L, result);
  return 1;
}

// --- memory helpers ---------------------------------------------------------------------

int FfiString(lua_State* L) {
  UpState(L);
  luaL_checkany(L, 1);
  size_t extent = 0;
  if (lua_isnoneornil(L, 2)) {
    if (lua_type(L, 1) == LUA_TSTRING) {
      lua_settop(L, 1);
      return 1;
    }
    const char* p = static_cast<const char*>(AddressOf(L, 1, false, &extent));
    if (p == nullptr) return luaL_argerror(L, 1, "NULL pointer");
    // Owned memory bounds the search for the terminator.
    size_t n = extent == std::numeric_limits<size_t>::max() ? std::strlen(p) : strnlen(p, extent);
    lua_pushlstring(L, p, n);
    return 1;
  }
  size_t len = CheckLength(L, 2);
  const char* p = static_cast<const char*>(AddressOf(L, 1, true, &extent));
  if (len > 0 && p == nullptr) return luaL_argerror(L, 1, "NULL pointer");
  if (len > extent) return luaL_argerror(L, 2, "length exceeds the size of the object");
  lua_pushlstring(L, p, len);
  return 1;
}

int FfiCopy(lua_State* L) {
  UpState(L);
  size_t dst_extent = 0;
  size_t src_extent = 0;
  void* dst = AddressOf(L, 1, false, &dst_extent);
  size_t len = 0;
  const void* src = nullptr;
  if (lua_isnoneornil(L, 3)) {
    // Without a length the source is a string, copied with its terminating zero.
    size_t slen = 0;
    src = luaL_checklstring(L, 2, &slen);
    len = slen + 1;
  } else {
    len = CheckLength(L, 3);
    src = AddressOf(L, 2, true, &src_extent);
    if (len > src_extent) return luaL_argerror(L, 3, "length exceeds the size of the source");
  }
  if (len > dst_extent) return luaL_argerror(L, 1, "length exceeds the size of the destination");
  if (len > 0 && (dst == nullptr || src == nullptr)) return luaL_error(L, "NULL pointer");
  if (len > 0) std::memmove(dst, src, len);
  return 0;
}

int FfiFill(lua_State* L) {
  UpState(L);
  size_t extent = 0;
  void* dst = AddressOf(L, 1, false, &extent);
  size_t len = CheckLength(L, 2);
  auto c = static_cast<int>(luaL_optinteger(L, 3, 0) & 0xff);
  if (len > extent) return luaL_argerror(L, 2, "length exceeds the size of the destination");
  if (len > 0 && dst == nullptr) return luaL_argerror(L, 1, "NULL pointer");
  if (len > 0) std::memset(dst, c, len);
  return 0;
}

// --- lifetime and metatypes -------------------------------------------------------------

int FfiGc(lua_State* L) {
  UpState(L);
  // NULL pointers arrive as nil: there is nothing to finalize.
  if (lua_isnil(L, 1)) return 1;
  if (ToCData(L, 1) == nullptr) return luaL_argerror(L, 1, "cdata expected");
  lua_settop(L, 2);
  int ft = lua_type(L, 2);
  if (ft != LUA_TNIL && ft != LUA_TFUNCTION && ToCData(L, 2) == nullptr) {
    return luaL_argerror(L, 2, "function or nil expected");
  }
  lua_pushvalue(L, 2);
  SetFinalizer(L, 1);
  lua_settop(L, 1);
  return 1;
}

int FfiMetatype(lua_State* L) {
  State& S = UpState(L);
  const CType* t = CheckCType(L, S, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  if (t->unqual->kind != Kind::kRecord) return luaL_argerror(L, 1, "struct or union type expected");
  Record* r = t->unqual->record;
  if (r->metatable_ref != LUA_NOREF) return luaL_error(L, "cannot change a protected metatable");
  lua_pushvalue(L, 2);
  r->metatable_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  PushCType(L, t);
  return 1;
}

// --- target information -----------------------------------------------------------------

int FfiErrno(lua_State* L) {
  State& S = UpState(L);
  int old = S.saved_errno;
  if (!lua_isnoneornil(L, 1)) {
    S.saved_errno = static_cast<int>(luaL_checkinteger(L, 1));
    errno = S.saved_errno;
  }
  lua_pushinteger(L, old);
  return 1;
}

int FfiAbi(lua_State* L) {
  UpState(L);
  std::string_view p = luaL_checkstring(L, 1);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  constexpr bool kBigEndian = true;
#else
  constexpr bool kBigEndian = false;
#endif
#if defined(__SOFTFP__) || defined(__mips_soft_float) || defined(__riscv_float_abi_soft)
  constexpr bool kSoftFp = true;
#else
  constexpr bool kSoftFp = false;
#endif
#if defined(__ARM_EABI__)
  constexpr bool kEabi = true;
#else
  constexpr bool kEabi = false;
#endif
#if defined(_WIN32)
  constexpr bool kWin = true;
#else
  constexpr bool kWin = false;
#endif
  bool result = false;
  if (p == "32bit") {
    result = sizeof(void*) == 4;
  } else if (p == "64bit") {
    result = sizeof(void*) == 8;
  } else if (p == "le") {
    result = !kBigEndian;
  } else if (p == "be") {
    result = kBigEndian;
  } else if (p == "fpu") {
    result = !kSoftFp;
  } else if (p == "softfp") {
    result = kSoftFp;
  } else if (p == "hardfp") {
    result = !kSoftFp;  // floating-point arguments travel in FP registers
  } else if (p == "eabi") {
    result = kEabi;
  } else if (p == "win") {
    result = kWin;
  }
  lua_pushboolean(L, result);
  return 1;
}

constexpr const char* kOs =
#if defined(_WIN32)
    "Windows";
#elif defined(__linux__)
    "Linux";
#elif defined(__APPLE__)
    "OSX";
#elif defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    "BSD";
#else
    "Other";
#endif

constexpr const char* kArch =
#if defined(__x86_64__)
    "x64";
#elif defined(__i386__)
    "x86";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__arm__)
    "arm";
#elif defined(__powerpc64__)
    "ppc64";
#elif defined(__powerpc__)
        "ppc";
#elif defined(__mips__)
        "mips";
#elif defined(__riscv)
        "riscv64";
#else
        "unknown";
#endif

// --- library namespaces -----------------------------------------------------------------

void PushClib(lua_State* L, void* handle, bool owned) {
  auto* lib = static_cast<CLib*>(lua_newuserdatauv(L, sizeof(CLib), 1));
  new (lib) CLib{handle, owned};
  luaL_setmetatable(L, kClibMeta);
  lua_newtable(L);  // cache of bound functions
  lua_setiuservalue(L, -2, 1);
}

// A development "libfoo.so" may be a linker script naming the real library; dlopen() fails
// on it with "invalid ELF header", so the script's first GROUP/INPUT path is tried instead.
std::string LinkerScriptTarget(const std::string& error) {
  size_t colon = error.find(": invalid ELF header");
  if (colon == std::string::npos) colon = error.find(": file too short");
  if (colon == std::string::npos) return "";
  std::ifstream in(error.substr(0, colon));
  if (!in) return "";
  std::string text;
  text.resize(16384);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  for (const char* kw : {"GROUP", "INPUT"}) {
    size_t at = text.find(kw);
    if (at == std::string::npos) continue;
    size_t open = text.find('(', at);
    if (open == std::string::npos) continue;
    size_t begin = text.find('/', open);
    size_t close = text.find(')', open);
    if (begin == std::string::npos || begin > close) continue;
    size_t end = text.find_first_of(" \t\r\n)", begin);
    return text.substr(begin, end - begin);
  }
  return "";
}

int FfiLoad(lua_State* L) {
  UpState(L);
  std::string name = luaL_checkstring(L, 1);
  bool global = lua_toboolean(L, 2);
  std::string path = name;
  if (path.find('/') == std::string::npos && path.find('.') == std::string::npos) {
    path = (path.rfind("lib", 0) == 0 ? path : "lib" + path) + ".so";
  }
  int flags = RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL);
  void* handle = dlopen(path.c_str(), flags);
  if (handle == nullptr) {
    const char* e = dlerror();
    std::string error = e != nullptr ? e : "cannot load '" + path + "'";
    std::string target = LinkerScriptTarget(error);
    if (!target.empty()) handle = dlopen(target.c_str(), flags);
    if (handle == nullptr) return luaL_error(L, "%s", error.c_str());
  }
  PushClib(L, handle, true);
  return 1;
}

void* ResolveSymbol(lua_State* L, CLib* lib, const std::string& name, const Symbol& sym) {
  const std::string& real = sym.asm_name.empty() ? name : sym.asm_name;
  dlerror();
  void* addr = dlsym(lib->handle, real.c_str());
  if (addr == nullptr) {
    const char* e = dlerror();
    luaL_error(L, "cannot resolve symbol '%s': %s", name.c_str(), e ? e : "undefined symbol");
  }
  return addr;
}

int ClibIndex(lua_State* L) {
  State& S = UpState(L);
  auto* lib = static_cast<CLib*>(luaL_checkudata(L, 1, kClibMeta));
  std::string name = luaL_checkstring(L, 2);
  lua_getiuservalue(L, 1, 1);
  lua_pushvalue(L, 2);
  if (lua_rawget(L, -2) != LUA_TNIL) return 1;
  lua_pop(L, 2);
  const Symbol* sym = S.types.FindSymbol(name);
  if (sym == nullptr) return luaL_error(L, "missing declaration for symbol '%s'", name.c_str());
  switch (sym->kind) {
    case SymKind::kConst:
      if (sym->type->unqual->kind == Kind::kBool) {
        lua_pushboolean(L, sym->value != 0);
      } else {
        lua_pushinteger(L, sym->value);
      }
      return 1;
    case SymKind::kFunc: {
      void* addr = ResolveSymbol(L, lib, name, *sym);
      PushRef(L, sym->type, addr, 0);
      // {library, name}: keeps the library loaded and names the function in messages.
      lua_createtable(L, 2, 0);
      lua_pushvalue(L, 1);
      lua_rawseti(L, -2, 1);
      lua_pushvalue(L, 2);
      lua_rawseti(L, -2, 2);
      lua_setiuservalue(L, -2, kAnchorSlot);
      lua_getiuservalue(L, 1, 1);
      lua_pushvalue(L, 2);
      lua_pushvalue(L, -3);
      lua_rawset(L, -3);
      lua_pop(L, 1);
      return 1;
    }
    case SymKind::kVar:
      ToLua(L, sym->type, ResolveSymbol(L, lib, name, *sym), 1);
      return 1;
  }
  return 0;
}

int ClibNewIndex(lua_State* L) {
  State& S = UpState(L);
  auto* lib = static_cast<CLib*>(luaL_checkudata(L, 1, kClibMeta));
  std::string name = luaL_checkstring(L, 2);
  const Symbol* sym = S.types.FindSymbol(name);
  if (sym == nullptr) return luaL_error(L, "missing declaration for symbol '%s'", name.c_str());
  if (sym->kind != SymKind::kVar || (sym->type->quals & kQualConst)) {
    return luaL_error(L, "attempt to write to constant location '%s'", name.c_str());
  }
  void* addr = ResolveSymbol(L, lib, name, *sym);
  FromLua(L, S, sym->type, addr, 3, Conv::kImplicit, nullptr);
  return 0;
}

int ClibGc(lua_State* L) {
  auto* lib = static_cast<CLib*>(luaL_checkudata(L, 1, kClibMeta));
  if (lib->owned && lib->handle != nullptr) dlclose(lib->handle);
  lib->handle = nullptr;
  return 0;
}

int ClibToString(lua_State* L) {
  auto* lib = static_cast<CLib*>(luaL_checkudata(L, 1, kClibMeta));
  if (lib->owned) {
    lua_pushfstring(L, "library: %p", lib->handle);
  } else {
    lua_pushliteral(L, "library: default");
  }
  return 1;
}

// --- standard library extensions --------------------------------------------------------

// tonumber() on a number cdata gives its value; other calls go to the original.
int ToNumberExt(lua_State* L) {
  auto* box = static_cast<StateBox*>(lua_touserdata(L, lua_upvalueindex(1)));
  CData* cd = box->state != nullptr ? ToCData(L, 1) : nullptr;
  if (cd != nullptr) {
    const CType* u = cd->type->unqual;
    if ((u->kind == Kind::kInt || u->kind == Kind::kEnum) && IsComplete(u)) {
      uint64_t bits = LoadIntBits(u, cd->ptr);
      const CType* i = IntegerOf(u);
      if (!i->is_signed && i->size == 8 && bits > static_cast<uint64_t>(INT64_MAX)) {
        lua_pushnumber(L, static_cast<lua_Number>(bits));
      } else {
        lua_pushinteger(L, static_cast<lua_Integer>(bits));
      }
    } else if (u->kind == Kind::kFloat) {
      double d = 0;
      if (u->size == sizeof(float)) {
        float f;
        std::memcpy(&f, cd->ptr, sizeof f);
        d = f;
      } else {
        std::memcpy(&d, cd->ptr, sizeof d);
      }
      lua_pushnumber(L, d);
    } else {
      luaL_pushfail(L);
    }
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int TypeExt(lua_State* L) {
  if (ToCDataAny(L, 1) != nullptr) {
    lua_pushliteral(L, "cdata");
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

void WrapGlobal(lua_State* L, StateBox* box, const char* name, lua_CFunction fn) {
  if (lua_getglobal(L, name) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return;
  }
  lua_pushlightuserdata(L, box);
  lua_insert(L, -2);
  lua_pushcclosure(L, fn, 2);
  lua_setglobal(L, name);
}

// --- module -----------------------------------------------------------------------------

int StateGc(lua_State* L) {
  auto* box = static_cast<StateBox*>(lua_touserdata(L, 1));
  delete box->state;
  box->state = nullptr;
  return 0;
}

int Open(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kModuleKey) == LUA_TTABLE) return 1;
  lua_pop(L, 1);

  // Created first so that it is finalized last when the Lua state closes.
  auto* box = static_cast<StateBox*>(lua_newuserdatauv(L, sizeof(StateBox), 0));
  new (box) StateBox{};
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, StateGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kStateKey);
  box->state = new State();
  State& S = *box->state;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  S.main = lua_tothread(L, -1);
  lua_pop(L, 1);
  S.owner = std::this_thread::get_id();
  lua_createtable(L, 1, 0);
  lua_pushboolean(L, 0);
  lua_rawseti(L, -2, 1);
  S.callback_error_ref = luaL_ref(L, LUA_REGISTRYINDEX);

  RegisterCDataMeta(L, box);
  static const luaL_Reg kClib[] = {
      {"__index", Guarded<ClibIndex>},
      {"__newindex", Guarded<ClibNewIndex>},
      {"__gc", Guarded<ClibGc>},
      {"__tostring", Guarded<ClibToString>},
      {nullptr, nullptr},
  };
  luaL_newmetatable(L, kClibMeta);
  lua_pushlightuserdata(L, box);
  luaL_setfuncs(L, kClib, 1);
  lua_pushliteral(L, "ffi");
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);

  static const luaL_Reg kFuncs[] = {
      {"cdef", Guarded<FfiCdef>},
      {"new", Guarded<FfiNew>},
      {"cast", Guarded<FfiCast>},
      {"typeof", Guarded<FfiTypeof>},
      {"sizeof", Guarded<FfiSizeof>},
      {"alignof", Guarded<FfiAlignof>},
      {"offsetof", Guarded<FfiOffsetof>},
      {"istype", Guarded<FfiIstype>},
      {"string", Guarded<FfiString>},
      {"copy", Guarded<FfiCopy>},
      {"fill", Guarded<FfiFill>},
      {"gc", Guarded<FfiGc>},
      {"metatype", Guarded<FfiMetatype>},
      {"errno", Guarded<FfiErrno>},
      {"abi", Guarded<FfiAbi>},
      {"load", Guarded<FfiLoad>},
      {nullptr, nullptr},
  };
  lua_newtable(L);
  lua_pushlightuserdata(L, box);
  luaL_setfuncs(L, kFuncs, 1);
  PushClib(L, RTLD_DEFAULT, false);
  lua_setfield(L, -2, "C");
  PushPointer(L, S.types.PointerTo(S.types.Basic("void")), nullptr, 0);
  lua_setfield(L, -2, "null");
  lua_pushstring(L, kOs);
  lua_setfield(L, -2, "os");
  lua_pushstring(L, kArch);
  lua_setfield(L, -2, "arch");

  WrapGlobal(L, box, "tonumber", Guarded<ToNumberExt>);
  WrapGlobal(L, box, "type", Guarded<TypeExt>);

  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kModuleKey);
  return 1;
}

}  // namespace
}  // namespace ffi

int OpenFfi(lua_State* L) {
  return ffi::Guarded<ffi::Open>(L);
}

}  // namespace engine::lua
