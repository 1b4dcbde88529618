#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/culling.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/lens_flare.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/pipeline_internals.h"
#include "engine/render/properties.h"
#include "engine/render/render_pass.h"
#include "engine/render/render_texture.h"
#include "engine/render/texture.h"
#include "render/show/show_lut.h"
#include "render/show/show_shaders.h"

namespace krodu {

class ShowLightShaft;
class ShowPostPanel;

// The show post-processing's shared state and the small helpers every effect draws
// with: effect materials cached per effect id, the full-screen triangle, target binding,
// temporaries handed back at the end of each camera, and textures kept across frames.
// All of it is static: one set serves every panel and camera.
//
// It also hooks the render pipeline: each frame's begin takes over the cameras the
// active panel serves (their pipeline post-processing off until the frame's end), and
// each of those cameras gets the post pass queued by a begin-camera handler that runs
// after every other one.
class ShowEffect {
 public:
  ShowEffect() = delete;

  // Runs the chain for the camera it was queued for, at the event before the
  // pipeline's post-processing.
  class PostPass final : public engine::ScriptableRenderPass {
   public:
    PostPass();
    engine::Ref<engine::Camera> Camera;
    bool Depth = false;   // the chain may read scene depth
    bool Motion = false;  // motion vectors present; the show shaders write none
    void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;
  };

  // Copies the camera image at a render queue into "_GrabTexture" and draws what must
  // come after the copy: the part of the transparent objects from the grab queue up
  // when the pipeline's transparent draw was split there, or the grab renderers taken
  // out of the pipeline's drawing. What it borrows goes back at the camera's end.
  class GrabPass final : public engine::ScriptableRenderPass {
   public:
    GrabPass();
    engine::Ref<engine::Camera> Camera;

    // Splits the pipeline's transparent draw at `queue`: it keeps drawing what lies
    // below, this pass draws the rest after the copy. False when the renderer is not
    // the pipeline's forward renderer, its members can't be reached or the queue lies
    // above the transparent range.
    bool Split(engine::ScriptableRenderer& renderer, int queue);
    // Takes the drawable renderers out of every pipeline pass (their rendering layer
    // mask 0) so that this pass draws them after the copy.
    void Defer(const std::vector<engine::Ref<engine::Renderer>>& renderers);
    // Gives the split pass its filtering back and the deferred renderers their masks.
    void Restore();
    void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;

    bool isSplit() const { return m_SplitPass != nullptr; }
    const std::vector<engine::Ref<engine::Renderer>>& deferred() const { return m_Deferred; }
    // Looks the pipeline's non-public members up by name; the class does it once as it
    // is initialised, and again only when told (a pipeline that changed what it offers).
    static void FindMembers();

   private:
    void DrawTail(engine::ScriptableRenderContext& context, engine::RenderingData& data);
    void DrawDeferred(engine::CommandBuffer& commands);

    std::vector<engine::Ref<engine::Renderer>> m_Deferred;
    std::vector<uint32_t> m_Masks;
    std::vector<engine::Ref<engine::Material>> m_Mats;
    engine::DrawObjectsPass* m_SplitPass = nullptr;
    engine::FilteringSettings m_SplitOriginal;
    engine::FilteringSettings m_Tail;
    engine::RenderStateBlock m_TailState;

    static engine::RenderPipelineInternals::Member<engine::DrawObjectsPass> s_TransparentPass;
    static engine::RenderPipelineInternals::Member<engine::FilteringSettings> s_Filtering;
    static engine::RenderPipelineInternals::Member<engine::RenderStateBlock> s_StateBlock;
    static const std::vector<std::string> s_TailTags;
  };

  // Whether grab renderers may be deferred when the transparent draw can't be split.
  static bool DeferGrab;

  // Load-time hook: subscribes the frame-begin, frame-end and camera-end handlers, each
  // removed first so that running it again leaves one subscription of each.
  static void Install();
  // Whether the panel serves the camera: its ShowCamera alone when set, else every game
  // camera whose pipeline post-processing is on. `data` gets the camera's pipeline data.
  static bool Qualifies(const ShowPostPanel& panel, const engine::Ref<engine::Camera>& camera,
                        engine::Ref<engine::UniversalCameraData>& data);
  // Whether the panel's chain reads scene depth.
  static bool NeedsDepth(const ShowPostPanel& panel);

