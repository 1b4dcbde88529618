// Hands the kinds of every area of the engine to core, lowest area first, while the
// program starts. Nothing calls into this unit: every program that links the engine
// names the symbol below on its link line (src/CMakeLists.txt), so that the linker
// keeps it.
#include "engine/anim/kinds.h"
#include "engine/assets/kinds.h"
#include "engine/audio/kinds.h"
#include "engine/core/kind_areas.h"
#include "engine/physics/kinds.h"
#include "engine/render/kinds.h"
#include "engine/ui/kinds.h"

namespace {

bool HandOver() {
  for (engine::KindArea area : {engine::RenderKinds(), engine::UiKinds(), engine::PhysicsKinds(),
                                engine::AnimKinds(), engine::AudioKinds(), engine::AssetKinds()})
    engine::AddKindArea(area);
  return true;
}

}  // namespace

extern "C" {
extern const bool krodu_engine_kinds;
const bool krodu_engine_kinds = HandOver();
}
