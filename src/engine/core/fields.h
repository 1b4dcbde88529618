#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "engine/core/bytes.h"
#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

namespace field_detail {
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;
template <class T>
concept Enum = std::is_enum_v<T>;
}  // namespace field_detail

// One serialized value as bundles carry it and the field table moves it: none, a flag,
// a whole number, a number, a text, bytes, a math value, an object reference or a list.
struct FieldValue {
  using List = std::vector<FieldValue>;
  // In the order of the alternatives of Storage.
  enum class Kind {
    None,
    Bool,
    Integer,
    Number,
    String,
    Bytes,
    Vector2,
    Vector3,
    Vector4,
    Quaternion,
    Color,
    Rect,
    Object,
    List
  };
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, Vector2,
                               Vector3, Vector4, Quaternion, Color, Rect, Ref<Object>, List>;

  FieldValue() = default;
  FieldValue(std::monostate) {}
  FieldValue(bool v) : value(v) {}
  template <field_detail::Integer T>
  FieldValue(T v) : value(static_cast<int64_t>(v)) {}
  FieldValue(float v) : value(static_cast<double>(v)) {}
  FieldValue(double v) : value(v) {}
  FieldValue(const char* v) : value(std::string(v)) {}
  FieldValue(std::string_view v) : value(std::string(v)) {}
  FieldValue(std::string v) : value(std::move(v)) {}
  FieldValue(Bytes v) : value(std::move(v)) {}
  FieldValue(const Vector2& v) : value(v) {}
  FieldValue(const Vector3& v) : value(v) {}
  FieldValue(const Vector4& v) : value(v) {}
  FieldValue(const Quaternion& v) : value(v) {}
  FieldValue(const Color& v) : value(v) {}
  FieldValue(const Rect& v) : value(v) {}
  FieldValue(std::nullptr_t) : value(Ref<Object>()) {}
  template <std::derived_from<Object> T>
  FieldValue(Ref<T> v) : value(Ref<Object>(std::move(v))) {}
  FieldValue(List v) : value(std::move(v)) {}
  // Not a constructor: FieldValue{1} must stay the number 1.
  static FieldValue ListOf(std::initializer_list<FieldValue> items) { return List(items); }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool IsNone() const { return kind() == Kind::None; }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(value);
  }
  // The value as that alternative, or null when it holds another.
  template <class T>
  const T* TryGet() const {
    return std::get_if<T>(&value);
  }
  // Integers and numbers alike; none for the other kinds.
  std::optional<double> AsNumber() const;

  // "a number", "a list of 3", "an Engine.Material": for error texts.
  std::string Describe() const;
  static std::string_view KindName(Kind kind);

  friend bool operator==(const FieldValue& a, const FieldValue& b) { return a.value == b.value; }

  Storage value;
};

// One named field of a component type. `set` converts the value to the member's
// type; on failure it leaves the member alone and says why in `error`.
struct FieldInfo {
  using Getter = std::function<FieldValue(const Component&)>;
  using Setter = std::function<bool(Component&, const FieldValue&, std::string& error)>;
  std::string name;
  const TypeInfo* owner = nullptr;  // the type that registered it
  Getter get;
  Setter set;
};

// How the member types of the field table travel as FieldValue:
//   To(member) -> FieldValue, From(value, member&, error) -> converted or false.
template <class T>
struct FieldConvert;

template <class C>
class FieldRegistrar;

// The serialized fields of component types. Each type lists its own, and a type's
// table is its bases' fields (base first) followed by its own. The engine's kinds are
// in the table before its first use; other code adds its types with Register.
class Fields {
 public:
  static std::vector<const FieldInfo*> Of(const TypeInfo& type);
  // The field of that name on the type or one of its bases; null when there is none.
  static const FieldInfo* Find(const TypeInfo& type, std::string_view name);
  // Sets by name through the conversions; an unknown name or a value that does not
  // convert leaves the component as it was and returns false with the reason.
  static bool Set(Component& component, std::string_view name, const FieldValue& value,
                  std::string* error = nullptr);
  static std::optional<FieldValue> Get(const Component& component, std::string_view name);

  // Fields::Register<AudioSource>().Field("clip", &AudioSource::clip).Field(...)
  template <class C>
  static FieldRegistrar<C> Register();
  // A field of the same name on the same type is replaced in place.
  static void Add(const TypeInfo& type, FieldInfo field);
};

template <class C>
class FieldRegistrar {
  static_assert(std::is_base_of_v<Component, C>, "fields belong to component types");

