#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/compute.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/pipeline_context.h"

namespace krodu {

// Fur as a stack of shells: the object's own renderer shows the base material, and each
// camera gets one indirect instanced draw of the object's mesh with the shell material,
// one instance per shell. The shell material reads a per-shell table (index, index
// squared, height fraction, fraction squared) from a structured buffer, or from a vector
// array on OpenGL ES, whose shaders can't read one. The shell count and the two lag
// switches come from the quality tier; the lag is a small spring run each fixed step.
class ShellFur_DrawInstancedFur final : public engine::Behaviour {
  KRODU_OBJECT(ShellFur_DrawInstancedFur, engine::Behaviour)

 public:
  enum class PhysicsType : int { None = 0, Move = 1, Rotate = 2, Both = 3 };

  // What one quality tier asks of the fur.
  struct PipelineSettings {
    int shellCount = 0;  // editor range 0..100
    bool movePhysics = false;
    bool rotatePhysics = false;

    PipelineSettings() = default;
    PipelineSettings(int shellCount, bool movePhysics, bool rotatePhysics)
        : shellCount(shellCount), movePhysics(movePhysics), rotatePhysics(rotatePhysics) {}
    PhysicsType GetPhysicsType() const;
  };

  // The shell shader's array under "USE_GLES_FALLBACK" holds this many entries.
  static constexpr int kShaderArraySize = 64;
  static constexpr std::string_view FallbackKeyword = "USE_GLES_FALLBACK";
  static constexpr std::string_view MovePhysicsKeyword = "_FURMOVEPHYSICS_ON";
  static constexpr std::string_view RotatePhysicsKeyword = "_FURROTPHYSICS_ON";
  static constexpr std::string_view LightCameraName = "CatchDepthOnlyCamera";
  static constexpr float kDefaultFurLength = 0.2f;
  // Indirect arguments: index count, instance count, index start, base vertex, start
  // instance.
  static constexpr int kArgsWords = 5;
  static constexpr int kShellEntryBytes = 16;

  // --- editor-set ---
  PipelineSettings ultraSettings{10, false, false};
  PipelineSettings highSettings{10, false, false};
  PipelineSettings mediumSettings{0, false, false};
  PipelineSettings lowSettings{0, false, false};
  float BoundSizeScale = 1;
  engine::Ref<engine::Mesh> mesh;          // set on enable
  engine::Ref<engine::Material> material;  // set on enable: source of the frozen and hurt values
  engine::Ref<engine::Material> ShellMaterial;
  engine::Ref<engine::Camera> mainCam;  // when set: this camera and the scene view only
  bool BlockDyshadow = true;
  engine::Ref<engine::Material> FirstMat;
  float stiffness = 5;          // 0..10
  float damping = 5;            // 0..10
  float velocitySmoothing = 5;  // 0.1..10
  float velocityinfluence = 1;
  bool isRenderFur = true;
  float maxVelocity = 10;
  float angularinfluence = 10;
  float angularVelocitySmoothing = 5;  // 0.1..10
  float angularDamping = 5;            // 0..10
  float maxAngularVelocity = 100;      // degrees per second
  // OpenGL ES fallback: the most shells drawn there (editor range 32..64); more than the
  // shader's array holds (kShaderArraySize) can't be drawn.
  int maxShellsGLES = 64;

  // --- tier ---
  PipelineSettings GetCurrentSettings() const;
  int shellCount() const { return GetCurrentSettings().shellCount; }
  bool IsPhysicsEnabled(PhysicsType type) const;
  PhysicsType GetActivePhysicsType() const { return GetCurrentSettings().GetPhysicsType(); }

  void InitBuffers();
  // Switches between the fur modes (0: fresh copies, 1: the assets themselves, 2: no fur);
  // gives out the target id.
  void AdjustMatToggle(int sourceId, int targetId, int& resultId);
  // The editor's hook after a field was edited.
  void OnValidate();
  // The begin-camera handler: one shell draw for `camera`.
  void RuntimeUpdate(engine::ScriptableRenderContext& context,
                     const engine::Ref<engine::Camera>& camera);

