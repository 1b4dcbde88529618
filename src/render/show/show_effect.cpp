#include "render/show/show_effect.h"

#include <algorithm>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/render/device.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/shader.h"
#include "render/show/show_post_panel.h"

namespace krodu {

using engine::PropertyToID;
using engine::Ref;
using engine::RenderBufferLoadAction;
using engine::RenderBufferStoreAction;
using engine::RenderTexture;

// --- property ids ---

const int ShowEffect::ID::MainTex = PropertyToID("_MainTex");
const int ShowEffect::ID::MainTexTexelSize = PropertyToID("_MainTex_TexelSize");
const int ShowEffect::ID::DepthTexture = PropertyToID("_DepthTexture");
const int ShowEffect::ID::SceneDepth = PropertyToID("_SceneDepth");
const int ShowEffect::ID::GlitchDepth = PropertyToID("_GlitchEffectCameraDepthTexture");
const int ShowEffect::ID::GrabTexture = PropertyToID("_GrabTexture");
const int ShowEffect::ID::GColorMatrix = PropertyToID("g_ColorMatrix");
const int ShowEffect::ID::GExposureScale = PropertyToID("g_ExposureScale");
const int ShowEffect::ID::InputColorSpace = PropertyToID("_InputColorSpace");
const int ShowEffect::ID::GammaInput = PropertyToID("_GammaInput");
const int ShowEffect::ID::BlitTex = PropertyToID("_BlitTex");
const int ShowEffect::ID::Intensity = PropertyToID("_Intensity");
const int ShowEffect::ID::MainTex2 = PropertyToID("_MainTex2");

const int ShowEffect::ID::BloomSrcTex = PropertyToID("_BloomSrcTex");
const int ShowEffect::ID::BloomSrcTexelSize = PropertyToID("_BloomSrcTex_TexelSize");
const int ShowEffect::ID::BloomSrcUvScale = PropertyToID("_BloomSrcUvScale");
const int ShowEffect::ID::BloomTex = PropertyToID("_BloomTex");
const int ShowEffect::ID::Params = PropertyToID("_Params");
const int ShowEffect::ID::Threshold = PropertyToID("_Threshold");
const int ShowEffect::ID::ExposureParams = PropertyToID("_ExposureParams");
const int ShowEffect::ID::PostExposure = PropertyToID("_PostExposure");
const int ShowEffect::ID::SampleScale = PropertyToID("_SampleScale");
const int ShowEffect::ID::BloomParams = PropertyToID("_Bloom_Params");

const int ShowEffect::ID::SBRadius = PropertyToID("_SBRadius");
const int ShowEffect::ID::SBRcpThreshold = PropertyToID("_SBRcpThreshold");
const int ShowEffect::ID::SBTexelSize = PropertyToID("_SBTexelSize");
const int ShowEffect::ID::SurfaceBlurVal = PropertyToID("_SURFACEBLUR_VAL");
const int ShowEffect::ID::SBTex = PropertyToID("_SBTex");
const int ShowEffect::ID::SBIntensity = PropertyToID("_SBIntensity");

const int ShowEffect::ID::DofSource = PropertyToID("_DOFSource");
const int ShowEffect::ID::DofSrcTexel = PropertyToID("_DofSrcTexel");
const int ShowEffect::ID::CoCTex = PropertyToID("_CoCTex");
const int ShowEffect::ID::MaxRadius = PropertyToID("_MaxRadius");
const int ShowEffect::ID::DofFocalDistance = PropertyToID("_DepthOfFieldFocalDistance");
const int ShowEffect::ID::DofFocalRegion = PropertyToID("_DepthOfFieldFocalRegion");
const int ShowEffect::ID::DofNearRegion = PropertyToID("_DepthOfFieldNearTransitionRegion");
const int ShowEffect::ID::DofFarRegion = PropertyToID("_DepthOfFieldFarTransitionRegion");
const int ShowEffect::ID::DepthOfFieldVal = PropertyToID("_DEPTHOFFIELD_VAL");
const int ShowEffect::ID::UseOldDofVal = PropertyToID("_USE_OLD_DOF_VAL");
const int ShowEffect::ID::DofBlurTex = PropertyToID("_DOFBlurTex");

const int ShowEffect::ID::Lut = PropertyToID("_UE42DLutTex");
const int ShowEffect::ID::Shaft = PropertyToID("_LightShaftTex");
const int ShowEffect::ID::InverseTonemappingVal = PropertyToID("_INVERSETONEMAPPING_VAL");
const int ShowEffect::ID::ExposureScale = PropertyToID("_ExposureScale");
const int ShowEffect::ID::DistortTex = PropertyToID("_DistortTex");
const int ShowEffect::ID::DistortionIntensity = PropertyToID("_DistortionIntensity");
const int ShowEffect::ID::MultiChannelIntensity = PropertyToID("_MultiChannelIntensity");
const int ShowEffect::ID::LensFlareVal = PropertyToID("_LENSFLARE_VAL");
const int ShowEffect::ID::LensFlareTex = PropertyToID("_LensFlareTex");
const int ShowEffect::ID::ColorGradingVal = PropertyToID("_COLOR_GRADING_VAL");
const int ShowEffect::ID::LutTex = PropertyToID("_LutTex");
const int ShowEffect::ID::LutIntensity = PropertyToID("_LutIntensity");
const int ShowEffect::ID::LutUseConversion = PropertyToID("_ColorGradingUseColorSpaceConversion");
const int ShowEffect::ID::EncodedYCgCoVal = PropertyToID("_ENCODEDYCGCO_VAL");
const int ShowEffect::ID::DisabledAlpha = PropertyToID("_DisabledAlpha");
const int ShowEffect::ID::Vig1 = PropertyToID("_Vignette_Params1");
const int ShowEffect::ID::Vig2 = PropertyToID("_Vignette_Params2");

const int ShowEffect::ID::GlitchEffectVal = PropertyToID("_GLITCH_EFFECT_VAL");
const int ShowEffect::ID::GlitchMaskTex = PropertyToID("_GlitchMaskTex");
const int ShowEffect::ID::GlitchMaskScale = PropertyToID("_GlitchMaskScale");
const int ShowEffect::ID::GlitchAnimTex = PropertyToID("_GlitchEffectAnimTex");
const int ShowEffect::ID::GlitchSpeed = PropertyToID("_GlitchEffectSpeed");
const int ShowEffect::ID::GlitchScale = PropertyToID("_GlitchEffectScale");
const int ShowEffect::ID::GlitchScreenHscale = PropertyToID("_GlitchEffectScreenHscale");
const int ShowEffect::ID::GlitchDispersionDir = PropertyToID("_GlitchEffectDispersionDir");

const int ShowEffect::ID::BWFilterVal = PropertyToID("_BWFILTER_VAL");
const int ShowEffect::ID::BWParam = PropertyToID("_BWParam");
const int ShowEffect::ID::BWLightenColor = PropertyToID("_BWLightenColor");
const int ShowEffect::ID::BWDarkenColor = PropertyToID("_BWDarkenColor");

const int ShowEffect::ID::BlurParam = PropertyToID("_BlurParam");
const int ShowEffect::ID::BlurOffset1 = PropertyToID("_BlurOffset1");
const int ShowEffect::ID::BlurOffset2 = PropertyToID("_BlurOffset2");

const int ShowEffect::ID::ShaftTintAndThreshold = PropertyToID("_BloomTintAndThreshold");
const int ShowEffect::ID::ShaftLight = PropertyToID("_LightParameters");
const int ShowEffect::ID::ShaftEffect = PropertyToID("_EffectParameters");
const int ShowEffect::ID::ShaftTexSize = PropertyToID("_TexSize");

const int ShowEffect::ID::FlareOcclusionTex = PropertyToID("_FlareOcclusionTex");
const int ShowEffect::ID::FlareOcclusionIndex = PropertyToID("_FlareOcclusionIndex");
const int ShowEffect::ID::FlareTex = PropertyToID("_FlareTex");
const int ShowEffect::ID::FlareColorValue = PropertyToID("_FlareColorValue");
const int ShowEffect::ID::FlareData0 = PropertyToID("_FlareData0");
const int ShowEffect::ID::FlareData1 = PropertyToID("_FlareData1");
const int ShowEffect::ID::FlareData2 = PropertyToID("_FlareData2");
const int ShowEffect::ID::FlareData3 = PropertyToID("_FlareData3");
const int ShowEffect::ID::FlareData4 = PropertyToID("_FlareData4");

const int ShowEffect::ID::AutoExposureEnable = PropertyToID("_AutoExposureEnable");
const int ShowEffect::ID::ExposureTex = PropertyToID("_ExposureTex");
const int ShowEffect::ID::AutoExposureParams1 = PropertyToID("_AutoExposureParams1");
const int ShowEffect::ID::GInvPreExposure = PropertyToID("g_InvPreExposure");
const int ShowEffect::ID::AeParams1 = PropertyToID("_AEHistogramParams1");
const int ShowEffect::ID::AeParams2 = PropertyToID("_AEHistogramParams2");
const int ShowEffect::ID::AeParams3 = PropertyToID("_AEHistogramParams3");
const int ShowEffect::ID::AeCompensation = PropertyToID("_AEExposureCompensation");
const int ShowEffect::ID::AeLodLevel = PropertyToID("_AETexLodLevel");
const int ShowEffect::ID::LogLumMainTex = PropertyToID("_LogLumMainTex");
const int ShowEffect::ID::PreAutoExposureTex = PropertyToID("_PreAutoExposureTex");

const int ShowEffect::ID::TaaHistoryTex = PropertyToID("_TaaHistoryTex");
const int ShowEffect::ID::TaaUVToPrevUV = PropertyToID("_TaaUVToPrevUV");
const int ShowEffect::ID::TaaJitter = PropertyToID("_TaaJitter");
const int ShowEffect::ID::TaaParams = PropertyToID("_TaaParams");
const int ShowEffect::ID::TaaParams2 = PropertyToID("_TaaParams2");

// --- static state, in the order it is made ---

engine::RenderTargetIdentifier ShowEffect::s_CameraTarget =
    engine::RenderTargetIdentifier::CameraTarget();
engine::RenderTargetIdentifier ShowEffect::s_CameraDepth =
    engine::RenderTargetIdentifier(PropertyToID("_CameraDepthTexture"));
std::vector<Ref<RenderTexture>> ShowEffect::s_Temps;
std::array<Ref<engine::Material>, ShowShaderCount> ShowEffect::s_Materials;
std::array<Ref<RenderTexture>, ShowEffect::MaxPyramid> ShowEffect::s_Down;
std::array<engine::RenderTargetIdentifier, 2> ShowEffect::s_Mrt2;
const std::array<RenderBufferLoadAction, 2> ShowEffect::s_Load2 = {
    RenderBufferLoadAction::DontCare, RenderBufferLoadAction::DontCare};
const std::array<RenderBufferStoreAction, 2> ShowEffect::s_Store2 = {
    RenderBufferStoreAction::Store, RenderBufferStoreAction::Store};
std::unique_ptr<engine::MaterialPropertyBlock> ShowEffect::s_Block;
Ref<engine::Mesh> ShowEffect::s_Quad;
std::vector<Ref<RenderTexture>> ShowEffect::s_Persistent;
bool ShowEffect::DeferGrab = true;
std::vector<Ref<engine::Camera>> ShowEffect::s_Cameras;
std::vector<Ref<engine::UniversalCameraData>> ShowEffect::s_PostOff;
const engine::RenderPipelineManager::CameraEvent::Handler ShowEffect::s_OnBeginCamera =
    &ShowEffect::OnBeginCamera;
int ShowEffect::s_BeginCameraToken = 0;
bool ShowEffect::s_BeginCameraHooked = false;
int ShowEffect::s_BeginContextToken = 0;
int ShowEffect::s_EndContextToken = 0;
int ShowEffect::s_EndCameraToken = 0;
ShowEffect::PostPass ShowEffect::s_PostPass;
engine::RenderPipelineInternals::Member<engine::DrawObjectsPass>
    ShowEffect::GrabPass::s_TransparentPass;
engine::RenderPipelineInternals::Member<engine::FilteringSettings>
    ShowEffect::GrabPass::s_Filtering;
engine::RenderPipelineInternals::Member<engine::RenderStateBlock>
    ShowEffect::GrabPass::s_StateBlock;
// "SRPDefaultUnlit" first, then the pipeline's forward light modes.
const std::vector<std::string> ShowEffect::GrabPass::s_TailTags = [] {
  std::vector<std::string> tags{"SRPDefaultUnlit"};
  for (const std::string& tag : engine::ForwardRenderer::forwardLightModeTags())
    if (tag != tags.front()) tags.push_back(tag);
  return tags;
}();
ShowEffect::GrabPass ShowEffect::s_GrabPass;
Ref<RenderTexture> ShowEffect::s_Grab;
Ref<engine::Texture2D> ShowEffect::s_Lut;
ShowLut::Film ShowEffect::s_LutFilm;
std::vector<int> ShowEffect::s_StackValid;
bool ShowEffect::s_ForceColorTexture = false;

namespace {

// An engine reset destroys everything the state points at; start afresh with it.
[[maybe_unused]] const bool s_ResetHooked = [] {
  engine::Runtime::AddResetHook([] { ShowEffect::Release(); });
  return true;
}();

// The one place that fills a mesh's arrays.
Ref<engine::Mesh> MakeTriangle(const std::array<engine::Vector3, 3>& positions,
                               const std::array<engine::Vector2, 3>& uv) {
  auto mesh = std::make_shared<engine::Mesh>();
  mesh->set_vertices({positions.begin(), positions.end()});
  mesh->SetUVs(0, std::span<const engine::Vector2>(uv));
  const int32_t triangle[] = {0, 1, 2};
  mesh->SetTriangles(triangle, 0);
  mesh->UploadMeshData(true);
  return mesh;
}

void DestroyObject(const Ref<engine::Object>& object) {
  if (engine::IsAlive(object)) engine::Object::DestroyForMode(object);
}

}  // namespace

// --- materials and the triangle ---

Ref<engine::Material> ShowEffect::Mat(const ShowPostPanel* panel, ShowShader id) {
  const int i = static_cast<int>(id);
  if (i < 0 || i >= ShowShaderCount) return nullptr;
  Ref<engine::Shader> shader = panel ? panel->GetShader(id) : ShowShaders::Find(id);
  if (!engine::IsAlive(shader) || !shader->isSupported) return nullptr;
  Ref<engine::Material>& slot = s_Materials[static_cast<std::size_t>(i)];
  if (!engine::IsAlive(slot) || slot->shader() != shader) {
    DestroyObject(slot);
    slot = std::make_shared<engine::Material>(shader);
    slot->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  }
  return slot;
}

engine::MaterialPropertyBlock& ShowEffect::Block() {
  if (!s_Block) s_Block = std::make_unique<engine::MaterialPropertyBlock>();
  return *s_Block;
}

const Ref<engine::Mesh>& ShowEffect::Quad() {
  if (engine::IsAlive(s_Quad)) return s_Quad;
  // One triangle that covers the screen; clip space goes through the device's
  // conventions so the draw needs no projection of its own.
  const engine::Matrix4x4 device =
      engine::GL::GetGPUProjectionMatrix(engine::Matrix4x4::identity(), true);
  s_Quad = MakeTriangle({device.MultiplyPoint({-1, 1, 0}), device.MultiplyPoint({-1, -3, 0}),
                         device.MultiplyPoint({3, 1, 0})},
                        {engine::Vector2{0, 1}, engine::Vector2{0, -1}, engine::Vector2{2, 1}});
  s_Quad->set_name("ShowEffect Quad");
  s_Quad->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  return s_Quad;
}

// --- drawing ---

void ShowEffect::Draw(engine::CommandBuffer& commands, const engine::RenderTargetIdentifier& target,
                      const Ref<engine::Material>& material, int pass,
                      const engine::MaterialPropertyBlock* block) {
  commands.SetRenderTarget(target, RenderBufferLoadAction::DontCare,
                           RenderBufferStoreAction::Store);
  commands.DrawMesh(Quad(), engine::Matrix4x4::identity(), material, 0, pass, block);
}

void ShowEffect::DrawMrt(engine::CommandBuffer& commands,
                         std::span<const engine::RenderTargetIdentifier> targets,
                         const Ref<engine::Material>& material, int pass,
                         const engine::MaterialPropertyBlock* block) {
  if (targets.empty()) return;
  const std::size_t n = std::min(targets.size(), s_Load2.size());
  commands.SetRenderTarget(targets.first(n), targets[0], std::span(s_Load2).first(n),
                           std::span(s_Store2).first(n), RenderBufferLoadAction::DontCare,
                           RenderBufferStoreAction::DontCare);
  commands.DrawMesh(Quad(), engine::Matrix4x4::identity(), material, 0, pass, block);
}

void ShowEffect::SetCameraTarget(engine::CommandBuffer& commands,
                                 const engine::RenderTargetIdentifier& color,
                                 const engine::RenderTargetIdentifier& depth,
                                 RenderBufferLoadAction colorLoad) {
  if (depth == s_CameraTarget)
    commands.SetRenderTarget(color, colorLoad, RenderBufferStoreAction::Store,
                             RenderBufferLoadAction::Load, RenderBufferStoreAction::Store);
  else
    commands.SetRenderTarget(color, colorLoad, RenderBufferStoreAction::Store, depth,
                             RenderBufferLoadAction::Load, RenderBufferStoreAction::Store);
}

void ShowEffect::DrawFinal(engine::CommandBuffer& commands,
                           const engine::RenderTargetIdentifier& color,
                           const engine::RenderTargetIdentifier& depth,
                           const Ref<engine::Material>& material, int pass,
                           const engine::MaterialPropertyBlock* block) {
  SetCameraTarget(commands, color, depth, RenderBufferLoadAction::DontCare);
  commands.DrawMesh(Quad(), engine::Matrix4x4::identity(), material, 0, pass, block);
}

void ShowEffect::SetKeyword(const Ref<engine::Material>& material, std::string_view keyword,
                            bool on) {
  if (material) material->SetKeyword(keyword, on);
}

// --- temporaries ---

Ref<RenderTexture> ShowEffect::Temp(int w, int h, engine::RenderTextureFormat format,
                                    engine::RenderTextureReadWrite readWrite) {
  return Track(RenderTexture::GetTemporary(std::max(w, 1), std::max(h, 1), 0, format, readWrite));
}

Ref<RenderTexture> ShowEffect::TempLike(const engine::RenderTextureDescriptor& description) {
  engine::RenderTextureDescriptor d = description;
  d.depthBufferBits = 0;
  d.msaaSamples = 1;
  d.bindMS = false;
  d.useMipMap = false;
  return Track(RenderTexture::GetTemporary(d));
}

Ref<RenderTexture> ShowEffect::Ldr(int w, int h) {
  return Temp(w, h, engine::RenderTextureFormat::ARGB32, engine::RenderTextureReadWrite::sRGB);
}

Ref<RenderTexture> ShowEffect::Track(Ref<RenderTexture> texture) {
  texture->filterMode = engine::FilterMode::Bilinear;
  texture->wrapMode = engine::TextureWrapMode::Clamp;
  s_Temps.push_back(texture);
  return texture;
}

void ShowEffect::ReleaseTemps() {
  for (const Ref<RenderTexture>& t : s_Temps) RenderTexture::ReleaseTemporary(t);
  s_Temps.clear();
}

// --- textures kept across frames ---

bool ShowEffect::Persistent(Ref<RenderTexture>& texture, int w, int h,
                            engine::RenderTextureFormat format, bool mips, std::string_view name) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (engine::IsAlive(texture) && texture->width() == w && texture->height() == h &&
      texture->IsCreated())
    return false;
  DestroyRT(texture);
  texture =
      std::make_shared<RenderTexture>(w, h, 0, format, engine::RenderTextureReadWrite::Linear);
  texture->set_name(std::string(name));
  texture->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  texture->set_useMipMap(mips);
  texture->set_autoGenerateMips(false);
  texture->filterMode = engine::FilterMode::Bilinear;
  texture->wrapMode = engine::TextureWrapMode::Clamp;
  texture->Create();
  s_Persistent.push_back(texture);
  return true;
}

