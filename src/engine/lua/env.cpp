#include "engine/lua/env.h"

#include <fmt/format.h>

#include "engine/lua/engine_bindings.h"
#include "engine/lua/marshal.h"
#include "engine/lua/modules/modules.h"
#include "engine/lua/proxy.h"

namespace engine::lua {

namespace {

// Sets the user value of a proxy: (proxy, value).
int SetUserValue(lua_State* L) {
  if (!ToProxy(L, 1)) return luaL_error(L, "set user value: argument #1 is no object proxy");
  lua_settop(L, 2);
  lua_setiuservalue(L, 1, 1);
  return 0;
}

// The message handler of protected calls: the error's text and the traceback.
int MessageHandler(lua_State* L) {
  const char* message = nullptr;
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    message = lua_tostring(L, 1);
  } else if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
    message = lua_tostring(L, -1);
  } else {
    message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  lua_createtable(L, 0, 2);
  lua_pushstring(L, message);
  lua_setfield(L, -2, "message");
  luaL_traceback(L, L, nullptr, 1);
  lua_setfield(L, -2, "traceback");
  return 1;
}

}  // namespace

std::shared_ptr<LuaEnv> LuaEnv::Create() {
  return std::make_shared<LuaEnv>(Token());
}

LuaEnv::LuaEnv(Token) : core_(std::make_shared<EnvCore>()) {
  lua_State* L = luaL_newstate();
  if (!L) throw LuaException("cannot create a Lua state: out of memory", "");
  core_->L = L;
  core_->env = this;
  core_->mainThread = std::this_thread::get_id();
  *static_cast<LuaEnv**>(lua_getextraspace(L)) = this;
  // The package library reads no LUA_PATH / LUA_CPATH (nor their _5_4 forms).
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
  luaL_openlibs(L);
  pool_.Attach(L);

  lua_newtable(L);
  lua_newtable(L);
  lua_pushstring(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  functionIdsRef_ = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_pushcfunction(L, SetUserValue);
  lua_setfield(L, LUA_REGISTRYINDEX, kUserValueFunction);

  // Modules come from package.preload and the program's loaders only: Lua's file and C
  // searchers give way to ours, and the paths they would read are empty.
  lua_getglobal(L, "package");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  lua_getfield(L, -1, "searchers");
  for (auto i = static_cast<lua_Integer>(lua_rawlen(L, -1)); i > 2; --i) {
    lua_pushnil(L);
    lua_rawseti(L, -2, i);
  }
  lua_pushcfunction(L, Searcher);
  lua_rawseti(L, -2, 2);
  lua_pop(L, 2);

  // LuaSocket comes with every environment; the other built-ins are added by their users.
  AddBuiltin("socket.core", OpenSocketCore);
  AddBuiltin("socket", OpenSocket);

  EnsureEngineBindings();
  InstallClassTables(L);
  InstallValueTypes(L);
}

LuaEnv::~LuaEnv() {
  core_->disposed = true;
  if (core_->L) Close();
}

LuaEnv* LuaEnv::From(lua_State* L) {
  return L ? *static_cast<LuaEnv**>(lua_getextraspace(L)) : nullptr;
}

void LuaEnv::Dispose() {
  if (core_->disposed && !core_->L) return;
  core_->disposed = true;
  if (core_->depth > 0)
    core_->closePending = true;
  else if (core_->L)
    Close();
}

void LuaEnv::Close() {
  lua_State* L = core_->L;
  core_->closePending = false;
  {
    std::lock_guard lock(core_->releaseMutex);
    core_->pendingReleases.clear();
  }
  pool_.Detach();
  lua_close(L);
  core_->L = nullptr;
}

void LuaEnv::AddBuiltin(const std::string& name, lua_CFunction opener) {
  if (!alive()) throw LuaException("cannot add a module to a disposed environment", "");
  lua_State* L = core_->L;
  luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  lua_pushcfunction(L, opener);
  lua_setfield(L, -2, name.c_str());
  lua_pop(L, 1);
}

void LuaEnv::AddLoader(Loader loader) {
  loaders_.push_back(std::move(loader));
}

int LuaEnv::Searcher(lua_State* L) {
  LuaEnv* env = From(L);
  std::string name = luaL_checkstring(L, 1);
  for (std::size_t i = 0; i < env->loaders_.size(); ++i) {
    std::string chunkName = name;
    std::optional<Bytes> bytes;
    std::string error;
    try {
      bytes = env->loaders_[i](chunkName);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty())
      return luaL_error(L, "error loading module '%s': %s", name.c_str(), error.c_str());
    if (!bytes) continue;
    std::string chunk = "@" + chunkName;
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                        chunk.c_str()) != LUA_OK)
      return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name.c_str(),
                        chunkName.c_str(), lua_tostring(L, -1));
    lua_pushlstring(L, chunkName.data(), chunkName.size());
    return 2;
  }
  lua_pushfstring(L, "no module '%s' from the program's loaders", name.c_str());
  return 1;
}

