#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "engine/lua/lua.h"

namespace engine {
class Object;
struct TypeInfo;
}  // namespace engine

namespace engine::lua {

struct ClassBinding;

// One C++ overload of a bound member. Arguments start at stack index `first`; `n`
// is how many the caller gave from there.
struct Callable {
  virtual ~Callable() = default;
  // How well the arguments fit: -1 when they do not, else higher is better.
  virtual int Score(lua_State* L, int first, int n) const = 0;
  // Converts the arguments, calls, pushes the results; returns their count. Raises
  // a C++ error (ArgError for a bad argument) that the caller turns into a Lua error.
  virtual int Invoke(lua_State* L, int first, int n) const = 0;
  // For a method: raises as Invoke would when the value at `index` is no object to call it on.
  virtual void CheckSelf(lua_State*, int) const {}
  // A lua_CFunction that calls this overload alone (its upvalue 1 is the Callable), for
  // members that have no other overloads: it skips overload resolution.
  virtual lua_CFunction Direct() const { return nullptr; }
  int minArgs = 0;
  int maxArgs = 0;         // -1: any number
  bool takesSelf = false;  // its first argument is the object (counted in minArgs, maxArgs)
  const struct Member* member = nullptr;
};

// Raises the Lua error of a call that failed with `error`, its arguments starting at stack
// index `first` (never returns). A bad argument is named as Lua's own functions name one:
// "bad argument #2 to 'Calc.Add' (integer expected, got no value)", its number not counting
// `self` in a method call, whose bad self is "calling 'Game.Counter.Step' on bad self (...)".
int RaiseCallError(lua_State* L, const Member* member, int first, const std::exception& error);

// Bound functions leave exactly their results above the stack they were given. Debug builds
// check it, and abort with the function's name when one does not.
class StackCheck {
 public:
#ifdef NDEBUG
  explicit StackCheck(lua_State*) {}
  int Results(lua_State*, int count, const Callable&) const {
    return count;
  }
#else
  explicit StackCheck(lua_State* L) : top_(lua_gettop(L)) {}
  int Results(lua_State* L, int count, const Callable& callable) const;

 private:
  int top_;
#endif
};

using Constant = std::variant<int64_t, double, std::string, bool>;

struct Member {
  enum class Kind { Method, Property, Constant, RawFunction };
  Kind kind = Kind::Method;
  std::string name;
  const ClassBinding* owner = nullptr;
  std::vector<std::unique_ptr<Callable>> overloads;  // Method: tried by score, then order
  std::unique_ptr<Callable> getter, setter;          // Property: a missing setter is read-only
  Constant constant;
  lua_CFunction raw = nullptr;

  // The overload that fits best, or null.
  const Callable* Resolve(lua_State* L, int first, int n) const;
  void Add(std::unique_ptr<Callable> overload) {
    overload->member = this;
    overloads.push_back(std::move(overload));
  }
  void SetGetter(std::unique_ptr<Callable> c) {
    c->member = this;
    getter = std::move(c);
  }
  void SetSetter(std::unique_ptr<Callable> c) {
    c->member = this;
    setter = std::move(c);
  }
  std::string QualifiedName() const;
};

// What the binding knows of one class: its Lua name, its base, how to reach its
// base and its engine object, its static and instance members.
struct ClassBinding {
  std::string name;      // the path in Lua: "FileUtil", "Engine.Debug", "QH360.Win32API"
  std::string fullName;  // the type's full name, for diagnostics
  const ClassBinding* base = nullptr;
  void* (*toBase)(void*) = nullptr;  // a pointer of this class as a pointer of its base
  std::optional<std::type_index> type;
  const engine::TypeInfo* engineType = nullptr;
  engine::Object* (*asEngineObject)(void*) = nullptr;
  void* (*fromEngineObject)(engine::Object*) = nullptr;
  bool isEnum = false;

  std::map<std::string, Member, std::less<>> statics;
  std::map<std::string, Member, std::less<>> instance;
  Member constructor;

  bool IsA(const ClassBinding* other) const;
  // `p` (a pointer of this class) as a pointer of `target`, an ancestor; null if it isn't one.
  void* CastTo(void* p, const ClassBinding* target) const;
  // An instance member, own or inherited.
  const Member* FindInstance(std::string_view name) const;
  Member& StaticMember(const std::string& name, Member::Kind kind);
  Member& InstanceMember(const std::string& name, Member::Kind kind);
};

// Every class bound for Lua, process-wide. Classes are registered once, before any
// environment is made; each environment builds its Lua tables from what is here.
class Registry {
 public:
  static Registry& Get();

  ClassBinding& Define(const std::string& luaName);
  ClassBinding* Find(std::string_view luaName);
  const ClassBinding* ByType(std::type_index type) const;
  void MapType(std::type_index type, ClassBinding& binding);
  // The binding of an engine type or its nearest bound ancestor.
  const ClassBinding* ByEngineType(const engine::TypeInfo& type) const;
  const std::vector<ClassBinding*>& classes() const { return order_; }

 private:
  std::map<std::string, std::unique_ptr<ClassBinding>, std::less<>> byName_;
  std::vector<ClassBinding*> order_;
  std::map<std::type_index, ClassBinding*> byType_;
  mutable std::map<const engine::TypeInfo*, const ClassBinding*> byEngineType_;
};

// The binding of a C++ type, or null when it is not bound.
template <class T>
const ClassBinding* BindingOf() {
  static const ClassBinding* cached = nullptr;
  if (!cached) cached = Registry::Get().ByType(typeid(T));
  return cached;
}
template <>
inline const ClassBinding* BindingOf<void>() {
  return nullptr;
}

}  // namespace engine::lua
