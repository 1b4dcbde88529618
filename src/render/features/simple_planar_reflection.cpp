#include "render/features/simple_planar_reflection.h"

#include <bit>
#include <cmath>

#include "engine/core/application.h"
#include "engine/core/screen.h"
#include "engine/core/time.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_asset.h"
#include "render/features/quality_level.h"

namespace krodu {

KRODU_DEFINE_TYPE(SimplePlanarReflection, "SimplePlanarReflection", {.executeInEditMode = true})

using engine::Camera;
using engine::Matrix4x4;
using engine::Ref;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::Vector3;
using engine::Vector4;

const std::array<RenderTextureFormat, 4> SimplePlanarReflection::fallbackFormats = {
    RenderTextureFormat::ARGBHalf, RenderTextureFormat::ARGB32, RenderTextureFormat::BGRA32,
    RenderTextureFormat::Default};

namespace {

const int kBlurSize = engine::PropertyToID("_BlurSize");

// Sets GL::invertCulling for a mirrored render and always sets it back.
struct InvertedCulling {
  InvertedCulling() { engine::GL::invertCulling = true; }
  ~InvertedCulling() { engine::GL::invertCulling = false; }
  InvertedCulling(const InvertedCulling&) = delete;
  InvertedCulling& operator=(const InvertedCulling&) = delete;
};

}  // namespace

// --- per-tier values ---

bool SimplePlanarReflection::ShouldEnableReflection() const {
  return ByQualityLevel<bool>(pipelineName, true, HighReflect, MiddleReflect, LowReflect, false);
}

bool SimplePlanarReflection::GetHDR() const {
  return ByQualityLevel<bool>(pipelineName, RTHDR, HightHDR, MiddleHDR, LowHDR, true);
}

float SimplePlanarReflection::ScaleResoultion() const {
  return ByQualityLevel<float>(pipelineName, MainResoultion, ScaleResolutionHigh,
                               ScaleResolutionMid, ScaleResolutionLow, 1);
}

float SimplePlanarReflection::GetBlurSize(bool force) {
  if (!force && engine::Application::isPlaying()) return blurSize;
  blurSize =
      ByQualityLevel<float>(pipelineName, _BlurSize, HighBlur, MiddlenBlurSize, LowBlurSize, 0);
  return blurSize;
}

float SimplePlanarReflection::GetScaleValue(ResolutionScale scale) {
  // The screen-space reflection's scales, with the same numbering.
  return SSPRSetting::GetScaleValue(static_cast<SSPRSetting::ResolutionScale>(scale));
}

bool SimplePlanarReflection::shoudSSRP() const {
  return engine::IsAlive(sSPRSetting) && SSPRSetting::ShouldSSPR() &&
         sSPRSetting->ShouldEnableReflection(pipelineName) && SSPREnable;
}

int SimplePlanarReflection::TextureWidth(int screenWidth) const {
  return engine::ToWhole(
      GetScaleValue(_resolutionScale) * static_cast<float>(screenWidth) / ScaleResoultion(),
      engine::Rounding::NearestEven, engine::Device::TextureSides());
}

int SimplePlanarReflection::TextureHeight(int screenHeight) const {
  return engine::ToWhole(
      GetScaleValue(_resolutionScale) * static_cast<float>(screenHeight) / ScaleResoultion(),
      engine::Rounding::NearestEven, engine::Device::TextureSides());
}

// --- geometry ---

Matrix4x4 SimplePlanarReflection::CalReflectionMatrix(const Vector4& plane) {
  const float a = plane.x, b = plane.y, c = plane.z, d = plane.w;
  Matrix4x4 m;
  m.SetRow(0, {1 - 2 * a * a, -2 * a * b, -2 * a * c, -2 * a * d});
  m.SetRow(1, {-2 * a * b, 1 - 2 * b * b, -2 * b * c, -2 * b * d});
  m.SetRow(2, {-2 * a * c, -2 * b * c, 1 - 2 * c * c, -2 * c * d});
  m.SetRow(3, {0, 0, 0, 1});
  return m;
}

int SimplePlanarReflection::OuterLayer() {
  if (OuterLayerMask < 0) OuterLayerMask = layerMask == 0 ? 0 : std::countr_zero(layerMask);
  return OuterLayerMask;
}

bool SimplePlanarReflection::EnsureSceneObjectLayerIsOnly(engine::SceneObject& object,
                                                          uint32_t mask) {
  if (OuterLayerMask < 0) OuterLayerMask = mask == 0 ? 0 : std::countr_zero(mask);
  if (object.layer() == OuterLayerMask) return false;
  object.set_layer(OuterLayerMask);
  return true;
}

void SimplePlanarReflection::PutOnOuterLayer(engine::Transform& root) {
  if (engine::SceneObject* object = root.sceneObject())
    EnsureSceneObjectLayerIsOnly(*object, layerMask);
  for (int i = 0; i < root.childCount(); ++i)
    if (engine::Transform* child = root.GetChild(i)) PutOnOuterLayer(*child);
}

// --- textures ---

Ref<RenderTexture> SimplePlanarReflection::MakeTexture() const {
  const bool hdr = GetHDR();
  RenderTextureFormat format = RenderTextureFormat::DefaultHDR;
  if (!hdr)
    format = engine::Device::SupportsRenderTextureFormat(RenderTextureFormat::RGB565)
                 ? RenderTextureFormat::RGB565
                 : RenderTextureFormat::Default;
  if (RTAlpha) {
    for (RenderTextureFormat candidate : fallbackFormats) {
      if (candidate == RenderTextureFormat::ARGBHalf && !hdr) continue;
      if (engine::Device::SupportsRenderTextureFormat(candidate)) {
        format = candidate;
        break;
      }
    }
  }
  auto texture = std::make_shared<RenderTexture>(TextureWidth(oriWidth), TextureHeight(oriHeight),
                                                 static_cast<int>(depthBit), format);
  texture->set_name("PlanarReflection");
  texture->set_useMipMap(false);
  texture->Create();
  return texture;
}

void SimplePlanarReflection::DestroyTexture() {
  if (!_targetTexture) return;
  if (engine::IsAlive(_reflectionCamera) && _reflectionCamera->targetTexture == _targetTexture)
    _reflectionCamera->targetTexture = nullptr;
  _targetTexture->Release();
  engine::Object::DestroyForMode(_targetTexture);
  _targetTexture = nullptr;
}

void SimplePlanarReflection::ReleaseBlurTemporary() {
  if (!_tempRT) return;
  engine::RenderTexturePool::DeclareHeld(_tempRT, false);
  RenderTexture::ReleaseTemporary(_tempRT);
  _tempRT = nullptr;
}

// --- building ---

void SimplePlanarReflection::InitTex() {
  if (!engine::IsAlive(_mainCamera)) return;
  // Without a plane there is nothing to reflect in, nor a material to feed.
  if (!engine::IsAlive(_targetPlaneRendererer)) return;
  DestroyTexture();
  mainCameraTrans_ = engine::RefOf(_mainCamera->transform());
  engine::Transform* plane = _targetPlaneRendererer->transform();
  if (!engine::IsAlive(_normalTrans)) {
    _normalTrans = engine::RefOf(plane->Find("normal"));
    madeNormal_ = false;
  }

  shouldEnableReflection = ShouldEnableReflection();
  if (_normalTrans) ReleaseRenderResources();
  engine::SceneObject* planeObject = plane->sceneObject();
  if (!shouldEnableReflection) {
    planeObject->SetActive(false);
    return;
  }

  _planeMeshRenderer = planeObject->GetComponentInChildren<engine::MeshRenderer>(true);
  if (_planeMeshRenderer) mat = _planeMeshRenderer->sharedMaterial();
  planeObject->SetActive(true);
  if (!engine::IsAlive(BlurMat) && engine::IsAlive(BlurShader))
    BlurMat = std::make_shared<engine::Material>(BlurShader);
  if (!engine::IsAlive(parnetCamera)) {
    engine::Transform* parent = _mainCamera->transform()->parent();
    parnetCamera =
        parent && parent->sceneObject() ? parent->sceneObject()->GetComponent<Camera>() : nullptr;
    if (!engine::IsAlive(parnetCamera)) parnetCamera = nullptr;
  }

  if (!engine::IsAlive(_reflectionCamera)) {
    auto object = engine::SceneObject::Create("ReflectionCamera");
    object->set_hideFlags(engine::HideFlags::NotSaved);
    _reflectionCamera = object->AddComponent<Camera>();
    _reflectionCameraData = engine::GetOrAddCameraData(*_reflectionCamera);
    Camera& c = *_reflectionCamera;
    c.set_aspect(_mainCamera->aspect());
    c.fieldOfView = _mainCamera->fieldOfView;
    c.set_enabled(true);
    c.depth = -10;
    c.clearFlags = engine::CameraClearFlags::SolidColor;
    c.backgroundColor = {0, 0, 0, 0};
    c.useOcclusionCulling = false;
    const Camera& clips = renderCameraCull || !parnetCamera ? *_mainCamera : *parnetCamera;
    c.nearClipPlane = clips.nearClipPlane;
    c.farClipPlane = clips.farClipPlane;
    engine::UniversalCameraData& d = *_reflectionCameraData;
    d.renderShadows = false;
    d.requiresDepthTexture = false;
    d.requiresColorTexture = false;
    d.renderType = engine::CameraRenderType::Base;
    d.SetRenderer(0);
    d.renderPostProcessing = false;
  }

  oriWidth = engine::Screen::width();
  oriHeight = engine::Screen::height();
  _targetTexture = MakeTexture();

  _reflectionCamera->targetTexture = _targetTexture;
  if (!engine::IsAlive(_normalTrans)) {
    auto normal = engine::SceneObject::Create("normal");
    normal->set_hideFlags(engine::HideFlags::NotSaved);
    normal->transform()->SetPositionAndRotation(plane->position(), plane->rotation());
    normal->transform()->SetParent(plane);
    _normalTrans = engine::RefOf(normal->transform());
    madeNormal_ = true;
  }
  _reflectionCamera->transform()->SetParent(_normalTrans.get());
  lastViewMatrix_ = Matrix4x4::identity();
  lastPosition_ = Vector3{};
  lastRotation_ = engine::Quaternion::identity();
}

void SimplePlanarReflection::InitRT() {
  if (engine::IsAlive(_reflectionCamera)) _reflectionCamera->targetTexture = nullptr;
  DestroyTexture();
  _targetTexture = MakeTexture();
  // A blur copy of the old size would blur into the wrong size: the next render takes
  // one of the new size.
  if (_tempRT && (_tempRT->width() != _targetTexture->width() ||
                  _tempRT->height() != _targetTexture->height() ||
                  _tempRT->format() != _targetTexture->format()))
    ReleaseBlurTemporary();
  if (engine::IsAlive(_reflectionCamera)) _reflectionCamera->targetTexture = _targetTexture;
  if (engine::IsAlive(mat)) mat->SetTexture(_reflectTexName, _targetTexture);
}

void SimplePlanarReflection::ReleaseRenderResources() {
  // Deactivating the plane disables this component when it sits on the plane.
  if (releasing_) return;
  releasing_ = true;
  Ref<RenderTexture> detached;
  if (engine::IsAlive(_reflectionCamera)) {
    detached = _reflectionCamera->targetTexture;
    _reflectionCamera->targetTexture = nullptr;
    engine::Object::DestroyForMode(engine::RefOf(_reflectionCamera->sceneObject()));
    if (madeNormal_ && engine::IsAlive(_normalTrans))
      engine::Object::DestroyForMode(engine::RefOf(_normalTrans->sceneObject()));
    if (madeNormal_) {
      _normalTrans = nullptr;
      madeNormal_ = false;
    }
  }
  _reflectionCamera = nullptr;
  _reflectionCameraData = nullptr;

  parnetCamera = nullptr;
  if (detached && detached != _targetTexture) {
    detached->Release();
    engine::Object::DestroyForMode(detached);
  }
  DestroyTexture();
  ReleaseBlurTemporary();
  if (BlurMat) engine::Object::DestroyForMode(BlurMat);
  BlurMat = nullptr;

  if (engine::IsAlive(_targetPlaneRendererer) && !shoudSSRP())
    _targetPlaneRendererer->sceneObject()->SetActive(false);
  if (engine::IsAlive(mat)) mat->SetTexture(_reflectTexName, nullptr);
  OuterLayerMask = -1;
  releasing_ = false;
}

void SimplePlanarReflection::set_ReloadTexKeyframe(int value) {
  if (value == _reloadTexKeyframe) return;
  _reloadTexKeyframe = value;
  if (value != 1) return;
  InitRT();
  reloadSetOnFrame_ = engine::Time::frameCount();
}

void SimplePlanarReflection::ResetReloadFlag() {
  if (!reloadSetOnFrame_ || engine::Time::frameCount() <= *reloadSetOnFrame_) return;
  _reloadTexKeyframe = 0;
  reloadSetOnFrame_.reset();
}

// --- engine events ---

void SimplePlanarReflection::Awake() {
  auto asset = engine::GraphicsSettings::currentRenderPipeline();
  pipelineName = asset ? asset->name() : std::string();
  if (engine::Application::isPlaying() && shoudSSRP()) {
    sceneObject()->SetActive(false);
    return;
  }
  InitTex();
  GetBlurSize(true);
}

void SimplePlanarReflection::OnEnable() {
  if (!shouldEnableReflection || handlerToken_ != 0) return;
  std::weak_ptr<engine::Object> weak = weak_from_this();
  handlerToken_ = engine::RenderPipelineManager::beginCameraRendering.Add(
      [weak](engine::ScriptableRenderContext& context, const Ref<Camera>& camera) {
        auto self = std::static_pointer_cast<SimplePlanarReflection>(weak.lock());
        if (engine::IsAlive(self)) self->OnBeginCameraRendering(context, camera);
      });
}

void SimplePlanarReflection::LateUpdate() {
  ResetReloadFlag();
}

void SimplePlanarReflection::OnDisable() {
  if (handlerToken_ != 0) engine::RenderPipelineManager::beginCameraRendering.Remove(handlerToken_);
  handlerToken_ = 0;
  ReleaseRenderResources();
}

void SimplePlanarReflection::OnDestroy() {
  if (handlerToken_ != 0) engine::RenderPipelineManager::beginCameraRendering.Remove(handlerToken_);
  handlerToken_ = 0;
  ReleaseRenderResources();
}

// --- the render of the main camera ---

void SimplePlanarReflection::OnBeginCameraRendering(engine::ScriptableRenderContext& context,
                                                    const Ref<Camera>& camera) {
  if (!engine::IsAlive(_mainCamera) || camera != _mainCamera || !engine::IsAlive(mainCameraTrans_))
    return;
  if (!engine::IsAlive(_reflectionCamera)) InitTex();
  if (!engine::IsAlive(_reflectionCamera) || !engine::IsAlive(_normalTrans) || !_targetTexture)
    return;
  if (!engine::IsAlive(parnetCamera)) {
    engine::Transform* parent = mainCameraTrans_->parent();
    parnetCamera =
        parent && parent->sceneObject() ? parent->sceneObject()->GetComponent<Camera>() : nullptr;
    if (!engine::IsAlive(parnetCamera)) parnetCamera = nullptr;
  }
  Camera& main = *_mainCamera;
  Camera& reflection = *_reflectionCamera;
  engine::Transform& mainTrans = *mainCameraTrans_;
  engine::Transform& normal = *_normalTrans;

  // Movement: the matrices are recomputed only when the main camera moved or turned.
  const Matrix4x4 view = main.worldToCameraMatrix();
  const Vector3 position = mainTrans.position();
  const engine::Quaternion rotation = mainTrans.rotation();
  const bool unchanged = view == lastViewMatrix_ &&
                         (position - lastPosition_).sqrMagnitude() <= 1e-5f * 1e-5f &&
                         engine::Quaternion::Dot(rotation, lastRotation_) > 0.999999f;
  lastViewMatrix_ = view;
  lastPosition_ = position;
  lastRotation_ = rotation;

  // Outer layers: kept out of the reflection, optionally still seen by the main view.
  for (const auto& object : _outerlayers)
    if (engine::IsAlive(object)) PutOnOuterLayer(*object->transform());
  const uint32_t outerBit = 1u << OuterLayer();
  if (CameraOuter) {
    if (renderCameraCull)
      main.cullingMask |= outerBit;
    else if (parnetCamera)
      parnetCamera->cullingMask |= outerBit;
  }
  if (!renderCameraCull) {
    const uint32_t wanted =
        (parnetCamera ? parnetCamera->cullingMask : main.cullingMask) & ~outerBit;
    if (reflection.cullingMask != wanted) reflection.cullingMask = wanted;
  } else if (reflection.cullingMask != (main.cullingMask & ~outerBit)) {
    reflection.cullingMask = main.cullingMask;
  }

  // Below the plane the material shows no reflection; behind it nothing changes.
  if (normal.InverseTransformPoint(position).y < 0) {
    if (engine::IsAlive(mat)) mat->SetTexture(_reflectTexName, nullptr);
    return;
  }
  const Vector3 n = normal.up();
  const Vector3 p = normal.position();
  if (Vector3::Dot(n, position - p) < 0) return;

  if (parnetCamera) {
    main.nearClipPlane = parnetCamera->nearClipPlane;
    main.farClipPlane = parnetCamera->farClipPlane;
    main.set_aspect(parnetCamera->aspect());
    main.fieldOfView = parnetCamera->fieldOfView;
  }

  if (!unchanged) {
    _reflectionPlane = {n.x, n.y, n.z, -Vector3::Dot(n, p) - _clipPlaneOffset};
    reflection.set_worldToCameraMatrix(view * CalReflectionMatrix(_reflectionPlane));
    engine::Transform& t = *reflection.transform();
    t.set_rotation(rotation);
    const Vector3 euler = t.localEulerAngles();
    t.set_localEulerAngles({-euler.x, euler.y, -euler.z});
    const Vector3 local = normal.InverseTransformPoint(position);
    t.set_localPosition({local.x, -local.y, local.z});

    // The near plane on the mirror: nothing below it gets into the reflection.
    const Matrix4x4 toView = reflection.worldToCameraMatrix();
    const Vector3 onPlane = toView.MultiplyPoint(p + n * _clipPlaneOffset);
    Vector3 viewNormal = toView.MultiplyVector(n);
    const float length = viewNormal.magnitude();
    viewNormal = length > 1e-5f ? viewNormal * (1.0f / length) : Vector3{};
    const Vector4 clipPlane{viewNormal.x, viewNormal.y, viewNormal.z,
                            -Vector3::Dot(onPlane, viewNormal)};
    reflection.set_projectionMatrix(main.CalculateObliqueMatrix(clipPlane));
    const Vector3 at = t.position();
    if (Vector3::Dot(n, at) + _reflectionPlane.w > 0) return;
  }

  {
    InvertedCulling inverted;
    reflection.set_enabled(false);  // rendered only from here, never by the frame itself
    context.RenderSingleCamera(_reflectionCamera);
  }

  if (!engine::IsAlive(mat)) return;
  const float blur = GetBlurSize(false);
  if (!engine::IsAlive(BlurMat) || blur == 0) {
    mat->SetTexture(_reflectTexName, _targetTexture);
    return;
  }
  if (_tempRT && (_tempRT->width() != _targetTexture->width() ||
                  _tempRT->height() != _targetTexture->height()))
    ReleaseBlurTemporary();
  if (!_tempRT) {
    _tempRT = RenderTexture::GetTemporary(engine::RenderTextureDescriptor(
        _targetTexture->width(), _targetTexture->height(), _targetTexture->format(), 0));
    _tempRT->filterMode = engine::FilterMode::Bilinear;
    engine::RenderTexturePool::DeclareHeld(_tempRT);
  }
  BlurMat->SetFloat(kBlurSize, blur);
  engine::Graphics::Blit(_targetTexture, _tempRT, BlurMat, 0);
  engine::Graphics::Blit(_tempRT, _targetTexture, BlurMat, 1);
  engine::Graphics::Blit(_targetTexture, _tempRT, BlurMat, 2);
  mat->SetTexture(_reflectTexName, _tempRT);
}

}  // namespace krodu