  // Shader property ids, interned once.
  struct ID {
    // Common.
    static const int MainTex;
    static const int MainTexTexelSize;
    static const int DepthTexture;
    static const int SceneDepth;
    static const int GlitchDepth;
    static const int GrabTexture;
    static const int GColorMatrix;
    static const int GExposureScale;
    static const int InputColorSpace;
    static const int GammaInput;
    static const int BlitTex;
    static const int Intensity;
    static const int MainTex2;
    // Bloom.
    static const int BloomSrcTex;
    static const int BloomSrcTexelSize;
    static const int BloomSrcUvScale;
    static const int BloomTex;
    static const int Params;
    static const int Threshold;
    static const int ExposureParams;
    static const int PostExposure;
    static const int SampleScale;
    static const int BloomParams;
    // Surface blur.
    static const int SBRadius;
    static const int SBRcpThreshold;
    static const int SBTexelSize;
    static const int SurfaceBlurVal;
    static const int SBTex;
    static const int SBIntensity;
    // Depth of field.
    static const int DofSource;
    static const int DofSrcTexel;
    static const int CoCTex;
    static const int MaxRadius;
    static const int DofFocalDistance;
    static const int DofFocalRegion;
    static const int DofNearRegion;
    static const int DofFarRegion;
    static const int DepthOfFieldVal;
    static const int UseOldDofVal;
    static const int DofBlurTex;
    // Composite.
    static const int Lut;
    static const int Shaft;
    static const int InverseTonemappingVal;
    static const int ExposureScale;
    static const int DistortTex;
    static const int DistortionIntensity;
    static const int MultiChannelIntensity;
    static const int LensFlareVal;
    static const int LensFlareTex;
    static const int ColorGradingVal;
    static const int LutTex;
    static const int LutIntensity;
    static const int LutUseConversion;
    static const int EncodedYCgCoVal;
    static const int DisabledAlpha;
    static const int Vig1;
    static const int Vig2;
    // Glitch.
    static const int GlitchEffectVal;
    static const int GlitchMaskTex;
    static const int GlitchMaskScale;
    static const int GlitchAnimTex;
    static const int GlitchSpeed;
    static const int GlitchScale;
    static const int GlitchScreenHscale;
    static const int GlitchDispersionDir;
    // Grayscale.
    static const int BWFilterVal;
    static const int BWParam;
    static const int BWLightenColor;
    static const int BWDarkenColor;
    // Blur chains.
    static const int BlurParam;
    static const int BlurOffset1;
    static const int BlurOffset2;
    // Light shafts.
    static const int ShaftTintAndThreshold;
    static const int ShaftLight;
    static const int ShaftEffect;
    static const int ShaftTexSize;
    // Lens flare.
    static const int FlareOcclusionTex;
    static const int FlareOcclusionIndex;
    static const int FlareTex;
    static const int FlareColorValue;
    static const int FlareData0;
    static const int FlareData1;
    static const int FlareData2;
    static const int FlareData3;
    static const int FlareData4;
    // Auto exposure.
    static const int AutoExposureEnable;
    static const int ExposureTex;
    static const int AutoExposureParams1;
    static const int GInvPreExposure;
    static const int AeParams1;
    static const int AeParams2;
    static const int AeParams3;
    static const int AeCompensation;
    static const int AeLodLevel;
    static const int LogLumMainTex;
    static const int PreAutoExposureTex;
    // Temporal anti-aliasing.
    static const int TaaHistoryTex;
    static const int TaaUVToPrevUV;
    static const int TaaJitter;
    static const int TaaParams;
    static const int TaaParams2;
  };

  static constexpr int MaxPyramid = 16;
  static constexpr float VignetteIntensityScale = 3.058327f;
  static constexpr float DistortionScale = 0.02f;
  static constexpr int TaaSampleCount = 16;

  // The material of an effect for a panel (its override shader first), or null when the
  // shader is missing or the device can't run it. A slot holding a material of another
  // shader gets a new one, for every panel.
  static engine::Ref<engine::Material> Mat(const ShowPostPanel* panel, ShowShader id);
  // The chain's one shared property block.
  static engine::MaterialPropertyBlock& Block();
  // The full-screen triangle, in device clip space for rendering into a texture.
  static const engine::Ref<engine::Mesh>& Quad();

