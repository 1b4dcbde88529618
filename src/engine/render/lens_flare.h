#pragma once

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/command_buffer.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace engine {

class Camera;
class Light;

// How an element's quad is blended over the target; the drawer uses it as the pass index
// of the flare material.
enum class LensFlareBlendMode { Additive = 0, Screen = 1, Premultiply = 2, Lerp = 3 };

// One shape of a flare: a textured quad placed on the line from the light's screen
// position through the screen centre.
struct LensFlareDataElementSRP {
  bool visible = true;
  float intensity = 1;
  Color tint = Color::white();
  Ref<Texture> lensFlareTexture;  // none: a plain white quad
  LensFlareBlendMode blendMode = LensFlareBlendMode::Additive;
  // Place on the line: 0 at the light, 0.5 at the screen centre, 1 mirrored through it.
  float position = 0;
  // Added to the place, in clip units (the screen spans -1..1 both ways).
  Vector2 positionOffset{};
  float rotation = 0;  // degrees
  // Height of the quad as a share of the target's height; width = height x aspectRatio.
  float size = 0.1f;
  float aspectRatio = 1;
  // Copies drawn as instances of one draw, each `spacing` further along the line.
  int count = 1;
  float spacing = 0.1f;
};

// A flare asset: its elements, drawn in order.
class LensFlareDataSRP final : public Object {
  KRODU_OBJECT(LensFlareDataSRP, Object)

 public:
  LensFlareDataSRP() = default;
  explicit LensFlareDataSRP(std::string name) : Object(std::move(name)) {}
  std::vector<LensFlareDataElementSRP> elements;
};

// Puts a flare at its object's position. Registered with the drawer while enabled.
class LensFlareComponentSRP final : public Behaviour {
  KRODU_OBJECT(LensFlareComponentSRP, Behaviour)

 public:
  Ref<LensFlareDataSRP> lensFlareData;
  float intensity = 1;
  // Multiply by the attenuation function's answer for the object's light.
  bool attenuationByLightShape = true;
  bool useOcclusion = false;

 protected:
  void OnEnable() override;
  void OnDisable() override;
};

// The drawer of data-driven lens flares: the registry of enabled flares, the draw of all
// of them into a target for one camera, and the light-shape attenuations.
class LensFlareCommonSRP {
 public:
  using Attenuation = std::function<float(Light*, Camera*, Vector3 wo)>;

  static LensFlareCommonSRP& Instance();
  bool IsEmpty() const { return data_.empty(); }
  std::span<const Ref<LensFlareComponentSRP>> GetData() const { return data_; }
  void AddData(LensFlareComponentSRP* flare);
  void RemoveData(LensFlareComponentSRP* flare);

  // Records into `cmd` the flares of the registry seen by `cam`. `viewProjMatrix` maps
  // world positions to clip space (camera-relative positions when `isCameraRelative`: the
  // camera position is taken off first). A flare draws when it is enabled, has data, and
  // its position is in front of the camera (clip w > 0); off-screen flares still draw,
  // since their ghosts may cross the screen. Before the first draw the colour buffer is
  // set as the target (and cleared to black with `debugView`, so that only the flares
  // show); with nothing to draw nothing is recorded.
  //
  // Each visible element with a non-zero colour is one procedural draw of a quad:
  // topology Quads, 4 vertices, `count` instances, the identity matrix and pass =
  // its blend mode, with these property-block entries (clip units: the target spans
  // -1..1; the x and y of clip space as `viewProjMatrix` gives them):
  //   flareTex             the element's texture (white without one)
  //   flareColorValue      tint x element intensity x flare intensity x attenuation (rgb),
  //                        the tint's alpha
  //   flareOcclusionTex    white: this device has no occlusion pass, so nothing is hidden
  //   flareOcclusionIndex  (int) the flare's index in the registry
  //   flareData0           (centre x, centre y, cos rotation, sin rotation) of the first copy
  //   flareData1           (half width, half height, 0, 0) of the quad
  //   flareData2           (light x, light y, element position, count)
  //   flareData3           (step x, step y, 0, 0) from one copy to the next
  //   flareData4           (occlusion on 1/0, debug view 1/0, attenuation, 0)
  // `attenuation` is asked, when the flare attenuates by light shape, with the object's
  // light (null without one), the camera and the unit direction from the flare to the
  // camera position. With `usePanini` (perspective cameras only) the light's screen
  // position follows a Panini projection of `paniniDistance`, fitted by `paniniCropToFit`
  // (see PaniniPosition). The material needs a pass for each blend mode, 0 to 3.
  static void DoLensFlareDataDrivenCommon(
      const Ref<Material>& material, const Ref<Camera>& cam, float actualWidth, float actualHeight,
      bool usePanini, float paniniDistance, float paniniCropToFit, bool isCameraRelative,
      Vector3 cameraPositionWS, const Matrix4x4& viewProjMatrix, CommandBuffer& cmd,
      const RenderTargetIdentifier& colorBuffer, const Attenuation& attenuation,
      int flareOcclusionTex, int flareOcclusionIndex, int flareTex, int flareColorValue,
      int flareData0, int flareData1, int flareData2, int flareData3, int flareData4,
      bool debugView);

  // A point light shines the same way everywhere: 1.
  static float ShapeAttenuationPointLight() { return 1; }
  // How straight the camera looks into a directional light: the dot of the light's
  // forward direction with `wo`, the direction towards the camera, limited to 0..1
  // (1 when the light shines straight at the camera, 0 from the side or behind).
  static float ShapeAttenuationDirLight(Vector3 forward, Vector3 wo);
  // Inside a spot light's cone: smoothstep of the cosine between `forward` and `wo`
  // from the cosine of the outer half angle (spotAngle / 2, degrees) to that of the inner
  // one (the outer half angle x innerSpotPercent01): 0 outside the cone, 1 inside the
  // inner cone. With equal cones the edge is hard.
  static float ShapeAttenuationSpotConeLight(Vector3 forward, Vector3 wo, float spotAngle,
                                             float innerSpotPercent01);

  // The screen position (clip x, y) that a Panini projection of `distance` (0: none,
  // 1: cylindrical stereographic) moves a point at `clip` to, for a perspective projection
  // whose x and y scales are `projection` (0, 0) and (1, 1); `cropToFit` 1 scales the
  // result so that the screen's side edges stay where they were.
  static Vector2 PaniniPosition(Vector2 clip, const Matrix4x4& projection, float distance,
                                float cropToFit);

 private:
  LensFlareCommonSRP();
  std::vector<Ref<LensFlareComponentSRP>> data_;  // in the order they were enabled
  // What a draw works with, kept so that a steady frame allocates nothing; a draw started
  // from inside another one's callback takes the next.
  struct Scratch {
    std::vector<Ref<LensFlareComponentSRP>> flares;
    MaterialPropertyBlock block;
  };
  std::deque<Scratch> scratch_;
  std::size_t drawing_ = 0;
};

}  // namespace engine