void ShowEffect::DestroyRT(Ref<RenderTexture>& texture) {
  if (!texture) return;
  // Forgotten even when someone else destroyed it, so the list never keeps the dead.
  std::erase(s_Persistent, texture);
  if (!engine::IsAlive(texture)) return;
  texture->Release();
  engine::Object::DestroyForMode(texture);
  texture.reset();
}

engine::Vector4 ShowEffect::TexelSize(const engine::Texture& texture) {
  const auto w = static_cast<float>(texture.width());
  const auto h = static_cast<float>(texture.height());
  return {1 / w, 1 / h, w, h};
}

// --- the pipeline hook ---

void ShowEffect::Install() {
  using engine::RenderPipelineManager;
  RenderPipelineManager::beginFrameRendering.Remove(s_BeginContextToken);
  s_BeginContextToken = RenderPipelineManager::beginFrameRendering.Add(&OnBeginContext);
  RenderPipelineManager::endFrameRendering.Remove(s_EndContextToken);
  s_EndContextToken = RenderPipelineManager::endFrameRendering.Add(&OnEndContext);
  RenderPipelineManager::endCameraRendering.Remove(s_EndCameraToken);
  s_EndCameraToken = RenderPipelineManager::endCameraRendering.Add(&OnEndCamera);
}

