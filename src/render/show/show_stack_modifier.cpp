#include "render/show/show_stack_modifier.h"

#include <algorithm>
#include <cmath>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/math/mathf.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowStackModifier, "ShowStackModifier", {.executeInEditMode = true})

int ShowStackModifier::Version = 0;

ShowStackModifier::ShowStackModifier()
    : FloatCurve(
          std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Linear(0, 1, 10, 1))),
      ColorGradient(std::make_shared<engine::Gradient>()) {}

void ShowStackModifier::OnEnable() {
  ++Version;
}

void ShowStackModifier::OnDisable() {
  ++Version;
}

void ShowStackModifier::OnTransformParentChanged() {
  ++Version;
  m_ShowTime.Forget();
}

void ShowStackModifier::GetShowTime(double& time, double& duration) const {
  m_ShowTime.Get(*this, time, duration);
}

float ShowStackModifier::EvaluateFloat() const {
  if (!UseCurve || !FloatCurve || FloatCurve->length() == 0) return FloatValue;
  double time = 0, duration = 10;
  GetShowTime(time, duration);
  const double at = NormalizedTime ? std::clamp(time / duration, 0.0, 1.0) : time;
  const float c = FloatCurve->Evaluate(static_cast<float>(at));
  return CurveMultiply ? c * FloatValue : c;
}

engine::Color ShowStackModifier::EvaluateColor() const {
  if (!UseGradient || !ColorGradient) return ColorValue;
  double time = 0, duration = 10;
  GetShowTime(time, duration);
  engine::Color c =
      ColorGradient->Evaluate(static_cast<float>(std::clamp(time / duration, 0.0, 1.0)));
  c.r *= GradientMultiplier;
  c.g *= GradientMultiplier;
  c.b *= GradientMultiplier;
  return c;
}

bool ShowStackModifier::TryGetFloat(float& value) const {
  value = EvaluateFloat();
  return Kind == Kinds::Float;
}

void ShowStackModifier::Apply(engine::MaterialPropertyBlock& block) {
  if (PropertyName.empty()) return;
  if (PropertyName != m_IdName) {
    m_IdName = PropertyName;
    m_Id = engine::PropertyToID(m_IdName);
  }
  switch (Kind) {
    case Kinds::Float:
      block.SetFloat(m_Id, EvaluateFloat());
      break;
    case Kinds::Int:
      block.SetInt(m_Id, IntValue);
      break;
    case Kinds::Color:
      block.SetColor(m_Id, EvaluateColor());
      break;
    case Kinds::Vector:
      block.SetVector(m_Id, VectorValue);
      break;
    case Kinds::Texture:
      if (engine::IsAlive(TextureValue)) block.SetTexture(m_Id, TextureValue);
      break;
    case Kinds::AxisAngle: {
      const float a = EvaluateFloat();
      const float rad = a * engine::kDeg2Rad;
      block.SetVector(m_Id, {a, std::cos(rad), std::sin(rad), -std::sin(rad)});
      break;
    }
  }
}

}  // namespace krodu
