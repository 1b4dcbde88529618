#include "engine/ui/layout.h"

#include "engine/ui/kind_traits.h"

namespace engine {

KRODU_DEFINE_TYPE(ContentSizeFitter, "Engine.ContentSizeFitter", ui_traits::OnRectangle())
KRODU_DEFINE_TYPE(LayoutGroup, "Engine.LayoutGroup")
KRODU_DEFINE_TYPE(HorizontalLayoutGroup, "Engine.HorizontalLayoutGroup", ui_traits::OnRectangle())
KRODU_DEFINE_TYPE(VerticalLayoutGroup, "Engine.VerticalLayoutGroup", ui_traits::OnRectangle())

}  // namespace engine
