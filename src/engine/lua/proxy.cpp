#include "engine/lua/proxy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "engine/core/object.h"
#include "engine/lua/env.h"
#include "engine/lua/error.h"
#include "engine/lua/marshal.h"

namespace engine::lua {

namespace {

// Marks our metatables; its address is the key.
const char kProxyTag = 0;
const char kMetatables = 0;

std::string ArgTypes(lua_State* L, int first, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += TypeNameAt(L, first + i);
  }
  return out;
}

// Whether the running C function was called as `object:name(...)`.
bool IsMethodCall(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar) || !lua_getinfo(L, "n", &ar)) return false;
  return ar.namewhat && std::strcmp(ar.namewhat, "method") == 0;
}

// Raises `message` where the caller stands, as luaL_error does.
[[noreturn]] void RaiseError(lua_State* L, const std::string& message) {
  luaL_where(L, 1);
  lua_pushlstring(L, message.data(), message.size());
  lua_concat(L, 2);
  lua_error(L);
  std::abort();  // lua_error does not return
}

std::string NameOf(const Member* member) {
  return member ? member->QualifiedName() : "function";
}

int MemberThunk(lua_State* L) {
  const auto* member = static_cast<const Member*>(lua_touserdata(L, lua_upvalueindex(1)));
  return CallMember(L, *member, 1, lua_gettop(L));
}

void PushMemberFunction(lua_State* L, const Member& m) {
  if (m.kind == Member::Kind::RawFunction) {
    lua_pushcfunction(L, m.raw);
    return;
  }
  if (m.overloads.size() == 1) {
    if (lua_CFunction direct = m.overloads.front()->Direct()) {
      lua_pushlightuserdata(L, m.overloads.front().get());
      lua_pushcclosure(L, direct, 1);
      return;
    }
  }
  lua_pushlightuserdata(L, const_cast<Member*>(&m));
  lua_pushcclosure(L, MemberThunk, 1);
}

void PushConstant(lua_State* L, const Constant& c) {
  std::visit(
      [L](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, int64_t>)
          lua_pushinteger(L, v);
        else if constexpr (std::is_same_v<V, double>)
          lua_pushnumber(L, v);
        else if constexpr (std::is_same_v<V, bool>)
          lua_pushboolean(L, v);
        else
          lua_pushlstring(L, v.data(), v.size());
      },
      c);
}

// Pushes a function or constant member, bound on first use: it is kept under its name (at
// index 2) in the table at `cache`, where the next lookup finds it.
int PushCached(lua_State* L, const Member& m, int cache) {
  if (m.kind == Member::Kind::Constant)
    PushConstant(L, m.constant);
  else
    PushMemberFunction(L, m);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, cache);
  return 1;
}

int CallGetter(lua_State* L, const Callable& getter, int first, int n) {
  try {
    return getter.Invoke(L, first, n);
  } catch (const std::exception& e) {
    return RaiseCallError(L, getter.member, first, e);
  }
}

// Assigning through a setter: a value that does not convert names the type it should have.
void CallSetter(lua_State* L, const Member& m, int first, int n) {
  std::string error;
  try {
    m.setter->Invoke(L, first, n);
    return;
  } catch (const ArgError& e) {
    error = fmt::format("bad value for '{}' ({})", m.QualifiedName(), e.what());
  } catch (const std::exception& e) {
    error = fmt::format("{}: {}", m.QualifiedName(), e.what());
  }
  RaiseError(L, error);
}

[[noreturn]] void RaiseWriteOnly(lua_State* L, const Member& m) {
  RaiseError(L, fmt::format("attempt to read '{}' (a write-only property)", m.QualifiedName()));
}

// Assigning to a member: only a property with a setter takes a value.
void Assign(lua_State* L, const Member& m, int first, int n) {
  const char* what = nullptr;
  if (m.kind == Member::Kind::Constant)
    what = "a constant";
  else if (m.kind != Member::Kind::Property)
    what = "a function";
  else if (!m.setter)
    what = "a read-only property";
  if (what) RaiseError(L, fmt::format("attempt to assign to '{}' ({})", m.QualifiedName(), what));
  CallSetter(L, m, first, n);
}

// --- instances ---

bool HasInstanceProperties(const ClassBinding* cls) {
  for (const ClassBinding* c = cls; c; c = c->base)
    for (const auto& [name, m] : c->instance)
      if (m.kind == Member::Kind::Property) return true;
  return false;
}

// A class without instance properties has its methods table as `__index`; a name that is
// not there yet comes here, with the table. Upvalue: the class.
int MethodsIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  const Member* m = cls->FindInstance(lua_tostring(L, 2));
  return m ? PushCached(L, *m, 1) : 0;
}

