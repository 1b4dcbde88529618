#include "script/lua_env_util.h"

#include <algorithm>

#include "bridge/native_util.h"
#include "common/timer.h"
#include "engine/assets/text_asset.h"
#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/lua/error.h"
#include "engine/lua/modules/modules.h"
#include "resources/asset_bundle_util.h"
#include "resources/crypt_util.h"
#include "resources/file_util.h"
#include "script/lua_behaviour.h"
#include "script/lua_state_listener.h"

namespace krodu {

void (*LuaEnvUtil::bindClasses)() = nullptr;
std::vector<std::shared_ptr<engine::lua::LuaEnv>> LuaEnvUtil::retired_;

namespace {
// What the host, the script-bound components and the state listeners kept of a
// disposed environment's scripts goes with it.
void DropDisposed(bool warn) {
  NativeUtil::DropDisposedEnvironment();
  LuaBehaviourBase::DropDisposedEnvironment(warn);
  LuaStateListener::DropDisposedEnvironment(warn);
}
}  // namespace

void LuaEnvUtil::Init() {
  // Every class the scripts reach is bound before the environment is made.
  if (bindClasses) bindClasses();
  if (LuaEnv) LuaEnv->Dispose();
  DropDisposed(true);
  LuaEnv = engine::lua::LuaEnv::Create();
  openLibs();
  LuaEnv->AddLoader([](std::string& filepath) { return PureLuaFileLoader(filepath); });
}

void LuaEnvUtil::openLibs() {
  if (!LuaEnv) return;
  LuaEnv->AddBuiltin("ffi", engine::lua::OpenFfi);
  LuaEnv->AddBuiltin("lpeg", engine::lua::OpenLpeg);
  LuaEnv->AddBuiltin("pb", engine::lua::OpenPb);
  LuaEnv->AddBuiltin("pb.io", engine::lua::OpenPbIo);
  LuaEnv->AddBuiltin("pb.buffer", engine::lua::OpenPbBuffer);
  LuaEnv->AddBuiltin("pb.slice", engine::lua::OpenPbSlice);
  LuaEnv->AddBuiltin("pb.conv", engine::lua::OpenPbConv);
  LuaEnv->AddBuiltin("pb.unsafe", engine::lua::OpenPbUnsafe);
  LuaEnv->AddBuiltin("rapidjson", engine::lua::OpenRapidJson);
}

std::array<std::string, 2> LuaEnvUtil::LuaSearchPaths(const std::string& moduleName) {
  std::string relative = moduleName;
  for (char& c : relative)
    if (c == '.') c = '/';
  relative += ".lua.txt";
  // Only names rooted at "Assets." denote a file; its first letter is lowered.
  if (relative.rfind("Assets/", 0) == 0)
    relative[0] = 'a';
  else
    relative.clear();
  return {FileUtil::ExternalFullPath(relative), FileUtil::InternalFullPath(relative)};
}

std::optional<Bytes> LuaEnvUtil::PureLuaFileLoader(std::string& filepath) {
  for (const std::string& candidate : LuaSearchPaths(filepath)) {
    std::optional<Bytes> bytes = FileUtil::GetByteArrayFromFile(candidate);
    if (!bytes) continue;
    filepath = FileUtil::FullPathForName(candidate, false);
    // A file that does not decipher ends the search here: the package is not tried.
    std::string failure;
    std::optional<Bytes> plain = CryptUtil::DecryptToBytes(*bytes, &failure);
    if (!plain)
      engine::Log::Warning("PureLuaFileLoader: " + filepath + " does not decipher: " + failure);
    return plain;
  }
  return std::nullopt;
}

std::optional<Bytes> LuaEnvUtil::AssetBundleLuaLoader(std::string& filepath) {
  std::string assetPath = filepath;
  std::replace(assetPath.begin(), assetPath.end(), '.', '/');
  assetPath += ".lua.txt";
  auto text = AssetBundleUtil::LoadAsset<engine::TextAsset>(assetPath, true, true, false, nullptr);
  if (engine::IsAlive(text)) {
    const std::string& data = text->text();
    return Bytes(data.begin(), data.end());
  }
  std::string message = "lua file not found! " + filepath;
  engine::Log::Info(message);
  if (filepath.rfind("Assets", 0) == 0) throw engine::lua::LuaException(message, "");
  return std::nullopt;
}

void LuaEnvUtil::DelayClear(float time) {
  Timer::DelayDo(time, [](const TimerArg&) {
    Clear();
    if (auto timerObject = engine::SceneObject::Find("global_timer_object"))
      engine::Object::Destroy(timerObject);
  });
}

void LuaEnvUtil::Clear() {
  if (!LuaEnv) return;
  LuaEnv->Dispose();
  LuaEnv = nullptr;
  DropDisposed(true);
}

void LuaEnvUtil::ClearAtExit() {
  if (!LuaEnv) return;
  LuaEnv->Dispose();
  LuaEnv = nullptr;
  DropDisposed(false);
}

void LuaEnvUtil::SetLuaEnv(std::shared_ptr<engine::lua::LuaEnv> env) {
  if (LuaEnv && LuaEnv != env) retired_.push_back(LuaEnv);
  LuaEnv = std::move(env);
}

}  // namespace krodu
