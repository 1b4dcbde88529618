#pragma once

#include <memory>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/math/math.h"
#include "engine/render/components.h"
#include "engine/render/particles.h"

namespace krodu {

// Activates objects a set time after this component is enabled; they are deactivated
// on enable (an item with time 0 stays off).
class ObjectTimeDelay final : public engine::Behaviour {
  KRODU_OBJECT(ObjectTimeDelay, engine::Behaviour)

 public:
  struct Item {
    engine::Ref<engine::SceneObject> obj;
    float time = 0;     // seconds
    float curTime = 0;  // the countdown
  };
  std::vector<Item> items;

 protected:
  void OnEnable() override;
  void Update() override;
};

// Holds the trail renderers below it off for 4 s of game time after each enable, so
// that a freshly placed effect does not draw a streak from where it was.
class TailsActive final : public engine::Behaviour {
  KRODU_OBJECT(TailsActive, engine::Behaviour)

 public:
  static constexpr float kDelay = 4;

  std::vector<engine::Ref<engine::TrailRenderer>> trailRenderers;

  // Enables every trail renderer.
  void TailFun();

 protected:
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Update() override;

 private:
  void Schedule();
  std::vector<double> due_;  // game times at which TailFun runs once each
};

// Pushes the live particles of the object's particle system through a drifting
// two-dimensional noise field. Runs in the editor too, on real time.
class WFX_Turbulence final : public engine::Behaviour {
  KRODU_OBJECT(WFX_Turbulence, engine::Behaviour)

 public:
  enum class MoveMethodEnum {
    Position = 0,
    Velocity = 1,
    RelativePositionHalf = 2,
    RelativePosition = 3
  };
  enum class PerfomanceEnum { UltraRealTime = 0, High = 1, Low = 2 };

  float TurbulenceStrenght = 1;
  bool TurbulenceByTime = false;
  std::shared_ptr<engine::AnimationCurve> TurbulenceStrengthByTime =
      std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::EaseInOut(1, 1, 1, 1));
  engine::Vector3 Frequency{1, 1, 1};
  engine::Vector3 OffsetSpeed{0.5f, 0.5f, 0.5f};
  engine::Vector3 Amplitude{5, 5, 5};
  engine::Vector3 GlobalForce{0, 0, 0};
  MoveMethodEnum MoveMethod = MoveMethodEnum::Position;
  PerfomanceEnum Perfomance = PerfomanceEnum::UltraRealTime;

  // Read by tests and tools: the state the update rate and slicing run on.
  int FPS() const { return FPS_; }
  int splitUpdate() const { return splitUpdate_; }
  int currentSplit() const { return currentSplit_; }
  const engine::Vector3& currentOffset() const { return currentOffset_; }

 protected:
  void Start() override;
  void Update() override;

 private:
  void ApplyPerfomance();
  void UpdateTurbulence();

  float lastStopTime_ = 0;
  engine::Vector3 currentOffset_;
  float deltaTime_ = 0;
  float deltaTimeLastUpdateOffset_ = 0;
  std::vector<engine::ParticleSystem::Particle> particleArray_;
  engine::Ref<engine::ParticleSystem> particleSys_;
  float time_ = 0;
  int currentSplit_ = 0;
  float fpsTime_ = 0;
  int FPS_ = 0;
  int splitUpdate_ = 2;
  PerfomanceEnum perfomanceOldSettings_ = PerfomanceEnum::UltraRealTime;
  bool skipFrame_ = false;
};

// Destroys its object once every particle system on it and below it has stopped.
class ParticleAutoDestruction final : public engine::Behaviour {
  KRODU_OBJECT(ParticleAutoDestruction, engine::Behaviour)

 public:
  std::vector<engine::Ref<engine::ParticleSystem>> particleSystems;

 protected:
  void Start() override;
  void Update() override;
};

// TailsActive, ParticleAutoDestruction, AnimationCurveTutor and CurveAsset, with the
// curves they hold, under the names the scripts use.
void BindEffectComponents();

}  // namespace krodu