  // Binds `target` (colour not loaded, stored) and draws the triangle.
  static void Draw(engine::CommandBuffer& commands, const engine::RenderTargetIdentifier& target,
                   const engine::Ref<engine::Material>& material, int pass,
                   const engine::MaterialPropertyBlock* block = nullptr);
  // Binds the colour targets (the first one also as depth, neither loaded nor stored)
  // and draws the triangle.
  static void DrawMrt(engine::CommandBuffer& commands,
                      std::span<const engine::RenderTargetIdentifier> targets,
                      const engine::Ref<engine::Material>& material, int pass,
                      const engine::MaterialPropertyBlock* block = nullptr);
  // Binds colour and depth; a depth that is the camera target means colour alone.
  static void SetCameraTarget(engine::CommandBuffer& commands,
                              const engine::RenderTargetIdentifier& color,
                              const engine::RenderTargetIdentifier& depth,
                              engine::RenderBufferLoadAction colorLoad);
  // The last draw of a chain, into the camera's colour and depth.
  static void DrawFinal(engine::CommandBuffer& commands,
                        const engine::RenderTargetIdentifier& color,
                        const engine::RenderTargetIdentifier& depth,
                        const engine::Ref<engine::Material>& material, int pass,
                        const engine::MaterialPropertyBlock* block = nullptr);
  static void SetKeyword(const engine::Ref<engine::Material>& material, std::string_view keyword,
                         bool on);

  // Temporaries: borrowed from the pool and handed back by ReleaseTemps at the end of
  // the camera, so the steps of one chain may pass them on without returning them.
  static engine::Ref<engine::RenderTexture> Temp(int w, int h, engine::RenderTextureFormat format,
                                                 engine::RenderTextureReadWrite readWrite);
  static engine::Ref<engine::RenderTexture> TempLike(
      const engine::RenderTextureDescriptor& description);
  static engine::Ref<engine::RenderTexture> Ldr(int w, int h);
  static engine::Ref<engine::RenderTexture> Track(engine::Ref<engine::RenderTexture> texture);
  static void ReleaseTemps();

  // Keeps `texture` at w x h across frames: false when it already is (format and mips
  // are not compared), else makes it again and returns true. What it makes is freed by
  // Release at the latest.
  static bool Persistent(engine::Ref<engine::RenderTexture>& texture, int w, int h,
                         engine::RenderTextureFormat format, bool mips, std::string_view name);
  static void DestroyRT(engine::Ref<engine::RenderTexture>& texture);
  static engine::Vector4 TexelSize(const engine::Texture& texture);

  // The colour-grading table for the panel, built again only when its film settings
  // changed since the last build (the old texture is reused).
  static const engine::Ref<engine::Texture2D>& UpdateLut(const ShowPostPanel& panel);
  // Runs a material stack from `source` into `target`: every pass of each material
  // whose stack intensity is above 0, with "_Intensity", the material's modifiers and
  // (before tone mapping) "_InputColorSpace"; intermediate passes alternate between two
  // temporaries like the target.
  static void RunStack(engine::CommandBuffer& commands, const ShowPostPanel& panel,
                       const std::vector<engine::Ref<engine::Material>>& materials,
                       float baseIntensity, const engine::Ref<engine::RenderTexture>& source,
                       const engine::Ref<engine::RenderTexture>& target, bool before,
                       float inputColorSpace, float multiplier);
  // The chain of one camera, recorded into `commands`: the scene-linear effects, the
  // composite through the grading table, then the screen-space blurs and the stack after
  // tone mapping when any is on. `motion` (motion vectors present) is not read.
  static void Render(engine::CommandBuffer& commands, ShowPostPanel& panel,
                     engine::RenderingData& data, bool depth, bool motion);
  // Clears the block and points the bloom draws at `source` with the horizontal uv scale.
  static void BloomSource(engine::MaterialPropertyBlock& block,
                          const engine::Ref<engine::RenderTexture>& source, float scale);
  // The light rig published gamma-space output (a negative last element of its colour
  // matrix or of its exposure scale).
  static bool GammaMode();
  static GrabPass& Grab() { return s_GrabPass; }
  static const engine::Ref<engine::RenderTexture>& GrabTexture() { return s_Grab; }

  // --- depth of field and the blur chains ---
  // The depth-of-field chain for a w x h camera target: the circle of confusion into
  // "ShowDofCoC", a down-sample of `source` (also writing `bloomPrefilter` when given,
  // at quarter width with `bloomHalf`), halvings while the blur radius is large, then
  // the two-pass blur. Returns the blurred texture.
  static engine::Ref<engine::RenderTexture> RenderDofOld(
      engine::CommandBuffer& commands, const ShowPostPanel& panel, const engine::Camera& camera,
      const engine::Ref<engine::Material>& material,
      const engine::Ref<engine::RenderTexture>& source,
      const engine::Ref<engine::RenderTexture>& bloomPrefilter, bool bloomHalf, int w, int h);
  // The focal distance the depth-of-field shader gets: the near end of the in-focus
  // region, never below 0.1.
  static float DofFocal(const ShowPostPanel& panel, const engine::Camera& camera);
  // Blurs `source` with the material's pass `iterations` times through two 8-bit
  // temporaries, the taps spreading out every second iteration. With `toFinal` the last
  // iteration draws into the camera's colour and depth and null is returned.
  static engine::Ref<engine::RenderTexture> BlurChain(
      engine::CommandBuffer& commands, const engine::Ref<engine::Material>& material, int pass,
      const engine::Ref<engine::RenderTexture>& source, int iterations, float extend, bool toFinal,
      const engine::RenderTargetIdentifier& cameraColor,
      const engine::RenderTargetIdentifier& cameraDepth);
  // The circle of confusion of the last depth-of-field run (the composite reads it too).
  static const engine::Ref<engine::RenderTexture>& CoC() { return s_CoC; }

