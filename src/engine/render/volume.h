#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/texture.h"

namespace engine {

class Transform;

// The part of a volume parameter that resetting and blending use without knowing the
// value's type. Two parameters meet only when they hold the same slot of the same
// component type, so they are always of the same kind.
class VolumeParameterBase {
 public:
  virtual ~VolumeParameterBase() = default;
  VolumeParameterBase(const VolumeParameterBase&) = delete;
  VolumeParameterBase& operator=(const VolumeParameterBase&) = delete;

  // Whether this value takes part in blending (a profile's parameter) or was set by a
  // volume this update (a stack's parameter).
  bool overrideState = false;

  // Takes `other`'s value (limits still apply).
  virtual void SetValue(const VolumeParameterBase& other) = 0;
  // Moves this value towards `to`'s by `t` in 0..1, through the kind's interpolation.
  virtual void BlendTowards(const VolumeParameterBase& to, float t) = 0;

 protected:
  explicit VolumeParameterBase(bool overrides) : overrideState(overrides) {}
};

// A typed value of a volume component. Numbers, colours and vectors blend linearly
// (integers rounded to the nearest); flags and textures switch to the blended-in value
// as soon as its weight is above 0.
template <class T>
class VolumeParameter : public VolumeParameterBase {
 public:
  using ValueType = T;

  const T& value() const { return value_; }
  // Kinds with limits clamp here, so a value out of range never gets stored.
  virtual void set_value(T v) { value_ = std::move(v); }
  // Sets the value and marks it for blending.
  void Override(T v) {
    overrideState = true;
    set_value(std::move(v));
  }

  virtual T Interp(const T& from, const T& to, float t) const {
    if constexpr (std::is_same_v<T, float>) {
      return from + (to - from) * t;
    } else if constexpr (std::is_same_v<T, int>) {
      double v = static_cast<double>(from) + (static_cast<double>(to) - from) * t;
      return static_cast<int>(std::lround(v));
    } else if constexpr (std::is_same_v<T, Color>) {
      return Color::LerpUnclamped(from, to, t);
    } else if constexpr (std::is_same_v<T, Vector4>) {
      return Vector4::LerpUnclamped(from, to, t);
    } else {
      return t > 0 ? to : from;
    }
  }

  void SetValue(const VolumeParameterBase& other) override {
    set_value(static_cast<const VolumeParameter&>(other).value_);
  }
  void BlendTowards(const VolumeParameterBase& to, float t) override {
    set_value(Interp(value_, static_cast<const VolumeParameter&>(to).value_, t));
  }

 protected:
  VolumeParameter(T value, bool overrides)
      : VolumeParameterBase(overrides), value_(std::move(value)) {}
  T value_;
};

class FloatParameter : public VolumeParameter<float> {
 public:
  explicit FloatParameter(float value, bool overrideState = false)
      : VolumeParameter(value, overrideState) {}
};

// A float kept within min..max (a NaN becomes min).
class ClampedFloatParameter final : public FloatParameter {
 public:
  ClampedFloatParameter(float value, float minValue, float maxValue, bool overrideState = false)
      : FloatParameter(value, overrideState), min(minValue), max(maxValue) {
    set_value(value);
  }
  const float min;
  const float max;
  void set_value(float v) override { value_ = std::isnan(v) ? min : mathf::Clamp(v, min, max); }
};

// A float kept at min or above (a NaN becomes min).
class MinFloatParameter final : public FloatParameter {
 public:
  MinFloatParameter(float value, float minValue, bool overrideState = false)
      : FloatParameter(value, overrideState), min(minValue) {
    set_value(value);
  }
  const float min;
  void set_value(float v) override { value_ = std::isnan(v) || v < min ? min : v; }
};

class IntParameter : public VolumeParameter<int> {
 public:
  explicit IntParameter(int value, bool overrideState = false)
      : VolumeParameter(value, overrideState) {}
};

class ClampedIntParameter final : public IntParameter {
 public:
  ClampedIntParameter(int value, int minValue, int maxValue, bool overrideState = false)
      : IntParameter(value, overrideState), min(minValue), max(maxValue) {
    set_value(value);
  }
  const int min;
  const int max;
  void set_value(int v) override { value_ = mathf::Clamp(v, min, max); }
};

class BoolParameter final : public VolumeParameter<bool> {
 public:
  explicit BoolParameter(bool value, bool overrideState = false)
      : VolumeParameter(value, overrideState) {}
};

// `hdr` and `showAlpha` only tell an editor how to offer the colour.
class ColorParameter final : public VolumeParameter<Color> {
 public:
  explicit ColorParameter(const Color& value, bool hdrColor = false, bool showAlphaChannel = true,
                          bool overrideState = false)
      : VolumeParameter(value, overrideState), hdr(hdrColor), showAlpha(showAlphaChannel) {}
  const bool hdr;
  const bool showAlpha;
};

class TextureParameter final : public VolumeParameter<Ref<Texture>> {
 public:
  explicit TextureParameter(Ref<Texture> value = nullptr, bool overrideState = false)
      : VolumeParameter(std::move(value), overrideState) {}
};

class Vector4Parameter final : public VolumeParameter<Vector4> {
 public:
  explicit Vector4Parameter(const Vector4& value, bool overrideState = false)
      : VolumeParameter(value, overrideState) {}
};

// A set of post-processing settings. A concrete kind declares its parameters as members
// and lists them once, in declaration order, from its constructor; blending walks that
// list, so the kind must list the same parameters in every instance.
class VolumeComponent : public Object {
  KRODU_OBJECT(VolumeComponent, Object)