void ShowEffect::RestorePost() {
  for (const Ref<engine::UniversalCameraData>& data : s_PostOff)
    if (engine::IsAlive(data)) data->renderPostProcessing = true;
  s_PostOff.clear();
}

bool ShowEffect::Qualifies(const ShowPostPanel& panel, const Ref<engine::Camera>& camera,
                           Ref<engine::UniversalCameraData>& data) {
  data = engine::GetCameraData(*camera);
  if (engine::IsAlive(panel.ShowCamera)) return panel.ShowCamera == camera;
  return camera->cameraType == engine::CameraType::Game && engine::IsAlive(data) &&
         data->renderPostProcessing;
}

bool ShowEffect::NeedsDepth(const ShowPostPanel& panel) {
  return TaaOn(&panel) || panel.DofEnable || panel.GlitchEnable || panel.LightShaftEnable ||
         panel.LensFlareEnable ||
         panel.StackActive(panel.BeforeStackEnable, panel.BeforeStackMaterials,
                           panel.EffectiveBeforeStackBaseIntensity(),
                           panel.BeforeStackIntensityMultiplier) ||
         panel.StackActive(panel.AfterStackEnable, panel.AfterStackMaterials,
                           panel.EffectiveAfterStackBaseIntensity(),
                           panel.AfterStackIntensityMultiplier);
}

