#include "engine/lua/value.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/lua/env.h"
#include "engine/lua/marshal.h"

namespace engine::lua {

void EnvCore::DrainReleases() {
  // Checked on every call into the state: the lock only when a worker left something.
  if (!hasPendingReleases.load(std::memory_order_acquire)) return;
  std::vector<int> refs;
  {
    std::lock_guard lock(releaseMutex);
    refs.swap(pendingReleases);
    hasPendingReleases.store(false, std::memory_order_release);
  }
  if (!alive()) return;
  for (int ref : refs) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// --- LuaRef ---

LuaRef::LuaRef(lua_State* L, int index) {
  LuaEnv* env = LuaEnv::From(L);
  lua_pushvalue(L, index);
  // Made in place: a temporary Holder would release the reference as it goes.
  holder_.reset(new Holder{env->core(), luaL_ref(L, LUA_REGISTRYINDEX)});
}

LuaRef::Holder::~Holder() {
  if (!core->alive()) return;  // the state is gone or going: nothing to release
  if (core->onMainThread()) {
    luaL_unref(core->L, LUA_REGISTRYINDEX, ref);
  } else {
    std::lock_guard lock(core->releaseMutex);
    core->pendingReleases.push_back(ref);
    core->hasPendingReleases.store(true, std::memory_order_release);
  }
}

const std::shared_ptr<EnvCore>& LuaRef::core() const {
  static const std::shared_ptr<EnvCore> none;
  return holder_ ? holder_->core : none;
}

void LuaRef::Push(lua_State* L) const {
  lua_rawgeti(L, LUA_REGISTRYINDEX, holder_->ref);
}

lua_State* LuaRef::RequireState(const char* what) const {
  if (!holder_) throw LuaException(fmt::format("cannot {} an empty Lua handle", what), "");
  if (!holder_->core->alive())
    throw LuaException(
        fmt::format("cannot {} a Lua handle: its environment has been disposed", what), "");
  if (!holder_->core->onMainThread())
    throw LuaException(fmt::format("cannot {} a Lua handle off the main thread", what), "");
  return holder_->core->L;
}

void LuaRef::RequireStack(lua_State* L, int n) {
  // A C++ error, not Lua's: no protected call need be running.
  if (!lua_checkstack(L, n + LUA_MINSTACK))
    throw LuaException("stack overflow (too many arguments)", "");
}

bool LuaRef::RawEquals(const LuaRef& other) const {
  if (!alive() || !other.alive() || core() != other.core()) return false;
  if (holder_ == other.holder_) return true;
  lua_State* L = holder_->core->L;
  Push(L);
  other.Push(L);
  bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same;
}

// --- LuaTable ---

namespace {
int GetField(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}
int SetField(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}
}  // namespace

LuaValue LuaTable::Get(const LuaValue& key) const {
  LuaEnv::CallScope scope(core(), "read");
  lua_State* L = RequireState("read");
  lua_pushcfunction(L, GetField);
  Push(L);
  key.Push(L);
  LuaEnv::ProtectedCall(L, 2, 1);
  LuaValue v = LuaValue::FromStack(L, -1);
  lua_pop(L, 1);
  return v;
}

void LuaTable::Set(const LuaValue& key, const LuaValue& value) const {
  LuaEnv::CallScope scope(core(), "write");
  lua_State* L = RequireState("write");
  lua_pushcfunction(L, SetField);
  Push(L);
  key.Push(L);
  value.Push(L);
  LuaEnv::ProtectedCall(L, 3, 0);
}

LuaValue LuaTable::RawGet(const LuaValue& key) const {
  lua_State* L = RequireState("read");
  Push(L);
  key.Push(L);
  lua_rawget(L, -2);
  LuaValue v = LuaValue::FromStack(L, -1);
  lua_pop(L, 2);
  return v;
}

void LuaTable::RawSet(const LuaValue& key, const LuaValue& value) const {
  lua_State* L = RequireState("write");
  if (key.isNil()) throw LuaException("a table key cannot be nil", "");
  Push(L);
  key.Push(L);
  value.Push(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

int64_t LuaTable::Length() const {
  lua_State* L = RequireState("measure");
  Push(L);
  auto n = static_cast<int64_t>(lua_rawlen(L, -1));
  lua_pop(L, 1);
  return n;
}

std::vector<std::pair<LuaValue, LuaValue>> LuaTable::Pairs() const {
  lua_State* L = RequireState("walk");
  std::vector<std::pair<LuaValue, LuaValue>> out;
  Push(L);
  int t = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, t)) {
    out.emplace_back(LuaValue::FromStack(L, -2), LuaValue::FromStack(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return out;
}

// --- LuaFunction ---

std::vector<LuaValue> LuaFunction::Call(const std::vector<LuaValue>& args) const {
  LuaEnv::CallScope scope(core(), "call");
  lua_State* L = RequireState("call");
  RequireStack(L, static_cast<int>(args.size()) + 1);
  int base = lua_gettop(L);
  Push(L);
  for (const auto& a : args) a.Push(L);
  LuaEnv::ProtectedCall(L, static_cast<int>(args.size()), LUA_MULTRET);
  std::vector<LuaValue> results;
  int top = lua_gettop(L);
  results.reserve(top - base);
  for (int i = base + 1; i <= top; ++i) results.push_back(LuaValue::FromStack(L, i));
  lua_settop(L, base);
  return results;
}

int64_t LuaFunction::ReferenceId() const {
  lua_State* L = RequireState("identify");
  return LuaEnv::From(L)->FunctionId(*this);
}

// --- LuaValue ---

LuaValue LuaValue::FromStack(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      return LuaValue();
    case LUA_TBOOLEAN:
      return LuaValue(static_cast<bool>(lua_toboolean(L, index)));
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return LuaValue(static_cast<int64_t>(lua_tointeger(L, index)));
      return LuaValue(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
      size_t n = 0;
      const char* s = lua_tolstring(L, index, &n);
      return LuaValue(std::string(s, n));
    }
    case LUA_TTABLE:
      return LuaValue(LuaTable(L, index));
    case LUA_TFUNCTION:
      return LuaValue(LuaFunction(L, index));
    default:
      if (const ObjectBox* box = ProxyBox(L, index)) return LuaValue(*box);
      LuaValue v;
      v.v_ = Other{LuaRef(L, index)};
      return v;
  }
}

void LuaValue::Push(lua_State* L) const {
  std::visit(
      [L](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          lua_pushnil(L);
        } else if constexpr (std::is_same_v<V, bool>) {
          lua_pushboolean(L, v);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          lua_pushinteger(L, v);
        } else if constexpr (std::is_same_v<V, double>) {
          lua_pushnumber(L, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          lua_pushlstring(L, v.data(), v.size());
        } else if constexpr (std::is_same_v<V, ObjectBox>) {
          LuaEnv::From(L)->pool().Push(L, v);
        } else if constexpr (std::is_same_v<V, Other>) {
          if (v.ref.alive())
            v.ref.Push(L);
          else
            lua_pushnil(L);
        } else {
          if (v.alive())
            v.Push(L);
          else
            lua_pushnil(L);
        }
      },
      v_);
}

LuaValue::Type LuaValue::type() const {
  switch (v_.index()) {
    case 0:
      return Type::Nil;
    case 1:
      return Type::Boolean;
    case 2:
      return Type::Integer;
    case 3:
      return Type::Number;
    case 4:
      return Type::String;
    case 5:
      return Type::Table;
    case 6:
      return Type::Function;
    case 7:
      return Type::Object;
    default:
      return Type::Other;
  }
}

bool LuaValue::AsBool() const {
  if (isNil()) return false;
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return true;
}

int64_t LuaValue::AsInteger() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) {
    // As Lua converts a float to an integer: only one with an integral value in range.
    lua_Integer i = 0;
    if (!lua_numbertointeger(std::floor(*d), &i) || static_cast<double>(i) != *d)
      throw BindingError("the value is not an integer: " + ToString());
    return i;
  }
  throw BindingError("the value is not a number: " + ToString());
}

double LuaValue::AsNumber() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  throw BindingError("the value is not a number: " + ToString());
}

const std::string& LuaValue::AsString() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  throw BindingError("the value is not a string: " + ToString());
}

