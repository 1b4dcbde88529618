#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/prefetch.h"
#include "engine/core/type_info.h"

namespace engine {

template <class T>
using Ref = std::shared_ptr<T>;

// Flags for objects made for internal use: not saved (kept out of what is saved with
// their scene) and hidden (kept out of listings of the scene). The engine keeps them for
// whoever reads them.
enum class HideFlags : uint32_t {
  None = 0,
  NotSaved = 1u << 0,
  Hidden = 1u << 1,
  NotSavedAndHidden = NotSaved | Hidden,
};
constexpr HideFlags operator|(HideFlags a, HideFlags b) {
  return static_cast<HideFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr HideFlags operator&(HideFlags a, HideFlags b) {
  return static_cast<HideFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr bool HasFlag(HideFlags flags, HideFlags flag) {
  return (flags & flag) == flag;
}

// Anything the engine owns and the program holds by handle. A handle (Ref) to a
// destroyed object stays valid: the object only tests absent (IsAlive is false).
class Object : public std::enable_shared_from_this<Object> {
 public:
  using BaseType = void;
  static const TypeInfo& StaticType();
  virtual const TypeInfo& GetType() const { return StaticType(); }

  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  int32_t GetInstanceID() const { return instanceId_; }
  virtual const std::string& name() const { return name_; }
  virtual void set_name(std::string name) { name_ = std::move(name); }
  HideFlags hideFlags() const { return hideFlags_; }
  void set_hideFlags(HideFlags flags) { hideFlags_ = flags; }
  bool destroyed() const { return destroyed_; }

  // Deferred destroy: takes effect at the end of the frame (after `delay` seconds of game time).
  static void Destroy(Object* object, float delay = 0);
  static void Destroy(const Ref<Object>& object, float delay = 0) { Destroy(object.get(), delay); }
  // Immediate destroy; a handler on the stack keeps the memory until it returns.
  static void DestroyImmediate(Object* object);
  static void DestroyImmediate(const Ref<Object>& object) { DestroyImmediate(object.get()); }
  // Deferred in play mode, immediate outside it (edit-mode code cleans up at once).
  static void DestroyForMode(const Ref<Object>& object);
  // Marks a root scene object (or a component's object) to survive scene loads.
  static void DontDestroyOnLoad(Object* object);

 protected:
  Object();
  explicit Object(std::string name);

  // Asks for the fields from the alive flag up to `end`, a field of the subclass: what a
  // walk over many objects reads of each (see engine::Prefetch).
  void PrefetchFieldsUpTo(const void* end) const {
    Prefetch(&hideFlags_, static_cast<std::size_t>(static_cast<const char*>(end) -
                                                   reinterpret_cast<const char*>(&hideFlags_)));
  }

  // Runs the destroy of this kind of object; the base marks it and calls OnObjectDestroyed.
  virtual void DestroyNow();
  // Frees what a destroyed object holds; called once.
  virtual void OnObjectDestroyed() {}
  void MarkDestroyed() { destroyed_ = true; }

 private:
  int32_t instanceId_;
  std::string name_;
  HideFlags hideFlags_ = HideFlags::None;
  bool destroyed_ = false;
};

// The alive test: false for none and for a destroyed object.
inline bool IsAlive(const Object* object) {
  return object && !object->destroyed();
}
template <class T>
bool IsAlive(const Ref<T>& object) {
  return IsAlive(static_cast<const Object*>(object.get()));
}

// A shared handle to an object held by raw pointer (null stays null).
template <class T>
Ref<T> RefOf(T* object) {
  if (!object) return nullptr;
  return std::static_pointer_cast<T>(static_cast<Object*>(object)->shared_from_this());
}
template <class T>
Ref<T> RefOf(const T* object) {
  return RefOf(const_cast<T*>(object));
}

template <class T>
Ref<T> As(const Ref<Object>& object) {
  return std::dynamic_pointer_cast<T>(object);
}

// A weak handle, for an object kept from one call to the next by something that may
// outlive it: it keeps nothing alive and tests absent once the object is destroyed
// (or freed). Get gives a handle that holds the object for the length of a call.
template <class T>
class Weak {
 public:
  Weak() = default;
  Weak(std::nullptr_t) {}
  Weak(const Ref<T>& object) : object_(object) {}

  // The object while it is alive, else none.
  Ref<T> Get() const {
    Ref<T> held = object_.lock();
    return IsAlive(held) ? held : nullptr;
  }
  void reset() { object_.reset(); }

 private:
  std::weak_ptr<T> object_;
};

}  // namespace engine
