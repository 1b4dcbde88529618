#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

// Plays the clips of the legacy animation system by name.
class Animation final : public Behaviour {
  KRODU_OBJECT(Animation, Behaviour)

 public:
  bool playAutomatically = true;
};

// Runs the state machine of an animation controller.
class Animator final : public Behaviour {
  KRODU_OBJECT(Animator, Behaviour)

 public:
  float speed = 1;
};

// Keeps its object at a weighted position of its sources.
class PositionConstraint final : public Behaviour {
  KRODU_OBJECT(PositionConstraint, Behaviour)

 public:
  float weight = 1;
  Vector3 translationOffset{};
};

// A skeletal 2D animation in the scene, drawn through a mesh renderer.
class SkeletalAnimation2D final : public Behaviour {
  KRODU_OBJECT(SkeletalAnimation2D, Behaviour)

 public:
  std::string animationName;
  bool loop = false;
  float timeScale = 1;
};

}  // namespace engine
