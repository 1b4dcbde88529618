#include <algorithm>
#include <cmath>

#include "engine/core/transform.h"
#include "engine/render/device.h"
#include "render/features/halton_sequence.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"

namespace krodu {

using engine::Matrix4x4;
using engine::Ref;
using engine::RenderTexture;
using engine::Vector3;

std::array<Ref<RenderTexture>, 2> ShowEffect::s_TaaHistory;
int ShowEffect::s_TaaCurrent = 0;
bool ShowEffect::s_TaaValid = false;
int ShowEffect::s_TaaIndex = 0;
Ref<engine::Camera> ShowEffect::s_TaaJittered;
engine::Vector2 ShowEffect::s_TaaJitterUV{};
Matrix4x4 ShowEffect::s_TaaPrevVP;
Vector3 ShowEffect::s_TaaPrevPos{};
Vector3 ShowEffect::s_TaaPrevFwd{};
float ShowEffect::s_TaaPrevFov = 0;
bool ShowEffect::s_TaaHasPrev = false;

namespace {

// Degrees between two directions; 0 when either is too short to have one.
float AngleBetween(Vector3 a, Vector3 b) {
  const double lengths = static_cast<double>(a.magnitude()) * static_cast<double>(b.magnitude());
  if (lengths < 1e-15) return 0;
  const double cosine = std::clamp(static_cast<double>(Vector3::Dot(a, b)) / lengths, -1.0, 1.0);
  return static_cast<float>(std::acos(cosine) * 180.0 / 3.14159265358979323846);
}

}  // namespace

bool ShowEffect::TaaOn(const ShowPostPanel* panel) {
  return engine::IsAlive(panel) && panel->TaaSwitch && Mat(panel, ShowShader::Taa) != nullptr;
}

void ShowEffect::TaaBeginCamera(const ShowPostPanel* panel, const Ref<engine::Camera>& camera,
                                const Ref<engine::RenderPipelineAsset>& asset) {
  if (!TaaOn(panel)) {
    s_TaaValid = false;
    return;
  }
  if (!engine::IsAlive(camera)) return;
  camera->ResetProjectionMatrix();
  const Matrix4x4 projection = camera->projectionMatrix();

  s_TaaIndex = (s_TaaIndex + 1) % TaaSampleCount;
  // Index 0 of the sequence is the pixel centre itself; the cycle takes 1 to 16.
  const int k = s_TaaIndex + 1;
  const float jx = InstanceCustomStruct::HaltonSequence::get(k, 2) - 0.5f;
  const float jy = InstanceCustomStruct::HaltonSequence::get(k, 3) - 0.5f;

  // Neither a non-finite radius (it acts as 1) nor a NaN render scale reaches the matrix.
  const float r = std::isfinite(panel->TaaJitterRadius) ? panel->TaaJitterRadius : 1.0f;
  const float scale = engine::IsAlive(asset) ? asset->renderScale : 1.0f;
  const float w = engine::mathf::AtLeast(scale * static_cast<float>(camera->pixelWidth()), 1.0f);
  const float h = engine::mathf::AtLeast(scale * static_cast<float>(camera->pixelHeight()), 1.0f);

  const Matrix4x4 jittered = Matrix4x4::Translate({2 * jx * r / w, 2 * jy * r / h, 0}) * projection;
  camera->set_nonJitteredProjectionMatrix(projection);
  camera->set_projectionMatrix(jittered);
  camera->useJitteredProjectionMatrixForTransparentRendering = true;

  s_TaaJitterUV = {jx * r / w, jy * r / h};
  s_TaaJittered = camera;
}

Ref<RenderTexture> ShowEffect::TaaResolve(engine::CommandBuffer& commands,
                                          const ShowPostPanel& panel,
                                          const Ref<engine::Camera>& camera,
                                          const Ref<RenderTexture>& source,
                                          const engine::RenderTextureDescriptor& description) {
  const Ref<engine::Material> material = Mat(&panel, ShowShader::Taa);
  if (!material || !engine::IsAlive(camera) || camera != s_TaaJittered || !source) return source;

  engine::RenderTextureDescriptor d = description;
  d.depthBufferBits = 0;
  d.msaaSamples = 1;
  d.bindMS = false;
  d.useMipMap = false;
  d.autoGenerateMips = false;
  // Both, not the first alone: either one remade leaves no history to blend with.
  const bool remadeA = TaaHistoryRT(s_TaaHistory[0], d);
  const bool remadeB = TaaHistoryRT(s_TaaHistory[1], d);
  const bool remade = remadeA || remadeB;

  const Matrix4x4 view = camera->worldToCameraMatrix();
  const Matrix4x4 current =
      engine::GL::GetGPUProjectionMatrix(camera->nonJitteredProjectionMatrix(), false) * view;
  const engine::Transform* transform = camera->transform();
  const Vector3 position = transform ? transform->position() : Vector3{};
  const Vector3 forward = transform ? transform->forward() : Vector3::forward();
  const float fov = camera->fieldOfView;

  bool cut = true;
  if (s_TaaHasPrev) {
    cut = (position - s_TaaPrevPos).magnitude() > panel.TaaCutDistance ||
          AngleBetween(forward, s_TaaPrevFwd) > panel.TaaCutAngle ||
          std::fabs(fov - s_TaaPrevFov) > panel.TaaCutAngle;
  }
  const Matrix4x4 previous = s_TaaHasPrev ? s_TaaPrevVP : current;
  s_TaaPrevVP = current;
  s_TaaPrevPos = position;
  s_TaaPrevFwd = forward;
  s_TaaPrevFov = fov;
  s_TaaHasPrev = true;

  const Ref<RenderTexture>& history = s_TaaHistory[static_cast<std::size_t>(s_TaaCurrent ^ 1)];
  const Ref<RenderTexture>& target = s_TaaHistory[static_cast<std::size_t>(s_TaaCurrent)];
  const bool usable = !cut && !remade && s_TaaValid;

  engine::MaterialPropertyBlock& block = Block();
  block.Clear();
  block.SetMatrix(ID::TaaUVToPrevUV, DofNDCToUV() * previous * current.inverse() * DofUVToNDC());
  block.SetTexture(ID::MainTex, source);
  block.SetVector(ID::MainTexTexelSize, TexelSize(*source));
  block.SetTexture(ID::TaaHistoryTex, history);
  block.SetVector(ID::TaaJitter, {s_TaaJitterUV.x, s_TaaJitterUV.y, 0, 0});
  block.SetVector(ID::TaaParams,
                  {std::clamp(panel.TaaCurrentWeight, 0.02f, 1.0f), usable ? 1.0f : 0.0f,
                   std::max(panel.TaaColorBoxSigma, 0.01f), 0});
  block.SetVector(ID::TaaParams2, {panel.TaaMotionFidelity, panel.TaaSharpness, 0, 0});
  Draw(commands, target, material, 0, &block);

  s_TaaValid = true;
  const Ref<RenderTexture> written = target;
  s_TaaCurrent ^= 1;
  return written;
}

void ShowEffect::TaaEndCamera(const Ref<engine::Camera>& camera) {
  if (!engine::IsAlive(camera) || camera != s_TaaJittered) return;
  camera->ResetProjectionMatrix();
  s_TaaJittered.reset();
}

void ShowEffect::ReleaseTaa() {
  for (Ref<RenderTexture>& t : s_TaaHistory) DestroyRT(t);
  s_TaaValid = false;
  s_TaaHasPrev = false;
  if (engine::IsAlive(s_TaaJittered)) s_TaaJittered->ResetProjectionMatrix();
  s_TaaJittered.reset();
}

bool ShowEffect::TaaHistoryRT(Ref<RenderTexture>& texture,
                              const engine::RenderTextureDescriptor& description) {
  // The format includes its colour space: an sRGB target needs an sRGB history.
  if (engine::IsAlive(texture) && texture->IsCreated() && texture->width() == description.width &&
      texture->height() == description.height && texture->format() == description.colorFormat &&
      texture->sRGB() == description.sRGB)
    return false;
  DestroyRT(texture);
  texture = std::make_shared<RenderTexture>(description);
  texture->set_name("ShowTaaHistory");
  texture->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  texture->filterMode = engine::FilterMode::Bilinear;
  texture->wrapMode = engine::TextureWrapMode::Clamp;
  texture->Create();
  return true;
}

Matrix4x4 ShowEffect::DofNDCToUV() {
  const bool reversed = engine::Device::caps().usesReversedZBuffer;
  const float z0 = reversed ? 0.0f : 0.5f;
  const float zs = reversed ? 1.0f : 0.5f;
  return Matrix4x4::Translate({0.5f, 0.5f, z0}) * Matrix4x4::Scale({0.5f, 0.5f, zs});
}

Matrix4x4 ShowEffect::DofUVToNDC() {
  const bool reversed = engine::Device::caps().usesReversedZBuffer;
  const float z0 = reversed ? 0.0f : -1.0f;
  const float zs = reversed ? 1.0f : 2.0f;
  return Matrix4x4::Translate({-1, -1, z0}) * Matrix4x4::Scale({2, 2, zs});
}

}  // namespace krodu
