#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/core/object.h"
#include "engine/core/transform.h"
#include "render/show/show_dynamic_light.h"

namespace krodu {

// Timeline clips of keyframe curves per dynamic-light property, authored per show
// stage. The light rig applies it at the show time before each upload of the dynamic
// lights. The clip search assumes Clips in ascending Start order.
class ShowDynamicLightCurves final : public engine::Object {
  KRODU_OBJECT(ShowDynamicLightCurves, engine::Object)

 public:
  // One light property over a clip's local time.
  struct Track {
    std::string LightPath;  // of the light's object below the root: child names joined by "/"
    std::string Property;   // a name that Set knows
    std::shared_ptr<engine::AnimationCurve> Curve;
  };
  // What a clip does outside its own span.
  enum Extrapolation : int { None = 0, Hold = 1, Loop = 2, PingPong = 3, Continue = 4 };
  struct Clip {
    std::string Name;
    double Start = 0;
    double Duration = 0;
    double ClipIn = 0;  // local time at which the clip starts
    double TimeScale = 1;
    int PreExtrapolation = None;
    int PostExtrapolation = None;
    std::vector<Track> Tracks;
  };
  // A value written before the clips every time, so that what no clip animates keeps it.
  struct DefaultValue {
    std::string LightPath;
    std::string Property;
    float Value = 0;
  };

  ShowDynamicLightCurves() = default;

  std::vector<Clip> Clips;
  std::vector<DefaultValue> Defaults;

  // Writes the defaults, then the tracks of the clip at show time `time`, onto the
  // dynamic lights below `root`. Paths naming no light are skipped.
  void Apply(engine::Transform* root, double time);
  // Writes one property by its name; a name outside the table is ignored.
  static void Set(ShowDynamicLight& light, std::string_view property, float value);

 private:
  // The light at `path` below `root`, cached per root; a missing light is looked up
  // again at every call.
  ShowDynamicLight* Light(engine::Transform* root, const std::string& path);
  // The clip that covers `time` and its local time there (ClipIn included); null when
  // none does.
  const Clip* Active(double time, double& local) const;
  static double Extrapolate(double local, double length, int mode);
  // Animation data stores integers as the bits of a float, which read as a tiny
  // denormal; anything else is a number to round.
  static int AsInt(float value);

  engine::Ref<engine::Transform> m_Root;
  std::map<std::string, engine::Ref<ShowDynamicLight>, std::less<>> m_Lights;
};

}  // namespace krodu