 public:
  // A data member of C (or of one of its bases).
  template <class M, class Owner>
  FieldRegistrar& Field(std::string name, M Owner::*member) {
    static_assert(std::is_base_of_v<Owner, C>, "a member of the type or of one of its bases");
    return Field(
        std::move(name), [member](const C& c) -> const M& { return c.*member; },
        [member](C& c, M value) { c.*member = std::move(value); });
  }

  // Through accessors, for state that is not a plain member: get(const C&) returns a
  // convertible type, set(C&, value) takes it.
  template <class Get, class Set>
  FieldRegistrar& Field(std::string name, Get get, Set set) {
    using V = std::remove_cvref_t<std::invoke_result_t<Get, const C&>>;
    static_assert(std::is_invocable_v<Set, C&, V>, "the setter takes what the getter returns");
    FieldInfo info;
    info.name = std::move(name);
    info.owner = &C::StaticType();
    info.get = [get](const Component& c) {
      return FieldConvert<V>::To(get(static_cast<const C&>(c)));
    };
    info.set = [set](Component& c, const FieldValue& value, std::string& error) {
      V converted{};
      if (!FieldConvert<V>::From(value, converted, error)) return false;
      set(static_cast<C&>(c), std::move(converted));
      return true;
    };
    Fields::Add(C::StaticType(), std::move(info));
    return *this;
  }
};

template <class C>
FieldRegistrar<C> Fields::Register() {
  return FieldRegistrar<C>();
}

// --- conversions ---

namespace field_detail {
std::string Expected(std::string_view what, const FieldValue& got);
// A list of min..max numbers into out[0..]; false for anything else.
bool NumbersFromList(const FieldValue& value, std::size_t min, std::size_t max, float* out);
}  // namespace field_detail

template <>
struct FieldConvert<FieldValue> {
  static FieldValue To(const FieldValue& v) { return v; }
  static bool From(const FieldValue& v, FieldValue& out, std::string&) {
    out = v;
    return true;
  }
};

template <>
struct FieldConvert<bool> {
  static FieldValue To(bool v) { return v; }
  static bool From(const FieldValue& v, bool& out, std::string& error) {
    if (const bool* b = v.TryGet<bool>()) {
      out = *b;
      return true;
    }
    error = field_detail::Expected("a boolean", v);
    return false;
  }
};

template <field_detail::Integer T>
struct FieldConvert<T> {
  static FieldValue To(T v) { return static_cast<int64_t>(v); }
  static bool From(const FieldValue& v, T& out, std::string& error) {
    using Limits = std::numeric_limits<T>;
    if (const int64_t* i = v.TryGet<int64_t>()) {
      bool fits = std::is_signed_v<T> ? *i >= static_cast<int64_t>(Limits::min()) &&
                                            *i <= static_cast<int64_t>(Limits::max())
                                      : *i >= 0 && static_cast<uint64_t>(*i) <=
                                                       static_cast<uint64_t>(Limits::max());
      if (fits) {
        out = static_cast<T>(*i);
        return true;
      }
      error = OutOfRange(*i);
      return false;
    }
    if (const double* d = v.TryGet<double>()) {
      if (!std::isfinite(*d) || std::trunc(*d) != *d) {
        error = fmt::format("an integer expected, got the number {}", *d);
        return false;
      }
      // The upper bound is exclusive: T's maximum need not be exact as a double.
      if (*d >= static_cast<double>(Limits::min()) &&
          *d < static_cast<double>(Limits::max()) + 1.0) {
        out = static_cast<T>(*d);
        return true;
      }
      error = OutOfRange(*d);
      return false;
    }
    error = field_detail::Expected("an integer", v);
    return false;
  }

 private:
  template <class N>
  static std::string OutOfRange(N n) {
    // Unary plus prints character types as numbers.
    return fmt::format("{} is out of range [{}, {}]", n, +std::numeric_limits<T>::min(),
                       +std::numeric_limits<T>::max());
  }
};

// Enumerations travel as their underlying integer; flag sets need no named value.
template <field_detail::Enum T>
struct FieldConvert<T> {
  using U = std::underlying_type_t<T>;
  static FieldValue To(T v) { return static_cast<U>(v); }
  static bool From(const FieldValue& v, T& out, std::string& error) {
    U raw{};
    if (!FieldConvert<U>::From(v, raw, error)) return false;
    out = static_cast<T>(raw);
    return true;
  }
};

template <std::floating_point T>
struct FieldConvert<T> {
  static FieldValue To(T v) { return static_cast<double>(v); }
  static bool From(const FieldValue& v, T& out, std::string& error) {
    std::optional<double> d = v.AsNumber();
    if (!d) {
      error = field_detail::Expected("a number", v);
      return false;
    }
    if (std::isfinite(*d) && std::fabs(*d) > static_cast<double>(std::numeric_limits<T>::max())) {
      error = fmt::format("{} is out of range for a float", *d);
      return false;
    }
    out = static_cast<T>(*d);
    return true;
  }
};

