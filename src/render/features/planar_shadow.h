#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"

namespace krodu {

// The shared settings of the planar projected shadows: the shadow shader and its
// values, and which quality tiers have the shadows at all.
class LightSettingsData final : public engine::Object {
  KRODU_OBJECT(LightSettingsData, engine::Object)

 public:
  struct ShadowQualitySettings {
    bool enable = false;
  };

  LightSettingsData();

  ShadowQualitySettings Ultra;
  ShadowQualitySettings High;
  ShadowQualitySettings Medium;
  ShadowQualitySettings Low;
  int show_setting = 0;  // stored only
  bool isMeshRender = true;
  engine::Ref<engine::Shader> replaceShader;  // stored only
  engine::Ref<engine::Shader> replaceNewShader;
  bool updateHeight = true;
  engine::Vector3 lightDirection{0, 0, 0};
  float delayUpdate = 0.2f;  // stored only
  engine::Color shadowColor{0, 0, 0, 1};
  float scriptOffset = 0;
  int Queue = 3000;
  bool MainLight = false;
  int Ref = 0;
  bool CameraView = true;

  // Shadows at Ultra and High only.
  void InitializeDefaultValues();
  // The tier's switch for a render pipeline asset's name (a name outside the tier
  // table, or none, takes Low).
  bool EnabledFor(std::string_view pipelineName) const;
};

// Reads the current render pipeline asset's name ("" without one).
std::string CurrentPipelineName();

// Draws its object's mesh once more, flattened onto a plane below it, by adding a
// shadow material to its own renderer (mesh render mode) or by replacing the
// renderer's material with a shadow copy.
class CreateShadowPlane final : public engine::Behaviour {
  KRODU_OBJECT(CreateShadowPlane, engine::Behaviour)

 public:
  static constexpr std::string_view RuntimeShadowMatPrefix = "__CreateShadowPlaneShadow__";

  CreateShadowPlane() = default;

  engine::Ref<LightSettingsData> lightSettingsData;
  bool updateHeightDebug = false;
  float relativeHeight = 0;
  float shadowScale = 1;
  engine::Ref<engine::Transform> shadowPlaneTransform;
  float boundsExpansion = 0;

  bool GetCurrentSettingBool() const;
  float GetPlaneWorldSpacePosY() const;
  void ApplyShadowPlaneRotation(engine::Material& material) const;
  void ApplyShadowScale(engine::Material& material) const;
  static float GetSafeShadowScale(float scale);

  void ApplyBoundsExpansion();
  engine::Bounds GetExpandedBounds(const engine::Bounds& bounds) const;
  void RestoreOriginalBounds();
  void NormalizeBaseMaterialsForMeshRender();
  int GetSubMeshCount() const;
  bool IsRuntimeShadowMaterial(const engine::Ref<engine::Material>& material) const;

  // For tests and tools: the shadow material made at enable.
  const engine::Ref<engine::Material>& shadowMaterial() const { return instanceMat; }
  bool isEnabledTier() const { return isenable; }

 protected:
  void Awake() override;
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;

 private:
  void ApplyAll(engine::Material& material) const;

  std::string pipelineName;
  bool isenable = false;
  engine::Ref<engine::Renderer> Gamerenderer;
  engine::Ref<engine::Material> instanceMat;
  std::vector<engine::Ref<engine::Material>> materials;
  float lockedWorldPosY = 0;
  engine::Bounds originalLocalBounds;
  bool hasOriginalLocalBounds = false;
};

// The same shadow for renderers of several sub-meshes: a hidden child proxy draws a copy
// of the mesh with the shadow material on every sub-mesh.
class CreateShadowPlaneMultiMat final : public engine::Behaviour {
  KRODU_OBJECT(CreateShadowPlaneMultiMat, engine::Behaviour)

 public:
  static constexpr std::string_view RuntimeShadowMatPrefix = "__CreateShadowPlaneMultiMatShadow__";
  static constexpr std::string_view RuntimeMeshPrefix = "__CreateShadowPlaneMultiMatMesh__";
  static constexpr std::string_view ShadowProxyName = "__CreateShadowPlaneMultiMatProxy__";

  CreateShadowPlaneMultiMat() = default;

  engine::Ref<LightSettingsData> lightSettingsData;
  bool updateHeightDebug = false;
  float relativeHeight = 0;
  float shadowScale = 1;
  engine::Ref<engine::Transform> shadowPlaneTransform;

  bool GetCurrentSettingBool() const;
  float GetPlaneWorldSpacePosY() const;
  void ApplyShadowPlaneRotation(engine::Material& material) const;
  void ApplyShadowScale(engine::Material& material) const;
  static float GetSafeShadowScale(float scale) {
    return CreateShadowPlane::GetSafeShadowScale(scale);
  }

  bool TryBuildShadowProxy();
  engine::Ref<engine::Mesh> GetSourceMesh() const;
  static void ConfigureProxyRenderer(engine::Renderer& renderer);
  void UpdateShadowProxyTransform();
  void ApplyShadowMaterialParams(engine::Material& material);
  void ReleaseRuntimeResources();

  const engine::Ref<engine::Material>& shadowMaterial() const { return instanceMat; }
  const engine::Ref<engine::SceneObject>& proxy() const { return shadowProxyGo; }
  const engine::Ref<engine::Mesh>& meshCopy() const { return runtimeMesh; }

 protected:
  void Awake() override;
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  std::string pipelineName;
  bool isenable = false;
  engine::Ref<engine::Renderer> sourceRenderer;
  engine::Ref<engine::Material> instanceMat;
  engine::Ref<engine::Mesh> runtimeMesh;
  engine::Ref<engine::Renderer> shadowProxyRenderer;
  engine::Ref<engine::SceneObject> shadowProxyGo;
  float lockedWorldPosY = 0;
};

// One-shot: switches the shadow on in the "CustomShadow" materials of its renderers and
// gives them the plane height.
class GetFishPlaneHeight final : public engine::Behaviour {
  KRODU_OBJECT(GetFishPlaneHeight, engine::Behaviour)

 public:
  enum class EnumHeight : int { YAxisHeight = 0, ZAxisHeight = 1 };

  GetFishPlaneHeight() = default;

  EnumHeight enumHeight = EnumHeight::YAxisHeight;
  std::vector<engine::Ref<engine::Renderer>> RenderMat;

 protected:
  void Start() override;
};

}  // namespace krodu
