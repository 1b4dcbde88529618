#include <memory>
#include <vector>

#include "engine/anim/animation_clip.h"
#include "engine/anim/animation_curve.h"
#include "engine/lua/bind.h"

namespace engine::lua {

void BindAnimationCurves() {
  static bool done = false;
  if (done) return;
  done = true;
  BindAnimationClips();  // the wrap modes
  Class<Keyframe>("Engine.Keyframe")
      .Factory([] { return std::make_shared<Keyframe>(); })
      .Factory([](float t, float v) { return std::make_shared<Keyframe>(t, v); })
      .Factory([](float t, float v, float in, float out) {
        return std::make_shared<Keyframe>(t, v, in, out);
      })
      .Field("time", &Keyframe::time)
      .Field("value", &Keyframe::value)
      .Field("inTangent", &Keyframe::inTangent)
      .Field("outTangent", &Keyframe::outTangent);
  using Curve = AnimationCurve;
  using Keys = std::vector<Ref<Keyframe>>;
  Class<Curve>("Engine.AnimationCurve")
      .Factory([] { return std::make_shared<Curve>(); })
      .Factory([](const Keys& keys) {
        std::vector<Keyframe> plain;
        for (const auto& k : keys)
          if (k) plain.push_back(*k);
        return std::make_shared<Curve>(std::move(plain));
      })
      .Static("Linear",
              [](float t0, float v0, float t1, float v1) {
                return std::make_shared<Curve>(Curve::Linear(t0, v0, t1, v1));
              })
      .Static("Constant",
              [](float t0, float t1, float v) {
                return std::make_shared<Curve>(Curve::Constant(t0, t1, v));
              })
      .Static("EaseInOut",
              [](float t0, float v0, float t1, float v1) {
                return std::make_shared<Curve>(Curve::EaseInOut(t0, v0, t1, v1));
              })
      .Method("Evaluate", &Curve::Evaluate)
      .Method("AddKey", [](Curve& c, float t, float v) { return c.AddKey(t, v); })
      .Method("AddKey", [](Curve& c, const Ref<Keyframe>& k) { return k ? c.AddKey(*k) : -1; })
      .Method("MoveKey", [](Curve& c, int index,
                            const Ref<Keyframe>& k) { return k ? c.MoveKey(index, *k) : -1; })
      .Method("RemoveKey", &Curve::RemoveKey)
      .Property("length", &Curve::length)
      // Copies: the curve keeps its keys in time order, so they change only through it.
      .Property(
          "keys",
          [](const Curve& c) {
            Keys keys;
            for (const Keyframe& k : c.keys()) keys.push_back(std::make_shared<Keyframe>(k));
            return keys;
          },
          [](Curve& c, const Keys& keys) {
            std::vector<Keyframe> plain;
            for (const auto& k : keys)
              if (k) plain.push_back(*k);
            c.set_keys(std::move(plain));
          })
      .Field("preWrapMode", &Curve::preWrapMode)
      .Field("postWrapMode", &Curve::postWrapMode);
}

}  // namespace engine::lua
