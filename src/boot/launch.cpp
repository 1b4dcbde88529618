#include "boot/launch.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "boot/sign_keys.h"
#include "bridge/native_util.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/ui/sdf_font_asset.h"
#include "engine/ui/text.h"
#include "platform/game_util.h"
#include "resources/asset_bundle_util.h"
#include "resources/crypt_util.h"
#include "resources/file_util.h"
#include "resources/text_codec.h"
#include "script/lua_env_util.h"

namespace krodu {

KRODU_DEFINE_TYPE(Launch, "Launch")

std::optional<std::string> Launch::LaunchParam;
std::optional<std::string> Launch::LaunchCommandLine;

const char* const Launch::kBootChunk =
    "local ok, err = pcall(require, \"Assets.dev.platform.hall.script.main\")\n"
    "if not ok then\n"
    "  Engine.Debug.LogError(\"error during require main:\" .. tostring(err))\n"
    "end\n";

void Launch::Awake() {
  try {
    InitLaunchParam();
    AutomationBootstrap::TryInitAutomation();
    RunGame();
  } catch (const std::exception& e) {
    engine::Log::Error(engine::FormatException(e));
  }
}

void Launch::InitLaunchParam() {
  engine::lua::LuaValue result;
  if (AndroidUtil::CallStaticMethod("com.velmo.GameActivity", "getLaunchParam",
                                    "()Ljava/lang/String;", result, {}) &&
      !result.isNil())
    LaunchParam = result.ToString();
}

namespace {

// Signs and keys are held as Base64 and registered as their UTF-8 text.
std::string FromBase64(const char* base64) {
  Bytes bytes = text_codec::Base64Decode(base64);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

void Launch::InitCryptUtil() {
  CryptUtil::Clear();
  // The signs the files carry: "YUa0qpVb", "d5EbZPog", "kkmwb9", "P46EuJ53".
  CryptUtil::AddXXTEASignKey(FromBase64("WVVhMHFwVmI="), FromBase64(KRODU_XXTEA_KEY_BASE64));
  CryptUtil::AddCXXTSignKey(FromBase64("ZDVFYlpQb2c="), FromBase64(KRODU_XOR_KEY1_BASE64));
  CryptUtil::AddCXXTSignKey(FromBase64("a2ttd2I5"), Bytes{KRODU_XOR_KEY_BYTES});
  CryptUtil::AddCXXTSignKey(FromBase64("UDQ2RXVKNTM="), FromBase64(KRODU_XOR_KEY2_BASE64));
}

void Launch::RunGame() {
  InitCryptUtil();
  LuaEnvUtil::Init();
  FileUtil::Init();
  AssetBundleUtil::Init();

  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  engine::Log::Info(
      fmt::format("load: game start at:{}:{}:{}", local.tm_min, local.tm_sec, ms.count()));

  AssetBundleUtil::InitPackagesInfo({std::string(kPackagesInfoPath)});
  AssetBundleUtil::SetRootAssetBundle(
      AssetBundleUtil::Load(std::string(kRootBundlePath), false, nullptr));
  engine::SdfTextSettings::defaultFontAsset = AssetBundleUtil::LoadAsset<engine::SdfFontAsset>(
      std::string(kDefaultFontPath), true, true, false, nullptr);

  LuaEnvUtil::LuaEnv->DoString(kBootChunk, "chunk");
}

// --- automation ---

bool AutomationBootstrap::hasTriedInit = false;

void AutomationBootstrap::TryInitAutomation() {
  if (!hasTriedInit) hasTriedInit = true;
}

bool AutomationBootstrap::IsEnableAutomation() {
  std::optional<std::string> channel = GetCurrentChannelName();
  if (!channel || channel->empty()) return false;
  std::string lowered = *channel;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find("test") != std::string::npos;
}

std::optional<std::string> AutomationBootstrap::GetCurrentChannelName() {
  std::optional<std::string> fromParam = GetChannelFromLaunchParam();
  if (fromParam && !fromParam->empty()) return fromParam;
  return GameUtil::GetChannelName();
}

std::optional<std::string> AutomationBootstrap::GetChannelFromLaunchParam() {
  const auto& param = Launch::LaunchParam;
  if (!param || param->empty()) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse(param->c_str(), param->size());
  if (doc.HasParseError()) {
    engine::Log::Warning(fmt::format("[Automation] Parse launch param failed: {} (at offset {})",
                                     rapidjson::GetParseError_En(doc.GetParseError()),
                                     doc.GetErrorOffset()));
    return std::nullopt;
  }
  if (!doc.IsObject()) {
    engine::Log::Warning(
        "[Automation] Parse launch param failed: the launch parameter is no object");
    return std::nullopt;
  }
  auto it = doc.FindMember("channel");
  if (it == doc.MemberEnd() || it->value.IsNull()) return std::nullopt;
  if (it->value.IsString()) return std::string(it->value.GetString(), it->value.GetStringLength());
  // Any other JSON value stands for its text form.
  if (it->value.IsBool()) return it->value.GetBool() ? "true" : "false";
  if (it->value.IsInt64()) return std::to_string(it->value.GetInt64());
  if (it->value.IsNumber()) return fmt::format("{}", it->value.GetDouble());
  return std::nullopt;
}

}  // namespace krodu
