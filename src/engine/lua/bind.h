#pragma once

// Declaring a class for Lua:
//
//   lua::Class<Timer>("Timer")
//       .Static("DelayDo", &Timer::DelayDo)
//       .Method("Pause", &Timer::Pause)
//       .Property("AutoEnableDisable", &Timer::autoEnableDisable, &Timer::set_autoEnableDisable)
//       .Field("updateInterval", &LuaBehaviour::updateInterval);
//
// Several registrations under one name are overloads, chosen by argument count and
// by how well the Lua types fit (see marshal.h); ties go to the one registered first.
// Methods take a member function pointer or a function whose first parameter is the
// object; Extension adds such a function as a static here and as a method of the
// object's class and its subclasses.

#include <string>
#include <typeindex>

#include "engine/lua/callable.h"
#include "engine/lua/engine_bindings.h"

namespace engine::lua {

template <class T, class Base = void>
class Class {
 public:
  explicit Class(const std::string& luaName) : b_(Registry::Get().Define(luaName)) {
    if (b_.fullName.empty()) b_.fullName = luaName;
    if constexpr (!std::is_void_v<T>) {
      b_.type = std::type_index(typeid(T));
      Registry::Get().MapType(typeid(T), b_);
      if constexpr (std::is_base_of_v<engine::Object, T>) {
        b_.asEngineObject = [](void* p) -> engine::Object* { return static_cast<T*>(p); };
        b_.fromEngineObject = [](engine::Object* o) -> void* { return dynamic_cast<T*>(o); };
        if constexpr (requires { T::StaticType(); }) {
          b_.engineType = &T::StaticType();
          b_.fullName = T::StaticType().fullName;
        }
      }
    }
    if constexpr (!std::is_void_v<Base>) {
      static_assert(std::is_base_of_v<Base, T>);
      const ClassBinding* base = BindingOf<Base>();
      if (!base) {
        EnsureEngineBindings();  // the engine's classes are the usual bases
        base = Registry::Get().ByType(typeid(Base));
      }
      if (!base) throw BindingError("bind the base class of " + luaName + " first");
      b_.base = base;
      b_.toBase = [](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); };
    }
  }

  template <class F>
  Class& Static(const std::string& name, F f) {
    b_.StaticMember(name, Member::Kind::Method).Add(MakeFunction(std::move(f)));
    return *this;
  }
  // A static taking the Lua state as it is: arguments and results are its own business.
  Class& Raw(const std::string& name, lua_CFunction f) {
    b_.StaticMember(name, Member::Kind::RawFunction).raw = f;
    return *this;
  }
  template <class F>
  Class& Method(const std::string& name, F f) {
    b_.InstanceMember(name, Member::Kind::Method).Add(MakeMethod<T>(std::move(f)));
    return *this;
  }
  template <class F>
  Class& Extension(const std::string& name, F f) {
    using Self = typename SelfOf<std::tuple_element_t<0, typename Signature<F>::Args>>::T;
    ClassBinding* target = const_cast<ClassBinding*>(BindingOf<Self>());
    if (!target)
      throw BindingError("bind the extended class of " + b_.name + "." + name + " first");
    b_.StaticMember(name, Member::Kind::Method).Add(std::make_unique<FunctionCallable<true, F>>(f));
    target->InstanceMember(name, Member::Kind::Method)
        .Add(std::make_unique<FunctionCallable<true, F>>(std::move(f)));
    return *this;
  }
  template <class G>
  Class& Property(const std::string& name, G getter) {
    b_.InstanceMember(name, Member::Kind::Property).SetGetter(MakeMethod<T>(std::move(getter)));
    return *this;
  }
  template <class G, class S>
  Class& Property(const std::string& name, G getter, S setter) {
    Member& m = b_.InstanceMember(name, Member::Kind::Property);
    m.SetGetter(MakeMethod<T>(std::move(getter)));
    m.SetSetter(MakeMethod<T>(std::move(setter)));
    return *this;
  }
  template <class M, class C>
  Class& Field(const std::string& name, M C::*field) {
    return Property(
        name, [field](T& self) -> const M& { return self.*field; },
        [field](T& self, const M& value) { self.*field = value; });
  }
  template <class M, class C>
  Class& ReadOnlyField(const std::string& name, M C::*field) {
    return Property(name, [field](T& self) -> const M& { return self.*field; });
  }
  template <class G>
  Class& StaticProperty(const std::string& name, G getter) {
    b_.StaticMember(name, Member::Kind::Property).SetGetter(MakeFunction(std::move(getter)));
    return *this;
  }
  template <class G, class S>
  Class& StaticProperty(const std::string& name, G getter, S setter) {
    Member& m = b_.StaticMember(name, Member::Kind::Property);
    m.SetGetter(MakeFunction(std::move(getter)));
    m.SetSetter(MakeFunction(std::move(setter)));
    return *this;
  }
  template <class V>
  Class& Constant(const std::string& name, V value) {
    Member& m = b_.StaticMember(name, Member::Kind::Constant);
    if constexpr (std::is_same_v<V, bool>)
      m.constant = value;
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>)
      m.constant = static_cast<int64_t>(value);
    else if constexpr (std::is_floating_point_v<V>)
      m.constant = static_cast<double>(value);
    else
      m.constant = std::string(value);
    return *this;
  }
  // `Class(...)` in Lua makes one.
  template <class... A>
  Class& Constructor() {
    b_.constructor.kind = Member::Kind::Method;
    b_.constructor.name = "new";
    b_.constructor.owner = &b_;
    b_.constructor.Add(
        MakeFunction([](A... args) { return std::make_shared<T>(std::move(args)...); }));
    return *this;
  }

  // `Class(...)` in Lua calls a factory of our own.
  template <class F>
  Class& Factory(F f) {
    b_.constructor.kind = Member::Kind::Method;
    b_.constructor.name = "new";
    b_.constructor.owner = &b_;
    b_.constructor.Add(MakeFunction(std::move(f)));
    return *this;
  }

  ClassBinding& binding() { return b_; }

 private:
  ClassBinding& b_;
};

// A name-to-integer table; integers are accepted wherever the enum is expected.
template <class E>
void Enum(const std::string& luaName, std::initializer_list<std::pair<const char*, E>> values) {
  ClassBinding& b = Registry::Get().Define(luaName);
  b.isEnum = true;
  if (b.fullName.empty()) b.fullName = luaName;
  for (auto& [name, value] : values)
    b.StaticMember(name, Member::Kind::Constant).constant = static_cast<int64_t>(value);
}

}  // namespace engine::lua
