#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"

namespace krodu {

// The fish's own dynamic shadow: the casters under the configured roots are drawn into a
// small half-float depth map along a light's direction, and that map, with the light's
// view-projection, is bound on the casters' own materials so that they shadow themselves
// and each other. Three ways of drawing the map:
// - proxy mode: hidden copies of the casters with depth-shader materials sit on the proxy
//   layer, which a hidden orthographic light camera draws with its depth-only pass;
// - mesh mode: the light camera is fed one mesh draw per caster;
// - command-buffer mode (`UseCommandBufferShadow`): no light camera; a command buffer draws
//   the casters' own renderers at the begin of the first game or scene-view camera.
class AABBShadowFish final : public engine::Behaviour {
  KRODU_OBJECT(AABBShadowFish, engine::Behaviour)

 public:
  enum class RendererType : int { SkinMesh = 0, Mesh = 1, All = 2 };

  // One caster root and which renderers under it cast.
  struct ParentMessage {
    engine::Ref<engine::Transform> ParentTransformShadow;
    AABBShadowFish::RendererType RendererType = AABBShadowFish::RendererType::SkinMesh;
  };

  // One caster of the mesh mode, at the caster's index.
  struct ShadowMeshData {
    engine::Ref<engine::Mesh> mesh;
    engine::Matrix4x4 matrix;
    bool isActive = false;
    bool ownsMesh = false;  // baked for this record, destroyed with it
  };

  static constexpr std::string_view LightCameraName = "CatchDepthOnlyCamera";
  static constexpr std::string_view DepthTextureName = "AABBShadowFishDepth";
  static constexpr std::string_view DefaultSkipDepthShaderName = "CustomShadow(Y)";
  static constexpr std::string_view IosProxyPrefix = "IOS_PROXY_";
  static constexpr std::string_view GlobalShadowKeyword = "_GLOBALSHADOW_ON";
  static constexpr int EmptyRetryInterval = 30;  // frames
  static const engine::Vector4 DummyDyShadowTexelSize;
  static int DyShadowID();
  static int DyShadowTexelSizeID();
  static int CustomShadowBiasID();
  static int LightDyVPID();
  static int MainWorldLightID();

  // --- editor-set ---
  uint32_t layerMask = 0xffffffffu;
  float CameraSize = 1;
  int rtWidth = 1024;
  int rtHeight = 1024;
  float Add_FarRender = 0;
  float Bias = 1;
  bool selfLightCull = true;
  std::string SkinMeshFlag = "FlagSkinMesh";
  std::string MeshFlag = "FlagMesh";
  std::string outSkinMeshFlag = "outFlagSkinMesh";
  std::string outMeshFlag = "outFlagMesh";
  bool OutParticles = true;
  bool OutLineParticle = true;
  uint32_t OutlayerMask = 1u << 12;
  bool autoGetCamera = false;
  float sizeCmaeraScale = 1;
  std::vector<ParentMessage> renderObjects;
  uint32_t SetlayerLight = 1u << 26;
  engine::Ref<engine::Camera> showCamera;
  bool BoundsCenterLight = false;
  bool HighShaow = true;
  bool MiddleShadow = false;
  bool LowShadow = false;
  float HighShaowScale = 1;
  float MiddleShadowScale = 1.2f;
  float LowShadowScale = 1.5f;
  float HighBias = 1;
  float MiddleBias = 1;
  float LowBias = 1.5f;
  engine::Ref<engine::Shader> IOSShadowShader;
  bool enableSync = false;
  bool OpenLocalKeyWord = false;
  std::string KeyWordName = "_GLOBALSHADOW_ON";
  bool DrawMeshShadowSystem = false;
  // The newer way: no shadow camera, the casters' own renderers drawn by a command buffer.
  // Off by default to stay compatible with existing assets.
  bool UseCommandBufferShadow = false;
  bool outerByList = false;
  std::vector<engine::Ref<engine::Renderer>> AddRender;
  std::vector<engine::Ref<engine::Renderer>> OuterRender;
  std::vector<engine::Ref<engine::Shader>> skipDepthShaders;
  std::vector<std::string> planarShadowShaderFilters;

  // --- computed at each enable from the quality tier ---
  bool OpenShadow = false;  // kept for readers; the shadow renders at every tier
  float Bias_float = 20;
  float RTScale = 1;

  // The caster list (proxies in proxy mode) and, in proxy mode, each proxy's source.
  std::vector<engine::Ref<engine::Renderer>> ChildrenShadow;
  std::vector<engine::Ref<engine::Renderer>> IOSShadow;

  AABBShadowFish();

  // --- resources and tier ---
  void InitTex();
  void ReleaseTex();
  void UpdateInitMessage();
  bool ShouldEnableShadow() const;
  float ShouldEnableBias() const;
  float ShouldEnableScale() const;

  // --- box, light volume, depth map ---
  void CalculateBounds();
  void UpdateLightMatrices();
  void EnsureDepthRT();
  engine::Ref<engine::RenderTexture> CreateDepthOnlyRT(int width, int height);
  void ReleaseDepthRT();
  engine::Vector4 GetDyShadowTexelSize() const;

