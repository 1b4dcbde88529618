#pragma once

// How C++ values cross into Lua and back: one rule per kind, in one place.
//
//   bool                      boolean
//   integers                  Lua integer (64-bit). A parameter also accepts a float with an
//                             integral value and, as Lua's own functions do, a string that
//                             converts to one; a value outside the parameter's range raises,
//                             it never wraps. uint64 above INT64_MAX goes to Lua wrapped.
//   float, double             number (integers and numeric strings accepted)
//                             In overload choice a number fits a number parameter best and a
//                             string a text parameter best.
//   std::string (text)        string that is valid UTF-8, its bytes as they are (never
//                             re-encoded); any other string raises, naming the argument
//   Bytes (vector<uint8_t>)   any string, copied. Text and bytes are both Lua strings: of two
//                             overloads that differ only in text against bytes, valid UTF-8
//                             takes the text form and any other string the byte form; an
//                             in-place byte operation returns its result instead.
//   std::optional<T>          nil for none; a trailing optional parameter may be left out
//   enums                     integer
//   std::vector<T>            1-based table;  std::map / unordered_map: table
//   Ref<T> / T* of a bound    the object's proxy from the object pool; nil for null
//     class
//   Vector2/3/4, Quaternion,  a table {x=,y=,z=(,w=)} / {r=,g=,b=,a=} / {x=,y=,width=,height=};
//     Color, Rect             pushed with the value type's metatable (fields missing read as 0,
//                             a missing alpha as 1)
//   LuaValue, LuaTable,       handles; std::function<R(A...)> wraps a Lua function
//     LuaFunction
//   const TypeInfo*           proxy of the type handle (Engine.Type)
//   DateTime                  proxy of a copy (Engine.DateTime: Year ... Millisecond, Ticks)
//   Ref<TaskOf<T>>            proxy of the task (Engine.Task: IsCompleted, IsFaulted,
//                             Exception, Wait; Result on the typed task)
//
// Parameters that take no argument: lua_State* (the calling state), Varargs (the rest of
// the arguments), and a non-const reference T& (an out parameter: its value comes back as
// an extra result after the return value).

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "engine/core/date_time.h"
#include "engine/core/object.h"
#include "engine/lua/class_binding.h"
#include "engine/lua/env.h"
#include "engine/lua/value.h"
#include "engine/math/math.h"

namespace engine::lua {

inline constexpr int kReject = -1;
inline constexpr int kAny = 0;      // accepted as a generic value
inline constexpr int kConvert = 1;  // accepted with a conversion
inline constexpr int kExact = 2;

// The rest of the arguments of a call.
struct Varargs {
  std::vector<LuaValue> values;
};

// Raises ArgError: "<expected> expected, got <the type at index>".
[[noreturn]] void ThrowArgError(lua_State* L, int index, std::string_view expected);
// A bad entry of the table at `table` is a bad argument: the table's, naming the entry.
[[noreturn]] void ThrowEntryError(int table, std::string_view entry, const ArgError& error);
std::string TypeNameAt(lua_State* L, int index);
// Room for `n` more values, each pushed with the room a C function is given for its own
// temporaries (a proxy, a table's items); raises "stack overflow (<what>)" when there is none.
inline void CheckStack(lua_State* L, int n, const char* what) {
  luaL_checkstack(L, n + LUA_MINSTACK, what);
}
inline constexpr const char* kTooDeep = "tables nested too deep";
// Whether the value at `index` is a string of valid UTF-8.
bool IsUtf8StringAt(lua_State* L, int index);
// The string at `index` as text: raises unless it is a string of valid UTF-8.
std::string_view TextAt(lua_State* L, int index);

template <class T, class Enable = void>
struct Traits;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// --- objects ---

// Wraps an object for the pool: its most specific bound class, its identity.
template <class T>
ObjectBox Box(const std::shared_ptr<T>& p) {
  ObjectBox box;
  if (!p) return box;
  using U = std::remove_const_t<T>;
  std::shared_ptr<U> q = std::const_pointer_cast<U>(p);
  if constexpr (std::is_base_of_v<engine::Object, U>) {
    engine::Object* o = q.get();
    const ClassBinding* cls = Registry::Get().ByEngineType(o->GetType());
    if (!cls) cls = BindingOf<U>();
    if (!cls) throw BindingError(fmt::format("the type {} is not bound", o->GetType().fullName));
    box.cls = cls;
    box.key = o;
    box.engineObject = o;
    box.object = std::shared_ptr<void>(q, cls->fromEngineObject(o));
  } else if constexpr (std::is_polymorphic_v<U>) {
    const ClassBinding* cls = Registry::Get().ByType(typeid(*q));
    void* typed = dynamic_cast<void*>(q.get());
    if (!cls) {
      cls = BindingOf<U>();
      typed = q.get();
    }
    if (!cls) throw BindingError(fmt::format("the type {} is not bound", typeid(U).name()));
    box.cls = cls;
    box.key = dynamic_cast<const void*>(q.get());
    box.object = std::shared_ptr<void>(q, typed);
  } else {
    box.cls = BindingOf<U>();
    if (!box.cls) throw BindingError(fmt::format("the type {} is not bound", typeid(U).name()));
    box.key = q.get();
    box.object = std::shared_ptr<void>(q, q.get());
  }
  return box;
}

// The object of a box as T, or null when it is none or of another class.
template <class T>
std::shared_ptr<T> Unbox(const ObjectBox& box) {
  if (!box) return nullptr;
  using U = std::remove_const_t<T>;
  if constexpr (std::is_base_of_v<engine::Object, U>) {
    if (box.engineObject) {
      std::shared_ptr<engine::Object> o(box.object, box.engineObject);
      return std::dynamic_pointer_cast<U>(o);
    }
  }
  const ClassBinding* want = BindingOf<U>();
  void* p = want ? box.cls->CastTo(box.object.get(), want) : nullptr;
  if (!p) return nullptr;
  return std::shared_ptr<U>(box.object, static_cast<U*>(p));
}

// The box of the proxy at `index`, or null when the value is no live proxy.
const ObjectBox* ProxyBox(lua_State* L, int index);
// Whether the value at `index` is a proxy (live or let go) of `cls` or a subclass.
bool ProxyClassIsA(lua_State* L, int index, const ClassBinding* cls);

template <class T>
int ScoreObject(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type == LUA_TNIL || type == LUA_TNONE) return kConvert;
  if (type != LUA_TUSERDATA) return kReject;
  const ObjectBox* box = ProxyBox(L, index);
  if (!box) {
    // A proxy whose object was let go still has a class to test.
    return ProxyClassIsA(L, index, BindingOf<std::remove_const_t<T>>()) ? kExact : kReject;
  }
  return Unbox<T>(*box) ? kExact : kReject;
}

