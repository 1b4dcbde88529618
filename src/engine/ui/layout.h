#pragma once

#include "engine/core/component.h"

namespace engine {

// Resizes its element to the size of what it holds.
class ContentSizeFitter final : public Behaviour {
  KRODU_OBJECT(ContentSizeFitter, Behaviour)
};

// Lays out the child elements of its element.
class LayoutGroup : public Behaviour {
  KRODU_OBJECT(LayoutGroup, Behaviour)

 public:
  float spacing = 0;

 protected:
  LayoutGroup() = default;
};

class HorizontalLayoutGroup final : public LayoutGroup {
  KRODU_OBJECT(HorizontalLayoutGroup, LayoutGroup)
};

class VerticalLayoutGroup final : public LayoutGroup {
  KRODU_OBJECT(VerticalLayoutGroup, LayoutGroup)
};

}  // namespace engine
