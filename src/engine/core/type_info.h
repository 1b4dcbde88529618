#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine {

class Component;

// Per-class settings that the engine reads when it adds and calls components.
struct TypeTraits {
  int executionOrder = 0;          // lower runs first, within each engine event
  bool singleInstance = false;     // an object carries at most one
  bool executeInEditMode = false;  // also gets its engine events outside play mode
  std::vector<const struct TypeInfo& (*)()> required;  // added along with this one
};

// The frame phases a behaviour kind has a handler of its own for (bits of TypeInfo::phases).
enum HandlerPhase : uint8_t { kFixedUpdatePhase = 1, kUpdatePhase = 2, kLateUpdatePhase = 4 };

// The type handle of one engine or program class: its names, its base, and, for
// concrete components, how to make one.
struct TypeInfo {
  std::string name;      // short name, "Transform"
  std::string fullName;  // with its namespace, "Engine.Transform"
  const TypeInfo* base = nullptr;
  std::shared_ptr<Component> (*create)() = nullptr;  // null for abstract or non-components
  TypeTraits traits;
  // The frame phases whose handler this kind or a base between it and the behaviours'
  // root overrides: the engine calls only those (the root's handlers do nothing).
  uint8_t phases = 0;

  // True when this type is `other` or derives from it.
  bool IsA(const TypeInfo& other) const;

  template <class T, class Base>
  static TypeInfo Make(std::string fullName, TypeTraits traits = {});

  // Types are listed when their handle is first asked for.
  static const TypeInfo* Find(std::string_view fullName);
  static void Register(const TypeInfo& type);
};

template <class T, class Base>
TypeInfo TypeInfo::Make(std::string fullName, TypeTraits traits) {
  TypeInfo info;
  auto dot = fullName.rfind('.');
  info.name = dot == std::string::npos ? fullName : fullName.substr(dot + 1);
  info.fullName = std::move(fullName);
  if constexpr (!std::is_void_v<Base>) info.base = &Base::StaticType();
  if constexpr (std::is_base_of_v<Component, T> && !std::is_abstract_v<T> &&
                std::is_default_constructible_v<T>) {
    info.create = []() -> std::shared_ptr<Component> { return std::make_shared<T>(); };
  }
  info.traits = std::move(traits);
  // The base's phases, and those whose handler T declares itself, over its base's. A kind
  // whose base has no such handler declares the root's, which does nothing; a handler this
  // cannot name (an overload, say) counts as the kind's own, so that it is called.
  if constexpr (!std::is_void_v<Base>) info.phases = info.base->phases;
#define KRODU_OWN_HANDLER(handler)                                             \
  [] {                                                                         \
    if constexpr (std::is_void_v<Base>) {                                      \
      return false;                                                            \
    } else if constexpr (!requires { &Base::handler; }) {                      \
      return false;                                                            \
    } else if constexpr (requires { &T::handler; }) {                          \
      return !std::is_same_v<decltype(&T::handler), decltype(&Base::handler)>; \
    } else {                                                                   \
      return true;                                                             \
    }                                                                          \
  }()
  if (KRODU_OWN_HANDLER(FixedUpdate)) info.phases |= kFixedUpdatePhase;
  if (KRODU_OWN_HANDLER(Update)) info.phases |= kUpdatePhase;
  if (KRODU_OWN_HANDLER(LateUpdate)) info.phases |= kLateUpdatePhase;
#undef KRODU_OWN_HANDLER
  return info;
}

}  // namespace engine

// In the class body: declares the type handle of an engine object class.
#define KRODU_OBJECT(Class, Base)                      \
  /* TypeInfo::Make looks at the handlers. */          \
  friend struct ::engine::TypeInfo;                    \
                                                       \
 public:                                               \
  using BaseType = Base;                               \
  static const ::engine::TypeInfo& StaticType();       \
  const ::engine::TypeInfo& GetType() const override { \
    return StaticType();                               \
  }                                                    \
                                                       \
 private:

// In one source file: defines it, with its full name and optional TypeTraits fields,
// e.g. KRODU_DEFINE_TYPE(Timer, "Timer", {.executionOrder = 10})
#define KRODU_DEFINE_TYPE(Class, FullName, ...)                                       \
  const ::engine::TypeInfo& Class::StaticType() {                                     \
    static const ::engine::TypeInfo& info = *[] {                                     \
      auto* made = new ::engine::TypeInfo(                                            \
          ::engine::TypeInfo::Make<Class, Class::BaseType>(FullName, ##__VA_ARGS__)); \
      ::engine::TypeInfo::Register(*made);                                            \
      return made;                                                                    \
    }();                                                                              \
    return info;                                                                      \
  }
