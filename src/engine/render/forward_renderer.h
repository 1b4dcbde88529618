#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/render/command_buffer.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_pass.h"

namespace engine {

class Component;
class ImageEffect;
class ScriptableRenderer;

// The pipeline's working state of one camera while it renders. Cameras nest (one can
// be rendered from inside another's handlers), so the pipeline keeps a stack of these.
struct CameraFrame {
  struct QueuedPass {
    ScriptableRenderPass* pass = nullptr;
    std::shared_ptr<ScriptableRenderPass> hold;  // keeps a shared pass alive
    bool builtIn = false;
  };
  Ref<Camera> camera;
  ScriptableRenderer* renderer = nullptr;
  std::vector<QueuedPass> queue;
  bool passesRunning = false;  // from then on, enqueuing is too late for this camera
  RenderTargetIdentifier colorTarget = RenderTargetIdentifier::CameraTarget();
  RenderTargetIdentifier depthTarget = RenderTargetIdentifier::CameraTarget();
  // The intermediate image and depth when the camera renders through them.
  Ref<RenderTexture> colorTexture;
  Ref<RenderTexture> depthTexture;
  // Every temporary the renderer took for the camera; returned at its end.
  std::vector<Ref<RenderTexture>> textures;
  std::vector<std::pair<Ref<Component>, ImageEffect*>> imageEffects;
};

// Renders one camera: queues its own passes and those of the features of its data,
// sorts them by event and runs them, then runs the camera's image effects.
//
// Pass order: passes run by render-pass event; a pass of the pipeline's own runs after
// every other pass of its event, and passes of equal rank keep the order in which they
// were queued. The pipeline's own passes sit at the "Before" events of what they draw
// (opaque objects at 250, the sky box at 350, transparent objects at 450), so a pass
// queued at 250 runs ahead of the opaque draw (a jittered projection set there takes
// effect for it), one at 300 runs after the opaque objects, one at 500 after the
// transparent ones.
class ScriptableRenderer {
 public:
  explicit ScriptableRenderer(Ref<ScriptableRendererData> data);
  virtual ~ScriptableRenderer();
  ScriptableRenderer(const ScriptableRenderer&) = delete;
  ScriptableRenderer& operator=(const ScriptableRenderer&) = delete;

  // Queues a pass for the camera being rendered (the innermost one when cameras nest);
  // outside any camera, for the next camera this renderer renders. Null is ignored.
  void EnqueuePass(ScriptableRenderPass* pass);
  void EnqueuePass(std::shared_ptr<ScriptableRenderPass> pass);

  // The image and depth the camera's passes draw into: the intermediate textures when
  // the camera renders through them (post-processing, a depth, opaque, normals or
  // motion texture asked for, image effects, a render scale), else the camera target.
  RenderTargetIdentifier cameraColorTarget() const;
  RenderTargetIdentifier cameraDepthTarget() const;

  const Ref<ScriptableRendererData>& data() const { return data_; }
  // The features created so far, in the order they were created.
  const std::vector<Ref<ScriptableRendererFeature>>& createdFeatures() const { return created_; }

  // The pipeline's call: renders the camera of `frame` (its handlers have run).
  void RenderCamera(ScriptableRenderContext& context, CameraFrame& frame, RenderingData& data);
  // Disposes the features created (the renderer goes away).
  void DisposeFeatures();

 protected:
  // Queues the pipeline's own passes that every camera gets.
  virtual void SetupBuiltInPasses(RenderingData& data) = 0;
  // Queues the pipeline's own passes that depend on what the camera needs, once every
  // pass has been queued (`inputs` are the camera textures asked for).
  virtual void SetupRequestedPasses(RenderingData& data, ScriptableRenderPassInput inputs) = 0;
  void EnqueueBuiltIn(ScriptableRenderPass& pass);
  // The frame of the camera this renderer is rendering now (innermost); null when none.
  CameraFrame* activeFrame() const;