  // --- receivers ---
  void ApplyShadowKeyword(bool enable);
  void ApplyShadowData();
  void BindDyShadowTexture(engine::Material& material, bool enable);
  void UnbindRegisteredShadowMaterials();
  // Deferred in play mode, immediate outside it.
  static void DestroyHelper(const engine::Ref<engine::Object>& object);

  // --- casters ---
  void GetRenderers();
  void RequestRendererRefresh();
  void RetryGetRenderers();
  void RefreshShadowsIfRootsChanged();
  void CollectFilteredRenderers(RendererType type, const engine::Ref<engine::Transform>& root,
                                std::vector<engine::Ref<engine::Renderer>>& result);
  bool IsShadowCasterCandidate(const engine::Ref<engine::Renderer>& renderer,
                               RendererType type) const;
  bool IsInsideIosProxy(const engine::Transform* transform) const;
  bool IsRendererMatchType(const engine::Ref<engine::Renderer>& renderer, RendererType type) const;
  void RefreshListFilterSets();
  engine::Ref<engine::Renderer> CreateIOSProxyRenderer(const engine::Ref<engine::Renderer>& source);
  void CollectMeshData(const engine::Ref<engine::Renderer>& source);
  // Sub-mesh count and the mask of the sub-meshes drawn into the map (bit i: sub-mesh i).
  std::pair<int, uint32_t> GetSubMeshDrawInfo(const engine::Ref<engine::Renderer>& renderer) const;
  void RebuildSubMeshCounts();
  bool IsPlanarShadowMaterial(const engine::Ref<engine::Material>& material) const;
  static engine::Ref<engine::Mesh> GetSharedMesh(const engine::Renderer& renderer);
  int ComputeRootsSignature() const;
  void CaptureRootsSignature();
  void CaptureActivationSignature();
  bool TryComputeActivationSignature(int& signature, int& activeCount) const;
  void SyncProxyActivation();
  void CleanupIOSMaterials();
  void CleanupIOSObjects();
  void ReleaseBakedMeshes();
  // Starts the retry of one empty root (a frame-stepped routine of this component).
  void GetRenderersWithRetry(RendererType type, const engine::Ref<engine::Transform>& root,
                             float interval, int maxAttempts);

  // --- render modes and light camera ---
  void OnBeginCameraRendering(engine::ScriptableRenderContext& context,
                              const engine::Ref<engine::Camera>& camera);
  engine::Ref<engine::Camera> InitLightCam(engine::SceneObject& parent,
                                           const engine::Ref<engine::RenderTexture>& texture);
  void UpdateLightCam();
  void UpdateShaderVP();
  void RenderShadowMeshes();
  void RenderShadowWithCommandBuffer(engine::ScriptableRenderContext& context,
                                     const engine::Ref<engine::Camera>& camera);
  bool IsShadowTimingCamera(const engine::Ref<engine::Camera>& camera) const;
  void BuildShadowCommands();
  void EnsureTransformsAreInLayer();
  // When the masks share no layer the target becomes their union (true); else unchanged.
  static bool EnsureLayerInMask(uint32_t& mask, uint32_t add);
  int GetFirstSetBitIndex(uint32_t mask);

  // --- read-only views for tools and tests ---
  const engine::Ref<engine::Camera>& lightCam() const { return lightCam_; }
  const engine::Ref<engine::RenderTexture>& depthRT() const { return depthRT_; }
  const engine::Ref<engine::Light>& directionalLight() const { return directionalLight_; }
  const engine::Ref<engine::Material>& DrawMeshShadow() const { return DrawMeshShadow_; }
  const engine::CommandBuffer* shadowCommands() const { return shadowCommands_.get(); }
  const engine::Bounds& bounds() const { return bounds_; }
  const std::array<engine::Vector3, 8>& boundsVertices() const { return boundsVertices_; }
  const engine::Matrix4x4& m_LightView() const { return lightView_; }
  const engine::Matrix4x4& m_LightProj() const { return lightProj_; }
  const engine::Matrix4x4& m_LightVP() const { return lightVP_; }
  bool ShadowVolumeValid() const { return shadowVolumeValid_; }
  const engine::Vector3& ShadowVolumeOrigin() const { return shadowVolumeOrigin_; }
  const engine::Quaternion& ShadowVolumeRotation() const { return shadowVolumeRotation_; }
  const engine::Vector2& ShadowVolumeHalfSize() const { return shadowVolumeHalfSize_; }
  float ShadowVolumeNear() const { return shadowVolumeNear_; }
  float ShadowVolumeFar() const { return shadowVolumeFar_; }
  const std::string& pipelineName() const { return pipelineName_; }
  const std::vector<ShadowMeshData>& shadowMeshDatas() const { return shadowMeshDatas_; }
  const std::vector<int>& shadowSubMeshCounts() const { return shadowSubMeshCounts_; }
  const std::vector<int>& shadowSubMeshDrawMasks() const { return shadowSubMeshDrawMasks_; }
  const std::vector<engine::Ref<engine::Material>>& originalMaterials() const {
    return originalMaterials_;
  }
  const std::vector<engine::Ref<engine::Material>>& registeredShadowMaterials() const {
    return registeredShadowMaterials_;
  }
  bool childrenShadowHoldsProxies() const { return childrenShadowHoldsProxies_; }
  bool initializedUseDirectCommandBuffer() const { return initializedUseDirectCommandBuffer_; }
  bool isGettingRenderers() const { return isGettingRenderers_; }
  int lastRendererRefreshFrame() const { return lastRendererRefreshFrame_; }
  int lastShadowRenderFrame() const { return lastShadowRenderFrame_; }
  int lastShadowDrawCount() const { return lastShadowDrawCount_; }
  int lastShadowSkipInactive() const { return lastShadowSkipInactive_; }
  int layerShadow() const { return layerShadow_; }

