#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace engine {

// Non-public members of the pipeline's own classes, found by name at run time, for
// code that reaches into the pipeline where it offers no public way (and must cope
// when a member is not there). The forward renderer offers "m_TransparentForwardPass"
// (a DrawObjectsPass); a DrawObjectsPass offers "m_FilteringSettings"
// (FilteringSettings) and "m_RenderStateBlock" (RenderStateBlock).
class RenderPipelineInternals {
  struct Entry;

 public:
  // While set, every lookup fails, as it would on a pipeline without those members.
  static inline bool hideMembers = false;

  // A member of one class, of one type: found once, applied to any object of that
  // class. An empty handle was not found.
  template <class Value>
  class Member {
   public:
    explicit operator bool() const { return entry_ != nullptr; }
    // The member of `object`; null when the object is not exactly of the member's class.
    template <class Owner>
    Value* Get(Owner& object) const {
      if (!entry_ || std::type_index(typeid(object)) != entry_->owner) return nullptr;
      return static_cast<Value*>(entry_->get(dynamic_cast<void*>(&object)));
    }

   private:
    friend class RenderPipelineInternals;
    const Entry* entry_ = nullptr;
  };

  // The member `name` of class `owner`, of type Value; empty when there is none of that
  // name and type (or members are hidden).
  template <class Value>
  static Member<Value> FindNonPublicMember(const std::type_info& owner, std::string_view name) {
    Member<Value> member;
    member.entry_ = Lookup(owner, name, typeid(Value));
    return member;
  }
  // The member `name` of `object` (by its class); null when it has none of that type.
  template <class Value, class Owner>
  static Value* FindNonPublicMember(Owner& object, std::string_view name) {
    return FindNonPublicMember<Value>(typeid(object), name).Get(object);
  }

  // The pipeline's classes declare their members (once, on the first lookup).
  template <class Owner, class Value>
  static void Declare(std::string name, Value* (*get)(Owner&)) {
    Add(typeid(Owner), std::move(name), typeid(Value),
        [get](void* object) -> void* { return get(*static_cast<Owner*>(object)); });
  }

 private:
  struct Entry {
    std::type_index owner;
    std::string name;
    std::type_index value;
    std::function<void*(void*)> get;
  };
  // Entries stay where they are: handles point at them.
  static std::deque<Entry>& Entries();
  static const Entry* Lookup(const std::type_info& owner, std::string_view name,
                             const std::type_info& value);
  static void Add(const std::type_info& owner, std::string name, const std::type_info& value,
                  std::function<void*(void*)> get);
};

}  // namespace engine
