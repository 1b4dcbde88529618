#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/bytes.h"
#include "engine/core/date_time.h"
#include "engine/core/error.h"
#include "engine/core/task.h"

namespace engine {
struct TypeInfo;
}

namespace krodu {

class PackageInputStream;

// Small helpers for the scripts and the program: a pool of byte buffers by key,
// stream and file-time helpers, memory counters, and two map helpers.
class Util {
 public:
  static std::map<int, std::shared_ptr<Bytes>> BufferPool;
  static int BufferPoolKey;

  static int CreateBuffer(int length);
  // The pooled buffer itself when `length` covers it; otherwise a copy of its start.
  static std::shared_ptr<Bytes> GetBuffer(int key, int length);
  static void ReleaseBuffer(int key);

  static int ReadStream(PackageInputStream& stream, int length, Bytes& buffer);
  // Reads into the pooled buffer of `key`; the task holds the buffer until it is done,
  // so a release meanwhile cannot pull it away. Package streams read on the main thread.
  static std::shared_ptr<engine::TaskOf<int>> ReadStreamAsync(PackageInputStream& stream, int key);
  static std::shared_ptr<engine::Task> FlushAsync(PackageInputStream& stream);

  static engine::DateTime GetFileLastWriteTime(const std::string& path);
  static engine::DateTime GetFileCreationTime(const std::string& path);
  static engine::DateTime GetFileLastAccessTime(const std::string& path);

  // Memory counters in bytes: the scripts' heap in use, and the native heap's
  // allocated, reserved and reserved-but-unused sizes.
  static int64_t GetProfilerManagedUsedSizeLong();
  static int64_t GetProfilerTotalAllocatedMemoryLong();
  static int64_t GetProfilerTotalReservedMemoryLong();
  static int64_t GetProfilerTotalUnusedReservedMemoryLong();

  // Program code only. `sameKeyProcess`: "replace", "error" (raises at the first key
  // already there; the keys before it stay added) or anything else to skip.
  template <class K, class V, class Keys>
  static void AddToKeysDirectory(std::map<K, V>* dic, const Keys* keyCollection, const V& value,
                                 const std::optional<std::string>& sameKeyProcess);
  template <class K, class V>
  static int RemoveAllValueFromDirectory(std::map<K, V>* dic, const V& value);
  template <class K, class V>
  static int RemoveAllValueFromDirectory(std::map<K, V>* dic, const std::set<V>* values);
};

// Type handles by class name, in the code modules the program knows: "krodu" (the
// program's own classes) and "engine" (the engine's). No file is ever opened.
class DllUtil {
 public:
  static const engine::TypeInfo* GetDllObj(const std::optional<std::string>& className,
                                           const std::optional<std::string>& dllName);
};

template <class K, class V, class Keys>
void Util::AddToKeysDirectory(std::map<K, V>* dic, const Keys* keyCollection, const V& value,
                              const std::optional<std::string>& sameKeyProcess) {
  if (!dic || !keyCollection) return;
  for (const auto& key : *keyCollection) {
    auto it = dic->find(key);
    if (it == dic->end()) {
      dic->emplace(key, value);
    } else if (sameKeyProcess == "replace") {
      it->second = value;
    } else if (sameKeyProcess == "error") {
      throw engine::Exception(
          fmt::format("AddToKeysDirectory fail. key already exist! key= {}", fmt::to_string(key)));
    }
  }
}

template <class K, class V>
int Util::RemoveAllValueFromDirectory(std::map<K, V>* dic, const V& value) {
  if (!dic) return 0;
  std::vector<K> matching;
  for (const auto& [k, v] : *dic)
    if (v == value) matching.push_back(k);
  for (const auto& k : matching) dic->erase(k);
  return static_cast<int>(matching.size());
}

template <class K, class V>
int Util::RemoveAllValueFromDirectory(std::map<K, V>* dic, const std::set<V>* values) {
  if (!dic || !values) return 0;
  std::vector<K> matching;
  for (const auto& [k, v] : *dic)
    if (values->count(v)) matching.push_back(k);
  for (const auto& k : matching) dic->erase(k);
  return static_cast<int>(matching.size());
}

}  // namespace krodu
