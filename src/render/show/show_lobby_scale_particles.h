#pragma once

#include <map>
#include <memory>

#include "engine/core/transform.h"
#include "engine/render/particles.h"

namespace krodu {

// Compensates the local-scaling particle systems below a root for a uniform scale given
// to that root (the lobby scale): their sizes, speeds, forces and shapes are divided by
// it, once per scale. A later call with another scale swaps the old compensation for the
// new one, and scale 1 takes it away again.
class ShowLobbyScaleParticles {
 public:
  static void Apply(engine::Transform* root, float lobbyScale);

  struct Applied {
    std::weak_ptr<engine::ParticleSystem> system;  // to tell a reused address apart
    float startSizeMultiplier = 1;                 // the start size the compensation left
    float scale = 1;                               // the lobby scale it compensates for
  };
  // Entries of destroyed systems stay for the run.
  static std::map<const engine::ParticleSystem*, Applied> s_Applied;

 private:
  static void Scale(engine::ParticleSystem& system, float factor);
};

}  // namespace krodu
