#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/render/command_buffer.h"
#include "engine/render/culling.h"
#include "engine/render/render_texture.h"

namespace engine {

class ScriptableRenderContext;
class ScriptableRenderer;
struct RenderingData;

// The points of a camera's frame at which passes run. A pass queued at the event of one
// of the pipeline's own steps runs before that step: the "Before" events name the point
// just ahead of the step, and the next event comes after it.
struct RenderPassEvent {
  static constexpr int BeforeRendering = 0;
  static constexpr int BeforeRenderingShadows = 50;
  static constexpr int AfterRenderingShadows = 100;
  static constexpr int BeforeRenderingPrePasses = 150;
  static constexpr int AfterRenderingPrePasses = 200;
  static constexpr int BeforeRenderingOpaques = 250;
  static constexpr int AfterRenderingOpaques = 300;
  static constexpr int BeforeRenderingSkybox = 350;
  static constexpr int AfterRenderingSkybox = 400;
  static constexpr int BeforeRenderingTransparents = 450;
  static constexpr int AfterRenderingTransparents = 500;
  static constexpr int BeforeRenderingPostProcessing = 550;
  static constexpr int AfterRenderingPostProcessing = 600;
  static constexpr int AfterRendering = 1000;
};

// The render queues a pass may be set to draw: opaque (0..2500) or transparent objects.
enum class RenderQueueType { Opaque, Transparent };

// The camera textures a pass reads; the renderer makes them for the camera and sets
// them as globals ("_CameraDepthTexture", "_CameraNormalsTexture",
// "_CameraOpaqueTexture", "_CameraMotionVectorTexture").
enum class ScriptableRenderPassInput : uint32_t {
  None = 0,
  Depth = 1,
  Normal = 2,
  Color = 4,
  Motion = 8
};
constexpr ScriptableRenderPassInput operator|(ScriptableRenderPassInput a,
                                              ScriptableRenderPassInput b) {
  return static_cast<ScriptableRenderPassInput>(static_cast<uint32_t>(a) |
                                                static_cast<uint32_t>(b));
}
constexpr bool HasFlag(ScriptableRenderPassInput set, ScriptableRenderPassInput flag) {
  return (static_cast<uint32_t>(set) & static_cast<uint32_t>(flag)) == static_cast<uint32_t>(flag);
}

// One step of a camera's frame, queued on the camera's renderer (by a renderer feature
// or a begin-camera handler) and run at its event. For each camera the renderer calls,
// in the pass order: OnCameraSetup, Configure and Execute of each pass; after all
// passes, OnCameraCleanup of each. What the command-buffer steps record executes right
// after each of them. Passes are not owned by the renderer: a queued pass must outlive
// the camera's rendering.
class ScriptableRenderPass {
 public:
  ScriptableRenderPass() = default;
  explicit ScriptableRenderPass(std::string name) : name_(std::move(name)) {}
  virtual ~ScriptableRenderPass() = default;
  ScriptableRenderPass(const ScriptableRenderPass&) = delete;
  ScriptableRenderPass& operator=(const ScriptableRenderPass&) = delete;

  int renderPassEvent = RenderPassEvent::AfterRenderingOpaques;

  // The name in the frame log: the one given, else the class's own name.
  const std::string& name() const;
  void set_name(std::string name) { name_ = std::move(name); }

  void ConfigureInput(ScriptableRenderPassInput input) { input_ = input; }
  ScriptableRenderPassInput input() const { return input_; }

  virtual void OnCameraSetup(CommandBuffer& /*cmd*/, RenderingData& /*data*/) {}
  virtual void Configure(CommandBuffer& /*cmd*/, const RenderTextureDescriptor& /*target*/) {}
  virtual void Execute(ScriptableRenderContext& context, RenderingData& data) = 0;
  virtual void OnCameraCleanup(CommandBuffer& /*cmd*/) {}

  // Drawing settings for the camera of `data`: the tags in order and the sorting.
  static DrawingSettings CreateDrawingSettings(const std::vector<std::string>& passTags,
                                               const RenderingData& data, SortingCriteria sorting);

 private:
  std::string ClassName() const;

  std::string name_;
  mutable std::string className_;  // made on first need: the frame log asks every camera
  ScriptableRenderPassInput input_ = ScriptableRenderPassInput::None;
};

// A plug-in of a renderer, listed in the renderer's data. Create runs once when the
// renderer is first used; AddRenderPasses is asked for every camera the renderer
// renders while the feature is active; Dispose runs when the renderer goes away (the
// pipeline asset was changed, or the engine reset).
class ScriptableRendererFeature : public Object {
  KRODU_OBJECT(ScriptableRendererFeature, Object)

 public:
  bool isActive() const { return active_; }
  void SetActive(bool active) { active_ = active; }

  virtual void Create() = 0;
  virtual void AddRenderPasses(ScriptableRenderer& renderer, RenderingData& data) = 0;
  virtual void Dispose() {}

 protected:
  ScriptableRendererFeature() = default;
  explicit ScriptableRendererFeature(std::string name) : Object(std::move(name)) {}

 private:
  bool active_ = true;
};

}  // namespace engine
