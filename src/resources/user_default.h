#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/core/error.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace krodu {

// A small settings document: the XML root "userDefaultRoot" with one child element per
// key, in the order keys were first set, holding the value as text. A key that begins
// with a decimal digit is stored as "_" and the key. Keys are plain element names (no
// colon): a setter raises for any other key and changes nothing; a getter, HasKey and
// DeleteKey find nothing for one. Changes stay in memory until Save. Main thread only.
class UserDefault {
 public:
  static constexpr const char* kRootName = "userDefaultRoot";

  ~UserDefault();
  UserDefault(const UserDefault&) = delete;
  UserDefault& operator=(const UserDefault&) = delete;

  // None, logged, for text that is not XML or has another root.
  static std::shared_ptr<UserDefault> CreateFromContent(const std::optional<std::string>& content);
  // The document of the file when FileUtil finds it and it reads; otherwise a new one,
  // which Save writes over whatever is there. The file is read at the path as given:
  // raises when it cannot be read.
  static std::shared_ptr<UserDefault> CreateFromFilePath(const std::optional<std::string>& path);

  std::string GetStringForKey(const std::string& key) const;
  std::optional<std::string> GetStringForKey(const std::string& key,
                                             const std::optional<std::string>& defaultValue) const;
  void SetStringForKey(const std::string& key, const std::optional<std::string>& value);
  bool GetBoolForKey(const std::string& key, bool defaultValue = false) const;
  void SetBoolForKey(const std::string& key, bool value);
  int GetIntegerForKey(const std::string& key, int defaultValue = 0) const;
  void SetIntegerForKey(const std::string& key, int value);
  float GetFloatForKey(const std::string& key, float defaultValue = 0) const;
  void SetFloatForKey(const std::string& key, float value);
  double GetDoubleForKey(const std::string& key, double defaultValue = 0) const;
  void SetDoubleForKey(const std::string& key, double value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAllKeys();
  // {"element name": "text", ...} in document order, compact; of two elements of one
  // name the first is given.
  std::string GetAllKeyValues() const;
  // Writes the whole document, UTF-8 and indented, replacing the file in one step
  // (a crash leaves the old file whole). Raises when it cannot, and for names and texts
  // that XML cannot hold; a document without a path is not written.
  void Save() const;

  const std::optional<std::string>& path() const { return path_; }

 private:
  UserDefault(std::unique_ptr<pugi::xml_document> doc, std::optional<std::string> path);
  pugi::xml_node Root() const;
  // The element of the key, when there is one.
  pugi::xml_node Find(const std::string& key) const;
  // The value text of the key; none for a missing key or an element without children.
  std::optional<std::string> Value(const std::string& key) const;
  void Set(const std::string& key, const std::string& value);

  std::unique_ptr<pugi::xml_document> doc_;
  std::optional<std::string> path_;
};

// A text that cannot be parsed as the settings document.
class XmlException : public engine::Exception {
 public:
  using engine::Exception::Exception;
};

}  // namespace krodu
