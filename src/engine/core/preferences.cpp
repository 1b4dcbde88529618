#include "engine/core/preferences.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/core/application.h"
#include "engine/core/atomic_file.h"
#include "engine/core/log.h"

namespace engine {

namespace {

// The file: {"key": {"int": 5}, "other": {"float": 0.5}, "name": {"string": "x"}, ...}
// in the order the keys were first set.
using Value = std::variant<int, float, std::string>;

struct Store {
  std::mutex mutex;
  bool loaded = false;
  std::string folder;  // the data folder the entries were read from
  std::vector<std::pair<std::string, Value>> entries;

  std::string FilePath() const {
    return folder.empty() ? std::string()
                          : (std::filesystem::path(folder) / Preferences::kFileName).string();
  }

  Value* Find(const std::string& key) {
    for (auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }

  void Set(const std::string& key, Value value) {
    if (Value* v = Find(key))
      *v = std::move(value);
    else
      entries.emplace_back(key, std::move(value));
  }

  // Reads the file of the current data folder when it is not the one in memory.
  void Sync() {
    const std::string& now = Application::persistentDataPath();
    if (loaded && folder == now) return;
    loaded = true;
    folder = now;
    entries.clear();
    std::string path = FilePath();
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    Parse(text.str(), path);
  }

  void Parse(const std::string& text, const std::string& path) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
      Log::Warning(fmt::format("the preference file {} is damaged ({}); starting empty", path,
                               doc.HasParseError()
                                   ? rapidjson::GetParseError_En(doc.GetParseError())
                                   : "not an object"));
      return;
    }
    // By index: the member iterators' comparison is ambiguous to some C++20 compilers.
    for (rapidjson::SizeType i = 0; i < doc.MemberCount(); ++i) {
      const auto& m = *(doc.MemberBegin() + i);
      if (!m.value.IsObject() || m.value.MemberCount() != 1) continue;
      const auto& [kind, v] = *m.value.MemberBegin();
      std::string key(m.name.GetString(), m.name.GetStringLength());
      std::string_view k(kind.GetString(), kind.GetStringLength());
      if (k == "int" && v.IsInt())
        Set(key, v.GetInt());
      else if (k == "float" && v.IsNumber())
        Set(key, static_cast<float>(v.GetDouble()));
      else if (k == "string" && v.IsString())
        Set(key, std::string(v.GetString(), v.GetStringLength()));
    }
  }

  std::string Serialize() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                      rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>
        w(buffer);
    w.StartObject();
    for (const auto& [key, value] : entries) {
      w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
      w.StartObject();
      std::visit(
          [&w](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, int>) {
              w.Key("int");
              w.Int(v);
            } else if constexpr (std::is_same_v<V, float>) {
              w.Key("float");
              w.Double(v);  // a float widens exactly and reads back the same
            } else {
              w.Key("string");
              w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
            }
          },
          value);
      w.EndObject();
    }
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
  }
};

Store& TheStore() {
  static Store* store = new Store;  // used until the process ends
  return *store;
}

template <class T>
T Get(const std::string& key, T fallback) {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  s.Sync();
  const Value* v = s.Find(key);
  if (!v) return fallback;
  const T* typed = std::get_if<T>(v);
  return typed ? *typed : fallback;
}

void Put(const std::string& key, Value value) {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  s.Sync();
  s.Set(key, std::move(value));
}

}  // namespace

void Preferences::SetInt(const std::string& key, int value) {
  Put(key, value);
}
int Preferences::GetInt(const std::string& key, int defaultValue) {
  return Get(key, defaultValue);
}
void Preferences::SetFloat(const std::string& key, float value) {
  Put(key, value);
}
float Preferences::GetFloat(const std::string& key, float defaultValue) {
  return Get(key, defaultValue);
}
void Preferences::SetString(const std::string& key, const std::string& value) {
  Put(key, value);
}
std::string Preferences::GetString(const std::string& key, const std::string& defaultValue) {
  return Get(key, defaultValue);
}

bool Preferences::HasKey(const std::string& key) {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  s.Sync();
  return s.Find(key) != nullptr;
}

void Preferences::DeleteKey(const std::string& key) {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  s.Sync();
  std::erase_if(s.entries, [&key](const auto& e) { return e.first == key; });
}

void Preferences::DeleteAll() {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  s.Sync();
  s.entries.clear();
}

void Preferences::Save() {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  s.Sync();
  std::string path = s.FilePath();
  if (path.empty()) return;
  std::error_code ignored;  // a folder that cannot be made fails the save below
  std::filesystem::create_directories(s.folder, ignored);
  ReplaceFileContents(path, s.Serialize());
}

}  // namespace engine
