#pragma once

#include <string>

namespace engine {

// The engine's key-value preference store: 32-bit integers, floats and texts by key,
// kept in memory and written by Save to one file in the writable data folder
// (kFileName under Application::persistentDataPath()). The file is read on first use;
// when the data folder changes, the store is read again from the new one and unsaved
// changes are dropped. A getter gives its default when the key is missing or holds a
// value of another kind. Safe from any thread; the scripts use it from the main thread.
class Preferences {
 public:
  static constexpr const char* kFileName = "preferences.json";

  static void SetInt(const std::string& key, int value);
  static int GetInt(const std::string& key, int defaultValue = 0);
  static void SetFloat(const std::string& key, float value);
  static float GetFloat(const std::string& key, float defaultValue = 0);
  static void SetString(const std::string& key, const std::string& value);
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");
  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  static void DeleteAll();
  // Writes the store to its file, replacing it whole (ReplaceFileContents), making the
  // data folder when it is missing; raises on failure. Without a data folder nothing is
  // written.
  static void Save();
};

}  // namespace engine