void ShowEffect::OnBeginContext(engine::ScriptableRenderContext& /*context*/,
                                const std::vector<Ref<engine::Camera>>& cameras) {
  RestorePost();
  s_Cameras.clear();
  if (s_BeginCameraHooked) {
    engine::RenderPipelineManager::beginCameraRendering.Remove(s_BeginCameraToken);
    s_BeginCameraHooked = false;
  }
  const ShowPostPanel* panel = ShowPostPanel::Active();
  if (!panel || !Mat(panel, ShowShader::Uber)) return;
  // Added after everything subscribed so far, so it runs after the other handlers.
  s_BeginCameraToken = engine::RenderPipelineManager::beginCameraRendering.Add(s_OnBeginCamera);
  s_BeginCameraHooked = true;
  Ref<engine::UniversalCameraData> data;
  for (const Ref<engine::Camera>& camera : cameras) {
    if (!engine::IsAlive(camera) || !Qualifies(*panel, camera, data)) continue;
    s_Cameras.push_back(camera);
    // This is what keeps the pipeline's post-processing and the feature bloom off it.
    if (engine::IsAlive(data) && data->renderPostProcessing) {
      data->renderPostProcessing = false;
      s_PostOff.push_back(data);
    }
  }
}

void ShowEffect::OnEndContext(engine::ScriptableRenderContext& /*context*/,
                              const std::vector<Ref<engine::Camera>>& /*cameras*/) {
  RestorePost();
}