template <class T>
std::shared_ptr<T> GetObject(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type == LUA_TNIL || type == LUA_TNONE) return nullptr;
  if (const ObjectBox* box = ProxyBox(L, index)) {
    if (auto p = Unbox<T>(*box)) return p;
  } else if (type == LUA_TUSERDATA &&
             ProxyClassIsA(L, index, BindingOf<std::remove_const_t<T>>())) {
    return nullptr;  // let go after its destroy
  }
  const ClassBinding* want = BindingOf<std::remove_const_t<T>>();
  ThrowArgError(L, index, want ? want->name : "object");
}

template <class T>
void PushObject(lua_State* L, const std::shared_ptr<T>& p) {
  if (!p) {
    lua_pushnil(L);
    return;
  }
  ObjectPool& pool = LuaEnv::From(L)->pool();
  if constexpr (std::is_base_of_v<engine::Object, std::remove_const_t<T>>) {
    // An object already in the pool needs no new box.
    if (pool.PushExisting(L, static_cast<const engine::Object*>(p.get()))) return;
  }
  pool.Push(L, Box(p));
}

template <class T>
struct Traits<std::shared_ptr<T>, std::enable_if_t<std::is_class_v<T>>> {
  static int Score(lua_State* L, int i) { return ScoreObject<T>(L, i); }
  static std::shared_ptr<T> Get(lua_State* L, int i) { return GetObject<T>(L, i); }
  static void Push(lua_State* L, const std::shared_ptr<T>& p) { PushObject(L, p); }
};

// Raw pointers of engine objects: pushed through their shared handle.
template <class T>
struct Traits<T*, std::enable_if_t<std::is_class_v<T> &&
                                   !std::is_same_v<std::remove_const_t<T>, engine::TypeInfo>>> {
  static int Score(lua_State* L, int i) { return ScoreObject<T>(L, i); }
  static T* Get(lua_State* L, int i) { return GetObject<T>(L, i).get(); }
  static void Push(lua_State* L, T* p) {
    if constexpr (std::is_base_of_v<engine::Object, std::remove_const_t<T>>) {
      PushObject(L, RefOf(p));
    } else {
      static_assert(std::is_base_of_v<engine::Object, std::remove_const_t<T>>,
                    "only engine objects can be pushed from a raw pointer");
    }
  }
};