LuaTable LuaValue::AsTable() const {
  if (auto* t = std::get_if<LuaTable>(&v_)) return *t;
  throw BindingError("the value is not a table: " + ToString());
}

LuaFunction LuaValue::AsFunction() const {
  if (auto* f = std::get_if<LuaFunction>(&v_)) return *f;
  throw BindingError("the value is not a function: " + ToString());
}

const ObjectBox& LuaValue::AsObject() const {
  if (auto* o = std::get_if<ObjectBox>(&v_)) return *o;
  throw BindingError("the value is not an object: " + ToString());
}

std::string LuaValue::ToString() const {
  switch (type()) {
    case Type::Nil:
      return "nil";
    case Type::Boolean:
      return std::get<bool>(v_) ? "true" : "false";
    case Type::Integer:
      return std::to_string(std::get<int64_t>(v_));
    case Type::Number:
      return fmt::format("{:.14g}", std::get<double>(v_));
    case Type::String:
      return std::get<std::string>(v_);
    case Type::Table:
      return "table";
    case Type::Function:
      return "function";
    case Type::Object:
      return std::get<ObjectBox>(v_).cls->name;
    case Type::Other:
      return "userdata";
  }
  return "?";
}

bool LuaValue::operator==(const LuaValue& other) const {
  if (type() != other.type()) {
    if (isNumber() && other.isNumber()) return AsNumber() == other.AsNumber();
    return false;
  }
  switch (type()) {
    case Type::Nil:
      return true;
    case Type::Boolean:
      return std::get<bool>(v_) == std::get<bool>(other.v_);
    case Type::Integer:
      return std::get<int64_t>(v_) == std::get<int64_t>(other.v_);
    case Type::Number:
      return std::get<double>(v_) == std::get<double>(other.v_);
    case Type::String:
      return std::get<std::string>(v_) == std::get<std::string>(other.v_);
    case Type::Table:
      return std::get<LuaTable>(v_).RawEquals(std::get<LuaTable>(other.v_));
    case Type::Function:
      return std::get<LuaFunction>(v_).RawEquals(std::get<LuaFunction>(other.v_));
    case Type::Object:
      return std::get<ObjectBox>(v_).key == std::get<ObjectBox>(other.v_).key;
    case Type::Other:
      return std::get<Other>(v_).ref.RawEquals(std::get<Other>(other.v_).ref);
  }
  return false;
}

}  // namespace engine::lua
