#include "engine/kinds/kind_fields.h"

#include "engine/anim/animation.h"
#include "engine/audio/audio.h"
#include "engine/core/fields.h"
#include "engine/core/transform.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/ui/components.h"

namespace engine {

namespace {

// A member of one of the particle system's modules, as "module.member".
template <class M, class V>
void ModuleField(FieldRegistrar<ParticleSystem>& r, std::string name, M ParticleSystem::*module,
                 V M::*member) {
  r.Field(
      std::move(name), [module, member](const ParticleSystem& p) { return (p.*module).*member; },
      [module, member](ParticleSystem& p, V v) { (p.*module).*member = std::move(v); });
}

void RegisterParticles() {
  using P = ParticleSystem;
  auto r = Fields::Register<P>();
  ModuleField(r, "main.duration", &P::main, &P::MainModule::duration);
  ModuleField(r, "main.loop", &P::main, &P::MainModule::loop);
  ModuleField(r, "main.maxParticles", &P::main, &P::MainModule::maxParticles);
  ModuleField(r, "main.scalingMode", &P::main, &P::MainModule::scalingMode);
  ModuleField(r, "main.startLifetimeMultiplier", &P::main, &P::MainModule::startLifetimeMultiplier);
  ModuleField(r, "main.startSpeedMultiplier", &P::main, &P::MainModule::startSpeedMultiplier);
  ModuleField(r, "main.startSizeMultiplier", &P::main, &P::MainModule::startSizeMultiplier);
  ModuleField(r, "main.startSize3D", &P::main, &P::MainModule::startSize3D);
  ModuleField(r, "main.startSizeXMultiplier", &P::main, &P::MainModule::startSizeXMultiplier);
  ModuleField(r, "main.startSizeYMultiplier", &P::main, &P::MainModule::startSizeYMultiplier);
  ModuleField(r, "main.startSizeZMultiplier", &P::main, &P::MainModule::startSizeZMultiplier);
  ModuleField(r, "main.startColor", &P::main, &P::MainModule::startColor);
  ModuleField(r, "emission.enabled", &P::emission, &P::EmissionModule::enabled);
  ModuleField(r, "emission.rateOverTimeMultiplier", &P::emission,
              &P::EmissionModule::rateOverTimeMultiplier);
  ModuleField(r, "shape.enabled", &P::shape, &P::ShapeModule::enabled);
  ModuleField(r, "shape.position", &P::shape, &P::ShapeModule::position);
  ModuleField(r, "shape.scale", &P::shape, &P::ShapeModule::scale);
  using Velocity = P::VelocityOverLifetimeModule;
  ModuleField(r, "velocityOverLifetime.enabled", &P::velocityOverLifetime, &Velocity::enabled);
  ModuleField(r, "velocityOverLifetime.xMultiplier", &P::velocityOverLifetime,
              &Velocity::xMultiplier);
  ModuleField(r, "velocityOverLifetime.yMultiplier", &P::velocityOverLifetime,
              &Velocity::yMultiplier);
  ModuleField(r, "velocityOverLifetime.zMultiplier", &P::velocityOverLifetime,
              &Velocity::zMultiplier);
  ModuleField(r, "velocityOverLifetime.radialMultiplier", &P::velocityOverLifetime,
              &Velocity::radialMultiplier);
  ModuleField(r, "velocityOverLifetime.orbitalOffsetXMultiplier", &P::velocityOverLifetime,
              &Velocity::orbitalOffsetXMultiplier);
  ModuleField(r, "velocityOverLifetime.orbitalOffsetYMultiplier", &P::velocityOverLifetime,
              &Velocity::orbitalOffsetYMultiplier);
  ModuleField(r, "velocityOverLifetime.orbitalOffsetZMultiplier", &P::velocityOverLifetime,
              &Velocity::orbitalOffsetZMultiplier);
  using Limit = P::LimitVelocityOverLifetimeModule;
  ModuleField(r, "limitVelocityOverLifetime.enabled", &P::limitVelocityOverLifetime,
              &Limit::enabled);
  ModuleField(r, "limitVelocityOverLifetime.separateAxes", &P::limitVelocityOverLifetime,
              &Limit::separateAxes);
  ModuleField(r, "limitVelocityOverLifetime.limitMultiplier", &P::limitVelocityOverLifetime,
              &Limit::limitMultiplier);
  ModuleField(r, "limitVelocityOverLifetime.limitXMultiplier", &P::limitVelocityOverLifetime,
              &Limit::limitXMultiplier);
  ModuleField(r, "limitVelocityOverLifetime.limitYMultiplier", &P::limitVelocityOverLifetime,
              &Limit::limitYMultiplier);
  ModuleField(r, "limitVelocityOverLifetime.limitZMultiplier", &P::limitVelocityOverLifetime,
              &Limit::limitZMultiplier);
  using Force = P::ForceOverLifetimeModule;
  ModuleField(r, "forceOverLifetime.enabled", &P::forceOverLifetime, &Force::enabled);
  ModuleField(r, "forceOverLifetime.xMultiplier", &P::forceOverLifetime, &Force::xMultiplier);
  ModuleField(r, "forceOverLifetime.yMultiplier", &P::forceOverLifetime, &Force::yMultiplier);
  ModuleField(r, "forceOverLifetime.zMultiplier", &P::forceOverLifetime, &Force::zMultiplier);
  ModuleField(r, "noise.enabled", &P::noise, &P::NoiseModule::enabled);
  ModuleField(r, "noise.strengthXMultiplier", &P::noise, &P::NoiseModule::strengthXMultiplier);
  ModuleField(r, "noise.strengthYMultiplier", &P::noise, &P::NoiseModule::strengthYMultiplier);
  ModuleField(r, "noise.strengthZMultiplier", &P::noise, &P::NoiseModule::strengthZMultiplier);
  ModuleField(r, "trails.enabled", &P::trails, &P::TrailModule::enabled);
  ModuleField(r, "trails.widthOverTrailMultiplier", &P::trails,
              &P::TrailModule::widthOverTrailMultiplier);
}

void RegisterRender() {
  Fields::Register<Camera>()
      .Field("depth", &Camera::depth)
      .Field("fieldOfView", &Camera::fieldOfView)
      .Field("orthographic", &Camera::orthographic)
      .Field("orthographicSize", &Camera::orthographicSize)
      .Field("targetTexture", &Camera::targetTexture);
  Fields::Register<Light>().Field("color", &Light::color).Field("intensity", &Light::intensity);
  Fields::Register<Skybox>().Field("material", &Skybox::material);
  Fields::Register<Renderer>()
      .Field(
          "enabled", [](const Renderer& r) { return r.enabled(); },
          [](Renderer& r, bool on) { r.set_enabled(on); })
      .Field("sortingOrder", &Renderer::sortingOrder)
      .Field("sharedMaterial", [](const Renderer& r) { return r.sharedMaterial(); },
             [](Renderer& r, Ref<Material> m) { r.set_sharedMaterial(std::move(m)); })
      .Field("sharedMaterials", &Renderer::sharedMaterials);
  Fields::Register<MeshFilter>().Field("sharedMesh", &MeshFilter::sharedMesh);
  Fields::Register<SkinnedMeshRenderer>()
      .Field("sharedMesh", &SkinnedMeshRenderer::sharedMesh)
      .Field("bones", &SkinnedMeshRenderer::bones)
      .Field("rootBone", &SkinnedMeshRenderer::rootBone)
      .Field("quality", &SkinnedMeshRenderer::quality)
      .Field("updateWhenOffscreen", &SkinnedMeshRenderer::updateWhenOffscreen);
  Fields::Register<TrailRenderer>()
      .Field("time", &TrailRenderer::time)
      .Field("widthMultiplier", &TrailRenderer::widthMultiplier)
      .Field("emitting", &TrailRenderer::emitting);
  Fields::Register<SpriteRenderer>()
      .Field("sprite", &SpriteRenderer::sprite)
      .Field("color", &SpriteRenderer::color);
  Fields::Register<TextMesh>()
      .Field("text", &TextMesh::text)
      .Field("font", &TextMesh::font)
      .Field("characterSize", &TextMesh::characterSize);
}

void RegisterUi() {
  Fields::Register<RectTransform>()
      .Field("anchorMin", &RectTransform::anchorMin)
      .Field("anchorMax", &RectTransform::anchorMax)
      .Field("anchoredPosition", &RectTransform::anchoredPosition)
      .Field("sizeDelta", &RectTransform::sizeDelta)
      .Field("pivot", &RectTransform::pivot);
  Fields::Register<Canvas>().Field("sortingOrder", &Canvas::sortingOrder);
  Fields::Register<CanvasScaler>().Field("referenceResolution", &CanvasScaler::referenceResolution);
  Fields::Register<CanvasGroup>()
      .Field("alpha", &CanvasGroup::alpha)
      .Field("interactable", &CanvasGroup::interactable)
      .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
  Fields::Register<Graphic>()
      .Field("color", &Graphic::color)
      .Field("raycastTarget", &Graphic::raycastTarget);
  Fields::Register<Text>().Field("text", &Text::text);
  Fields::Register<SdfTextUI>().Field("text", &SdfTextUI::text);
  Fields::Register<Selectable>().Field("interactable", &Selectable::interactable);
  Fields::Register<Toggle>().Field("isOn", &Toggle::isOn);
  Fields::Register<Slider>()
      .Field("minValue", &Slider::minValue)
      .Field("maxValue", &Slider::maxValue)
      .Field("value", &Slider::value);
  Fields::Register<InputField>().Field("text", &InputField::text);
  Fields::Register<SdfTextInputField>().Field("text", &SdfTextInputField::text);
  Fields::Register<Outline>()
      .Field("effectColor", &Outline::effectColor)
      .Field("effectDistance", &Outline::effectDistance);
  Fields::Register<Mask>().Field("showMaskGraphic", &Mask::showMaskGraphic);
  Fields::Register<ScrollRect>()
      .Field("horizontal", &ScrollRect::horizontal)
      .Field("vertical", &ScrollRect::vertical);
  Fields::Register<LayoutGroup>().Field("spacing", &LayoutGroup::spacing);
  Fields::Register<InAppWebView>().Field("url", &InAppWebView::url);
}

void RegisterPhysics() {
  Fields::Register<Collider>()
      .Field("enabled", &Collider::enabled)
      .Field("isTrigger", &Collider::isTrigger);
  Fields::Register<BoxCollider>()
      .Field("center", &BoxCollider::center)
      .Field("size", &BoxCollider::size);
  Fields::Register<SphereCollider>()
      .Field("center", &SphereCollider::center)
      .Field("radius", &SphereCollider::radius);
  Fields::Register<MeshCollider>()
      .Field("convex", &MeshCollider::convex)
      .Field("sharedMesh", &MeshCollider::sharedMesh);
  Fields::Register<Collider2D>()
      .Field("enabled", &Collider2D::enabled)
      .Field("isTrigger", &Collider2D::isTrigger)
      .Field("offset", &Collider2D::offset);
  Fields::Register<BoxCollider2D>().Field("size", &BoxCollider2D::size);
  Fields::Register<CircleCollider2D>().Field("radius", &CircleCollider2D::radius);
  Fields::Register<PolygonCollider2D>().Field("points", &PolygonCollider2D::points);
  Fields::Register<Rigidbody>()
      .Field("mass", &Rigidbody::mass)
      .Field("useGravity", &Rigidbody::useGravity)
      .Field("isKinematic", &Rigidbody::isKinematic)
      .Field("velocity", &Rigidbody::velocity)
      .Field("constraints", &Rigidbody::constraints);
  Fields::Register<Rigidbody2D>()
      .Field("mass", &Rigidbody2D::mass)
      .Field("gravityScale", &Rigidbody2D::gravityScale)
      .Field("isKinematic", &Rigidbody2D::isKinematic)
      .Field("velocity", &Rigidbody2D::velocity);
}

void RegisterAnimationAndAudio() {
  Fields::Register<Animation>().Field("playAutomatically", &Animation::playAutomatically);
  Fields::Register<Animator>()
      .Field("speed", &Animator::speed)
      .Field("applyRootMotion", &Animator::applyRootMotion)
      .Field("runtimeAnimatorController", &Animator::runtimeAnimatorController);
  Fields::Register<PositionConstraint>()
      .Field("weight", &PositionConstraint::weight)
      .Field("translationOffset", &PositionConstraint::translationOffset);
  Fields::Register<SkeletalAnimation2D>()
      .Field("animationName", &SkeletalAnimation2D::animationName)
      .Field("loop", &SkeletalAnimation2D::loop)
      .Field("timeScale", &SkeletalAnimation2D::timeScale);
  Fields::Register<AudioSource>()
      .Field("clip", &AudioSource::clip)
      .Field("volume", &AudioSource::volume)
      .Field("loop", &AudioSource::loop)
      .Field("mute", &AudioSource::mute);
}

}  // namespace

void RegisterKindFields() {
  RegisterRender();
  RegisterParticles();
  RegisterUi();
  RegisterPhysics();
  RegisterAnimationAndAudio();
}

}  // namespace engine
