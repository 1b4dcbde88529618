#pragma once

#include <concepts>

#include "engine/core/object.h"

namespace engine {

class Transform;

// Clones a scene object with its whole subtree, or a component with its whole scene
// object (the result is then the clone's matching component). The clone is named
// "<name>(Clone)" and has the original's tag, layer, active flag, local pose and
// every registered field, references into the original's subtree pointing at their
// counterparts in the clone. It is parented under `parent` as Transform::SetParent
// does, else it is a root of the active scene; under a template parent it is a
// template itself. Its behaviours wake once the whole clone is there. A null or
// destroyed original, or one that is neither scene object nor component, raises.
Ref<Object> Instantiate(const Ref<Object>& original, Transform* parent = nullptr,
                        bool worldPositionStays = false);

// As Instantiate, with the clone's root inactive (its own flag off): nothing in the
// clone wakes or is enabled until the caller activates it, so components can be taken
// out of the copy before any of them runs.
Ref<Object> InstantiateInactive(const Ref<Object>& original, Transform* parent = nullptr,
                                bool worldPositionStays = false);

// For T = Object the untyped form above is chosen.
template <std::derived_from<Object> T>
Ref<T> Instantiate(const Ref<T>& original, Transform* parent = nullptr,
                   bool worldPositionStays = false) {
  // A clone has its original's type.
  return std::static_pointer_cast<T>(
      Instantiate(std::static_pointer_cast<Object>(original), parent, worldPositionStays));
}

template <std::derived_from<Object> T>
Ref<T> InstantiateInactive(const Ref<T>& original, Transform* parent = nullptr,
                           bool worldPositionStays = false) {
  return std::static_pointer_cast<T>(
      InstantiateInactive(std::static_pointer_cast<Object>(original), parent, worldPositionStays));
}

}  // namespace engine
