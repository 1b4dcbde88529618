#include "engine/kinds/animation.h"

#include "engine/kinds/render.h"

namespace engine {

KRODU_DEFINE_TYPE(Animation, "Engine.Animation", {.singleInstance = true})
KRODU_DEFINE_TYPE(Animator, "Engine.Animator", {.singleInstance = true})
KRODU_DEFINE_TYPE(PositionConstraint, "Engine.PositionConstraint", {.singleInstance = true})
KRODU_DEFINE_TYPE(SkeletalAnimation2D, "Engine.SkeletalAnimation2D",
                  {.singleInstance = true,
                   .required = {&MeshFilter::StaticType, &MeshRenderer::StaticType}})

}  // namespace engine
