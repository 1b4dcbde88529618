#include "bindings/bindings.h"

#include "bindings/types.h"
#include "boot/launch_bindings.h"
#include "common/bindings.h"
#include "engine/lua/engine_bindings.h"
#include "engine/player/kind_bindings.h"
#include "fish/fish_bindings.h"
#include "platform/desktop_bindings.h"
#include "platform/http_bindings.h"
#include "platform/platform_bindings.h"
#include "render/render_bindings.h"
#include "resources/bindings.h"
#include "script/bindings.h"
#include "script/lua_env_util.h"
#include "toolkit/toolkit_bindings.h"

namespace krodu {

void BindSystemClasses() {
  static const bool bound = [] {
    engine::lua::EnsureEngineBindings();
    engine::lua::BindEngineKinds();  // the bases of program classes come first
    BindLuaEnvUtil();
    BindLuaEnvBehaviour();
    BindLuaBehaviours();
    BindUtil();
    BindLuaStateListeners();
    BindTimer();
    BindCrypt();
    BindFileUtil();
    BindPackageInputStream();
    BindAssetBundleUtil();
    BindStorage();
    BindToolkit();
    BindRender();
    BindFish();
    BindHttp();
    BindPlatform();
    BindDesktop();
    BindBoot();
    BindTypes();
    return true;
  }();
  (void)bound;
}

// Installed as the program loads, so that every environment LuaEnvUtil::Init makes sees
// the classes. The link keeps this unit in every program (src/CMakeLists.txt).
extern "C" const bool krodu_system_classes_installed =
    (LuaEnvUtil::bindClasses = &BindSystemClasses, true);

}  // namespace krodu