 private:
  void CreateFeatures();
  void PrepareTargets(CameraFrame& frame, RenderingData& data, bool intermediate);
  void SetUpCamera(ScriptableRenderContext& context, CameraFrame& frame, RenderingData& data);
  void RunPasses(ScriptableRenderContext& context, CameraFrame& frame, RenderingData& data);
  void RunImageEffects(CameraFrame& frame, RenderingData& data);
  void CleanUp(ScriptableRenderContext& context, CameraFrame& frame);

  Ref<ScriptableRendererData> data_;
  std::vector<Ref<ScriptableRendererFeature>> created_;
  std::vector<CameraFrame::QueuedPass> pending_;  // queued outside any camera
  CommandBuffer cmd_;
};

// Draws the culled renderers of one render-queue range by pass tag.
class DrawObjectsPass final : public ScriptableRenderPass {
 public:
  DrawObjectsPass(std::string name, bool opaque, int event, std::vector<std::string> passTags,
                  FilteringSettings filtering);

  bool isOpaque() const { return m_IsOpaque; }
  void Execute(ScriptableRenderContext& context, RenderingData& data) override;

 private:
  friend class RenderPipelineInternals;
  static void DeclareNonPublicMembers();

  bool m_IsOpaque;
  std::vector<std::string> m_ShaderTagIdList;
  FilteringSettings m_FilteringSettings;
  RenderStateBlock m_RenderStateBlock;  // mask 0: nothing overridden
  // Made again every camera, in place: they keep their room.
  DrawingSettings drawing_;
  CommandBuffer cmd_;
};

class ForwardRenderer;

// The pipeline's own passes besides the object draws; each serves one camera need.
class ForwardBuiltInPass final : public ScriptableRenderPass {
 public:
  enum class Kind { Skybox, DepthNormals, CopyDepth, MotionVectors, CopyColor, FinalBlit };
  ForwardBuiltInPass(ForwardRenderer& renderer, Kind kind, std::string name, int event);
  void Execute(ScriptableRenderContext& context, RenderingData& data) override;

 private:
  ForwardRenderer& renderer_;
  Kind kind_;
  CommandBuffer cmd_;
};

// The pipeline's forward renderer: opaque objects (queues 0..2500), the sky box,
// transparent objects (2501..5000), each drawn by the forward light-mode tags; then
// what the camera asked for and the copy of an intermediate image to the camera target.
class ForwardRenderer final : public ScriptableRenderer {
 public:
  // The pass tags the object draws take, in this order.
  static const std::vector<std::string>& forwardLightModeTags();

  explicit ForwardRenderer(Ref<ScriptableRendererData> data = nullptr);
  ~ForwardRenderer() override;

 protected:
  void SetupBuiltInPasses(RenderingData& data) override;
  void SetupRequestedPasses(RenderingData& data, ScriptableRenderPassInput inputs) override;

 private:
  friend class ForwardBuiltInPass;
  friend class RenderPipelineInternals;
  static void DeclareNonPublicMembers();
  // Takes a temporary for the camera being rendered (returned at its end).
  Ref<RenderTexture> TakeTexture(const RenderTextureDescriptor& descriptor);
  CameraFrame* frame() const { return activeFrame(); }

  std::unique_ptr<DrawObjectsPass> m_OpaqueForwardPass;
  std::unique_ptr<ForwardBuiltInPass> m_DrawSkyboxPass;
  std::unique_ptr<DrawObjectsPass> m_TransparentForwardPass;
  std::unique_ptr<ForwardBuiltInPass> m_DepthNormalPrepass;
  std::unique_ptr<ForwardBuiltInPass> m_CopyDepthPass;
  std::unique_ptr<ForwardBuiltInPass> m_MotionVectorPass;
  std::unique_ptr<ForwardBuiltInPass> m_CopyColorPass;
  std::unique_ptr<ForwardBuiltInPass> m_FinalBlitPass;
};

}  // namespace engine