// Type handles live for the whole process: their proxies own nothing.
template <>
struct Traits<const engine::TypeInfo*> {
  static int Score(lua_State* L, int i);
  static const engine::TypeInfo* Get(lua_State* L, int i);
  static void Push(lua_State* L, const engine::TypeInfo* type);
};

// --- scalars ---

template <>
struct Traits<bool> {
  static int Score(lua_State* L, int i) { return lua_isboolean(L, i) ? kExact : kReject; }
  static bool Get(lua_State* L, int i) {
    if (!lua_isboolean(L, i)) ThrowArgError(L, i, "boolean");
    return lua_toboolean(L, i);
  }
  static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
};

// A Lua number as a whole number, when it is one.
std::optional<lua_Integer> IntegerAt(lua_State* L, int index);

template <class T>
struct Traits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static int Score(lua_State* L, int i) {
    int type = lua_type(L, i);
    if (type == LUA_TNUMBER) return lua_isinteger(L, i) || IntegerAt(L, i) ? kExact : kReject;
    if (type == LUA_TSTRING) return IntegerAt(L, i) ? kAny : kReject;
    return kReject;
  }
  static T Get(lua_State* L, int i) {
    int exact = 0;
    lua_Integer v = lua_tointegerx(L, i, &exact);
    if (!exact) ThrowArgError(L, i, "integer");
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || (sizeof(T) < sizeof(lua_Integer) &&
                    static_cast<uint64_t>(v) > std::numeric_limits<T>::max()))
        OutOfRange(L, i, v);
    } else if constexpr (sizeof(T) < sizeof(lua_Integer)) {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        OutOfRange(L, i, v);
    }
    return static_cast<T>(v);
  }
  static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }

 private:
  [[noreturn]] static void OutOfRange(lua_State* L, int i, lua_Integer v) {
    throw ArgError(lua_absindex(L, i),
                   fmt::format("{} is out of range for a {}-bit {} integer", v, sizeof(T) * 8,
                               std::is_unsigned_v<T> ? "unsigned" : "signed"));
  }
};

template <class T>
struct Traits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static int Score(lua_State* L, int i) {
    int type = lua_type(L, i);
    if (type == LUA_TNUMBER) return lua_isinteger(L, i) ? kConvert : kExact;
    if (type == LUA_TSTRING) return lua_isnumber(L, i) ? kAny : kReject;
    return kReject;
  }
  static T Get(lua_State* L, int i) {
    int ok = 0;
    lua_Number v = lua_tonumberx(L, i, &ok);
    if (!ok) ThrowArgError(L, i, "number");
    return static_cast<T>(v);
  }
  static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};

template <class E>
struct Traits<E, std::enable_if_t<std::is_enum_v<E>>> {
  using U = std::underlying_type_t<E>;
  static int Score(lua_State* L, int i) { return Traits<U>::Score(L, i); }
  static E Get(lua_State* L, int i) { return static_cast<E>(Traits<U>::Get(L, i)); }
  static void Push(lua_State* L, E v) { Traits<U>::Push(L, static_cast<U>(v)); }
};

// --- text and bytes ---

// A string that is no UTF-8 still fits a text parameter (whose conversion then says what
// is wrong with it), but worse than a byte one.
template <>
struct Traits<std::string> {
  static int Score(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TSTRING) return kReject;
    return IsUtf8StringAt(L, i) ? kExact : kAny;
  }
  static std::string Get(lua_State* L, int i) { return std::string(TextAt(L, i)); }
  static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
};

// A view of an argument string: valid for the call.
template <>
struct Traits<std::string_view> {
  static int Score(lua_State* L, int i) { return Traits<std::string>::Score(L, i); }
  static std::string_view Get(lua_State* L, int i) { return TextAt(L, i); }
  static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
};

template <>
struct Traits<const char*> {
  static void Push(lua_State* L, const char* v) {
    if (v)
      lua_pushstring(L, v);
    else
      lua_pushnil(L);
  }
};

template <>
struct Traits<Bytes> {
  static int Score(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TSTRING) return kReject;
    return IsUtf8StringAt(L, i) ? kConvert : kExact;
  }
  static Bytes Get(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TSTRING) ThrowArgError(L, i, "string");
    size_t n = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(lua_tolstring(L, i, &n));
    return Bytes(s, s + n);
  }
  static void Push(lua_State* L, const Bytes& v) {
    lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
  }
};

// --- containers ---

template <class T>
struct Traits<std::optional<T>> {
  static int Score(lua_State* L, int i) {
    return lua_isnoneornil(L, i) ? kConvert : Traits<T>::Score(L, i);
  }
  static std::optional<T> Get(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return std::nullopt;
    return Traits<T>::Get(L, i);
  }
  static void Push(lua_State* L, const std::optional<T>& v) {
    if (v)
      Traits<T>::Push(L, *v);
    else
      lua_pushnil(L);
  }
};

