#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/features/sspr_setting.h"

namespace krodu {

// A mirror image of the scene for one reflecting plane: a hidden reflection camera,
// mirrored about the plane with an oblique near plane on it, is rendered on demand just
// before the main camera renders, into a texture the plane's material samples
// (optionally blurred through a temporary held across frames).
//
// Where the device and tier allow the screen-space reflection and SSPREnable is on, the
// component's object is switched off in play mode and that reflection takes over.
class SimplePlanarReflection final : public engine::Behaviour {
  KRODU_OBJECT(SimplePlanarReflection, engine::Behaviour)

 public:
  enum class DepthBit { None = 0, Depth16 = 16, Depth24 = 24 };
  enum class ResolutionScale { Full = 1, TwoThirds = 2, Half = 3, OneThird = 4 };

  // The formats with alpha, best first.
  static const std::array<engine::RenderTextureFormat, 4> fallbackFormats;

  engine::Ref<SSPRSetting> sSPRSetting;
  bool SSPREnable = false;
  engine::Ref<engine::MeshRenderer> _targetPlaneRendererer;
  DepthBit depthBit = DepthBit::None;
  ResolutionScale _resolutionScale = ResolutionScale::TwoThirds;
  bool RTAlpha = false;
  std::string _reflectTexName = "_MirrorReflectTex";
  float _clipPlaneOffset = 0.01f;
  bool RTHDR = true;
  bool HightHDR = true;
  bool MiddleHDR = false;
  bool LowHDR = false;
  bool HighReflect = true;
  bool MiddleReflect = true;
  bool LowReflect = false;
  float MainResoultion = 1;
  float ScaleResolutionHigh = 1;
  float ScaleResolutionMid = 1.3f;
  float ScaleResolutionLow = 2;
  float _BlurSize = 0;
  float HighBlur = 0;
  float MiddlenBlurSize = 0;
  float LowBlurSize = 0;
  uint32_t layerMask = 1u << 12;
  std::vector<engine::Ref<engine::SceneObject>> _outerlayers;
  bool CameraOuter = false;
  engine::Ref<engine::Camera> _mainCamera;
  bool renderCameraCull = false;
  engine::Ref<engine::Shader> BlurShader;
  engine::Ref<engine::Transform> _normalTrans;
  engine::Ref<engine::RenderTexture> _targetTexture;

  // --- run-time state ---
  std::string pipelineName;
  bool shouldEnableReflection = false;
  float blurSize = 0;
  engine::Ref<engine::Camera> parnetCamera;
  int oriWidth = 1920;
  int oriHeight = 1080;
  engine::Ref<engine::Material> mat;
  engine::Ref<engine::Material> BlurMat;
  engine::Ref<engine::Camera> _reflectionCamera;
  engine::Ref<engine::UniversalCameraData> _reflectionCameraData;
  engine::Ref<engine::MeshRenderer> _planeMeshRenderer;
  engine::Vector4 _reflectionPlane;
  engine::Ref<engine::RenderTexture> _tempRT;
  int OuterLayerMask = -1;

  // The per-tier values for pipelineName (the Ultra tier always reflects).
  bool ShouldEnableReflection() const;
  bool GetHDR() const;
  float ScaleResoultion() const;
  // In play mode an unforced call gives the size found on wake; in the editor every
  // call looks it up again.
  float GetBlurSize(bool force);
  static float GetScaleValue(ResolutionScale scale);
  // Whether the screen-space reflection takes over from this component.
  bool shoudSSRP() const;

  void InitTex();
  void InitRT();
  void ReleaseRenderResources();

  int ReloadTexKeyframe() const { return _reloadTexKeyframe; }
  void set_ReloadTexKeyframe(int value);

  // The reflection about the plane a x + b y + c z + d = 0 (normal (a, b, c) of length 1).
  static engine::Matrix4x4 CalReflectionMatrix(const engine::Vector4& plane);
  // Puts the object on the outer layer (the lowest layer of `mask`) unless it is there;
  // true when it changed.
  bool EnsureSceneObjectLayerIsOnly(engine::SceneObject& object, uint32_t mask);

  // The texture size for a screen size: the base share over the tier's divisor, each
  // side rounded to the nearest integer (halves to even).
  int TextureWidth(int screenWidth) const;
  int TextureHeight(int screenHeight) const;

 protected:
  void Awake() override;
  void OnEnable() override;
  void LateUpdate() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void OnBeginCameraRendering(engine::ScriptableRenderContext& context,
                              const engine::Ref<engine::Camera>& camera);
  // The new reflection texture from oriWidth x oriHeight, in the tier's format.
  engine::Ref<engine::RenderTexture> MakeTexture() const;
  void DestroyTexture();
  void ReleaseBlurTemporary();
  // Steps the reload flag back to 0 on the frame after it was set.
  void ResetReloadFlag();
  int OuterLayer();
  void PutOnOuterLayer(engine::Transform& root);

  int _reloadTexKeyframe = 0;
  std::optional<int> reloadSetOnFrame_;
  engine::Ref<engine::Transform> mainCameraTrans_;
  bool madeNormal_ = false;  // the "normal" object is ours, not the scene's
  int handlerToken_ = 0;
  bool releasing_ = false;
  engine::Matrix4x4 lastViewMatrix_;
  engine::Vector3 lastPosition_;
  engine::Quaternion lastRotation_;
};

}  // namespace krodu
