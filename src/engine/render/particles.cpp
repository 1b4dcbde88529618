/*
 * Runs a three-state simulation over one flat particle list. AdvanceAll picks the systems to step
 * from a registry that constructors and the destructor keep up to date, and Simulate ages, drops
 * and moves particles before it emits new ones. Emit and SetParticles lift a stopped system that
 * receives particles to Stopping, since Simulate ignores stopped systems. Settle makes the
 * opposite move once a stopping system is empty, so paths that may empty the list end with it.
 */
#include "engine/render/particles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/scene_object.h"

#include "engine/math/whole.h"
#include "engine/render/components.h"

namespace engine {

KRODU_DEFINE_TYPE(ParticleSystem, "Engine.ParticleSystem",
                  {.singleInstance = true, .required = {&ParticleSystemRenderer::StaticType}})

namespace {

// Every system in memory, in creation order; a system leaves it when it is freed.
std::vector<ParticleSystem*>& AllSystems() {
  static std::vector<ParticleSystem*> systems;
  return systems;
}

}  // namespace

ParticleSystem::ParticleSystem() {
  AllSystems().push_back(this);
}

ParticleSystem::~ParticleSystem() {
  std::erase(AllSystems(), this);
}

void ParticleSystem::AdvanceAll(float dt) {
  // Written as a negated comparison so that a NaN step is refused along with zero and negative
  // ones.
  if (!(dt > 0)) return;
  // Handles first: a system freed while another advances must not be touched.
  std::vector<Ref<ParticleSystem>> live;
  for (ParticleSystem* system : AllSystems()) {
    if (!IsAlive(system) || system->isStopped()) continue;
    const SceneObject* object = system->sceneObject();
    if (!object || !object->activeInHierarchy()) continue;
    // The lock gives shared ownership for the length of the loop below; a system with no shared
    // owner gives an empty handle and is left out.
    if (auto held = std::static_pointer_cast<ParticleSystem>(system->weak_from_this().lock()))
      live.push_back(std::move(held));
  }
  for (const auto& system : live)
    if (IsAlive(system)) system->Simulate(dt);
}

void ParticleSystem::Play() {
  if (state_ != State::Playing) {
    // Only a full stop rewinds the clock. Resuming while old particles are still dying keeps the
    // time reached, but the owed fraction of a particle is dropped either way.
    if (state_ == State::Stopped) time_ = 0;
    emitDue_ = 0;
  }
  state_ = State::Playing;
}

void ParticleSystem::Stop(ParticleSystemStopBehavior behavior) {
  if (behavior == ParticleSystemStopBehavior::StopEmittingAndClear) particles_.clear();
  if (state_ == State::Playing) state_ = State::Stopping;
  Settle();
}

void ParticleSystem::Clear() {
  particles_.clear();
  Settle();
}

ParticleSystem::Particle ParticleSystem::NewParticle() const {
  Particle p;
  p.position = shape.enabled ? shape.position : Vector3{};
  p.velocity = Vector3::forward() * main.startSpeedMultiplier;
  p.startLifetime = p.remainingLifetime = main.startLifetimeMultiplier;
  p.startSize = main.startSize3D ? main.startSizeXMultiplier : main.startSizeMultiplier;
  p.startColor = main.startColor;
  return p;
}

void ParticleSystem::Emit(int count) {
  // Negative when the list already exceeds a lowered maximum, in which case the loop adds nothing.
  // With a maximum of 1000 and 995 live, Emit(20) adds 5.
  const int room = std::max(main.maxParticles, 0) - particleCount();
  for (int i = 0; i < std::min(count, room); ++i) particles_.push_back(NewParticle());
  if (state_ == State::Stopped && !particles_.empty()) state_ = State::Stopping;
}

// Force and limit change the stored velocity and so carry over to later steps. The force comes
// first, so the limit also caps what it has just added, while the velocity module's share is added
// after the limit and is not capped.
void ParticleSystem::Move(Particle& p, float dt) const {
  if (forceOverLifetime.enabled)
    p.velocity += Vector3{forceOverLifetime.xMultiplier, forceOverLifetime.yMultiplier,
                          forceOverLifetime.zMultiplier} *
                  dt;
  if (limitVelocityOverLifetime.enabled) {
    const auto& limit = limitVelocityOverLifetime;
    if (limit.separateAxes) {
      const float l[3] = {limit.limitXMultiplier, limit.limitYMultiplier, limit.limitZMultiplier};
      for (int a = 0; a < 3; ++a) p.velocity[a] = std::clamp(p.velocity[a], -l[a], l[a]);
    } else {
      p.velocity = Vector3::ClampMagnitude(p.velocity, limit.limitMultiplier);
    }
  }
  Vector3 v = p.velocity;
  // The velocity module adds motion of its own without changing the particle's velocity.
  if (velocityOverLifetime.enabled) {
    const auto& m = velocityOverLifetime;
    v += Vector3{m.xMultiplier, m.yMultiplier, m.zMultiplier};
    const Vector3 centre{m.orbitalOffsetXMultiplier, m.orbitalOffsetYMultiplier,
                         m.orbitalOffsetZMultiplier};
    v += (p.position - centre).normalized() * m.radialMultiplier;
  }
  p.position += v * dt;
}

void ParticleSystem::Simulate(float dt) {
  if (!(dt > 0) || state_ == State::Stopped) return;
  for (Particle& p : particles_) p.remainingLifetime -= dt;
  // The negated test drops particles whose remaining life is NaN as well as those at or below
  // zero.
  std::erase_if(particles_, [](const Particle& p) { return !(p.remainingLifetime > 0); });
  for (Particle& p : particles_) Move(p, dt);

  if (state_ == State::Playing) {
    const float duration = std::max(main.duration, 0.0f);
    // A system that does not loop emits only for the rest of its duration.
    const float emitting = main.loop ? dt : std::clamp(duration - time_, 0.0f, dt);
    if (emission.enabled) {
      // A NaN rate emits nothing; an endless one what the system has room for, and
      // leaves nothing due.
      emitDue_ += mathf::AtLeast(emission.rateOverTimeMultiplier, 0.0f) * emitting;
      // Only whole particles are emitted and the rest is carried over: at rate 10 and steps of
      // 0.25, the first step owes 2.5 and emits 2, the next owes 3.0 and emits 3. Whole particles
      // that find no room are not owed again.
      const float whole = std::floor(emitDue_);
      emitDue_ = std::isfinite(whole) ? emitDue_ - whole : 0.0f;
      Emit(ToWhole(whole, Rounding::Down, {0, std::numeric_limits<int>::max()}));
    }
    time_ += dt;
    if (main.loop) {
      // Keeps the overshoot: at 4.9 of 5 seconds, a step of 0.25 wraps to about 0.15.
      if (duration > 0) time_ = std::fmod(time_, duration);
    } else if (time_ >= duration) {
      time_ = duration;
      state_ = State::Stopping;
    }
  }
  Settle();
}

void ParticleSystem::Settle() {
  if (state_ == State::Stopping && particles_.empty()) state_ = State::Stopped;
}

int ParticleSystem::GetParticles(std::span<Particle> out) const {
  const std::size_t n = std::min(out.size(), particles_.size());
  std::copy_n(particles_.begin(), n, out.begin());
  return static_cast<int>(n);
}

void ParticleSystem::SetParticles(std::span<const Particle> particles, int count) {
  // A count larger than the span is cut to the span's size, so the copy never reads past the
  // caller's data.
  std::size_t n = count < 0 ? particles.size() : std::min(particles.size(), std::size_t(count));
  n = std::min(n, static_cast<std::size_t>(std::max(main.maxParticles, 0)));
  particles_.assign(particles.begin(), particles.begin() + static_cast<std::ptrdiff_t>(n));
  if (state_ == State::Stopped && !particles_.empty()) state_ = State::Stopping;
  Settle();
}

}  // namespace engine
