/*
 * Blends settings from the enabled volumes into a stack of components. Volumes enter the manager's
 * list when enabled and leave it when disabled; Update puts a stack back to its types' defaults,
 * then mixes in the matching volumes' profiles in priority order. Components are matched by exact
 * type and their parameters by position, so both sides must list the same parameters in the same
 * order. A component type must be registered before its values can reach a stack.
 */
#include "engine/render/volume.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"

namespace engine {

KRODU_DEFINE_TYPE(VolumeComponent, "Engine.VolumeComponent")
KRODU_DEFINE_TYPE(VolumeProfile, "Engine.VolumeProfile")
KRODU_DEFINE_TYPE(Volume, "Engine.Volume", {.executeInEditMode = true})

void VolumeComponent::SetAllOverridesTo(bool state) {
  for (VolumeParameterBase* p : parameters_) p->overrideState = state;
}

// --- profiles ---

Ref<VolumeComponent> VolumeProfile::Find(const TypeInfo& type) const {
  // Compares type identity, so asking for a base type does not find a component of a derived one.
  for (const auto& c : components_)
    if (&c->GetType() == &type) return c;
  return nullptr;
}

bool VolumeProfile::Remove(const TypeInfo& type) {
  auto it = std::find_if(components_.begin(), components_.end(),
                         [&](const auto& c) { return &c->GetType() == &type; });
  // Insert refuses a second component of a type, so the first match is the only one to erase.
  if (it == components_.end()) return false;
  components_.erase(it);
  return true;
}

void VolumeProfile::Insert(const Ref<VolumeComponent>& component, bool overrides) {
  // Tested before anything changes, so a refused component keeps its override flags.
  if (Find(component->GetType()))
    throw Exception(fmt::format("the volume profile \"{}\" already has a {}", name(),
                                component->GetType().name));
  component->SetAllOverridesTo(overrides);
  components_.push_back(component);
}

// --- volumes ---

float Volume::DistanceTo(const Vector3& point) const {
  const Transform* t = transform();
  // With no transform the box has no place; an infinite distance fails the reach test in Update
  // for any finite blendDistance.
  if (!t) return mathf::kInfinity;
  // The closest point of the box, found in the object's space where the box is axis
  // aligned, then measured in world space (the object's scale included).
  Vector3 local = t->InverseTransformPoint(point);
  Vector3 half = size * 0.5f;
  Vector3 lo = center - half, hi = center + half;
  // A negative size swaps lo and hi, so each axis is put in order first: center 0 and size -2 give
  // lo 1 and hi -1, clamped as -1..1.
  Vector3 closest{mathf::Clamp(local.x, std::min(lo.x, hi.x), std::max(lo.x, hi.x)),
                  mathf::Clamp(local.y, std::min(lo.y, hi.y), std::max(lo.y, hi.y)),
                  mathf::Clamp(local.z, std::min(lo.z, hi.z), std::max(lo.z, hi.z))};
  return (t->TransformPoint(closest) - point).magnitude();
}

void Volume::OnEnable() {
  VolumeManager::instance().Add(this);
}

void Volume::OnDisable() {
  VolumeManager::instance().Remove(this);
}

// --- stacks ---

Ref<VolumeComponent> VolumeStack::GetComponent(const TypeInfo& type) const {
  for (const auto& c : components_)
    if (&c->GetType() == &type) return c;
  return nullptr;
}

// --- the manager ---

VolumeManager& VolumeManager::instance() {
  static VolumeManager manager;
  return manager;
}

VolumeManager::VolumeManager() {
  // A fresh engine has no volumes and starts from fresh blended values; the registered
  // types are the program's and stay.
  Runtime::AddResetHook([this] {
    volumes_.clear();
    // A caller holding the old default stack keeps that object, but the next defaultStack() makes
    // another.
    defaultStack_.reset();
    stack_.reset();
  });
}

void VolumeManager::Register(const TypeInfo& type, std::function<Ref<VolumeComponent>()> make) {
  if (FindEntry(type)) return;
  // Has to run before `make` is moved into the entry. The instance is kept as the source of the
  // values that Update restores.
  Ref<VolumeComponent> defaults = make();
  types_.push_back({&type, std::move(make), std::move(defaults)});
}

// The result points into types_, so it goes stale when Register grows the vector.
const VolumeManager::Entry* VolumeManager::FindEntry(const TypeInfo& type) const {
  for (const Entry& e : types_)
    if (e.type == &type) return &e;
  return nullptr;
}

bool VolumeManager::IsRegistered(const TypeInfo& type) const {
  return FindEntry(type) != nullptr;
}

std::vector<const TypeInfo*> VolumeManager::baseComponentTypes() const {
  std::vector<const TypeInfo*> out;
  for (const Entry& e : types_) out.push_back(e.type);
  return out;
}

// Adds what is missing and leaves the rest alone, so components handed out earlier stay the same
// objects.
void VolumeManager::Complete(VolumeStack& stack) const {
  // Types registered after the stack was made join it on its next update.
  for (const Entry& e : types_)
    if (!stack.GetComponent(*e.type)) stack.components_.push_back(e.make());
}

Ref<VolumeStack> VolumeManager::CreateStack() const {
  auto stack = std::make_shared<VolumeStack>();
  Complete(*stack);
  return stack;
}

const Ref<VolumeStack>& VolumeManager::defaultStack() {
  if (!defaultStack_) defaultStack_ = CreateStack();
  return defaultStack_;
}

const Ref<VolumeStack>& VolumeManager::stack() {
  return stack_ ? stack_ : defaultStack();
}

void VolumeManager::set_stack(Ref<VolumeStack> stack) {
  stack_ = std::move(stack);
}

// The list shares ownership of the volume until Remove. Adding one twice keeps its first place,
// which decides ties in GetVolumes.
void VolumeManager::Add(Volume* volume) {
  Ref<Volume> ref = RefOf(volume);
  if (std::find(volumes_.begin(), volumes_.end(), ref) == volumes_.end()) volumes_.push_back(ref);
}

void VolumeManager::Remove(Volume* volume) {
  std::erase_if(volumes_, [volume](const Ref<Volume>& v) { return v.get() == volume; });
}

std::vector<Volume*> VolumeManager::GetVolumes(uint32_t layerMask) const {
  std::vector<Volume*> out;
  for (const auto& v : volumes_) {
    if (!IsAlive(v) || !v->sceneObject()) continue;
    int layer = v->sceneObject()->layer();
    // The range is tested before the shift, which is undefined for a negative count or one above
    // 31. Layer 5 tests bit 32, so a mask of 33 lets layers 0 and 5 through.
    if (layer < 0 || layer > 31 || (layerMask & (1u << layer)) == 0) continue;
    out.push_back(v.get());
  }
  // Stable, so of two volumes with equal priority the one enabled later blends later.
  std::stable_sort(out.begin(), out.end(),
                   [](const Volume* a, const Volume* b) { return a->priority < b->priority; });
  return out;
}

namespace {

void Blend(VolumeStack& stack, const VolumeProfile& profile, float t) {
  for (const auto& source : profile.components()) {
    if (!source || !source->active) continue;
    Ref<VolumeComponent> target = stack.GetComponent(source->GetType());
    if (!target) continue;  // a type the program did not register
    auto from = source->parameters();
    auto to = target->parameters();
    // BlendTowards casts without checking, so parameters are paired only when both lists have the
    // same length.
    if (from.size() != to.size()) continue;
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (!from[i]->overrideState) continue;
      // Starts from what earlier volumes left: a 10 already in the stack, blended towards 20 at
      // 0.5, becomes 15.
      to[i]->BlendTowards(*from[i], t);
      to[i]->overrideState = true;
    }
  }
}

}  // namespace

