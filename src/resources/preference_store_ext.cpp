#include "resources/preference_store_ext.h"

#include "bridge/native_util.h"
#include "engine/core/preferences.h"

namespace krodu {

using engine::Preferences;

void PreferenceStoreExt::DeleteAllExt() {
  Preferences::DeleteAll();
}
void PreferenceStoreExt::DeleteKeyExt(const std::string& key) {
  Preferences::DeleteKey(key);
}
void PreferenceStoreExt::SetFloatExt(const std::string& key, float value) {
  Preferences::SetFloat(key, value);
}
float PreferenceStoreExt::GetFloatExt(const std::string& key, float defaultValue) {
  return Preferences::GetFloat(key, defaultValue);
}
void PreferenceStoreExt::SetIntExt(const std::string& key, int value) {
  Preferences::SetInt(key, value);
}
int PreferenceStoreExt::GetIntExt(const std::string& key, int defaultValue) {
  return Preferences::GetInt(key, defaultValue);
}
void PreferenceStoreExt::SetStringExt(const std::string& key, const std::string& value) {
  Preferences::SetString(key, value);
}
std::string PreferenceStoreExt::GetStringExt(const std::string& key,
                                             const std::string& defaultValue) {
  return Preferences::GetString(key, defaultValue);
}
bool PreferenceStoreExt::HasKeyExt(const std::string& key) {
  return Preferences::HasKey(key);
}
void PreferenceStoreExt::SaveExt() {
  Preferences::Save();
}

std::optional<std::string> PreferenceStoreExt::GetAllKeys() {
  engine::lua::LuaValue result;
  if (!AndroidUtil::CallStaticMethod("com.velmo.base.util.AppUtil", "getAllPlayerPrefsKeys",
                                     "()Ljava/lang/String;", result, {}) ||
      result.isNil())
    return std::nullopt;
  return result.type() == engine::lua::LuaValue::Type::String ? result.AsString()
                                                              : result.ToString();
}

}  // namespace krodu