void ShowEffect::OnBeginCamera(engine::ScriptableRenderContext& context,
                               const Ref<engine::Camera>& camera) {
  ShowPostPanel* panel = ShowPostPanel::Active();
  if (!panel || std::find(s_Cameras.begin(), s_Cameras.end(), camera) == s_Cameras.end()) return;
  const Ref<engine::UniversalCameraData> data = engine::GetCameraData(*camera);
  const Ref<engine::RenderPipelineAsset> asset = engine::GraphicsSettings::currentRenderPipeline();
  engine::ScriptableRenderer* renderer = nullptr;
  if (engine::IsAlive(data))
    renderer = data->scriptableRenderer();
  else if (engine::IsAlive(asset))
    renderer = asset->scriptableRenderer();
  if (!renderer) return;

  panel->RenderShadow(context);
  // Scene-view cameras are never jittered.
  if (camera->cameraType != engine::CameraType::SceneView) TaaBeginCamera(panel, camera, asset);

  const int queue = panel->GrabQueue();
  if (queue >= 0) {
    s_GrabPass.Camera = camera;
    if (queue > 2500) {
      // After the transparent objects: split their draw at the queue, or failing that
      // take the grab renderers out of it.
      const bool split = panel->GrabByQueue && s_GrabPass.Split(*renderer, queue);
      if (!split && DeferGrab) s_GrabPass.Defer(panel->GrabRenderers);
    }
    s_GrabPass.renderPassEvent = queue <= 2500
                                     ? engine::RenderPassEvent::AfterRenderingOpaques
                                     : engine::RenderPassEvent::AfterRenderingTransparents;
    renderer->EnqueuePass(&s_GrabPass);
  }

  const bool depth = NeedsDepth(*panel);
  const bool depthRequested = engine::IsAlive(data)
                                  ? data->requiresDepthTexture
                                  : engine::IsAlive(asset) && asset->supportsCameraDepthTexture;
  auto inputs = engine::ScriptableRenderPassInput::None;
  if (depth && !depthRequested) inputs = inputs | engine::ScriptableRenderPassInput::Depth;
  if (s_ForceColorTexture) inputs = inputs | engine::ScriptableRenderPassInput::Color;
  s_PostPass.ConfigureInput(inputs);
  s_PostPass.Camera = camera;
  s_PostPass.Depth = depth;
  s_PostPass.Motion = false;
  renderer->EnqueuePass(&s_PostPass);
}

