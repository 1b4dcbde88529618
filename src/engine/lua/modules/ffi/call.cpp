#include "engine/lua/modules/ffi/call.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/lua/modules/ffi/cdata.h"

namespace engine::lua::ffi {
namespace {

size_t AlignUp(size_t x, size_t a) {
  return (x + a - 1) / a * a;
}

ffi_type* IntFfiType(const CType* i) {
  switch (i->size) {
    case 1:
      return i->is_signed ? &ffi_type_sint8 : &ffi_type_uint8;
    case 2:
      return i->is_signed ? &ffi_type_sint16 : &ffi_type_uint16;
    case 4:
      return i->is_signed ? &ffi_type_sint32 : &ffi_type_uint32;
    default:
      return i->is_signed ? &ffi_type_sint64 : &ffi_type_uint64;
  }
}

#if defined(__x86_64__)
// System V x86-64 class of an eightbyte of an aggregate.
enum class Cls : uint8_t { kNone, kInteger, kSse };

void ClassifyInto(const CType* t, size_t offset, Cls* cls, size_t nwords) {
  const CType* u = t->unqual;
  if (u->kind == Kind::kRecord) {
    for (const Field& f : u->record->fields) ClassifyInto(f.type, offset + f.offset, cls, nwords);
    return;
  }
  if (u->kind == Kind::kArray) {
    size_t esz = SizeOf(u->base);
    if (esz == 0) return;
    for (int64_t i = 0; i < u->count; ++i) {
      ClassifyInto(u->base, offset + static_cast<size_t>(i) * esz, cls, nwords);
    }
    return;
  }
  size_t size = SizeOf(u);
  if (size == 0) return;
  for (size_t w = offset / 8; w <= (offset + size - 1) / 8 && w < nwords; ++w) {
    if (u->kind != Kind::kFloat) {
      cls[w] = Cls::kInteger;  // INTEGER wins any merge
    } else if (cls[w] == Cls::kNone) {
      cls[w] = Cls::kSse;
    }
  }
}
#endif

// libffi cannot describe unions or packed layouts, so each aggregate is described by a
// synthetic element list with the same size, alignment and per-eightbyte classification,
// which is all the x86-64 calling convention looks at.
ffi_type* AggregateFor(State& S, const CType* t) {
  const Record* r = t->unqual->record;
  auto it = S.aggregates.find(r);
  if (it != S.aggregates.end()) return &it->second->type;
  if (!r->complete)
    throw FfiError(fmt::format("cannot pass incomplete '{}' by value", TypeName(t)));
  if (r->size == 0) throw FfiError(fmt::format("cannot pass empty '{}' by value", TypeName(t)));
  if (r->misaligned) {
    throw FfiError(fmt::format(
        "passing '{}' by value is not supported: it has misaligned (packed) fields", TypeName(t)));
  }
#if defined(__x86_64__)
  auto agg = std::make_unique<AggregateType>();
  size_t size = r->size;
  if (size > 16) {
    // Passed in memory; integer elements make libffi agree.
    for (size_t i = 0; i < size / 8; ++i) agg->elements.push_back(&ffi_type_uint64);
    for (size_t i = 0; i < size % 8; ++i) agg->elements.push_back(&ffi_type_uint8);
  } else {
    Cls cls[2] = {Cls::kNone, Cls::kNone};
    size_t nwords = (size + 7) / 8;
    ClassifyInto(t, 0, cls, nwords);
    for (size_t w = 0; w < nwords; ++w) {
      size_t bytes = std::min<size_t>(8, size - w * 8);
      if (cls[w] == Cls::kSse && bytes == 8) {
        agg->elements.push_back(&ffi_type_double);
      } else if (cls[w] == Cls::kSse && bytes == 4) {
        agg->elements.push_back(&ffi_type_float);
      } else if (bytes == 8) {
        agg->elements.push_back(&ffi_type_uint64);
      } else {
        for (size_t i = 0; i < bytes; ++i) agg->elements.push_back(&ffi_type_uint8);
      }
    }
  }
  agg->elements.push_back(nullptr);
  // A preset size keeps libffi from computing its own layout from the elements.
  agg->type.size = size;
  agg->type.alignment = static_cast<unsigned short>(r->align);
  agg->type.type = FFI_TYPE_STRUCT;
  agg->type.elements = agg->elements.data();
  ffi_type* result = &agg->type;
  S.aggregates.emplace(r, std::move(agg));
  return result;
#else
  throw FfiError("passing structs by value is only supported on x86-64");
#endif
}

ffi_type* FfiTypeOf(State& S, const CType* t) {
  const CType* u = t->unqual;
  switch (u->kind) {
    case Kind::kVoid:
      return &ffi_type_void;
    case Kind::kBool:
      return &ffi_type_uint8;
    case Kind::kInt:
      return IntFfiType(u);
    case Kind::kEnum:
      if (!u->enm->complete) break;
      return IntFfiType(u->enm->underlying);
    case Kind::kFloat:
      return u->size == sizeof(float) ? &ffi_type_float : &ffi_type_double;
    case Kind::kPointer:
      return &ffi_type_pointer;
    case Kind::kRecord:
      return AggregateFor(S, u);
    default:
      break;
  }
  throw FfiError(fmt::format("cannot pass '{}' by value", TypeName(t)));
}

CallPlan* PlanFor(State& S, const CType* ft) {
  auto it = S.plans.find(ft);
  if (it != S.plans.end()) return it->second.get();
  const FuncInfo* fi = ft->func;
  auto plan = std::make_unique<CallPlan>();
  for (const CType* p : fi->params) plan->arg_types.push_back(FfiTypeOf(S, p));
  ffi_type* rtype = FfiTypeOf(S, fi->ret);
  if (ffi_prep_cif(&plan->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(fi->params.size()), rtype,
                   plan->arg_types.data()) != FFI_OK) {
    throw FfiError(fmt::format("cannot prepare a call to '{}'", TypeName(ft)));
  }
  CallPlan* result = plan.get();
  S.plans.emplace(ft, std::move(plan));
  return result;
}

// The C type a Lua value takes in the variadic tail of a call: the default
// promotions of C, with Lua numbers passed as doubles.
const CType* VarargType(lua_State* L, State& S, int idx, int fn, int argno) {
  TypeTable& tt = S.types;
  switch (lua_type(L, idx)) {
    case LUA_TNUMBER:
      return tt.Basic("double");
    case LUA_TBOOLEAN:
      return tt.Basic("int");
    case LUA_TNIL:
    case LUA_TLIGHTUSERDATA:
      return tt.PointerTo(tt.Basic("void"));
    case LUA_TSTRING:
      return tt.PointerTo(tt.Qualified(tt.Basic("char"), kQualConst));
    case LUA_TUSERDATA: {
      CData* cd = ToCData(L, idx);
      if (cd == nullptr) return tt.PointerTo(tt.Basic("void"));
      const CType* t = cd->type;
      const CType* u = t->unqual;
      switch (u->kind) {
        case Kind::kFloat:
          return tt.Basic("double");
        case Kind::kBool:
          return tt.Basic("int");
        case Kind::kInt:
        case Kind::kEnum:
          if (!IsComplete(u)) break;
          return IntegerOf(u)->size < sizeof(int) ? tt.Basic("int") : IntegerOf(u);
        case Kind::kPointer:
          return u;
        case Kind::kArray:
          return tt.PointerTo(tt.Qualified(u->base, u->base->quals | t->quals));
        case Kind::kRecord:
        case Kind::kFunc:
          return tt.PointerTo(t);
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  luaL_error(L, "bad argument #%d to '%s' (cannot pass '%s' as a vararg)", argno,
             FunctionName(L, fn).c_str(), DescribeValue(L, idx).c_str());
  __builtin_unreachable();
}

// Marks a thread as inside a C call for the callbacks it may trigger.
class ActiveCall {
 public:
  ActiveCall(State& s, lua_State* L) : s_(s) { s_.active.push_back(L); }
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;
  ~ActiveCall() { s_.active.pop_back(); }

 private:
  State& s_;
};

[[noreturn]] void RaiseCallbackError(lua_State* L, State& S) {
  S.callback_failed = false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, S.callback_error_ref);
  lua_rawgeti(L, -1, 1);
  lua_pushboolean(L, 0);
  lua_rawseti(L, -3, 1);
  lua_remove(L, -2);
  lua_error(L);
  __builtin_unreachable();
}

int PushResult(lua_State* L, State& S, const CType* ret, void* slot) {
  const CType* r = ret->unqual;
  if (r->kind == Kind::kVoid) return 0;
  if (r->kind == Kind::kRecord) {
    CData* out = PushCData(L, S, ret);
    std::memcpy(out->ptr, slot, SizeOf(r));
    return 1;
  }
  if (IsIntLike(r) && SizeOf(r) < sizeof(ffi_arg)) {
    // libffi widens small integer results to a full ffi_arg.
    ffi_arg v;
    std::memcpy(&v, slot, sizeof v);
    unsigned char narrow[sizeof(ffi_arg)] = {};
    StoreIntBits(r, narrow, v);
    ToLua(L, r, narrow, 0);
    return 1;
  }
  ToLua(L, ret, slot, 0);
  return 1;
}

struct CallbackFrame {
  Callback* cb;
  void* ret;
  void** args;
};

// Runs protected inside the closure: converts the C arguments, calls the Lua function and
// stores its result.
int CallbackTrampoline(lua_State* L) {
  auto* frame = static_cast<CallbackFrame*>(lua_touserdata(L, 1));
  Callback* cb = frame->cb;
  if (cb->fn_ref == LUA_NOREF) return luaL_error(L, "a freed callback was called");
  State& S = *cb->state;
  const FuncInfo* fi = cb->func->func;
  auto n = static_cast<int>(fi->params.size());
  luaL_checkstack(L, n + 4, "too many callback arguments");
  lua_rawgeti(L, LUA_REGISTRYINDEX, cb->fn_ref);
  for (int i = 0; i < n; ++i) {
    const CType* p = fi->params[static_cast<size_t>(i)];
    if (p->unqual->kind == Kind::kRecord) {
      // The argument memory is gone once the callback returns: hand Lua a copy.
      CData* copy = PushCData(L, S, p);
      std::memcpy(copy->ptr, frame->args[i], SizeOf(p));
    } else {
      ToLua(L, p, frame->args[i], 0);
    }
  }
  lua_call(L, n, 1);
  const CType* r = fi->ret->unqual;
  if (r->kind == Kind::kVoid) return 0;
  if (IsIntLike(r) && SizeOf(r) < sizeof(ffi_arg)) {
    unsigned char narrow[sizeof(ffi_arg)] = {};
    FromLua(L, S, fi->ret, narrow, -1, Conv::kImplicit, nullptr);
    auto v = static_cast<ffi_arg>(LoadIntBits(r, narrow));
    std::memcpy(frame->ret, &v, sizeof v);
  } else {
    FromLua(L, S, fi->ret, frame->ret, -1, Conv::kImplicit, nullptr);
  }
  return 0;
}

int WarnCallbackError(lua_State* L) {
  const char* msg = luaL_tolstring(L, 1, nullptr);
  lua_warning(L, "ffi: error in callback: ", 1);
  lua_warning(L, msg, 0);
  return 0;
}

// Entry point of every closure. Nothing may propagate out of here into the C caller: a
// failure is parked in the State and raised by the C call once it returns.
void CallbackEntry(ffi_cif*, void* ret, void** args, void* user) {
  auto* cb = static_cast<Callback*>(user);
  State& S = *cb->state;
  const CType* r = cb->func->func->ret->unqual;
  if (r->kind != Kind::kVoid) std::memset(ret, 0, std::max(SizeOf(r), sizeof(ffi_arg)));
  // Lua cannot run on another thread; a failed callback of this call skips the rest.
  if (std::this_thread::get_id() != S.owner || S.callback_failed) return;
  lua_State* L = S.active.empty() ? S.main : S.active.back();
  if (!lua_checkstack(L, 4)) return;
  CallbackFrame frame{cb, ret, args};
  lua_pushcfunction(L, Guarded<CallbackTrampoline>);
  lua_pushlightuserdata(L, &frame);
  if (lua_pcall(L, 1, 0, 0) == LUA_OK) return;
  if (S.active.empty()) {
    // Called from C outside any call made by Lua: nobody to raise it to.
    lua_pushcfunction(L, WarnCallbackError);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
    return;
  }
  // The slot [1] already exists, so storing the error allocates nothing.
  lua_rawgeti(L, LUA_REGISTRYINDEX, S.callback_error_ref);
  lua_insert(L, -2);
  lua_rawseti(L, -2, 1);
  lua_pop(L, 1);
  S.callback_failed = true;
}

Callback* CheckCallback(lua_State* L, State& S) {
  CData* cd = ToCData(L, 1);
  const CType* u = cd ? cd->type->unqual : nullptr;
  if (u == nullptr || u->kind != Kind::kPointer || u->base->unqual->kind != Kind::kFunc) {
    luaL_argerror(L, 1, "callback expected");
  }
  auto it = S.callbacks.find(LoadPtr(cd->ptr));
  if (it == S.callbacks.end()) luaL_argerror(L, 1, "not a callback");
  return it->second.get();
}

}  // namespace

int CallCData(lua_State* L, State& S, int fn, int first, int nargs) {
  fn = lua_absindex(L, fn);
  CData* cd = ToCData(L, fn);
  const CType* u = cd->type->unqual;
  const CType* ft = u;
  void* addr = cd->ptr;
  if (u->kind == Kind::kPointer) {
    ft = u->base->unqual;
    addr = LoadPtr(cd->ptr);
    if (addr == nullptr) return luaL_error(L, "attempt to call a NULL function pointer");
  }
  const FuncInfo* fi = ft->func;
  size_t nfixed = fi->params.size();
  auto n = static_cast<size_t>(nargs);
  if (n < nfixed || (!fi->variadic && n > nfixed)) {
    return luaL_error(L,
                      "wrong number of arguments for function call to '%s' (expected %s%d, got %d)",
                      FunctionName(L, fn).c_str(), fi->variadic ? "at least " : "",
                      static_cast<int>(nfixed), nargs);
  }
  // Calls with few arguments, the common case, allocate nothing.
  constexpr size_t kInlineArgs = 8;
  constexpr size_t kInlineBytes = 512;
  const CType* inline_types[kInlineArgs];
  size_t inline_offsets[kInlineArgs];
  void* inline_values[kInlineArgs];
  std::vector<const CType*> heap_types;
  std::vector<size_t> heap_offsets;
  std::vector<void*> heap_values;
  const CType** types = inline_types;
  size_t* offsets = inline_offsets;
  void** values = inline_values;
  if (n > kInlineArgs) {
    heap_types.resize(n);
    heap_offsets.resize(n);
    heap_values.resize(n);
    types = heap_types.data();
    offsets = heap_offsets.data();
    values = heap_values.data();
  }
  for (size_t i = 0; i < n; ++i) {
    types[i] = i < nfixed
                   ? fi->params[i]
                   : VarargType(L, S, first + static_cast<int>(i), fn, static_cast<int>(i) + 1);
  }
  ffi_cif var_cif;
  std::vector<ffi_type*> var_types;
  ffi_cif* cif = nullptr;
  if (!fi->variadic) {
    cif = &PlanFor(S, ft)->cif;
  } else {
    if (nfixed == 0) return luaL_error(L, "a vararg function needs a fixed parameter");
    for (size_t i = 0; i < n; ++i) var_types.push_back(FfiTypeOf(S, types[i]));
    if (ffi_prep_cif_var(&var_cif, FFI_DEFAULT_ABI, static_cast<unsigned>(nfixed),
                         static_cast<unsigned>(n), FfiTypeOf(S, fi->ret),
                         var_types.data()) != FFI_OK) {
      return luaL_error(L, "cannot prepare the vararg call to '%s'", FunctionName(L, fn).c_str());
    }
    cif = &var_cif;
  }

  // One zeroed buffer for every argument and the result; slots are padded to eightbytes
  // because libffi moves aggregates a full eightbyte at a time.
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t align = std::clamp<size_t>(AlignOf(types[i]), 8, alignof(std::max_align_t));
    total = AlignUp(total, align);
    offsets[i] = total;
    total += AlignUp(std::max<size_t>(SizeOf(types[i]), 8), 8);
  }
  size_t ret_offset = AlignUp(total, alignof(std::max_align_t));
  total = ret_offset + AlignUp(std::max(SizeOf(fi->ret), sizeof(ffi_arg)), 16);
  alignas(std::max_align_t) char inline_buffer[kInlineBytes];
  std::unique_ptr<std::max_align_t[]> heap_buffer;
  char* base = inline_buffer;
  if (total > kInlineBytes) {
    heap_buffer.reset(
        new std::max_align_t[(total + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
    base = reinterpret_cast<char*>(heap_buffer.get());
  }
  std::memset(base, 0, total);
  for (size_t i = 0; i < n; ++i) {
    ConvCtx ctx{fn, static_cast<int>(i) + 1};
    values[i] = base + offsets[i];
    FromLua(L, S, types[i], values[i], first + static_cast<int>(i), Conv::kImplicit, &ctx);
  }
  void* ret = base + ret_offset;
  {
    ActiveCall active(S, L);
    errno = S.saved_errno;
    ffi_call(cif, reinterpret_cast<void (*)()>(addr), ret, values);
    S.saved_errno = errno;
  }
  if (S.callback_failed) RaiseCallbackError(L, S);
  return PushResult(L, S, fi->ret, ret);
}

void* CreateCallback(lua_State* L, State& S, const CType* func, int fn) {
  fn = lua_absindex(L, fn);
  const FuncInfo* fi = func->func;
  if (fi->variadic) {
    luaL_error(L, "cannot create a callback for vararg function type '%s'", TypeName(func).c_str());
  }
  std::vector<ffi_type*> types;
  for (const CType* p : fi->params) types.push_back(FfiTypeOf(S, p));
  ffi_type* rtype = FfiTypeOf(S, fi->ret);
  std::unique_ptr<Callback> fresh;
  Callback* cb = nullptr;
  if (!S.free_callbacks.empty()) {
    cb = S.free_callbacks.back();  // freed closures are recycled, as documented
  } else {
    fresh = std::make_unique<Callback>();
    fresh->closure =
        static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &fresh->code));
    if (fresh->closure == nullptr) luaL_error(L, "cannot allocate a callback");
    cb = fresh.get();
  }
  cb->state = &S;
  cb->func = func;
  cb->arg_types = std::move(types);
  if (ffi_prep_cif(&cb->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(fi->params.size()), rtype,
                   cb->arg_types.data()) != FFI_OK ||
      ffi_prep_closure_loc(cb->closure, &cb->cif, CallbackEntry, cb, cb->code) != FFI_OK) {
    luaL_error(L, "cannot prepare a callback for '%s'", TypeName(func).c_str());
  }
  lua_pushvalue(L, fn);
  cb->fn_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  if (fresh) {
    S.callbacks.emplace(cb->code, std::move(fresh));
  } else {
    S.free_callbacks.pop_back();
  }
  return cb->code;
}

int CallbackFree(lua_State* L) {
  State& S = UpState(L);
  Callback* cb = CheckCallback(L, S);
  if (cb->fn_ref != LUA_NOREF) {
    S.free_callbacks.push_back(cb);
    luaL_unref(L, LUA_REGISTRYINDEX, cb->fn_ref);
    cb->fn_ref = LUA_NOREF;
  }
  return 0;
}

int CallbackSet(lua_State* L) {
  State& S = UpState(L);
  Callback* cb = CheckCallback(L, S);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  if (cb->fn_ref == LUA_NOREF) return luaL_error(L, "cannot set the function of a freed callback");
  lua_pushvalue(L, 2);
  lua_rawseti(L, LUA_REGISTRYINDEX, cb->fn_ref);
  return 0;
}

}  // namespace engine::lua::ffi
