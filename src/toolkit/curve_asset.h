#pragma once

#include <memory>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/core/component.h"

namespace krodu {

// Editor-authored keyframe curves on a scene object, for the scripts to evaluate.
class AnimationCurveTutor final : public engine::Behaviour {
  KRODU_OBJECT(AnimationCurveTutor, engine::Behaviour)

 public:
  std::vector<std::shared_ptr<engine::AnimationCurve>> mAnimCurves;

  // Raises for an index outside the array.
  std::shared_ptr<engine::AnimationCurve> GetCurve(int index) const;
};

// A data asset holding one keyframe curve (made in the editor as "NewCurve" under
// "Assets/CurveAsset").
class CurveAsset final : public engine::Object {
  KRODU_OBJECT(CurveAsset, engine::Object)

 public:
  static constexpr const char* kMenuName = "Assets/CurveAsset";
  static constexpr const char* kDefaultFileName = "NewCurve";

  CurveAsset() = default;

  std::shared_ptr<engine::AnimationCurve> curve = std::make_shared<engine::AnimationCurve>();

  // Lets bundles hold curve assets: records of kind "curve" with "keys", a list of keys of
  // 2 (time, value) or 4 (and the in and out slopes) numbers, and optional integer
  // "preWrapMode" and "postWrapMode". Runs once.
  static void RegisterAssetKind();
};

}  // namespace krodu