// `__index` of a class with instance properties. Upvalues: the class, its methods table,
// the property getters found so far. The nearest member of a name decides what it is.
int InstanceIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL) return 1;
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(3)) == LUA_TLIGHTUSERDATA)
    return CallGetter(L, *static_cast<const Callable*>(lua_touserdata(L, -1)), 1, 1);
  lua_pop(L, 2);
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  const Member* m = cls->FindInstance(lua_tostring(L, 2));
  if (!m) return 0;
  if (m->kind != Member::Kind::Property) return PushCached(L, *m, lua_upvalueindex(2));
  if (!m->getter) RaiseWriteOnly(L, *m);
  lua_pushvalue(L, 2);
  lua_pushlightuserdata(L, m->getter.get());
  lua_rawset(L, lua_upvalueindex(3));
  lua_settop(L, 1);
  return CallGetter(L, *m->getter, 1, 1);
}

int InstanceNewIndex(lua_State* L) {
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* name = lua_tostring(L, 2);
  const Member* m = name ? cls->FindInstance(name) : nullptr;
  if (!m)
    RaiseError(L, fmt::format("attempt to assign to '{}.{}' (no such member)", cls->name,
                              name ? name : "?"));
  lua_remove(L, 2);
  Assign(L, *m, 1, 2);
  return 0;
}

int ProxyGc(lua_State* L) {
  auto* proxy = static_cast<Proxy*>(lua_touserdata(L, 1));
  if (LuaEnv* env = LuaEnv::From(L)) env->pool().ProxyCollected(L, proxy->slot);
  // A finalizer of another object may still meet this proxy; it names no slot now,
  // so it cannot reach an object that takes the slot later.
  proxy->slot = -1;
  return 0;
}

int ProxyToString(lua_State* L) {
  auto* proxy = static_cast<Proxy*>(lua_touserdata(L, 1));
  const ObjectBox* box = ProxyBox(L, 1);
  if (box && box->engineObject) {
    lua_pushfstring(L, "%s: %s (%d)%s", proxy->cls->name.c_str(), box->engineObject->name().c_str(),
                    box->engineObject->GetInstanceID(),
                    box->engineObject->destroyed() ? " destroyed" : "");
  } else {
    lua_pushfstring(L, "%s: %p%s", proxy->cls->name.c_str(), lua_topointer(L, 1),
                    box ? "" : " released");
  }
  return 1;
}

// --- class tables ---

int ClassIndex(lua_State* L) {
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  auto it = cls->statics.find(std::string_view(lua_tostring(L, 2)));
  if (it == cls->statics.end()) return 0;
  const Member& m = it->second;
  if (m.kind != Member::Kind::Property) return PushCached(L, m, 1);
  if (!m.getter) RaiseWriteOnly(L, m);
  return CallGetter(L, *m.getter, lua_gettop(L) + 1, 0);
}

int ClassNewIndex(lua_State* L) {
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (lua_type(L, 2) == LUA_TSTRING) {
    auto it = cls->statics.find(std::string_view(lua_tostring(L, 2)));
    if (it != cls->statics.end()) {
      Assign(L, it->second, 3, 1);
      return 0;
    }
  }
  lua_rawset(L, 1);
  return 0;
}

int ClassCall(lua_State* L) {
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  return CallMember(L, cls->constructor, 2, lua_gettop(L) - 1);
}

// The table at a dotted path of the global table, made when missing.
void PushPath(lua_State* L, const std::string& path) {
  lua_pushglobaltable(L);
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string part =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    lua_pushlstring(L, part.data(), part.size());
    if (lua_rawget(L, -2) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua_setfield(L, -3, part.c_str());
    }
    lua_remove(L, -2);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

}  // namespace

Proxy* ToProxy(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  bool ours = lua_rawgetp(L, -1, &kProxyTag) != LUA_TNIL;
  lua_pop(L, 2);
  return ours ? static_cast<Proxy*>(lua_touserdata(L, index)) : nullptr;
}

const ObjectBox* ProxyBox(lua_State* L, int index) {
  Proxy* proxy = ToProxy(L, index);
  if (!proxy) return nullptr;
  const ObjectPool::Slot* slot = LuaEnv::From(L)->pool().At(proxy->slot);
  if (!slot || slot->released) return nullptr;
  return &slot->box;
}

bool ProxyClassIsA(lua_State* L, int index, const ClassBinding* cls) {
  Proxy* proxy = ToProxy(L, index);
  return proxy && cls && proxy->cls->IsA(cls);
}