  // --- helpers ---
  void GetMeshAndMaterial();
  void UpdatePhysicsSimulation(float dt);
  void SetupPhysicsProperties(const PipelineSettings& settings);
  static bool IsValidVector3(const engine::Vector3& v);
  static bool IsValidQuaternion(const engine::Quaternion& q);
  void CleanupResources();
  // Deferred in play mode, immediate outside it; nothing for none.
  static void SafeDestroy(const engine::Ref<engine::Object>& object);
  static void SafeDestroyMaterial(const engine::Ref<engine::Material>& material);
  static void SafeDestroyMesh(const engine::Ref<engine::Mesh>& mesh);
  static void SafeRelease(engine::Ref<engine::ComputeBuffer>& buffer);

  // --- read-only views for tools and tests ---
  const engine::Ref<engine::ComputeBuffer>& argsBuffer() const { return argsBuffer_; }
  const engine::Ref<engine::ComputeBuffer>& buffer() const { return buffer_; }
  const std::vector<engine::Vector4>& shellTable() const { return shellTable_; }
  const std::string& pipelineName() const { return pipelineName_; }
  const engine::Ref<engine::Mesh>& bakedMesh() const { return bakedMesh_; }
  const engine::Ref<engine::Mesh>& currentRenderMesh() const { return currentRenderMesh_; }
  const engine::Ref<engine::Material>& instanceMaterial() const { return instanceMaterial_; }
  const engine::Ref<engine::Material>& original() const { return original_; }
  const engine::Ref<engine::Material>& playingShellMat() const { return playingShellMat_; }
  bool needsBufferReinit() const { return needsBufferReinit_; }
  bool isOpenGLES() const { return isOpenGLES_; }
  const engine::Vector3& velocity() const { return velocity_; }
  const engine::Vector3& smoothedVelocity() const { return smoothedVelocity_; }
  const engine::Quaternion& rotationDelta() const { return rotationDelta_; }
  const engine::Quaternion& smoothedRotationDelta() const { return smoothedRotationDelta_; }
  // Lag state as a tool (or a test) sets it.
  void set_smoothedVelocity(const engine::Vector3& v) { smoothedVelocity_ = v; }
  void set_smoothedRotationDelta(const engine::Quaternion& q) { smoothedRotationDelta_ = q; }

 protected:
  void Awake() override;
  void OnEnable() override;
  void FixedUpdate() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void ReadPipelineName();
  // The renderer the fur belongs to: the skinned one, else the mesh renderer.
  engine::Renderer* OwnRenderer() const;
  // Outside play mode the asset itself; in play mode a copy made on first need.
  void SelectShellMaterial();

  engine::Ref<engine::ComputeBuffer> argsBuffer_;
  engine::Ref<engine::ComputeBuffer> buffer_;
  std::vector<engine::Vector4> shellTable_;
  std::string pipelineName_;
  engine::Ref<engine::SkinnedMeshRenderer> skinnedMeshRenderer_;
  engine::Ref<engine::MeshRenderer> meshRenderer_;
  engine::Ref<engine::Mesh> bakedMesh_;
  engine::Ref<engine::Mesh> currentRenderMesh_;
  engine::Ref<engine::Material> instanceMaterial_;
  bool needsBufferReinit_ = false;
  engine::Ref<engine::Material> original_;
  engine::Ref<engine::Material> playingShellMat_;
  engine::Vector3 previousPosition_{};
  engine::Vector3 velocity_{};
  engine::Vector3 smoothedVelocity_{};
  engine::Quaternion previousRotation_ = engine::Quaternion::identity();
  engine::Quaternion rotationDelta_ = engine::Quaternion::identity();
  engine::Quaternion smoothedRotationDelta_ = engine::Quaternion::identity();
  bool isOpenGLES_ = false;
  bool hasLoggedGLESFallback_ = false;
  int loggedClampCount_ = -1;  // the cut last reported
  int loggedClampLimit_ = -1;
  int beginCameraToken_ = 0;
};

}  // namespace krodu
