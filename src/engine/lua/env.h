#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/lua/object_pool.h"
#include "engine/lua/value.h"

namespace engine::lua {

// One Lua environment: a lua_State with the standard libraries, the program's
// classes reachable by name, built-in modules, module loaders and the object pool.
// Main thread only. Always held by shared_ptr (Create): a call into the state keeps
// the environment alive until it returns, even when its owner lets go meanwhile.
class LuaEnv : public std::enable_shared_from_this<LuaEnv> {
 public:
  // Given the module name; gives the chunk's bytes and sets the name to the chunk
  // name, or gives nothing so that the next loader tries. It may raise.
  using Loader = std::function<std::optional<Bytes>(std::string& moduleName)>;

  static constexpr int kMaxCheckPerTick = 20;
  // The user-value function: called with (proxy, table), it makes the table the
  // proxy's user value. Kept in the registry under this name.
  static constexpr const char* kUserValueFunction = "krodu.setuservalue";

  static std::shared_ptr<LuaEnv> Create();
  struct Token {
   private:
    Token() = default;
    friend class LuaEnv;
  };
  explicit LuaEnv(Token);  // through Create only
  ~LuaEnv();
  LuaEnv(const LuaEnv&) = delete;
  LuaEnv& operator=(const LuaEnv&) = delete;

  // The environment of a state made by LuaEnv.
  static LuaEnv* From(lua_State* L);

  lua_State* state() const { return core_->L; }
  bool disposed() const { return core_->disposed; }
  bool alive() const { return core_->alive(); }
  const std::shared_ptr<EnvCore>& core() const { return core_; }
  ObjectPool& pool() { return pool_; }
  const ObjectPool& pool() const { return pool_; }

  // Ends the environment. While a call into it is on the stack the close waits for
  // the stack to unwind; handles are dead at once.
  void Dispose();

  // A module opened by `opener` on its first `require`.
  void AddBuiltin(const std::string& name, lua_CFunction opener);
  // Loaders run in the order added, after package.preload; nothing else finds a module.
  void AddLoader(Loader loader);

  // Runs a chunk under a chunk name, in the global table or in `env`; gives its results.
  std::vector<LuaValue> DoString(std::string_view chunk, const std::string& chunkName = "chunk",
                                 const LuaTable* env = nullptr);
  LuaTable NewTable();
  LuaTable Global();

  // The environment's tick: examines up to kMaxCheckPerTick pooled objects and lets
  // go of destroyed engine objects; releases references dropped on other threads.
  void Tick();

  // The user-value function, when the environment has it.
  std::optional<LuaFunction> UserValueFunction();
  // Leaves the environment without the user-value function.
  void RemoveUserValueFunction();

  // The id of a function, the same for as long as the function lives.
  int64_t FunctionId(const LuaFunction& function);

  // Marks a call from C++ into the state; closing waits for the outermost one.
  class CallScope {
   public:
    // Raises LuaException when the environment is dead or this is not its main thread.
    explicit CallScope(const std::shared_ptr<EnvCore>& core, const char* what);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    lua_State* L() const { return env_->state(); }

   private:
    std::shared_ptr<LuaEnv> env_;
  };

  // Protected call of the function under `nargs` arguments on the stack; on error
  // throws LuaException with the message and traceback. Results stay on the stack.
  static void ProtectedCall(lua_State* L, int nargs, int nresults);

 private:
  friend class CallScope;
  void Close();
  void InstallClasses();
  int RunLoaders(lua_State* L);
  static int Searcher(lua_State* L);

  std::shared_ptr<EnvCore> core_;
  ObjectPool pool_;
  std::vector<Loader> loaders_;
  int64_t nextFunctionId_ = 0;
  int functionIdsRef_ = LUA_NOREF;  // function -> id, weak keys
};

}  // namespace engine::lua
