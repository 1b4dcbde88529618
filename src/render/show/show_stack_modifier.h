#pragma once

#include <memory>
#include <string>

#include "engine/anim/animation_curve.h"
#include "engine/anim/gradient.h"
#include "engine/anim/playable_director.h"
#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/properties.h"
#include "engine/render/texture.h"
#include "render/show/show_time.h"

namespace krodu {

// Overrides one property of a post panel's stack materials (one material by its index
// in the stack, or all of them), optionally over the show timeline. Collected by the
// panel from its direct children; "_Intensity" sets the material's stack intensity
// instead of a shader property. Runs in the editor too.
class ShowStackModifier final : public engine::Behaviour {
  KRODU_OBJECT(ShowStackModifier, engine::Behaviour)

 public:
  enum class Kinds : int { Float = 0, Int = 1, Color = 2, Vector = 3, Texture = 4, AxisAngle = 5 };

  ShowStackModifier();

  Kinds Kind = Kinds::Float;
  int MaterialIndex = -1;  // "-1 = every material of the stack"
  // "shader property to set; "_Intensity" means the material's stack intensity"
  std::string PropertyName;
  float FloatValue = 0;
  int IntValue = 0;
  engine::Color ColorValue = engine::Color::white();
  engine::Vector4 VectorValue{0, 0, 0, 0};
  engine::Ref<engine::Texture> TextureValue;
  // "Effect Curve / Gradient (Optional)"
  bool UseCurve = false;        // "Enable the curve below for float or angle modifiers"
  bool CurveMultiply = false;   // "On: FloatValue x curve (multiplies timeline animation); off:
                                // use the curve value directly"
  bool NormalizedTime = false;  // "On: curve axis is normalized 0-1 duration; off: show seconds"
  std::shared_ptr<engine::AnimationCurve> FloatCurve;  // "Float or rotation angle over time"
  bool UseGradient = false;  // "Enable the color gradient below for Color modifiers"
  std::shared_ptr<engine::Gradient> ColorGradient;  // "Color over show progress (0-1)", HDR
  // "Color gradient brightness multiplier (supports HDR above 1)"; at least 0
  float GradientMultiplier = 1;

  // Bumped whenever any modifier is enabled, disabled or moved to another parent; the
  // panels collect again when it changed.
  static int Version;

  bool IsIntensity() const { return PropertyName == "_Intensity"; }
  bool Matches(int materialIndex) const {
    return MaterialIndex == materialIndex || MaterialIndex == -1;
  }
  // The float value; whether the modifier is of kind Float.
  bool TryGetFloat(float& value) const;
  float EvaluateFloat() const;
  engine::Color EvaluateColor() const;
  // Writes the modifier's value into the block.
  void Apply(engine::MaterialPropertyBlock& block);
  // Seconds of show time and the show's duration, as the panel reads them but with the
  // timeline player above this modifier.
  void GetShowTime(double& time, double& duration) const;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnTransformParentChanged() override;

 private:
  ShowTimeSource m_ShowTime;
  int m_Id = -1;
  std::string m_IdName;
};

}  // namespace krodu