 public:
  // Off: the component takes no part in blending.
  bool active = true;
  // The editor's menu path, e.g. "Addition-post-processing/Bloom".
  std::string displayName;

  // Whether the effect should run with the blended values; kinds add their own test.
  virtual bool IsActive() const { return active; }
  virtual bool IsTileCompatible() const { return false; }

  std::span<VolumeParameterBase* const> parameters() const { return parameters_; }
  void SetAllOverridesTo(bool state);

 protected:
  VolumeComponent() = default;
  template <class... P>
  void RegisterParameters(P&... params) {
    (parameters_.push_back(&params), ...);
  }

 private:
  std::vector<VolumeParameterBase*> parameters_;
};

// An asset of volume components, at most one of each type.
class VolumeProfile final : public Object {
  KRODU_OBJECT(VolumeProfile, Object)

 public:
  VolumeProfile() = default;
  explicit VolumeProfile(std::string name) : Object(std::move(name)) {}

  // Adds a component of type T; with `overrides` every parameter takes part in blending.
  // Raises when the profile already has one.
  template <class T>
  Ref<T> Add(bool overrides = false) {
    auto made = std::make_shared<T>();
    Insert(made, overrides);
    return made;
  }
  template <class T>
  Ref<T> TryGet() const {
    return std::static_pointer_cast<T>(Find(T::StaticType()));
  }
  template <class T>
  bool Has() const {
    return Find(T::StaticType()) != nullptr;
  }
  template <class T>
  bool Remove() {
    return Remove(T::StaticType());
  }
  Ref<VolumeComponent> Find(const TypeInfo& type) const;
  bool Remove(const TypeInfo& type);
  std::span<const Ref<VolumeComponent>> components() const { return components_; }

 private:
  void Insert(const Ref<VolumeComponent>& component, bool overrides);
  std::vector<Ref<VolumeComponent>> components_;
};

// Places a profile in the scene: everywhere (global) or in a box around its object
// (local), fading in over blendDistance outside the box.
class Volume final : public Behaviour {
  KRODU_OBJECT(Volume, Behaviour)

 public:
  bool isGlobal = true;
  // Higher priorities blend later, over lower ones.
  float priority = 0;
  float weight = 1;  // 0..1
  float blendDistance = 0;
  // The local box in the object's space; the object's transform places, turns and scales it.
  Vector3 center{};
  Vector3 size{1, 1, 1};
  Ref<VolumeProfile> profile;

  // World-space distance from `point` to the box, 0 inside it.
  float DistanceTo(const Vector3& point) const;

 protected:
  void OnEnable() override;
  void OnDisable() override;
};

// The blended settings of one view: one component of every registered type. The
// components live as long as the stack, so a holder of one sees each update's values.
class VolumeStack {
 public:
  VolumeStack() = default;
  VolumeStack(const VolumeStack&) = delete;
  VolumeStack& operator=(const VolumeStack&) = delete;

  template <class T>
  Ref<T> GetComponent() const {
    return std::static_pointer_cast<T>(GetComponent(T::StaticType()));
  }
  // None when the type is not registered.
  Ref<VolumeComponent> GetComponent(const TypeInfo& type) const;
  std::span<const Ref<VolumeComponent>> components() const { return components_; }

 private:
  friend class VolumeManager;
  std::vector<Ref<VolumeComponent>> components_;  // in registration order
};

// The registry of volume component types and of the enabled volumes, and the blend.
class VolumeManager {
 public:
  static VolumeManager& instance();

  // Program code registers each of its component types once (again is harmless).
  template <class T>
  void Register() {
    Register(T::StaticType(), [] { return Ref<VolumeComponent>(std::make_shared<T>()); });
  }
  void Register(const TypeInfo& type, std::function<Ref<VolumeComponent>()> make);
  bool IsRegistered(const TypeInfo& type) const;
  std::vector<const TypeInfo*> baseComponentTypes() const;

  Ref<VolumeStack> CreateStack() const;
  // The stack that updates without a stack of their own use; made on first use.
  const Ref<VolumeStack>& defaultStack();
  // The stack the pipeline reads for the view being rendered (the default one unless set;
  // setting none goes back to it).
  const Ref<VolumeStack>& stack();
  void set_stack(Ref<VolumeStack> stack);

  // Resets every parameter of the stack to its type's default and blends, lowest priority
  // first, the enabled volumes whose object's layer is in `layerMask`: global ones at
  // their weight, local ones by the trigger's distance to their box (none without a
  // trigger). Only components that are `active` and parameters with overrideState blend.
  void Update(VolumeStack& stack, const Transform* trigger, uint32_t layerMask);
  void Update(const Transform* trigger, uint32_t layerMask) {
    Update(*stack(), trigger, layerMask);
  }

  // The enabled volumes in `layerMask`, by priority (ties in the order they were enabled).
  std::vector<Volume*> GetVolumes(uint32_t layerMask) const;

 private:
  friend class Volume;
  struct Entry {
    const TypeInfo* type;
    std::function<Ref<VolumeComponent>()> make;
    Ref<VolumeComponent> defaults;  // never changed: the values a reset restores
  };
  VolumeManager();
  void Add(Volume* volume);
  void Remove(Volume* volume);
  void Complete(VolumeStack& stack) const;
  const Entry* FindEntry(const TypeInfo& type) const;

  std::vector<Entry> types_;
  std::vector<Ref<Volume>> volumes_;  // enabled ones, in the order they were enabled
  Ref<VolumeStack> defaultStack_;
  Ref<VolumeStack> stack_;
};

}  // namespace engine