  // --- light shafts ---
  // Samples the scene colour towards each registered shaft source in front of the
  // camera, blurs radially and adds every source into one half-size texture; null when
  // nothing was drawn.
  static engine::Ref<engine::RenderTexture> RenderLightShaft(
      engine::CommandBuffer& commands, const ShowPostPanel& panel, const engine::Camera& camera,
      const engine::Ref<engine::RenderTexture>& source, int w, int h);
  // Whether the source lights from a direction (a directional show light, else a
  // directional engine light) rather than from its position.
  static bool ShaftDirectional(const ShowLightShaft& source);
  // How far a viewport coordinate lies outside 0..1 (negative below, positive above).
  static float ScreenBorderDistance(float c);

  // Tears the post-processing state down and gives the cameras taken over their
  // post-processing back; everything is made again on demand.
  static void Release();

  // Auto exposure: a luminance pyramid reduced to a 1 x 1 adaptation value, kept in a
  // pair of textures (last and next) and published as "_ExposureTex".
  static void RenderAutoExposure(engine::CommandBuffer& commands, const ShowPostPanel& panel,
                                 const engine::Ref<engine::RenderTexture>& source, int w, int h);
  // Frees the adaptation textures; the next run adapts from scratch again.
  static void ReleaseAutoExposure();

  // Temporal anti-aliasing: the camera's projection jittered from its begin to its end,
  // and a resolve against a history pair shared by every resolved camera.
  static bool TaaOn(const ShowPostPanel* panel);
  static void TaaBeginCamera(const ShowPostPanel* panel, const engine::Ref<engine::Camera>& camera,
                             const engine::Ref<engine::RenderPipelineAsset>& asset);
  // The resolved image (the history just written), or `source` when the camera was not
  // jittered or the material is missing.
  static engine::Ref<engine::RenderTexture> TaaResolve(
      engine::CommandBuffer& commands, const ShowPostPanel& panel,
      const engine::Ref<engine::Camera>& camera, const engine::Ref<engine::RenderTexture>& source,
      const engine::RenderTextureDescriptor& description);
  static void TaaEndCamera(const engine::Ref<engine::Camera>& camera);
  static void ReleaseTaa();
  // Keeps `texture` when it matches the description's size and format (false), else makes
  // it again from the description (true).
  static bool TaaHistoryRT(engine::Ref<engine::RenderTexture>& texture,
                           const engine::RenderTextureDescriptor& description);
  // Device coordinates to texture coordinates and back, depth in the device's convention.
  static engine::Matrix4x4 DofNDCToUV();
  static engine::Matrix4x4 DofUVToNDC();

  // Lens flare: the pipeline's flares drawn into a reduced-size texture for the composite.
  static engine::Ref<engine::RenderTexture> RenderLensFlare(
      engine::CommandBuffer& commands, const ShowPostPanel& panel,
      const engine::Ref<engine::Camera>& camera, int w, int h);
  static float FlareAttenuation(engine::Light* light, engine::Camera* camera,
                                engine::Vector3 direction);

 private:
  // The stages of Render, in their order; the frame carries what one hands to the next.
  struct ChainFrame;
  static void ChainSource(ChainFrame& f);
  static void ChainSurfaceBlur(ChainFrame& f);
  static void ChainBloom(ChainFrame& f);
  static void ChainComposite(ChainFrame& f);
  static void ChainWayOut(ChainFrame& f);

  static void OnBeginContext(engine::ScriptableRenderContext& context,
                             const std::vector<engine::Ref<engine::Camera>>& cameras);
  static void OnEndContext(engine::ScriptableRenderContext& context,
                           const std::vector<engine::Ref<engine::Camera>>& cameras);
  static void OnBeginCamera(engine::ScriptableRenderContext& context,
                            const engine::Ref<engine::Camera>& camera);
  static void OnEndCamera(engine::ScriptableRenderContext& context,
                          const engine::Ref<engine::Camera>& camera);
  // Switches back on what the takeover switched off.
  static void RestorePost();

