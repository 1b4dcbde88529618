#include "engine/lua/proxy.h"

#include <algorithm>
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

// Calls a getter or setter; `first` is where its arguments start.
int CallAccessor(lua_State* L, const Member& m, const Callable& c, int first, int n) {
  std::string error;
  try {
    if (c.Score(L, first, n) >= 0) return c.Invoke(L, first, n);
    error = fmt::format("{}: bad value ({})", m.QualifiedName(), ArgTypes(L, first, n));
  } catch (const std::exception& e) {
    error = fmt::format("{}: {}", m.QualifiedName(), e.what());
  }
  luaL_where(L, 1);
  lua_pushlstring(L, error.data(), error.size());
  lua_concat(L, 2);
  return lua_error(L);
}

// --- instances ---

// Upvalues: the class, the methods bound so far, the property getters found so far.
int InstanceIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL) return 1;
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(3)) == LUA_TLIGHTUSERDATA) {
    const auto* getter = static_cast<const Callable*>(lua_touserdata(L, -1));
    try {
      return getter->Invoke(L, 1, 1);
    } catch (const std::exception& e) {
      return RaiseFailure(L, *getter, e.what());
    }
  }
  lua_pop(L, 2);
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  const Member* m = cls->FindInstance(lua_tostring(L, 2));
  if (!m) return 0;
  switch (m->kind) {
    case Member::Kind::Method:
    case Member::Kind::RawFunction:
      PushMemberFunction(L, *m);
      lua_pushvalue(L, 2);
      lua_pushvalue(L, -2);
      lua_rawset(L, lua_upvalueindex(2));
      return 1;
    case Member::Kind::Property:
      if (!m->getter) return luaL_error(L, "%s is write-only", m->QualifiedName().c_str());
      lua_pushvalue(L, 2);
      lua_pushlightuserdata(L, m->getter.get());
      lua_rawset(L, lua_upvalueindex(3));
      lua_settop(L, 1);
      return CallAccessor(L, *m, *m->getter, 1, 1);
    case Member::Kind::Constant:
      PushConstant(L, m->constant);
      return 1;
  }
  return 0;
}

int InstanceNewIndex(lua_State* L) {
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* name = lua_tostring(L, 2);
  const Member* m = name ? cls->FindInstance(name) : nullptr;
  if (!m) return luaL_error(L, "%s has no member '%s'", cls->name.c_str(), name ? name : "?");
  if (m->kind != Member::Kind::Property)
    return luaL_error(L, "%s cannot be assigned", m->QualifiedName().c_str());
  if (!m->setter) return luaL_error(L, "%s is read-only", m->QualifiedName().c_str());
  lua_remove(L, 2);
  CallAccessor(L, *m, *m->setter, 1, 2);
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
  switch (m.kind) {
    case Member::Kind::Method:
    case Member::Kind::RawFunction:
      PushMemberFunction(L, m);
      break;
    case Member::Kind::Constant:
      PushConstant(L, m.constant);
      break;
    case Member::Kind::Property: {
      if (!m.getter) return luaL_error(L, "%s is write-only", m.QualifiedName().c_str());
      int top = lua_gettop(L);
      return CallAccessor(L, m, *m.getter, top + 1, 0);
    }
  }
  // Functions and constants are bound on first use and kept in the table.
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

int ClassNewIndex(lua_State* L) {
  const auto* cls = static_cast<const ClassBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (lua_type(L, 2) == LUA_TSTRING) {
    auto it = cls->statics.find(std::string_view(lua_tostring(L, 2)));
    if (it != cls->statics.end()) {
      const Member& m = it->second;
      if (m.kind != Member::Kind::Property)
        return luaL_error(L, "%s cannot be assigned", m.QualifiedName().c_str());
      if (!m.setter) return luaL_error(L, "%s is read-only", m.QualifiedName().c_str());
      CallAccessor(L, m, *m.setter, 3, 1);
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
  lua_pushlightuserdata(L, const_cast<ClassBinding*>(cls));
  lua_newtable(L);  // methods bound so far
  lua_newtable(L);  // property getters found so far
  lua_pushcclosure(L, InstanceIndex, 3);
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
  std::string error;
  try {
    if (const Callable* c = member.Resolve(L, first, n)) return c->Invoke(L, first, n);
    if (member.overloads.empty())
      error = fmt::format("{} cannot be called", member.QualifiedName());
    else if (member.overloads.size() == 1)
      error = fmt::format("{}: bad arguments ({})", member.QualifiedName(), ArgTypes(L, first, n));
    else
      error =
          fmt::format("{}: no overload takes ({})", member.QualifiedName(), ArgTypes(L, first, n));
  } catch (const std::exception& e) {
    error = fmt::format("{}: {}", member.QualifiedName(), e.what());
  }
  // Raised after leaving the handler, so nothing of ours is unwound by it.
  luaL_where(L, 1);
  lua_pushlstring(L, error.data(), error.size());
  lua_concat(L, 2);
  return lua_error(L);
}

int RaiseBadArguments(lua_State* L, const Callable& callable, int first, int n) {
  std::string name = callable.member ? callable.member->QualifiedName() : "function";
  std::string error = fmt::format("{}: bad arguments ({})", name, ArgTypes(L, first, n));
  luaL_where(L, 1);
  lua_pushlstring(L, error.data(), error.size());
  lua_concat(L, 2);
  return lua_error(L);
}

int RaiseFailure(lua_State* L, const Callable& callable, const char* what) {
  std::string name = callable.member ? callable.member->QualifiedName() : "function";
  std::string error = fmt::format("{}: {}", name, what);
  luaL_where(L, 1);
  lua_pushlstring(L, error.data(), error.size());
  lua_concat(L, 2);
  return lua_error(L);
}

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