void ShowEffect::OnEndCamera(engine::ScriptableRenderContext& /*context*/,
                             const Ref<engine::Camera>& camera) {
  // Every camera, served or not: the grab pass gives back its borrowed drawing state,
  // a jittered projection is reset, then the temporaries go back.
  s_GrabPass.Restore();
  TaaEndCamera(camera);
  ReleaseTemps();
}

ShowEffect::PostPass::PostPass() : ScriptableRenderPass("ShowEffect.PostPass") {
  renderPassEvent = engine::RenderPassEvent::BeforeRenderingPostProcessing;
}

void ShowEffect::PostPass::Execute(engine::ScriptableRenderContext& context,
                                   engine::RenderingData& data) {
  ShowPostPanel* panel = ShowPostPanel::Active();
  if (!panel || data.cameraData.camera != Camera) return;
  engine::CommandBuffer* commands = engine::CommandBufferPool::Get("ShowEffect");
  Render(*commands, *panel, data, Depth, Motion);
  context.ExecuteCommandBuffer(*commands);
  engine::CommandBufferPool::Release(commands);
}

// --- the colour-grading table and the material stacks ---

const Ref<engine::Texture2D>& ShowEffect::UpdateLut(const ShowPostPanel& panel) {
  const ShowLut::Film film = ShowLut::Film::From(panel);
  if (!engine::IsAlive(s_Lut) || !film.Equals(s_LutFilm)) {
    s_Lut = ShowLut::Build(film, engine::IsAlive(s_Lut) ? s_Lut : nullptr);
    s_LutFilm = film;
  }
  return s_Lut;
}

