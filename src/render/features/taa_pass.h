#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_pass.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/features/halton_sequence.h"
#include "render/features/instance_custom_struct.h"
#include "render/features/taa_settings.h"

namespace krodu {

// One camera's history pair: persistent render textures (not temporaries), written in
// turn so that each frame reads the image of the camera's previous anti-aliased frame.
class TAATextureSwap {
 public:
  explicit TAATextureSwap(const engine::RenderTextureDescriptor& descriptor);

  const engine::Ref<engine::RenderTexture>& TAATextureA() const { return a_; }
  const engine::Ref<engine::RenderTexture>& TAATextureB() const { return b_; }
  const engine::RenderTextureDescriptor& Descriptor() const { return descriptor_; }
  bool swap = true;

  // Whether either texture is absent or destroyed.
  bool CheckTextureNull() const;
  // Frees the device memory of both (those present).
  void Release();
  void Swap() { swap = !swap; }

 private:
  engine::Ref<engine::RenderTexture> a_;
  engine::Ref<engine::RenderTexture> b_;
  engine::RenderTextureDescriptor descriptor_;
};

// Renders the camera's draws that follow with the jittered projection, until the
// resolve pass sets the camera's own matrices back.
class CameraTAAPass final : public engine::ScriptableRenderPass {
 public:
  CameraTAAPass();

  static constexpr std::string_view ProfilingName = "CameraTAA";
  engine::Matrix4x4 JitteredMatrix;

  void Setup(const engine::Matrix4x4& jittered) { JitteredMatrix = jittered; }
  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;
};

// Blends the camera's image with its history and copies the result back.
class TAAPass final : public engine::ScriptableRenderPass {
 public:
  TAAPass();

  static constexpr std::string_view ProfilingName = "TAA";
  engine::ScriptableRenderer* renderer = nullptr;
  bool use32Bit = false;
  engine::Ref<engine::Material> material;
  engine::Matrix4x4 prevViewProj = engine::Matrix4x4::zero();
  float offset[2] = {0, 0};
  float blend = 0;
  bool antiGhosting = false;
  bool useSharpenFilter = false;
  bool useBicubicFilter = false;
  bool useClipAABB = false;
  bool useDilation = false;
  bool useTonemap = false;
  bool useVarianceClipping = false;
  bool useYCoCgSpace = false;
  float gamma = 0;
  float sharp = 0;
  float prevSharp = 0;
  bool useMotionVector = false;
  bool use4Tap = false;
  std::map<int, TAATextureSwap> taaTextures;  // by camera hash code

  static const int taaPrevViewProj;
  static const int taaOffset;
  static const int taaParams0;
  const int taaSourceTex;
  const int taaTexture;

  void Setup(engine::ScriptableRenderer* cameraRenderer, const engine::Ref<engine::Material>& mat,
             const engine::Matrix4x4& previousViewProj, float offsetX, float offsetY,
             const TAAQualitySettings& settings);
  // Releases and forgets the camera's history pair, when it has one.
  void CleanUp(int cameraHash);
  // Releases every history pair (the feature goes away).
  void CleanUpAll();
  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;

 private:
  // The camera's history pair for description `d`, made (and filled with the current
  // image) when missing, lost, or of another size or format.
  TAATextureSwap& genRT(engine::ScriptableRenderContext& context, engine::CommandBuffer& cmd,
                        int key, const engine::RenderTextureDescriptor& d,
                        const engine::RenderTargetIdentifier& source);
  TAATextureSwap allocRT(engine::ScriptableRenderContext& context, engine::CommandBuffer& cmd,
                         const engine::RenderTextureDescriptor& d,
                         const engine::RenderTargetIdentifier& source);
};

// The feature's anti-aliasing holder: the shader and material, both passes, and the
// jitter state of every camera that runs anti-aliasing.
class InstanceCustomStruct::TAASetting {
 public:
  TAASetting();
  TAASetting(const TAASetting&) = delete;
  TAASetting& operator=(const TAASetting&) = delete;

  // Cameras not anti-aliased for more than this many frames are dropped.
  static constexpr int StaleFrames = 10;
  // At most this many are dropped per sweep.
  static constexpr int SweepLimit = 8;

  engine::Ref<engine::Shader> shader;
  std::unique_ptr<TAAPass> m_TAAPass;
  std::unique_ptr<CameraTAAPass> m_TAACameraPass;
  engine::Ref<engine::Material> material;
  std::map<int, HaltonSequence> haltonSequences;  // by camera hash code

  // Whether a shader is at hand: the holder's, else the detector's (then kept).
  bool getShader(const TAACameraDetector& detector);
  // Makes the material from the shader when missing; whether one exists. A shader this
  // device can't run makes none.
  bool getMaterial();

  // The anti-aliasing step for the camera being handled: jitters its projection for the
  // jitter pass, sets up the resolve pass, queues both and keeps the camera's jitter
  // state. False (nothing queued) when no material can be made.
  bool Apply(engine::ScriptableRenderer& renderer, const engine::RenderingData& data,
             const TAAQualitySettings& settings);
  // Drops the jitter states and history pairs of cameras not anti-aliased for more than
  // StaleFrames frames; the material goes with the last one.
  void Sweep();
  // Drops every state, history pair and the material.
  void Release();

  // The camera's identity for the maps.
  static int HashOf(const engine::Camera& camera) { return camera.GetInstanceID(); }

 private:
  void DestroyMaterial();
};

}  // namespace krodu