 protected:
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // The retry of an empty root, stepped from Update by game time.
  struct RetryRoutine {
    bool running = false;
    RendererType type = RendererType::SkinMesh;
    engine::Ref<engine::Transform> root;
    float interval = 0.1f;
    int maxAttempts = 10;
    int attempts = 0;
    double resumeAt = 0;
  };

  bool ProxyMode() const { return !UseCommandBufferShadow && !DrawMeshShadowSystem; }
  bool MeshMode() const { return !UseCommandBufferShadow && DrawMeshShadowSystem; }
  // The renderers whose shared materials receive the shadow.
  const std::vector<engine::Ref<engine::Renderer>>& Receivers() const {
    return childrenShadowHoldsProxies_ ? IOSShadow : ChildrenShadow;
  }
  void EnsureDepthMaterial();
  void StopAllRoutines();
  // One collection of the running retry; false when it ended.
  bool StepRetry();
  // Puts back the layers mesh mode moved casters from.
  void RestoreCasterLayers();
  bool RegisterShadowMaterial(const engine::Ref<engine::Material>& material);
  uint32_t CurrentLightMask() const;

  engine::Bounds bounds_;
  std::array<engine::Vector3, 8> boundsVertices_{};
  engine::Ref<engine::Camera> lightCam_;
  engine::Ref<engine::RenderTexture> depthRT_;
  engine::Ref<engine::Light> directionalLight_;
  std::unique_ptr<engine::CommandBuffer> shadowCommands_;
  engine::Ref<engine::Material> DrawMeshShadow_;
  engine::Matrix4x4 lightView_;
  engine::Matrix4x4 lightProj_;
  engine::Matrix4x4 lightVP_;

  engine::Vector3 shadowVolumeOrigin_{};
  engine::Quaternion shadowVolumeRotation_ = engine::Quaternion::identity();
  engine::Vector2 shadowVolumeHalfSize_{};
  float shadowVolumeNear_ = 0;
  float shadowVolumeFar_ = 0;
  bool shadowVolumeValid_ = false;

  std::string pipelineName_;
  engine::Ref<engine::RenderPipelineAsset> currentPipeline_;

  int lastShadowRenderFrame_ = -1;
  int layerShadow_ = -1;
  bool initializedUseDirectCommandBuffer_ = false;
  bool childrenShadowHoldsProxies_ = false;
  bool isReleasing_ = false;
  bool isGettingRenderers_ = false;

  // A flat set: registration runs every frame and must not allocate.
  std::vector<engine::Ref<engine::Material>> registeredShadowMaterials_;
  std::vector<const engine::Material*> registeredShadowMaterialSet_;  // sorted
  std::vector<engine::Ref<engine::Material>> materialBuffer_;
  std::vector<engine::Ref<engine::Renderer>> rendererBuffer_;
  std::vector<engine::Ref<engine::Renderer>> filteredBuffer_;
  // By instance id: a proxy can go with its fish while listed, and a new object could
  // take its address.
  std::unordered_set<int32_t> addRenderSet_;
  std::unordered_set<int32_t> outerRenderSet_;
  std::unordered_set<int32_t> iosProxyRoots_;
  std::vector<engine::Ref<engine::Material>> originalMaterials_;
  std::vector<ShadowMeshData> shadowMeshDatas_;
  std::vector<int> shadowSubMeshCounts_;
  std::vector<int> shadowSubMeshDrawMasks_;
  // Mesh mode moves casters onto the light's layer; their own layers come back when they
  // leave the list, the mode is left or the component is released.
  std::vector<std::pair<engine::Ref<engine::SceneObject>, int>> movedLayers_;

  int lastRendererRefreshFrame_ = -1;
  int lastRootsSignature_ = 0;
  bool hasRootsSignature_ = false;
  int lastActivationSignature_ = 0;
  bool hasActivationSignature_ = false;
  int lastShadowDrawCount_ = 0;
  int lastShadowSkipInactive_ = 0;

  RetryRoutine retry_;
  int beginCameraToken_ = 0;
};

}  // namespace krodu
