#include "render/show/show_lobby_scale_particles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/scene_object.h"

namespace krodu {

std::map<const engine::ParticleSystem*, ShowLobbyScaleParticles::Applied>
    ShowLobbyScaleParticles::s_Applied;

namespace {

bool Approximately(float a, float b) {
  const float tolerance = std::max(1e-6f * std::max(std::max(std::fabs(a), std::fabs(b)), 1.0f),
                                   8 * std::numeric_limits<float>::denorm_min());
  return std::fabs(a - b) < tolerance;
}

}  // namespace

void ShowLobbyScaleParticles::Apply(engine::Transform* root, float lobbyScale) {
  if (!root || !engine::IsAlive(root->sceneObject()) || !(lobbyScale > 0.000001f)) return;
  const auto found =
      root->sceneObject()->GetComponentsInChildren(engine::ParticleSystem::StaticType(), true);
  for (const auto& c : found) {
    auto system = std::static_pointer_cast<engine::ParticleSystem>(c);
    if (system->main.scalingMode != engine::ParticleSystemScalingMode::Local) continue;
    // The scale the system's values stand compensated for now: the recorded one while
    // nothing else changed its start size, else none (its values are taken as authored).
    float compensated = 1;
    auto it = s_Applied.find(system.get());
    if (it != s_Applied.end() && it->second.system.lock() == system &&
        Approximately(system->main.startSizeMultiplier, it->second.startSizeMultiplier))
      compensated = it->second.scale;
    if (Approximately(compensated, lobbyScale)) continue;
    Scale(*system, compensated / lobbyScale);
    s_Applied[system.get()] = {system, system->main.startSizeMultiplier, lobbyScale};
  }
}

void ShowLobbyScaleParticles::Scale(engine::ParticleSystem& system, float factor) {
  auto& main = system.main;
  main.startSizeMultiplier *= factor;
  if (main.startSize3D) {
    main.startSizeXMultiplier *= factor;
    main.startSizeYMultiplier *= factor;
    main.startSizeZMultiplier *= factor;
  }
  main.startSpeedMultiplier *= factor;
  system.shape.scale *= factor;
  system.shape.position *= factor;
  auto& velocity = system.velocityOverLifetime;
  for (float* m : {&velocity.xMultiplier, &velocity.yMultiplier, &velocity.zMultiplier,
                   &velocity.radialMultiplier, &velocity.orbitalOffsetXMultiplier,
                   &velocity.orbitalOffsetYMultiplier, &velocity.orbitalOffsetZMultiplier})
    *m *= factor;
  auto& limit = system.limitVelocityOverLifetime;
  for (float* m : {&limit.limitMultiplier, &limit.limitXMultiplier, &limit.limitYMultiplier,
                   &limit.limitZMultiplier})
    *m *= factor;
  auto& force = system.forceOverLifetime;
  for (float* m : {&force.xMultiplier, &force.yMultiplier, &force.zMultiplier}) *m *= factor;
  auto& noise = system.noise;
  for (float* m :
       {&noise.strengthXMultiplier, &noise.strengthYMultiplier, &noise.strengthZMultiplier})
    *m *= factor;
  system.trails.widthOverTrailMultiplier *= factor;
}

}  // namespace krodu
