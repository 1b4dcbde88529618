#pragma once

// cdata objects (Lua full userdata holding a C value or a reference to one) and the
// conversions between Lua values and C values.

#include <lua.hpp>
#include <string>

#include "engine/lua/modules/ffi/state.h"

namespace engine::lua::ffi {

inline constexpr uint8_t kCDataRef = 1;    // value lives in memory the cdata does not own
inline constexpr uint8_t kCDataCType = 2;  // a ctype object: a type without a value

inline constexpr int kFinalizerSlot = 1;  // user value: ffi.gc() finalizer
inline constexpr int kAnchorSlot = 2;     // user value: object that owns referenced memory

extern const char kCDataMeta[];

struct CData {
  const CType* type;
  void* ptr;    // address of the value (functions: the code address)
  size_t size;  // bytes of the value the cdata holds: 0 for references and ctypes
  uint8_t flags;
};

CData* ToCDataAny(lua_State* L, int idx);  // ctype objects included
CData* ToCData(lua_State* L, int idx);     // values only

// Pops a finalizer (function, callable cdata or nil) and makes it the cdata's at `obj`.
void SetFinalizer(lua_State* L, int obj);

// Pushes a new zero-filled value of type `t`; struct instances get their metatype's __gc.
// A variable-length struct gets no elements.
CData* PushCData(lua_State* L, State& S, const CType* t);
// ffi.new(t, ...) with the `n` arguments from `first`: for a variable-length type the first
// one is the element count, the others initialize the value.
CData* NewCData(lua_State* L, State& S, const CType* t, int first, int n);
// Pushes a reference to memory at `addr`; `anchor` (a stack index or 0) is kept alive by it.
CData* PushRef(lua_State* L, const CType* t, void* addr, int anchor);
CData* PushPointer(lua_State* L, const CType* ptr_type, void* value, int anchor);
void PushCType(lua_State* L, const CType* t);

// Makes the cdata at `dst` keep alive whatever owns the memory the value at `src` points
// into: `src` itself when it owns memory, else its own anchor.
void InheritAnchor(lua_State* L, int src, int dst);

enum class Conv : uint8_t { kImplicit, kCast };

// Where a conversion happens, for error messages: argument `arg` of the function cdata at
// stack index `fn` (arg 0: not an argument).
struct ConvCtx {
  int fn = 0;
  int arg = 0;
};

// Reads a C value as a Lua value (pushes exactly one value; NULL pointers become nil).
void ToLua(lua_State* L, const CType* t, void* addr, int anchor);
// Stores the Lua value at `idx` as a C value of type `t`, raising a Lua error when the
// conversion is not allowed.
void FromLua(lua_State* L, State& S, const CType* t, void* dst, int idx, Conv mode,
             const ConvCtx* ctx);
// A length or count argument: a non-negative integer, or an integer cdata.
size_t CheckLength(lua_State* L, int idx);

// Integer helpers shared with the call layer.
uint64_t LoadIntBits(const CType* t, const void* src);  // bool/int/enum, sign/zero-extended
void StoreIntBits(const CType* t, void* dst, uint64_t bits);

void* LoadPtr(const void* src);
void StorePtr(void* dst, const void* p);

// Address a Lua value stands for when a `void *` is wanted: pointer values, the memory of
// arrays, structs and functions, strings (if allowed), userdata and nil. *extent receives
// the size of that memory when it is known: the cdata owns it or it is an array of known
// size (else SIZE_MAX).
void* AddressOf(lua_State* L, int idx, bool allow_string, size_t* extent);

// Name of the C function behind the function cdata at `fn`, for messages ("cdata" when
// it did not come from a library namespace).
std::string FunctionName(lua_State* L, int fn);

// A Lua value named for error messages: its Lua type, or the C type of a cdata.
std::string DescribeValue(lua_State* L, int idx);

void RegisterCDataMeta(lua_State* L, StateBox* box);

}  // namespace engine::lua::ffi
