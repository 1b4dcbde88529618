#include "engine/anim/animation_curve.h"

#include <algorithm>
#include <cmath>

#include "engine/math/mathf.h"

namespace engine {

namespace {

bool EarlierKey(const Keyframe& a, const Keyframe& b) {
  return a.time < b.time;
}

// The time in [start, start + span] that a time outside the range maps to; the other
// modes hold the key on that side.
float WrapTime(float time, float start, float span, WrapMode mode, bool before) {
  switch (mode) {
    case WrapMode::Loop:
      return start + mathf::Repeat(time - start, span);
    case WrapMode::PingPong:
      return start + mathf::PingPong(time - start, span);
    default:
      return before ? start : start + span;
  }
}

}  // namespace

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) {
  set_keys(std::move(keys));
}

AnimationCurve AnimationCurve::Linear(float timeStart, float valueStart, float timeEnd,
                                      float valueEnd) {
  const float slope = timeEnd != timeStart ? (valueEnd - valueStart) / (timeEnd - timeStart) : 0;
  return AnimationCurve(
      {Keyframe(timeStart, valueStart, slope, slope), Keyframe(timeEnd, valueEnd, slope, slope)});
}

AnimationCurve AnimationCurve::Constant(float timeStart, float timeEnd, float value) {
  return Linear(timeStart, value, timeEnd, value);
}

AnimationCurve AnimationCurve::EaseInOut(float timeStart, float valueStart, float timeEnd,
                                         float valueEnd) {
  return AnimationCurve({Keyframe(timeStart, valueStart), Keyframe(timeEnd, valueEnd)});
}

void AnimationCurve::set_keys(std::vector<Keyframe> keys) {
  std::stable_sort(keys.begin(), keys.end(), EarlierKey);
  keys_ = std::move(keys);
}

int AnimationCurve::AddKey(const Keyframe& key) {
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key, EarlierKey);
  if (at != keys_.end() && at->time == key.time) return -1;
  const auto index = at - keys_.begin();
  keys_.insert(at, key);
  return static_cast<int>(index);
}

int AnimationCurve::MoveKey(int index, const Keyframe& key) {
  if (index < 0 || index >= length()) return -1;
  for (int i = 0; i < length(); ++i)
    if (i != index && keys_[i].time == key.time) return -1;
  keys_.erase(keys_.begin() + index);
  return AddKey(key);
}

void AnimationCurve::RemoveKey(int index) {
  if (index >= 0 && index < length()) keys_.erase(keys_.begin() + index);
}

float AnimationCurve::Evaluate(float time) const {
  if (keys_.empty()) return 0;
  if (keys_.size() == 1) return keys_.front().value;
  const float first = keys_.front().time;
  const float last = keys_.back().time;
  // Written so that a NaN time takes the first branch and lands on a key.
  if (!(time > first)) {
    time = WrapTime(time, first, last - first, preWrapMode, true);
  } else if (time > last) {
    time = WrapTime(time, first, last - first, postWrapMode, false);
  }
  return Interpolate(time);
}

float AnimationCurve::Interpolate(float time) const {
  // The segment's end is the first key after `time`; the last key answers for itself.
  auto next = std::upper_bound(keys_.begin(), keys_.end(), time,
                               [](float t, const Keyframe& k) { return t < k.time; });
  if (next == keys_.end()) return keys_.back().value;
  if (next == keys_.begin()) return keys_.front().value;
  const Keyframe& k0 = *(next - 1);
  const Keyframe& k1 = *next;
  if (std::isinf(k0.outTangent) || std::isinf(k1.inTangent)) return k0.value;
  const float dt = k1.time - k0.time;  // > 0: k0.time <= time < k1.time
  const float s = (time - k0.time) / dt;
  const float s2 = s * s;
  const float s3 = s2 * s;
  const float h00 = 2 * s3 - 3 * s2 + 1;
  const float h10 = s3 - 2 * s2 + s;
  const float h01 = -2 * s3 + 3 * s2;
  const float h11 = s3 - s2;
  return h00 * k0.value + h10 * dt * k0.outTangent + h01 * k1.value + h11 * dt * k1.inTangent;
}

}  // namespace engine