void LuaEnv::ProtectedCall(lua_State* L, int nargs, int nresults) {
  int function = lua_gettop(L) - nargs;
  lua_pushcfunction(L, MessageHandler);
  lua_insert(L, function);
  int status = lua_pcall(L, nargs, nresults, function);
  if (status == LUA_OK) {
    lua_remove(L, function);
    return;
  }
  std::string message, traceback;
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "message");
    if (const char* m = lua_tostring(L, -1)) message = m;
    lua_getfield(L, -2, "traceback");
    if (const char* t = lua_tostring(L, -1)) traceback = t;
  } else if (const char* m = lua_tostring(L, -1)) {
    message = m;
  } else {
    message = "(error in the error handler)";
  }
  lua_settop(L, function - 1);
  throw LuaException(message, traceback);
}

std::vector<LuaValue> LuaEnv::DoString(std::string_view chunk, const std::string& chunkName,
                                       const LuaTable* env) {
  CallScope scope(core_, "run a chunk in");
  lua_State* L = core_->L;
  int base = lua_gettop(L);
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), chunkName.c_str()) != LUA_OK) {
    std::string message = lua_tostring(L, -1);
    lua_settop(L, base);
    throw LuaException(message, "");
  }
  if (env && env->alive()) {
    env->Push(L);
    if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
  }
  ProtectedCall(L, 0, LUA_MULTRET);
  std::vector<LuaValue> results;
  for (int i = base + 1; i <= lua_gettop(L); ++i) results.push_back(LuaValue::FromStack(L, i));
  lua_settop(L, base);
  return results;
}

LuaTable LuaEnv::NewTable() {
  if (!alive()) throw LuaException("cannot make a table in a disposed environment", "");
  lua_State* L = core_->L;
  lua_newtable(L);
  LuaTable t(L, -1);
  lua_pop(L, 1);
  return t;
}

LuaTable LuaEnv::Global() {
  if (!alive()) throw LuaException("the environment is disposed", "");
  lua_State* L = core_->L;
  lua_pushglobaltable(L);
  LuaTable t(L, -1);
  lua_pop(L, 1);
  return t;
}

void LuaEnv::Tick() {
  if (!alive()) return;
  CallScope scope(core_, "tick");
  pool_.Tick(core_->L, kMaxCheckPerTick);
}

std::optional<LuaFunction> LuaEnv::UserValueFunction() {
  if (!alive()) return std::nullopt;
  lua_State* L = core_->L;
  if (lua_getfield(L, LUA_REGISTRYINDEX, kUserValueFunction) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  LuaFunction f(L, -1);
  lua_pop(L, 1);
  return f;
}

void LuaEnv::RemoveUserValueFunction() {
  if (!alive()) return;
  lua_pushnil(core_->L);
  lua_setfield(core_->L, LUA_REGISTRYINDEX, kUserValueFunction);
}

int64_t LuaEnv::FunctionId(const LuaFunction& function) {
  lua_State* L = core_->L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, functionIdsRef_);
  function.Push(L);
  lua_pushvalue(L, -1);
  if (lua_rawget(L, -3) == LUA_TNUMBER) {
    int64_t id = lua_tointeger(L, -1);
    lua_pop(L, 3);
    return id;
  }
  lua_pop(L, 1);
  int64_t id = ++nextFunctionId_;
  lua_pushinteger(L, id);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  return id;
}

LuaEnv::CallScope::CallScope(const std::shared_ptr<EnvCore>& core, const char* what) {
  if (!core || !core->alive())
    throw LuaException(fmt::format("cannot {} the Lua environment: it has been disposed", what),
                       "");
  if (!core->onMainThread())
    throw LuaException(fmt::format("cannot {} the Lua environment off its main thread", what), "");
  env_ = core->env->shared_from_this();
  ++core->depth;
  core->DrainReleases();
}

LuaEnv::CallScope::~CallScope() {
  auto& core = env_->core_;
  if (--core->depth == 0 && core->closePending && core->L) env_->Close();
}

}  // namespace engine::lua