template <>
struct FieldConvert<std::string> {
  static FieldValue To(const std::string& v) { return v; }
  static bool From(const FieldValue& v, std::string& out, std::string& error) {
    if (const std::string* s = v.TryGet<std::string>()) {
      out = *s;
      return true;
    }
    error = field_detail::Expected("a text", v);
    return false;
  }
};

// The math values also come as a list of their numbers, in field order.
template <class T, std::size_t kMin, std::size_t kMax>
struct FieldConvertMath {
  static FieldValue To(const T& v) { return v; }
  static bool From(const FieldValue& v, T& out, std::string& error) {
    if (const T* t = v.TryGet<T>()) {
      out = *t;
      return true;
    }
    float n[4] = {0, 0, 0, 1};  // a colour without alpha is opaque
    if (field_detail::NumbersFromList(v, kMin, kMax, n)) {
      out = Make(n);
      return true;
    }
    std::string what = kMin == kMax ? fmt::format("a list of {} numbers", kMin)
                                    : fmt::format("a list of {} to {} numbers", kMin, kMax);
    error = field_detail::Expected(fmt::format("{} or {}", Name(), what), v);
    return false;
  }

 private:
  static T Make(const float* n) {
    if constexpr (std::is_same_v<T, Vector2>)
      return Vector2{n[0], n[1]};
    else if constexpr (std::is_same_v<T, Vector3>)
      return Vector3{n[0], n[1], n[2]};
    else if constexpr (std::is_same_v<T, Vector4>)
      return Vector4(n[0], n[1], n[2], n[3]);
    else if constexpr (std::is_same_v<T, Quaternion>)
      return Quaternion{n[0], n[1], n[2], n[3]};
    else if constexpr (std::is_same_v<T, Color>)
      return Color{n[0], n[1], n[2], n[3]};
    else
      return Rect{n[0], n[1], n[2], n[3]};
  }
  static std::string Name() { return FieldValue(T{}).Describe(); }
};

template <>
struct FieldConvert<Vector2> : FieldConvertMath<Vector2, 2, 2> {};
template <>
struct FieldConvert<Vector3> : FieldConvertMath<Vector3, 3, 3> {};
template <>
struct FieldConvert<Vector4> : FieldConvertMath<Vector4, 4, 4> {};
template <>
struct FieldConvert<Quaternion> : FieldConvertMath<Quaternion, 4, 4> {};
template <>
struct FieldConvert<Color> : FieldConvertMath<Color, 3, 4> {};
template <>
struct FieldConvert<Rect> : FieldConvertMath<Rect, 4, 4> {};

// A reference takes none or an object of T's type (or a subclass); a null reference is none.
template <std::derived_from<Object> T>
struct FieldConvert<Ref<T>> {
  static FieldValue To(const Ref<T>& v) { return Ref<Object>(v); }
  static bool From(const FieldValue& v, Ref<T>& out, std::string& error) {
    if (v.IsNone()) {
      out = nullptr;
      return true;
    }
    if (const Ref<Object>* o = v.TryGet<Ref<Object>>()) {
      if (!*o) {
        out = nullptr;
        return true;
      }
      if (auto typed = std::dynamic_pointer_cast<T>(*o)) {
        out = std::move(typed);
        return true;
      }
    }
    error = field_detail::Expected(fmt::format("a reference to {}", T::StaticType().fullName), v);
    return false;
  }
};

template <class U>
struct FieldConvert<std::vector<U>> {
  static FieldValue To(const std::vector<U>& v) {
    FieldValue::List list;
    list.reserve(v.size());
    for (const U& item : v) list.push_back(FieldConvert<U>::To(item));
    return list;
  }
  static bool From(const FieldValue& v, std::vector<U>& out, std::string& error) {
    const FieldValue::List* list = v.TryGet<FieldValue::List>();
    if (!list) {
      error = field_detail::Expected("a list", v);
      return false;
    }
    std::vector<U> items;
    items.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      U item{};
      if (!FieldConvert<U>::From((*list)[i], item, error)) {
        error = fmt::format("item {}: {}", i + 1, error);
        return false;
      }
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  }
};

// Bytes, and a list of byte values as any other list.
template <>
struct FieldConvert<std::vector<uint8_t>> {
  static FieldValue To(const std::vector<uint8_t>& v) { return v; }
  static bool From(const FieldValue& v, std::vector<uint8_t>& out, std::string& error);
};

}  // namespace engine
