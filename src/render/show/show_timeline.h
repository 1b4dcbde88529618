#pragma once

#include <string>
#include <vector>

#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/components.h"
#include "engine/render/properties.h"

namespace krodu {

// Listed material properties of one renderer that show the material's own values, not
// what the timeline animates into the renderer's property block, for a while: during
// [From, To) when To > From, else during the intro.
struct IntroProperties {
  engine::Ref<engine::Renderer> Renderer;
  std::vector<std::string> Properties;  // shader property names
  float From = 0, To = 0;               // seconds of show time
};

// Blends the pose of a stage's bones and the colours in its skinned meshes' property
// blocks from the values last shown to the newly animated ones, so that a cut in the
// timeline (a loop, a clip boundary) does not pop. Each frame: Start when the time cut,
// then Blend, then Capture what is shown.
//
// The records point at objects without owning them: the gathered lists hold them, and
// every record is dropped together with those lists.
class ShowCrossFade {
 public:
  struct FadeBone {
    engine::Transform* T = nullptr;
    engine::Vector3 P{}, S{};  // the pose the blend starts from
    engine::Quaternion R{0, 0, 0, 0};
    engine::Vector3 TP{}, TS{};  // the pose it blends to
    engine::Quaternion TR{0, 0, 0, 0};
    engine::Vector3 WP{}, WS{};  // the pose it wrote last; WP.x NaN: nothing yet
    engine::Quaternion WR{0, 0, 0, 0};
  };
  struct FadeColor {
    engine::Renderer* R = nullptr;
    int Id = -1;        // shader property id
    engine::Color C{};  // the colour the blend starts from
    engine::Color T{};  // the colour it blends to
    engine::Color W{};  // the colour it wrote last; W.r NaN: nothing yet
  };

  // Drops everything: the next step gathers again and only captures.
  void Clear();
  bool gathered() const { return m_Gathered; }
  // The distinct live bones of every skinned mesh renderer at or below `root`, inactive
  // ones included, and those renderers.
  void Gather(const engine::Transform& root);
  // Starts a blend from the captured values to whatever is animated from now on; false,
  // with nothing started, when nothing was captured (the first step, or no bones).
  bool Start();
  bool blending() const { return m_FadeElapsed >= 0; }
  // One frame of the running blend, `dt` seconds long, over `crossFadeTime` seconds;
  // returns the weight written (1 ends the blend), or -1 when none is running.
  float Blend(float dt, float crossFadeTime);
  // Remembers the pose and the property-block colours shown now.
  void Capture();

  const std::vector<engine::Ref<engine::Transform>>& transforms() const { return m_FadeTransforms; }
  const std::vector<engine::Ref<engine::SkinnedMeshRenderer>>& renderers() const {
    return m_FadeRenderers;
  }
  const std::vector<FadeBone>& bones() const { return m_FadeBones; }
  const std::vector<FadeColor>& colors() const { return m_FadeColors; }

  // The smoothstep weight of blend progress u in 0..1.
  static float Weight(float u) { return u * u * (3 - 2 * u); }

 private:
  void BlendBones(float w);
  void BlendColors(float w);
  // The colour properties a shader declares, by id; kept per shader, since looking a
  // name up takes the property registry's lock.
  const std::vector<int>& ColorIds(const engine::Ref<engine::Shader>& shader);

  struct ShaderColors {
    engine::Ref<engine::Shader> shader;
    std::size_t declared = 0;  // its property count when listed
    std::vector<int> ids;
  };

  bool m_Gathered = false;
  std::vector<engine::Ref<engine::Transform>> m_FadeTransforms;
  std::vector<engine::Ref<engine::SkinnedMeshRenderer>> m_FadeRenderers;
  std::vector<FadeBone> m_FadeBones;
  std::vector<FadeColor> m_FadeColors;
  std::vector<FadeBone> m_FadeBonesFrom;
  std::vector<FadeColor> m_FadeColorsFrom;
  float m_FadeElapsed = -1;  // seconds into the running blend; -1: none
  std::vector<ShaderColors> m_ShaderColors;
};

}  // namespace krodu