void ShowEffect::RunStack(engine::CommandBuffer& commands, const ShowPostPanel& panel,
                          const std::vector<Ref<engine::Material>>& materials, float baseIntensity,
                          const Ref<RenderTexture>& source, const Ref<RenderTexture>& target,
                          bool before, float inputColorSpace, float multiplier) {
  s_StackValid.clear();
  if (!engine::IsAlive(target)) return;
  for (std::size_t i = 0; i < materials.size(); ++i)
    if (panel.StackIntensity(materials, baseIntensity, static_cast<int>(i), multiplier) > 0)
      s_StackValid.push_back(static_cast<int>(i));
  Ref<RenderTexture> current = source;
  Ref<RenderTexture> between[2];
  int next = 0;
  engine::MaterialPropertyBlock& block = Block();
  for (std::size_t v = 0; v < s_StackValid.size(); ++v) {
    const int index = s_StackValid[v];
    const Ref<engine::Material>& material = materials[static_cast<std::size_t>(index)];
    const float intensity = panel.StackIntensity(materials, baseIntensity, index, multiplier);
    const int passes = material->passCount();
    for (int pass = 0; pass < passes; ++pass) {
      block.Clear();
      if (before) block.SetFloat(ID::InputColorSpace, inputColorSpace);
      block.SetFloat(ID::Intensity, intensity);
      panel.ApplyStackModifiers(block, index);
      block.SetTexture(ID::MainTex, current);
      Ref<RenderTexture> destination;
      if (v + 1 == s_StackValid.size() && pass + 1 == passes) {
        destination = target;
      } else {
        Ref<RenderTexture>& slot = between[next];
        if (!slot) slot = TempLike(target->descriptor());
        destination = slot;
        next = 1 - next;
      }
      Draw(commands, destination, material, pass, &block);
      current = destination;
    }
  }
}

// --- the screen grab ---

ShowEffect::GrabPass::GrabPass() : ScriptableRenderPass("ShowEffect.GrabPass") {
  FindMembers();
}

void ShowEffect::GrabPass::FindMembers() {
  using engine::RenderPipelineInternals;
  s_TransparentPass = RenderPipelineInternals::FindNonPublicMember<engine::DrawObjectsPass>(
      typeid(engine::ForwardRenderer), "m_TransparentForwardPass");
  s_Filtering = RenderPipelineInternals::FindNonPublicMember<engine::FilteringSettings>(
      typeid(engine::DrawObjectsPass), "m_FilteringSettings");
  s_StateBlock = RenderPipelineInternals::FindNonPublicMember<engine::RenderStateBlock>(
      typeid(engine::DrawObjectsPass), "m_RenderStateBlock");
}

bool ShowEffect::GrabPass::Split(engine::ScriptableRenderer& renderer, int queue) {
  Restore();
  if (!s_TransparentPass || !s_Filtering || !s_StateBlock) return false;
  engine::DrawObjectsPass* pass = s_TransparentPass.Get(renderer);
  if (!pass) return false;
  engine::FilteringSettings* filtering = s_Filtering.Get(*pass);
  engine::RenderStateBlock* state = s_StateBlock.Get(*pass);
  if (!filtering || !state) return false;
  m_SplitOriginal = *filtering;
  m_TailState = *state;
  const int lower = m_SplitOriginal.renderQueueMin;
  const int upper = m_SplitOriginal.renderQueueMax;
  const int q = std::max(queue, lower);
  if (upper < q) return false;
  m_Tail = m_SplitOriginal;
  m_Tail.renderQueueMin = q;
  m_Tail.renderQueueMax = upper;
  engine::FilteringSettings head = m_SplitOriginal;
  if (q - 1 < lower) {
    head.layerMask = 0;  // nothing lies below the grab queue: the head draws nothing
  } else {
    head.renderQueueMax = q - 1;
  }
  *filtering = head;
  m_SplitPass = pass;
  return true;
}

void ShowEffect::GrabPass::Defer(const std::vector<Ref<engine::Renderer>>& renderers) {
  Restore();
  for (const Ref<engine::Renderer>& r : renderers) {
    if (!engine::IsAlive(r) || !r->enabled() || r->forceRenderingOff()) continue;
    const engine::SceneObject* owner = r->sceneObject();
    if (!owner || !owner->activeInHierarchy() || r->renderingLayerMask() == 0) continue;
    m_Deferred.push_back(r);
    m_Masks.push_back(r->renderingLayerMask());
    r->set_renderingLayerMask(0);
  }
}