void PushProxyMetatable(lua_State* L, const ClassBinding* cls) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kMetatables) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kMetatables);
  }
  if (lua_rawgetp(L, -1, cls) == LUA_TTABLE) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  lua_createtable(L, 0, 8);
  lua_pushboolean(L, 1);
  lua_rawsetp(L, -2, &kProxyTag);
  lua_pushstring(L, cls->name.c_str());
  lua_setfield(L, -2, "__name");
  // The methods bound so far: a method found there costs no call of ours.
  lua_newtable(L);
  if (HasInstanceProperties(cls)) {
    lua_pushlightuserdata(L, const_cast<ClassBinding*>(cls));
    lua_insert(L, -2);
    lua_newtable(L);  // property getters found so far
    lua_pushcclosure(L, InstanceIndex, 3);
  } else {
    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, const_cast<ClassBinding*>(cls));
    lua_pushcclosure(L, MethodsIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
  }
  lua_setfield(L, -2, "__index");
  lua_pushlightuserdata(L, const_cast<ClassBinding*>(cls));
  lua_pushcclosure(L, InstanceNewIndex, 1);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, ProxyGc);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, ProxyToString);
  lua_setfield(L, -2, "__tostring");
  lua_pushvalue(L, -1);
  lua_rawsetp(L, -3, cls);
  lua_remove(L, -2);
}

int CallMember(lua_State* L, const Member& member, int first, int n) {
  const Callable* c = nullptr;
  try {
    c = member.Resolve(L, first, n);
    if (c) return c->Invoke(L, first, n);
    // No overload fits: a bad self is named as such.
    if (!member.overloads.empty()) member.overloads.front()->CheckSelf(L, first);
  } catch (const std::exception& e) {
    return RaiseCallError(L, &member, first, e);
  }
  if (member.overloads.empty())
    RaiseError(L,
               fmt::format("attempt to call '{}' (it has no overloads)", member.QualifiedName()));
  // The arguments after a self that fits.
  int skip = member.overloads.front()->takesSelf ? 1 : 0;
  std::string given = ArgTypes(L, first + skip, n - skip);
  if (member.overloads.size() > 1)
    RaiseError(L, fmt::format("no overload of '{}' takes {}", member.QualifiedName(),
                              given.empty() ? "no arguments" : "(" + given + ")"));
  const Callable& only = *member.overloads.front();
  int min = only.minArgs - skip, max = only.maxArgs < 0 ? -1 : only.maxArgs - skip;
  std::string expected = max < 0      ? fmt::format("at least {}", min)
                         : min == max ? fmt::format("{}", min)
                                      : fmt::format("{} to {}", min, max);
  RaiseError(L, fmt::format("wrong number of arguments to '{}' ({} expected, got {})",
                            member.QualifiedName(), expected, n - skip));
}

int RaiseCallError(lua_State* L, const Member* member, int first, const std::exception& error) {
  const auto* bad = dynamic_cast<const ArgError*>(&error);
  if (!bad) RaiseError(L, fmt::format("{}: {}", NameOf(member), error.what()));
  // Counted as Lua counts: from the first argument, and not counting self in a method call.
  int arg = bad->index() - first + 1;
  if (IsMethodCall(L) && --arg == 0)
    RaiseError(L, fmt::format("calling '{}' on bad self ({})", NameOf(member), bad->what()));
  RaiseError(L, fmt::format("bad argument #{} to '{}' ({})", arg, NameOf(member), bad->what()));
}

#ifndef NDEBUG
int StackCheck::Results(lua_State* L, int count, const Callable& callable) const {
  int pushed = lua_gettop(L) - top_;
  if (pushed != count) {
    std::fprintf(stderr,
                 "lua binding: %s left the Lua stack unbalanced: it pushed %d values and returns "
                 "%d\n",
                 NameOf(callable.member).c_str(), pushed, count);
    std::abort();
  }
  return count;
}
#endif

void InstallClassTables(lua_State* L) {
  std::vector<ClassBinding*> classes = Registry::Get().classes();
  // Outer names first, so that a class may also be the namespace of others.
  std::stable_sort(classes.begin(), classes.end(),
                   [](const ClassBinding* a, const ClassBinding* b) {
                     return std::count(a->name.begin(), a->name.end(), '.') <
                            std::count(b->name.begin(), b->name.end(), '.');
                   });
  for (ClassBinding* cls : classes) {
    PushPath(L, cls->name);
    lua_createtable(L, 0, 4);
    lua_pushstring(L, cls->name.c_str());
    lua_setfield(L, -2, "__name");
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, ClassIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, ClassNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    if (!cls->constructor.overloads.empty()) {
      lua_pushlightuserdata(L, cls);
      lua_pushcclosure(L, ClassCall, 1);
      lua_setfield(L, -2, "__call");
    }
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
  }
}

}  // namespace engine::lua
