/*
 * Tells the engine which render types exist and which of their fields can be read and written by
 * name. Two functions do the work: one lists the types, the other registers named fields on some
 * of them, particle system modules included. Both are local to this file and reach the outside
 * only as the pair of functions that RenderKinds returns, so nothing is listed or registered until
 * the holder of that pair calls them. A field's name is a plain string next to a member pointer,
 * and only the pointer is checked by the compiler.
 */
#include "engine/render/kinds.h"

#include "engine/core/fields.h"
#include "engine/render/components.h"
#include "engine/render/compute.h"
#include "engine/render/lens_flare.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/render_pass.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/render/volume.h"

namespace engine {

namespace {

// Every type that is given fields further down is also listed here, but not the other way round:
// MeshRenderer, Volume and Texture, for example, are listed and get no fields of their own in this
// area. A new type with fields therefore needs an entry in both places.
void ListRenderKinds() {
  ListKindsOf<Camera, Light, Skybox, Renderer, MeshRenderer, SkinnedMeshRenderer, SpriteRenderer,
              ParticleSystemRenderer, TrailRenderer, MeshFilter, TextMesh, ParticleSystem, Volume,
              LensFlareComponentSRP, UniversalCameraData>();
  ListKindsOf<RenderPipelineAsset, ScriptableRendererData, ScriptableRendererFeature>();
  ListKindsOf<Texture, Texture2D, RenderTexture, ComputeShader, ComputeBuffer, Sprite, Font,
              Material, Shader, Mesh, BillboardAsset, ShaderVariantCollection, VolumeProfile,
              VolumeComponent, LensFlareDataSRP>();
}

// A member of one of the particle system's modules, as "module.member".
template <class M, class V>
void ModuleField(FieldRegistrar<ParticleSystem>& r, std::string name, M ParticleSystem::*module,
                 V M::*member) {
  // The two member pointers are applied one after the other: with &P::main and
  // &P::MainModule::duration the getter yields p.main.duration. They are captured by value, since
  // the lambdas outlive this call's parameters. The getter returns a copy, and the setter takes
  // its value by copy and moves it in, which matters for members that own memory. M is deduced
  // from both pointers, so pairing a module with another module's member does not compile.
  r.Field(
      std::move(name), [module, member](const ParticleSystem& p) { return (p.*module).*member; },
      [module, member](ParticleSystem& p, V v) { (p.*module).*member = std::move(v); });
}

// Each line ties a dotted name to a module and a member. The text is not derived from the
// pointers, so renaming a C++ member leaves the field's name as it was, while editing the string
// changes the name under which the value is found.
void RegisterParticles() {
  using P = ParticleSystem;
  // The registrar needs a variable of its own because ModuleField takes it by non-const reference,
  // to which a temporary cannot bind.
  auto r = Fields::Register<P>();
  // The main module is the one without an "enabled" entry; every other module registered below has
  // one.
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

// Most fields here are plain member pointers chained onto one registrar per type. Fields that
// Renderer declares are registered on Renderer alone and are not repeated for the skinned, trail
// and sprite renderers.
void RegisterRender() {
  Fields::Register<Camera>()
      .Field("depth", &Camera::depth)
      .Field("fieldOfView", &Camera::fieldOfView)
      .Field("orthographic", &Camera::orthographic)
      .Field("orthographicSize", &Camera::orthographicSize)
      .Field("targetTexture", &Camera::targetTexture);
  Fields::Register<Light>().Field("color", &Light::color).Field("intensity", &Light::intensity);
  Fields::Register<Skybox>().Field("material", &Skybox::material);
  // "enabled" and "sharedMaterial" go through the accessor functions instead of a member pointer,
  // so a write by name runs the same setter code as a write from C++. The material's reference is
  // taken by value and moved on, which saves one change of its reference count.
  Fields::Register<Renderer>()
      .Field(
          "enabled", [](const Renderer& r) { return r.enabled(); },
          [](Renderer& r, bool on) { r.set_enabled(on); })
      .Field("sortingOrder", &Renderer::sortingOrder)
      .Field(
          "sharedMaterial", [](const Renderer& r) { return r.sharedMaterial(); },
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

// ParticleSystem gets its fields from the second call alone, because its values sit one level
// down, in modules, and need the two-step access of ModuleField.
void AddRenderFields() {
  RegisterRender();
  RegisterParticles();
}

}  // namespace

// Hands over the functions themselves without calling them. The initializers are designated, so
// each function is tied to its role by name, though their order must still follow the order in
// which KindArea declares its members.
KindArea RenderKinds() {
  return {.list = ListRenderKinds, .fields = AddRenderFields};
}

}  // namespace engine