template <class T>
struct Traits<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
  static int Score(lua_State* L, int i) { return lua_istable(L, i) ? kExact : kReject; }
  static std::vector<T> Get(lua_State* L, int i) {
    if (!lua_istable(L, i)) ThrowArgError(L, i, "table");
    i = lua_absindex(L, i);
    std::vector<T> out;
    lua_Unsigned n = lua_rawlen(L, i);
    out.reserve(n);
    for (lua_Unsigned k = 1; k <= n; ++k) {
      lua_rawgeti(L, i, static_cast<lua_Integer>(k));
      try {
        out.push_back(Traits<T>::Get(L, -1));
      } catch (const ArgError& e) {
        ThrowEntryError(i, fmt::format("item {}", k), e);
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static void Push(lua_State* L, const std::vector<T>& v) {
    CheckStack(L, 2, kTooDeep);
    lua_createtable(L, static_cast<int>(v.size()), 0);
    lua_Integer k = 0;
    for (const auto& e : v) {
      Traits<T>::Push(L, e);
      lua_rawseti(L, -2, ++k);
    }
  }
};

// How an error names the entry of a table whose key is at `index`: "item 3", "field 'name'".
std::string EntryName(lua_State* L, int index);

template <class M>
struct MapTraits {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static int Score(lua_State* L, int i) { return lua_istable(L, i) ? kExact : kReject; }
  static M Get(lua_State* L, int i) {
    if (!lua_istable(L, i)) ThrowArgError(L, i, "table");
    i = lua_absindex(L, i);
    M out;
    lua_pushnil(L);
    while (lua_next(L, i)) {
      bool keyRead = false;
      try {
        K key = Traits<K>::Get(L, -2);
        keyRead = true;
        out.emplace(std::move(key), Traits<V>::Get(L, -1));
      } catch (const ArgError& e) {
        ThrowEntryError(i, keyRead ? EntryName(L, -2) : "a key", e);
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static void Push(lua_State* L, const M& m) {
    CheckStack(L, 3, kTooDeep);
    lua_createtable(L, 0, static_cast<int>(m.size()));
    for (const auto& [k, v] : m) {
      Traits<K>::Push(L, k);
      Traits<V>::Push(L, v);
      lua_rawset(L, -3);
    }
  }
};
template <class K, class V, class C, class A>
struct Traits<std::map<K, V, C, A>> : MapTraits<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Traits<std::unordered_map<K, V, H, E, A>> : MapTraits<std::unordered_map<K, V, H, E, A>> {};

// --- handles ---

// Any value held by reference: pushed as it is (a proxy kept by its owner, for one).
template <>
struct Traits<LuaRef> {
  static void Push(lua_State* L, const LuaRef& r) {
    if (r.alive())
      r.Push(L);
    else
      lua_pushnil(L);
  }
};

template <>
struct Traits<LuaValue> {
  static int Score(lua_State*, int) { return kAny; }
  static LuaValue Get(lua_State* L, int i) { return LuaValue::FromStack(L, i); }
  static void Push(lua_State* L, const LuaValue& v) { v.Push(L); }
};

template <>
struct Traits<LuaTable> {
  static int Score(lua_State* L, int i) {
    if (lua_istable(L, i)) return kExact;
    return lua_isnoneornil(L, i) ? kConvert : kReject;
  }
  static LuaTable Get(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return LuaTable();
    if (!lua_istable(L, i)) ThrowArgError(L, i, "table");
    return LuaTable(L, i);
  }
  static void Push(lua_State* L, const LuaTable& t) {
    if (t.alive())
      t.Push(L);
    else
      lua_pushnil(L);
  }
};

template <>
struct Traits<LuaFunction> {
  static int Score(lua_State* L, int i) {
    if (lua_isfunction(L, i)) return kExact;
    return lua_isnoneornil(L, i) ? kConvert : kReject;
  }
  static LuaFunction Get(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return LuaFunction();
    if (!lua_isfunction(L, i)) ThrowArgError(L, i, "function");
    return LuaFunction(L, i);
  }
  static void Push(lua_State* L, const LuaFunction& f) {
    if (f.alive())
      f.Push(L);
    else
      lua_pushnil(L);
  }
};

// A value converted to T by the rules above, through the stack of L (main thread).
template <class T>
T ValueAs(lua_State* L, const LuaValue& value);

template <class R, class... A>
struct Traits<std::function<R(A...)>> {
  static int Score(lua_State* L, int i) { return Traits<LuaFunction>::Score(L, i); }
  static std::function<R(A...)> Get(lua_State* L, int i) {
    LuaFunction f = Traits<LuaFunction>::Get(L, i);
    if (!f) return nullptr;
    // A script callback that outlives its environment (a load finishing after a restart)
    // is dropped: it does nothing and gives the default value.
    return [f](A... args) -> R {
      if (!f.alive()) {
        if constexpr (std::is_void_v<R>)
          return;
        else
          return R{};
      }
      auto results = f.Invoke(args...);
      if constexpr (!std::is_void_v<R>)
        return ValueAs<R>(f.state(), results.empty() ? LuaValue() : results.front());
    };
  }
};

// --- value types ---

struct FieldSpec {
  const char* name;
  float fallback;
};
void ReadFields(lua_State* L, int index, const FieldSpec* fields, float* out, int count,
                const char* typeName);
void PushFields(lua_State* L, const FieldSpec* fields, const float* values, int count,
                const char* typeName);

#define KRODU_LUA_VALUE_TYPE(Type, Name, N, ...)                                           \
  struct Type##Fields {                                                                    \
    static constexpr int kFieldCount = N;                                                  \
    static constexpr const char* kName = Name;                                             \
    static const FieldSpec* Fields() {                                                     \
      static const FieldSpec f[] = {__VA_ARGS__};                                          \
      return f;                                                                            \
    }                                                                                      \
    static Type Make(const float* v);                                                      \
    static void Split(const Type& t, float* v);                                            \
  };                                                                                       \
  template <>                                                                              \
  struct Traits<Type> {                                                                    \
    static int Score(lua_State* L, int i) { return lua_istable(L, i) ? kExact : kReject; } \
    static Type Get(lua_State* L, int i) {                                                 \
      float v[N];                                                                          \
      ReadFields(L, i, Type##Fields::Fields(), v, N, Name);                                \
      return Type##Fields::Make(v);                                                        \
    }                                                                                      \
    static void Push(lua_State* L, const Type& t) {                                        \
      float v[N];                                                                          \
      Type##Fields::Split(t, v);                                                           \
      PushFields(L, Type##Fields::Fields(), v, N, Name);                                   \
    }                                                                                      \
  };

KRODU_LUA_VALUE_TYPE(Vector2, "Engine.Vector2", 2, {"x", 0}, {"y", 0})
KRODU_LUA_VALUE_TYPE(Vector3, "Engine.Vector3", 3, {"x", 0}, {"y", 0}, {"z", 0})
KRODU_LUA_VALUE_TYPE(Vector4, "Engine.Vector4", 4, {"x", 0}, {"y", 0}, {"z", 0}, {"w", 0})
KRODU_LUA_VALUE_TYPE(Quaternion, "Engine.Quaternion", 4, {"x", 0}, {"y", 0}, {"z", 0}, {"w", 1})
KRODU_LUA_VALUE_TYPE(Color, "Engine.Color", 4, {"r", 0}, {"g", 0}, {"b", 0}, {"a", 1})
KRODU_LUA_VALUE_TYPE(Rect, "Engine.Rect", 4, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0})

#undef KRODU_LUA_VALUE_TYPE

// A value type that travels as the proxy of its own copy (its class must be bound).
template <class T>
struct CopyProxyTraits {
  static int Score(lua_State* L, int i) { return ScoreObject<T>(L, i); }
  static T Get(lua_State* L, int i) {
    auto p = GetObject<T>(L, i);
    if (!p) ThrowArgError(L, i, BindingOf<T>() ? BindingOf<T>()->name : "value");
    return *p;
  }
  static void Push(lua_State* L, const T& v) { PushObject(L, std::make_shared<T>(v)); }
};

// Date-time values (Engine.DateTime).
template <>
struct Traits<DateTime> : CopyProxyTraits<DateTime> {};

// --- pushing and reading values of any bound kind ---

template <class T>
void Push(lua_State* L, const T& value) {
  Traits<std::decay_t<T>>::Push(L, value);
}
inline void Push(lua_State* L, const char* value) {
  Traits<const char*>::Push(L, value);
}

template <class T>
T ValueAs(lua_State* L, const LuaValue& value) {
  if constexpr (std::is_same_v<T, LuaValue>) {
    return value;
  } else {
    if (!L) throw BindingError("no Lua state to convert a value in");
    value.Push(L);
    struct Pop {
      lua_State* L;
      ~Pop() { lua_pop(L, 1); }
    } pop{L};
    try {
      return Traits<T>::Get(L, -1);
    } catch (const ArgError& e) {
      throw BindingError(e.what());  // no argument of a call: the value on its own
    }
  }
}

}  // namespace engine::lua
