#pragma once

namespace engine::lua {

// Binds the component, asset and enumeration kinds under the global `Engine`, each
// on its base, so that their proxies get classes of their own. Runs once; call it
// before the environments that should see them are made.
void BindEngineKinds();

}  // namespace engine::lua