void ShowEffect::GrabPass::Restore() {
  if (m_SplitPass) {
    if (engine::FilteringSettings* filtering = s_Filtering.Get(*m_SplitPass))
      *filtering = m_SplitOriginal;
    m_SplitPass = nullptr;
  }
  for (std::size_t i = 0; i < m_Deferred.size(); ++i)
    if (engine::IsAlive(m_Deferred[i])) m_Deferred[i]->set_renderingLayerMask(m_Masks[i]);
  m_Deferred.clear();
  m_Masks.clear();
}

void ShowEffect::GrabPass::Execute(engine::ScriptableRenderContext& context,
                                   engine::RenderingData& data) {
  if (!Camera || data.cameraData.camera != Camera || !data.cameraData.renderer) return;
  const engine::ScriptableRenderer& renderer = *data.cameraData.renderer;
  const engine::RenderTargetIdentifier color = renderer.cameraColorTarget();
  if (color == s_CameraTarget) {
    // Straight to the screen: nothing to copy from. Later frames ask for a colour texture.
    s_ForceColorTexture = true;
    if (!m_Deferred.empty()) {
      engine::CommandBuffer* commands = engine::CommandBufferPool::Get("ShowEffect Grab Draw");
      DrawDeferred(*commands);
      context.ExecuteCommandBuffer(*commands);
      engine::CommandBufferPool::Release(commands);
    }
  } else {
    engine::RenderTextureDescriptor d = data.cameraData.cameraTargetDescriptor;
    d.depthBufferBits = 0;
    d.msaaSamples = 1;
    d.bindMS = false;
    d.useMipMap = false;
    if (engine::IsAlive(s_Grab) && (s_Grab->width() != d.width || s_Grab->height() != d.height ||
                                    s_Grab->format() != d.colorFormat || s_Grab->sRGB() != d.sRGB))
      DestroyRT(s_Grab);
    if (!engine::IsAlive(s_Grab)) {
      s_Grab = std::make_shared<RenderTexture>(d);
      s_Grab->set_name("ShowGrab");
      s_Grab->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
      s_Grab->filterMode = engine::FilterMode::Bilinear;
      s_Grab->wrapMode = engine::TextureWrapMode::Clamp;
      s_Grab->Create();
    }
    engine::CommandBuffer* commands = engine::CommandBufferPool::Get("ShowEffect Grab");
    commands->Blit(color, s_Grab);
    commands->SetGlobalTexture(ID::GrabTexture, s_Grab);
    SetCameraTarget(*commands, color, renderer.cameraDepthTarget(), RenderBufferLoadAction::Load);
    DrawDeferred(*commands);
    context.ExecuteCommandBuffer(*commands);
    engine::CommandBufferPool::Release(commands);
  }
  DrawTail(context, data);
}

void ShowEffect::GrabPass::DrawTail(engine::ScriptableRenderContext& context,
                                    engine::RenderingData& data) {
  if (!m_SplitPass) return;
  const engine::DrawingSettings drawing =
      CreateDrawingSettings(s_TailTags, data, engine::SortingCriteria::CommonTransparent);
  context.DrawRenderers(data.cullResults, drawing, m_Tail, &m_TailState);
}

void ShowEffect::GrabPass::DrawDeferred(engine::CommandBuffer& commands) {
  for (const Ref<engine::Renderer>& r : m_Deferred) {
    if (!engine::IsAlive(r)) continue;
    m_Mats.assign(r->sharedMaterials.begin(), r->sharedMaterials.end());
    for (std::size_t i = 0; i < m_Mats.size(); ++i) {
      const Ref<engine::Material>& m = m_Mats[i];
      if (!engine::IsAlive(m)) continue;
      const int pass = m->FindPass("Forward");
      commands.DrawRenderer(r, m, static_cast<int>(i), pass >= 0 ? pass : 0);
    }
  }
  m_Mats.clear();
}

// --- tear-down ---

void ShowEffect::Release() {
  RestorePost();
  s_Cameras.clear();
  ReleaseTemps();
  for (Ref<engine::Material>& m : s_Materials) {
    DestroyObject(m);
    m.reset();
  }
  for (const Ref<RenderTexture>& t : s_Persistent) {
    if (!engine::IsAlive(t)) continue;
    t->Release();
    engine::Object::DestroyForMode(t);
  }
  s_Persistent.clear();
  DestroyRT(s_Grab);
  ReleaseTaa();
  DestroyObject(s_Shaft);
  s_Shaft.reset();
  DestroyObject(s_Lut);
  s_Lut.reset();
  DestroyObject(s_Quad);
  s_Quad.reset();
  s_ForceColorTexture = false;
  ShowShaders::Forget();
  ReleaseLightShaft();
  ReleaseAutoExposure();
}

}  // namespace krodu
