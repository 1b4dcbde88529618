#include <memory>

#include "engine/anim/animation_curve.h"
#include "engine/lua/bind.h"
#include "toolkit/curve_asset.h"
#include "toolkit/effect_components.h"

namespace krodu {

void BindEffectComponents() {
  using engine::lua::Class;
  engine::lua::BindAnimationCurves();
  CurveAsset::RegisterAssetKind();  // the scripts load curve assets from bundles
  // The scripts find, add and load these by kind; their working stays the engine's.
  Class<TailsActive, engine::Behaviour>("TailsActive");
  Class<ParticleAutoDestruction, engine::Behaviour>("ParticleAutoDestruction");
  Class<AnimationCurveTutor, engine::Behaviour>("AnimationCurveTutor")
      .Field("mAnimCurves", &AnimationCurveTutor::mAnimCurves)
      .Method("GetCurve", &AnimationCurveTutor::GetCurve);
  Class<CurveAsset, engine::Object>("CurveAsset")
      .Factory([] { return std::make_shared<CurveAsset>(); })
      .Field("curve", &CurveAsset::curve);
}

}  // namespace krodu
