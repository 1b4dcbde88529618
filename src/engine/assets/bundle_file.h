#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/value.h"

namespace engine::assets {

// The bytes of one bundle: a file from a byte offset on, or a block of memory. Offsets
// given to Read are relative to the bundle's start.
class BundleSource {
 public:
  static std::shared_ptr<BundleSource> File(std::string path, uint64_t offset);
  static std::shared_ptr<BundleSource> Memory(std::shared_ptr<const std::vector<uint8_t>> bytes);

  virtual ~BundleSource() = default;
  // Bytes from the bundle's start to the end of the file or block; nullopt when unreadable.
  virtual std::optional<uint64_t> Available() const = 0;
  // Exactly `size` bytes at `offset`; raises DataError when they cannot be read.
  virtual std::vector<uint8_t> Read(uint64_t offset, uint64_t size) const = 0;
  virtual std::string Describe() const = 0;  // for log lines
};

// One asset of the table of contents: where its data lies and what its objects are.
struct BundleEntry {
  std::string path;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The table of contents of a bundle, read on open; assets are read one by one later.
struct BundleContents {
  std::string name;
  std::vector<BundleEntry> entries;
};

// The bundle header, 40 bytes, little-endian: magic, version, header size, the bundle's
// size, and where its table of contents lies.
inline constexpr char kBundleMagic[8] = {'K', 'R', 'B', 'U', 'N', 'D', 'L', 'E'};
inline constexpr uint32_t kBundleVersion = 1;
inline constexpr uint32_t kBundleHeaderSize = 40;

// Reads the header and the table of contents; raises DataError for anything that is not
// a whole bundle of this format and version.
BundleContents ReadContents(const BundleSource& source);
// The objects of one asset: a list of records, the main object first.
Value ReadAsset(const BundleSource& source, const BundleEntry& entry);

// Writes bundles: assets are added in order, each as its list of object records.
class BundleWriter {
 public:
  explicit BundleWriter(std::string name) : name_(std::move(name)) {}
  void Add(std::string path, Value objects);
  std::vector<uint8_t> Finish() const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, Value>> assets_;
};

}  // namespace engine::assets
