#include "script/bindings.h"

#include "fish/fish_bindings.h"
#include "platform/http_bindings.h"
#include "render/render_bindings.h"
#include "toolkit/toolkit_bindings.h"

#include "common/bindings.h"
#include "engine/kinds/kind_bindings.h"
#include "engine/lua/engine_bindings.h"
#include "platform/desktop_bindings.h"
#include "resources/bindings.h"
#include "script/types.h"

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

}  // namespace krodu
