#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/culling.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_pass.h"
#include "engine/render/volume.h"
#include "render/features/grab_color.h"

namespace krodu {

// Copies the camera's colour image, at a reduced size, into a global texture. The two
// members of the family differ in the copy's black-and-white switch and their names.
// A camera that keeps its own grab image (GrabColorCamera) grabs into it, so a held
// grab keeps showing the last image taken; other cameras grab into a temporary.
class GrabColorTextureBase : public engine::ScriptableRenderPass {
 public:
  std::string _grabbedTextureName;
  int _grabbedTextureId = -1;
  float GrabResolution = 1;  // divisor, at least 1
  engine::ScriptableRenderer* _renderer = nullptr;
  // The camera's own grab image holder; none: a temporary.
  engine::Ref<GrabColorCamera> _holder;

  // The grab's description for a camera target: the size divided and rounded down.
  engine::RenderTextureDescriptor GrabDescriptor(
      const engine::RenderTextureDescriptor& target) const;

  void Configure(engine::CommandBuffer& cmd,
                 const engine::RenderTextureDescriptor& target) override;
  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;
  void OnCameraCleanup(engine::CommandBuffer& cmd) override;

 protected:
  GrabColorTextureBase(std::string name, int event, std::string_view textureName);
  virtual const engine::Ref<engine::Material>& copyMaterial() const = 0;
  virtual bool stopped() const = 0;
  virtual bool blackWhite() const = 0;

 private:
  engine::Ref<engine::RenderTexture> heldTarget_;  // this camera's, while it renders
  bool temporary_ = false;
};

class GrabColorTexture final : public GrabColorTextureBase {
 public:
  GrabColorTexture(int event, std::string_view textureName);
  engine::Ref<engine::Material> CopMat;
  bool isStopGrab = false;

 protected:
  const engine::Ref<engine::Material>& copyMaterial() const override { return CopMat; }
  bool stopped() const override { return isStopGrab; }
  bool blackWhite() const override { return false; }
};

class BlackWhiteGrabColorTexture final : public GrabColorTextureBase {
 public:
  BlackWhiteGrabColorTexture(int event, std::string_view textureName);
  engine::Ref<engine::Material> material;
  bool StopGrab = false;

 protected:
  const engine::Ref<engine::Material>& copyMaterial() const override { return material; }
  bool stopped() const override { return StopGrab; }
  bool blackWhite() const override { return true; }
};

// Draws the culled renderers that have one of the pass tags, after the grab.
class UseColorPass final : public engine::ScriptableRenderPass {
 public:
  UseColorPass(int event, std::vector<std::string> lightModes, engine::SortingCriteria sorting,
               int renderNum, uint32_t mask);

  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;

  const engine::FilteringSettings& filtering() const { return m_Filtering; }

 private:
  engine::DrawingSettings m_Drawing;  // the tags set once; the per-camera part each time
  engine::FilteringSettings m_Filtering;
};

// Grabs the colour image of the cameras it serves into "_CustomGrabGlobalTex" and then
// draws the materials that sample it.
class CustomDrawGrab final : public engine::ScriptableRendererFeature {
  KRODU_OBJECT(CustomDrawGrab, engine::ScriptableRendererFeature)

 public:
  CustomDrawGrab();

  static constexpr std::string_view DefaultGrabbedTextureName = "_CustomGrabGlobalTex";

  int renderPassEvent = engine::RenderPassEvent::AfterRenderingTransparents;
  std::unique_ptr<GrabColorTexture> _grabColorTexturePass;
  std::unique_ptr<UseColorPass> _useColorTexturePass;
  std::unique_ptr<UseColorPass> _SrciptuseColorTexturePass;
  std::unique_ptr<BlackWhiteGrabColorTexture> _whiteBlackProcessing;
  std::vector<std::string> _shaderLightModes{"GlobalLightMode"};
  engine::SortingCriteria _sortingCriteria = engine::SortingCriteria::CommonTransparent;
  uint32_t mask = 0;
  int _RenderNum = 1;
  engine::Ref<GrabPostProcessing> resoultion;
  engine::Ref<engine::VolumeStack> stack;
  engine::Ref<engine::Material> Drawmaterial;
  std::string BlackWhiteTag = "BlackWhite";
  engine::Ref<GrabColorCamera> _grabColorCamera;

  void Create() override;
  void AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;

 private:
  // Sets the chosen grab pass up for this camera and queues it with the draw pass.
  void Enqueue(engine::ScriptableRenderer& renderer, bool blackWhite, float divisor, bool stop,
               const engine::Ref<GrabColorCamera>& holder, UseColorPass& draw);
};

}  // namespace krodu
