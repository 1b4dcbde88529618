/*
 * Registers the web view component with the engine's type system.
 */
#include "engine/ui/web_view.h"

#include "engine/ui/kind_traits.h"

namespace engine {

KRODU_DEFINE_TYPE(InAppWebView, "Engine.InAppWebView", ui_traits::OnRectangle())

}  // namespace engine
