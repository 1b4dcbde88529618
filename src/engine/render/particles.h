#pragma once

#include <span>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

// Which scale of the hierarchy a particle system draws with.
enum class ParticleSystemScalingMode { Hierarchy = 0, Local = 1, Shape = 2 };

enum class ParticleSystemStopBehavior { StopEmittingAndClear = 0, StopEmitting = 1 };

// Live particles in the system's local space, with the settings that emit and move them.
//
// The settings are plain modules that scripts and effects write directly. The simulation
// is deterministic: emission comes from the shape's position along +z at the start
// values, each step ages the particles, applies the force, velocity and limit modules,
// moves them by their velocity and drops the dead. Noise strengths, shape scale, scaling
// mode and trail width are kept for the renderer and for code that rescales systems;
// they do not move particles here.
//
// A system is stopped when it emits nothing and holds no particle; after Stop it stays
// playing (not emitting) until its last particle dies.
//
// In play mode the frame loop advances every system whose object is active in the
// hierarchy by the frame time step (AdvanceAll); outside play mode only Simulate moves them.
class ParticleSystem final : public Component {
  KRODU_OBJECT(ParticleSystem, Component)

 public:
  ParticleSystem();
  ~ParticleSystem() override;

  struct Particle {
    Vector3 position;
    Vector3 velocity;
    float remainingLifetime = 0;
    float startLifetime = 0;
    float startSize = 1;
    Color startColor = Color::white();
    float rotation = 0;  // degrees
  };

  struct MainModule {
    float duration = 5;
    bool loop = true;
    int maxParticles = 1000;
    ParticleSystemScalingMode scalingMode = ParticleSystemScalingMode::Local;
    float startLifetimeMultiplier = 5;
    float startSpeedMultiplier = 5;
    float startSizeMultiplier = 1;
    bool startSize3D = false;
    float startSizeXMultiplier = 1;
    float startSizeYMultiplier = 1;
    float startSizeZMultiplier = 1;
    Color startColor = Color::white();
  };
  struct EmissionModule {
    bool enabled = true;
    float rateOverTimeMultiplier = 10;  // particles per second
  };
  struct ShapeModule {
    bool enabled = true;
    Vector3 position;
    Vector3 scale{1, 1, 1};
  };
  struct VelocityOverLifetimeModule {
    bool enabled = false;
    float xMultiplier = 0, yMultiplier = 0, zMultiplier = 0;
    // Away from the centre (the system's origin moved by the orbital offset).
    float radialMultiplier = 0;
    float orbitalOffsetXMultiplier = 0, orbitalOffsetYMultiplier = 0, orbitalOffsetZMultiplier = 0;
  };
  struct LimitVelocityOverLifetimeModule {
    bool enabled = false;
    bool separateAxes = false;
    float limitMultiplier = 1;  // the speed limit
    float limitXMultiplier = 1, limitYMultiplier = 1, limitZMultiplier = 1;
  };
  struct ForceOverLifetimeModule {
    bool enabled = false;
    float xMultiplier = 0, yMultiplier = 0, zMultiplier = 0;
  };
  struct NoiseModule {
    bool enabled = false;
    float strengthXMultiplier = 1, strengthYMultiplier = 1, strengthZMultiplier = 1;
  };
  struct TrailModule {
    bool enabled = false;
    float widthOverTrailMultiplier = 1;
  };

  MainModule main;
  EmissionModule emission;
  ShapeModule shape;
  VelocityOverLifetimeModule velocityOverLifetime;
  LimitVelocityOverLifetimeModule limitVelocityOverLifetime;
  ForceOverLifetimeModule forceOverLifetime;
  NoiseModule noise;
  TrailModule trails;

  bool isPlaying() const { return state_ != State::Stopped; }
  bool isEmitting() const { return state_ == State::Playing; }
  bool isStopped() const { return state_ == State::Stopped; }
  // Starts emitting; a system that had stopped starts its duration again.
  void Play();
  void Stop(ParticleSystemStopBehavior behavior = ParticleSystemStopBehavior::StopEmitting);
  // Removes every particle; emission goes on.
  void Clear();
  // Adds that many particles at once (up to the maximum), playing or not.
  void Emit(int count);
  // Advances the system by dt seconds.
  void Simulate(float dt);
  // Seconds into the current duration.
  float time() const { return time_; }
  // The frame loop's step: every live system on an active object, in creation order.
  static void AdvanceAll(float dt);

  int particleCount() const { return static_cast<int>(particles_.size()); }
  std::span<const Particle> particles() const { return particles_; }
  // Copies the live particles into `out`, as many as fit; returns how many were copied.
  int GetParticles(std::span<Particle> out) const;
  // Replaces the live particles with the first `count` of `particles` (all of them when
  // count is negative), up to the maximum. A particle without remaining life is dropped
  // at the next step.
  void SetParticles(std::span<const Particle> particles, int count = -1);

 private:
  enum class State { Stopped, Playing, Stopping };
  Particle NewParticle() const;
  void Move(Particle& p, float dt) const;
  void Settle();

  std::vector<Particle> particles_;
  State state_ = State::Stopped;
  float time_ = 0;
  float emitDue_ = 0;  // the fraction of a particle owed to the next step
};

}  // namespace engine
