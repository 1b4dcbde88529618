#pragma once

#include <vector>

namespace engine {

// What a curve (or a clip) does with a time outside its key range. Once and Clamp are
// one mode; every mode but Loop and PingPong holds the end value.
enum class WrapMode {
  Default = 0,
  Once = 1,
  Clamp = 1,
  Loop = 2,
  PingPong = 4,
  ClampForever = 8,
};

// One key of a curve: the value at a time, and the slopes (value per second) on its
// two sides. An infinite slope makes the segment on that side hold its start value.
struct Keyframe {
  float time = 0;
  float value = 0;
  float inTangent = 0;
  float outTangent = 0;

  constexpr Keyframe() = default;
  constexpr Keyframe(float time, float value) : time(time), value(value) {}
  constexpr Keyframe(float time, float value, float inTangent, float outTangent)
      : time(time), value(value), inTangent(inTangent), outTangent(outTangent) {}
  friend constexpr bool operator==(const Keyframe&, const Keyframe&) = default;
};

// A keyframe curve: cubic Hermite segments between keys kept in time order, in single
// precision. A plain value: the components that own one hold it by shared pointer, so
// that one curve can be shared and "none" stays expressible.
class AnimationCurve {
 public:
  AnimationCurve() = default;
  // The keys are sorted by time (keys of equal time keep their order).
  explicit AnimationCurve(std::vector<Keyframe> keys);

  // A straight line through both points: each key's tangents are the line's slope.
  static AnimationCurve Linear(float timeStart, float valueStart, float timeEnd, float valueEnd);
  // `value` from timeStart to timeEnd.
  static AnimationCurve Constant(float timeStart, float timeEnd, float value);
  // Flat tangents at both ends: starts and ends at rest.
  static AnimationCurve EaseInOut(float timeStart, float valueStart, float timeEnd, float valueEnd);

  const std::vector<Keyframe>& keys() const { return keys_; }
  void set_keys(std::vector<Keyframe> keys);
  int length() const { return static_cast<int>(keys_.size()); }
  const Keyframe& operator[](int index) const { return keys_.at(index); }

  // Returns the new key's index, or -1 (and adds nothing) when a key already sits at
  // that time.
  int AddKey(const Keyframe& key);
  int AddKey(float time, float value) { return AddKey(Keyframe(time, value)); }
  // Replaces the key at `index` and puts it in its time order; returns its new index.
  // -1 (and no change) when the index is out of range or another key sits at that time.
  int MoveKey(int index, const Keyframe& key);
  // Out-of-range indices are ignored.
  void RemoveKey(int index);

  // The value at `time`: 0 without keys, a lone key's value everywhere; outside the key
  // range the wrap mode of that side maps the time back in or holds the end key.
  float Evaluate(float time) const;

  WrapMode preWrapMode = WrapMode::Clamp;
  WrapMode postWrapMode = WrapMode::Clamp;

 private:
  // `time` inside [first key, last key].
  float Interpolate(float time) const;

  std::vector<Keyframe> keys_;
};

}  // namespace engine

namespace engine::lua {
// Engine.Keyframe and Engine.AnimationCurve (keys handed out as copies).
void BindAnimationCurves();
}  // namespace engine::lua
