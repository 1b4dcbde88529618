#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/lua/error.h"
#include "engine/lua/lua.h"

namespace engine {
class Object;
}

namespace engine::lua {

class LuaEnv;
struct ClassBinding;

// The part of an environment that its handles share. It outlives the lua_State, so
// a handle can always ask whether its environment is still there.
struct EnvCore {
  lua_State* L = nullptr;  // null once the state is closed
  bool disposed = false;   // dispose asked for: handles are dead from then on
  int depth = 0;           // calls from C++ into the state that are on the stack
  bool closePending = false;
  std::thread::id mainThread;
  LuaEnv* env = nullptr;
  std::mutex releaseMutex;
  std::vector<int> pendingReleases;  // registry references dropped on other threads
  std::atomic<bool> hasPendingReleases{false};

  bool alive() const { return L && !disposed; }
  bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
  // Releases references dropped elsewhere; main thread only.
  void DrainReleases();
};

// An object handed between C++ and Lua: what the object pool keeps in a slot.
struct ObjectBox {
  std::shared_ptr<void> object;  // points at the object as its class `cls`
  const ClassBinding* cls = nullptr;
  const void* key = nullptr;  // identity of the object, whatever class it is seen as
  engine::Object* engineObject = nullptr;

  explicit operator bool() const { return object != nullptr; }
};

// A reference from C++ to a Lua value held in the registry. Copies share one
// reference; the last one releases it, on the main thread (a release on another
// thread waits for the main thread). After the environment is disposed a handle
// is dead and every use fails cleanly without touching the closed state.
class LuaRef {
 public:
  LuaRef() = default;
  // References the value at `index` of the state's stack (main thread only).
  LuaRef(lua_State* L, int index);

  bool valid() const { return holder_ != nullptr; }
  bool alive() const { return holder_ && holder_->core->alive(); }
  explicit operator bool() const { return valid(); }
  // Pushes the value; the caller makes sure the handle is alive.
  void Push(lua_State* L) const;
  lua_State* state() const { return alive() ? holder_->core->L : nullptr; }
  const std::shared_ptr<EnvCore>& core() const;
  // Raw equality of the two values (false when either is dead).
  bool RawEquals(const LuaRef& other) const;

 protected:
  lua_State* RequireState(const char* what) const;
  // Room for `n` values to call with, each pushed with the room a C function is given.
  static void RequireStack(lua_State* L, int n);

 private:
  struct Holder {
    std::shared_ptr<EnvCore> core;
    int ref;
    Holder(std::shared_ptr<EnvCore> c, int r) : core(std::move(c)), ref(r) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder();
  };
  std::shared_ptr<Holder> holder_;
};

class LuaValue;
class LuaFunction;

// A Lua table seen from C++. Field access goes through metamethods, protected:
// a Lua error there becomes a LuaException.
class LuaTable : public LuaRef {
 public:
  using LuaRef::LuaRef;

  LuaValue Get(const LuaValue& key) const;
  void Set(const LuaValue& key, const LuaValue& value) const;
  LuaValue RawGet(const LuaValue& key) const;
  void RawSet(const LuaValue& key, const LuaValue& value) const;
  // The length of the sequence part, as `#` gives it without metamethods.
  int64_t Length() const;
  // Every key and value, in the order of `next`.
  std::vector<std::pair<LuaValue, LuaValue>> Pairs() const;
};

// A Lua function seen from C++. Calls are protected: a Lua error becomes a
// LuaException with the error text and Lua's traceback.
class LuaFunction : public LuaRef {
 public:
  using LuaRef::LuaRef;

  std::vector<LuaValue> Call(const std::vector<LuaValue>& args = {}) const;
  // Calls with C++ arguments marshalled by the binding's rules (defined in callable.h).
  template <class... A>
  std::vector<LuaValue> Invoke(const A&... args) const;
  // One id per distinct function of the environment, stable while the function lives.
  int64_t ReferenceId() const;
};

// Any Lua value, held from C++.
class LuaValue {
 public:
  enum class Type { Nil, Boolean, Integer, Number, String, Table, Function, Object, Other };

  LuaValue() = default;
  LuaValue(std::nullptr_t) {}
  LuaValue(bool v) : v_(v) {}
  LuaValue(int v) : v_(static_cast<int64_t>(v)) {}
  LuaValue(int64_t v) : v_(v) {}
  LuaValue(double v) : v_(v) {}
  LuaValue(const char* v) : v_(std::string(v)) {}
  LuaValue(std::string v) : v_(std::move(v)) {}
  LuaValue(LuaTable v) : v_(std::move(v)) {}
  LuaValue(LuaFunction v) : v_(std::move(v)) {}
  LuaValue(ObjectBox v) : v_(std::move(v)) {}

  // The value at `index` of the stack.
  static LuaValue FromStack(lua_State* L, int index);
  void Push(lua_State* L) const;

  Type type() const;
  bool isNil() const { return type() == Type::Nil; }
  bool isNumber() const { return type() == Type::Integer || type() == Type::Number; }
  bool AsBool() const;  // Lua's truth: false only for nil and false
  // An integer, or a float of an integral value in range (as Lua converts one).
  int64_t AsInteger() const;
  double AsNumber() const;
  const std::string& AsString() const;
  LuaTable AsTable() const;
  LuaFunction AsFunction() const;
  const ObjectBox& AsObject() const;
  // A readable form, for logs.
  std::string ToString() const;

  bool operator==(const LuaValue& other) const;

 private:
  struct Other {
    LuaRef ref;
  };
  std::variant<std::monostate, bool, int64_t, double, std::string, LuaTable, LuaFunction, ObjectBox,
               Other>
      v_;
};

}  // namespace engine::lua
