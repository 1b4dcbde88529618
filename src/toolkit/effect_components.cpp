#include "toolkit/effect_components.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/time.h"
#include "engine/math/noise.h"
#include "engine/render/device.h"

namespace krodu {

KRODU_DEFINE_TYPE(ObjectTimeDelay, "ObjectTimeDelay")
KRODU_DEFINE_TYPE(TailsActive, "TailsActive")
KRODU_DEFINE_TYPE(WFX_Turbulence, "WFX_Turbulence", {.executeInEditMode = true})
KRODU_DEFINE_TYPE(ParticleAutoDestruction, "ParticleAutoDestruction")

// ---- delayed activation ----

void ObjectTimeDelay::OnEnable() {
  for (Item& item : items) {
    if (!engine::IsAlive(item.obj)) continue;
    item.curTime = item.time;
    item.obj->SetActive(false);
  }
}

void ObjectTimeDelay::Update() {
  const float dt = engine::Time::deltaTime();
  for (Item& item : items) {
    if (!engine::IsAlive(item.obj) || !(item.curTime > 0)) continue;
    item.curTime -= dt;
    if (item.curTime <= 0) item.obj->SetActive(true);
  }
}

// ---- trail start delay ----

void TailsActive::Awake() {
  trailRenderers.clear();
  for (const auto& c : sceneObject()->GetComponentsInChildren(engine::TrailRenderer::StaticType()))
    trailRenderers.push_back(std::static_pointer_cast<engine::TrailRenderer>(c));
  for (const auto& t : trailRenderers) t->set_enabled(false);
}

void TailsActive::OnEnable() {
  for (const auto& t : trailRenderers)
    if (engine::IsAlive(t)) t->set_enabled(false);
  Schedule();
}

void TailsActive::Start() {
  Schedule();
}

void TailsActive::Schedule() {
  due_.push_back(engine::Time::timeAsDouble() + kDelay);
}

void TailsActive::Update() {
  const double now = engine::Time::timeAsDouble();
  // Runs that fall due together run together, each once.
  const auto ready = std::ranges::count_if(due_, [now](double due) { return due <= now; });
  std::erase_if(due_, [now](double due) { return due <= now; });
  for (auto i = ready; i > 0; --i) TailFun();
}

void TailsActive::TailFun() {
  for (const auto& t : trailRenderers)
    if (engine::IsAlive(t)) t->set_enabled(true);
}

// ---- turbulence ----

void WFX_Turbulence::Start() {
  particleSys_ = sceneObject()->GetComponent<engine::ParticleSystem>();
  if (!particleSys_) throw engine::Exception("WFX_Turbulence: the object has no particle system");
  const auto size = static_cast<std::size_t>(std::max(particleSys_->main.maxParticles, 0));
  if (particleArray_.size() < size) particleArray_.assign(size, {});
  perfomanceOldSettings_ = Perfomance;
  ApplyPerfomance();
}

void WFX_Turbulence::ApplyPerfomance() {
  splitUpdate_ = 2;
  switch (Perfomance) {
    case PerfomanceEnum::UltraRealTime:
      FPS_ = 0;
      fpsTime_ = std::numeric_limits<float>::infinity();
      break;
    case PerfomanceEnum::High:
      FPS_ = 60;
      fpsTime_ = 1.0f / 60.0f;
      break;
    case PerfomanceEnum::Low:
      FPS_ = 30;
      fpsTime_ = 1.0f / 30.0f;
      break;
  }
}

void WFX_Turbulence::Update() {
  if (!engine::IsAlive(particleSys_)) return;  // failed on start
  if (!engine::Application::isPlaying()) {
    const float now = engine::Time::realtimeSinceStartup();
    deltaTime_ = now - lastStopTime_;
    lastStopTime_ = now;
    UpdateTurbulence();
    return;
  }
  const float dt = engine::Time::deltaTime();
  currentOffset_ += OffsetSpeed * dt;
  deltaTime_ = dt;
  if (Perfomance != perfomanceOldSettings_) {
    perfomanceOldSettings_ = Perfomance;
    ApplyPerfomance();
  }
  time_ += deltaTime_;
  if (FPS_ == 0) {
    UpdateTurbulence();
    return;
  }
  switch (engine::QualitySettings::vSyncCount()) {
    case 2:
      UpdateTurbulence();
      break;
    case 1:
      if (Perfomance == PerfomanceEnum::High) {
        UpdateTurbulence();
      } else if (Perfomance == PerfomanceEnum::Low) {
        const bool run = skipFrame_;
        skipFrame_ = !skipFrame_;
        if (run) UpdateTurbulence();
      }
      break;
    case 0:
      if (time_ >= fpsTime_) {
        time_ = 0;
        UpdateTurbulence();
        deltaTimeLastUpdateOffset_ = 0;
      } else {
        deltaTimeLastUpdateOffset_ += deltaTime_;
      }
      break;
    default:
      break;
  }
}

void WFX_Turbulence::UpdateTurbulence() {
  if (particleArray_.empty()) return;
  const int n = particleSys_->GetParticles(particleArray_);
  int from = 0, to = n;
  float slice = 1;
  if (splitUpdate_ >= 2) {
    const int per = n / splitUpdate_;
    from = per * currentSplit_;
    to = per * (currentSplit_ + 1);
    slice = static_cast<float>(splitUpdate_);
  }
  const engine::Vector3& o = currentOffset_;
  const float t = deltaTime_ + deltaTimeLastUpdateOffset_;
  // A frequency of 0 has no period: that axis leaves the field unchanged instead of
  // feeding infinities into the noise.
  auto along = [this](const engine::Vector3& p, int axis) {
    return Frequency[axis] != 0 ? p[axis] / Frequency[axis] : 0.0f;
  };
  for (int i = from; i < to; ++i) {
    auto& particle = particleArray_[static_cast<std::size_t>(i)];
    float k = 1;
    if (TurbulenceByTime && TurbulenceStrengthByTime) {
      const float age = particle.startLifetime > 0
                            ? 1.0f - particle.remainingLifetime / particle.startLifetime
                            : 1.0f;
      k = TurbulenceStrengthByTime->Evaluate(age);
    }
    const engine::Vector3 q{along(particle.position, 0), along(particle.position, 1),
                            along(particle.position, 2)};
    const engine::Vector3 noise{engine::mathf::PerlinNoise(q.z - o.z, q.y - o.y),
                                engine::mathf::PerlinNoise(q.x - o.x, q.z - o.z),
                                engine::mathf::PerlinNoise(q.y - o.y, q.x - o.x)};
    const engine::Vector3 force =
        (GlobalForce + engine::Vector3::Scale(Amplitude, noise * 2.0f - engine::Vector3::one())) *
        (t * k * TurbulenceStrenght * slice);
    const float length = force.magnitude();
    const engine::Vector3 d = length > 0.00001f ? force / length : engine::Vector3::zero();
    switch (MoveMethod) {
      case MoveMethodEnum::Position:
        particle.position += force;
        break;
      case MoveMethodEnum::Velocity:
        particle.velocity += force;
        break;
      case MoveMethodEnum::RelativePositionHalf:
        particle.position += force;
        particle.velocity = particle.velocity * 0.5f + d / 10.0f;
        break;
      case MoveMethodEnum::RelativePosition:
        particle.position += force;
        particle.velocity = particle.velocity * 0.9f + d / 10.0f;
        break;
    }
  }
  particleSys_->SetParticles(particleArray_, n);
  if (++currentSplit_ >= splitUpdate_) currentSplit_ = 0;
}

// ---- self-destruction ----

void ParticleAutoDestruction::Start() {
  particleSystems.clear();
  for (const auto& c : sceneObject()->GetComponentsInChildren(engine::ParticleSystem::StaticType()))
    particleSystems.push_back(std::static_pointer_cast<engine::ParticleSystem>(c));
}

void ParticleAutoDestruction::Update() {
  // A system destroyed meanwhile has nothing left to play.
  const bool allStopped = std::ranges::all_of(
      particleSystems, [](const auto& s) { return !engine::IsAlive(s) || s->isStopped(); });
  if (allStopped) engine::Object::Destroy(sceneObject());
}

}  // namespace krodu