  // The cameras taken over this frame, and the pipeline data whose post-processing the
  // takeover switched off.
  static std::vector<engine::Ref<engine::Camera>> s_Cameras;
  static std::vector<engine::Ref<engine::UniversalCameraData>> s_PostOff;
  // The begin-camera handler is subscribed anew every frame, so it runs last.
  static const engine::RenderPipelineManager::CameraEvent::Handler s_OnBeginCamera;
  static int s_BeginCameraToken;
  static bool s_BeginCameraHooked;
  static int s_BeginContextToken;
  static int s_EndContextToken;
  static int s_EndCameraToken;
  static PostPass s_PostPass;
  static GrabPass s_GrabPass;
  // The screen grab's copy, kept across frames and cameras.
  static engine::Ref<engine::RenderTexture> s_Grab;
  // The colour-grading table and the film settings it was built from.
  static engine::Ref<engine::Texture2D> s_Lut;
  static ShowLut::Film s_LutFilm;
  // The indices of the stack materials that run.
  static std::vector<int> s_StackValid;
  // The light-shaft slot's 1 x 1 black when no shaft was drawn.
  static engine::Ref<engine::Texture2D> s_Shaft;
  // Once set, the post pass asks for the camera colour texture.
  static bool s_ForceColorTexture;

  static engine::RenderTargetIdentifier s_CameraTarget;
  static engine::RenderTargetIdentifier s_CameraDepth;
  static std::vector<engine::Ref<engine::RenderTexture>> s_Temps;
  static std::array<engine::Ref<engine::Material>, ShowShaderCount> s_Materials;
  static std::array<engine::Ref<engine::RenderTexture>, MaxPyramid> s_Down;
  static std::array<engine::RenderTargetIdentifier, 2> s_Mrt2;
  static const std::array<engine::RenderBufferLoadAction, 2> s_Load2;
  static const std::array<engine::RenderBufferStoreAction, 2> s_Store2;
  static std::unique_ptr<engine::MaterialPropertyBlock> s_Block;
  static engine::Ref<engine::Mesh> s_Quad;
  // Every texture Persistent made and DestroyRT has not destroyed yet: Release frees
  // them wherever their owners keep them.
  static std::vector<engine::Ref<engine::RenderTexture>> s_Persistent;

  // --- depth of field ---
  static engine::Ref<engine::RenderTexture> s_CoC;

  // --- light shafts ---
  // The shaft buffers: 0 the sum over the sources, 1 and 2 the ping-pong of one source.
  static std::array<engine::Ref<engine::RenderTexture>, 3> s_ShaftRT;
  static std::array<engine::Plane, 6> s_ShaftPlanes;
  static engine::Vector4 s_ShaftFlags;
  static const int s_ShaftFlagsId;
  // The material whose pass indices are cached below.
  static engine::Ref<engine::Material> s_ShaftPassOwner;
  static int s_ShaftSample;
  static int s_ShaftBlur;
  static int s_ShaftApply;
  // Fills the shared block for one shaft draw reading `texture`.
  static engine::MaterialPropertyBlock& ShaftBlock(const ShowLightShaft& source,
                                                   const engine::Ref<engine::Texture>& texture,
                                                   const engine::Vector3& viewport, float radius,
                                                   int w, int h);
  // Frees the shaft buffers and forgets the cached passes (part of Release).
  static void ReleaseLightShaft();

  // Auto exposure: the last and next adaptation values (s_AePing indexes the last), the
  // half-size luminance with its mips, and whether the next run starts afresh.
  static std::array<engine::Ref<engine::RenderTexture>, 2> s_AePool;
  static int s_AePing;
  static engine::Ref<engine::RenderTexture> s_AeDownMip;
  static bool s_AeFirstFrame;

  // Temporal anti-aliasing: the history pair (s_TaaCurrent is written next), the jitter
  // of the camera jittered now, and the last resolve's camera.
  static std::array<engine::Ref<engine::RenderTexture>, 2> s_TaaHistory;
  static int s_TaaCurrent;
  static bool s_TaaValid;
  static int s_TaaIndex;
  static engine::Ref<engine::Camera> s_TaaJittered;
  static engine::Vector2 s_TaaJitterUV;
  static engine::Matrix4x4 s_TaaPrevVP;
  static engine::Vector3 s_TaaPrevPos;
  static engine::Vector3 s_TaaPrevFwd;
  static float s_TaaPrevFov;
  static bool s_TaaHasPrev;

  // Lens flare: the light-shape attenuation handed to the pipeline's drawer.
  static const engine::LensFlareCommonSRP::Attenuation s_FlareAttenuation;
};

}  // namespace krodu
