#pragma once

#include <optional>
#include <string>

namespace krodu {

// The engine's preference store for the scripts (engine::Preferences), and the one
// thing the store cannot do: listing every key, which the Android host answers. No state.
class PreferenceStoreExt {
 public:
  static void DeleteAllExt();
  static void DeleteKeyExt(const std::string& key);
  static void SetFloatExt(const std::string& key, float value);
  static float GetFloatExt(const std::string& key, float defaultValue = 0);
  static void SetIntExt(const std::string& key, int value);
  static int GetIntExt(const std::string& key, int defaultValue = 0);
  static void SetStringExt(const std::string& key, const std::string& value);
  static std::string GetStringExt(const std::string& key, const std::string& defaultValue = "");
  static bool HasKeyExt(const std::string& key);
  static void SaveExt();
  // The host's list of the keys, as the host made it; none without a host or when the
  // call fails.
  static std::optional<std::string> GetAllKeys();
};

}  // namespace krodu
