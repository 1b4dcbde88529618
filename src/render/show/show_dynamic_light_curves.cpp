#include "render/show/show_dynamic_light_curves.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/core/scene_object.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowDynamicLightCurves, "ShowDynamicLightCurves")

void ShowDynamicLightCurves::Apply(engine::Transform* root, double time) {
  if (!engine::IsAlive(root)) return;
  for (const DefaultValue& d : Defaults)
    if (ShowDynamicLight* light = Light(root, d.LightPath); engine::IsAlive(light))
      Set(*light, d.Property, d.Value);
  double local = 0;
  const Clip* clip = Active(time, local);
  if (!clip) return;
  for (const Track& track : clip->Tracks) {
    ShowDynamicLight* light = Light(root, track.LightPath);
    if (engine::IsAlive(light) && track.Curve)
      Set(*light, track.Property, track.Curve->Evaluate(static_cast<float>(local)));
  }
}

void ShowDynamicLightCurves::Set(ShowDynamicLight& light, std::string_view property, float value) {
  using L = ShowDynamicLight;
  using Slot = float& (*)(L&);
  static constexpr std::pair<std::string_view, Slot> kFloats[] = {
      {"intensity", [](L& l) -> float& { return l.intensity; }},
      {"range", [](L& l) -> float& { return l.range; }},
      {"spotAngle", [](L& l) -> float& { return l.spotAngle; }},
      {"innerAngle", [](L& l) -> float& { return l.innerAngle; }},
      {"innerRadius", [](L& l) -> float& { return l.innerRadius; }},
      {"outerRadius", [](L& l) -> float& { return l.outerRadius; }},
      {"falloffExponent", [](L& l) -> float& { return l.falloffExponent; }},
      {"colorTemperature", [](L& l) -> float& { return l.colorTemperature; }},
      {"color.r", [](L& l) -> float& { return l.color.r; }},
      {"color.g", [](L& l) -> float& { return l.color.g; }},
      {"color.b", [](L& l) -> float& { return l.color.b; }},
      {"color.a", [](L& l) -> float& { return l.color.a; }},
      {"cookieSize.x", [](L& l) -> float& { return l.cookieSize.x; }},
      {"cookieSize.y", [](L& l) -> float& { return l.cookieSize.y; }},
      {"cookieOffset.x", [](L& l) -> float& { return l.cookieOffset.x; }},
      {"cookieOffset.y", [](L& l) -> float& { return l.cookieOffset.y; }},
  };
  for (const auto& [name, slot] : kFloats)
    if (property == name) {
      slot(light) = value;
      return;
    }
  if (property == "type")
    light.type = static_cast<L::LightType>(AsInt(value));
  else if (property == "Priority")
    light.Priority = AsInt(value);
  else if (property == "m_Enabled")
    light.set_enabled(value > 0.5f);
}

ShowDynamicLight* ShowDynamicLightCurves::Light(engine::Transform* root, const std::string& path) {
  if (m_Root.get() != root) {
    m_Lights.clear();
    m_Root = engine::RefOf(root);
  }
  auto cached = m_Lights.find(path);
  if (cached != m_Lights.end() && engine::IsAlive(cached->second)) return cached->second.get();
  engine::Ref<ShowDynamicLight> light;
  if (engine::Transform* found = root->Find(path); found && found->sceneObject())
    light = found->sceneObject()->GetComponent<ShowDynamicLight>();
  m_Lights[path] = light;
  return light.get();
}

double ShowDynamicLightCurves::Extrapolate(double local, double length, int mode) {
  if (length <= 0.000001) return 0;
  switch (mode) {
    case Continue:
      return local;
    case PingPong: {
      const double twice = 2 * length;
      const double t = local - std::floor(local / twice) * twice;
      return t > length ? twice - t : t;
    }
    case Loop:
      return local - std::floor(local / length) * length;
    default:  // Hold, None
      return std::clamp(local, 0.0, length);
  }
}

const ShowDynamicLightCurves::Clip* ShowDynamicLightCurves::Active(double time,
                                                                   double& local) const {
  local = 0;
  if (Clips.empty()) return nullptr;
  const Clip* clip = nullptr;
  const Clip& first = Clips.front();
  if (time < first.Start) {
    if (first.PreExtrapolation == None) return nullptr;
    clip = &first;
    local = Extrapolate((time - first.Start) * first.TimeScale, first.TimeScale * first.Duration,
                        first.PreExtrapolation);
  } else {
    std::size_t at = Clips.size();
    while (at > 0 && !(Clips[at - 1].Start <= time)) --at;
    if (at == 0) return nullptr;  // only for a NaN time
    clip = &Clips[at - 1];
    local = (time - clip->Start) * clip->TimeScale;
    if (time >= clip->Start + clip->Duration) {
      if (clip->PostExtrapolation != None) {
        local = Extrapolate(local, clip->Duration * clip->TimeScale, clip->PostExtrapolation);
      } else if (at < Clips.size() && Clips[at].PreExtrapolation != None) {
        clip = &Clips[at];
        local = Extrapolate((time - clip->Start) * clip->TimeScale,
                            clip->TimeScale * clip->Duration, clip->PreExtrapolation);
      } else {
        local = 0;
        return nullptr;
      }
    }
  }
  local += clip->ClipIn;
  return clip;
}

int ShowDynamicLightCurves::AsInt(float value) {
  if (value != 0 && std::fabs(value) < 1e-30f) return std::bit_cast<int32_t>(value);
  if (std::isnan(value)) return 0;
  // Nearest, halves to even, whatever the floating-point environment says.
  float r = std::floor(value);
  const float rest = value - r;
  if (rest > 0.5f || (rest == 0.5f && std::fmod(r, 2.0f) != 0)) r += 1;
  // Saturates instead of overflowing.
  if (r >= 2147483648.0f) return INT_MAX;
  if (r < -2147483648.0f) return INT_MIN;
  return static_cast<int>(r);
}

}  // namespace krodu