void VolumeManager::Update(VolumeStack& stack, const Transform* trigger, uint32_t layerMask) {
  // Comes first so that newly registered types are also reset and blended in this update.
  Complete(stack);
  for (const auto& component : stack.components_) {
    const Entry* e = FindEntry(component->GetType());
    if (!e) continue;
    // Blend does not copy `active` from a profile, so in a stack it follows the defaults.
    component->active = e->defaults->active;
    auto defaults = e->defaults->parameters();
    auto params = component->parameters();
    for (std::size_t i = 0; i < params.size() && i < defaults.size(); ++i) {
      params[i]->SetValue(*defaults[i]);
      params[i]->overrideState = false;
    }
  }

  const Vector3 triggerPosition = trigger ? trigger->position() : Vector3{};
  for (Volume* volume : GetVolumes(layerMask)) {
    if (!volume->isActiveAndEnabled() || !IsAlive(volume->profile)) continue;
    float weight = mathf::Clamp01(volume->weight);
    // Written as a negation so that a NaN weight is skipped too.
    if (!(weight > 0)) continue;
    if (!volume->isGlobal) {
      if (!trigger) continue;
      // A negative blendDistance counts as 0. With weight 0.8, reach 4 and distance 1, the volume
      // blends at 0.8 * (1 - 1/4) = 0.6.
      float reach = std::max(volume->blendDistance, 0.0f);
      float distance = volume->DistanceTo(triggerPosition);
      if (!(distance <= reach)) continue;
      // Full weight inside the box, falling linearly to 0 at blendDistance outside it.
      if (reach > 0) weight *= 1 - distance / reach;
      // At exactly the reach the weight is 0; stopping here keeps Blend from marking parameters as
      // overridden.
      if (!(weight > 0)) continue;
    }
    Blend(stack, *volume->profile, weight);
  }
}

}  // namespace engine
