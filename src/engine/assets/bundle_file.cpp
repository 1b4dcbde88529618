#include "engine/assets/bundle_file.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace engine::assets {

namespace {

class FileSource final : public BundleSource {
 public:
  FileSource(std::string path, uint64_t offset) : path_(std::move(path)), offset_(offset) {}

  std::optional<uint64_t> Available() const override {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path_, ec)) return std::nullopt;
    uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec || size < offset_) return std::nullopt;
    return size - offset_;
  }

  std::vector<uint8_t> Read(uint64_t offset, uint64_t size) const override {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw DataError(fmt::format("cannot open {}", path_));
    std::vector<uint8_t> out(size);
    in.seekg(static_cast<std::streamoff>(offset_ + offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) != size)
      throw DataError(fmt::format("{} ends before byte {}", path_, offset_ + offset + size));
    return out;
  }

  std::string Describe() const override {
    return offset_ ? fmt::format("{} at offset {}", path_, offset_) : path_;
  }

 private:
  std::string path_;
  uint64_t offset_;
};

class MemorySource final : public BundleSource {
 public:
  explicit MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}

  std::optional<uint64_t> Available() const override { return bytes_->size(); }

  std::vector<uint8_t> Read(uint64_t offset, uint64_t size) const override {
    if (offset > bytes_->size() || size > bytes_->size() - offset)
      throw DataError("bundle data ends early");
    auto begin = bytes_->begin() + static_cast<std::ptrdiff_t>(offset);
    return std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(size));
  }

  std::string Describe() const override {
    return fmt::format("{} bytes of memory", bytes_->size());
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

uint32_t U32At(const std::vector<uint8_t>& b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}
uint64_t U64At(const std::vector<uint8_t>& b, std::size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  return v;
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A range of the bundle that must lie inside it.
void CheckRange(uint64_t offset, uint64_t size, uint64_t bundleSize, std::string_view what) {
  if (offset > bundleSize || size > bundleSize - offset)
    throw DataError(fmt::format("{} lies past the end of the bundle", what));
}

}  // namespace

std::shared_ptr<BundleSource> BundleSource::File(std::string path, uint64_t offset) {
  return std::make_shared<FileSource>(std::move(path), offset);
}

std::shared_ptr<BundleSource> BundleSource::Memory(
    std::shared_ptr<const std::vector<uint8_t>> bytes) {
  return std::make_shared<MemorySource>(std::move(bytes));
}

BundleContents ReadContents(const BundleSource& source) {
  auto available = source.Available();
  if (!available) throw DataError("the file cannot be read or is shorter than the offset");
  if (*available < kBundleHeaderSize) throw DataError("too short for a bundle header");
  std::vector<uint8_t> header = source.Read(0, kBundleHeaderSize);
  if (std::memcmp(header.data(), kBundleMagic, sizeof kBundleMagic) != 0)
    throw DataError("no bundle header (wrong magic)");
  uint32_t version = U32At(header, 8);
  if (version != kBundleVersion)
    throw DataError(fmt::format("bundle format version {} is not supported", version));
  if (U32At(header, 12) != kBundleHeaderSize) throw DataError("bad header size");
  uint64_t bundleSize = U64At(header, 16);
  uint64_t tocOffset = U64At(header, 24);
  uint64_t tocSize = U64At(header, 32);
  if (bundleSize < kBundleHeaderSize || bundleSize > *available)
    throw DataError(
        fmt::format("the bundle is truncated ({} of {} bytes)", *available, bundleSize));
  CheckRange(tocOffset, tocSize, bundleSize, "the table of contents");

  Value toc = Decode(source.Read(tocOffset, tocSize));
  BundleContents contents;
  contents.name = toc.Get("name").asString("bundle name");
  for (const Value& e : toc.Get("assets").asArray("assets")) {
    BundleEntry entry;
    entry.path = e.Get("path").asString("asset path");
    int64_t offset = e.Get("offset").asInt("asset offset");
    int64_t size = e.Get("size").asInt("asset size");
    if (offset < 0 || size < 0) throw DataError("negative asset offset or size");
    entry.offset = static_cast<uint64_t>(offset);
    entry.size = static_cast<uint64_t>(size);
    if (entry.offset > bundleSize || entry.size > bundleSize - entry.offset)
      CheckRange(entry.offset, entry.size, bundleSize, fmt::format("the asset {}", entry.path));
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}

Value ReadAsset(const BundleSource& source, const BundleEntry& entry) {
  Value objects = Decode(source.Read(entry.offset, entry.size));
  if (!objects.isArray() || objects.asArray().empty())
    throw DataError(fmt::format("the asset {} holds no objects", entry.path));
  return objects;
}

void BundleWriter::Add(std::string path, Value objects) {
  assets_.emplace_back(std::move(path), std::move(objects));
}

std::vector<uint8_t> BundleWriter::Finish() const {
  std::vector<uint8_t> out(kBundleHeaderSize, 0);
  Value entries = Value::Array{};
  for (const auto& [path, objects] : assets_) {
    uint64_t offset = out.size();
    Encode(objects, out);
    Value entry = Value::Map();
    entry.Set("path", path);
    entry.Set("offset", static_cast<int64_t>(offset));
    entry.Set("size", static_cast<int64_t>(out.size() - offset));
    entries.Push(std::move(entry));
  }
  Value toc = Value::Map();
  toc.Set("name", name_);
  toc.Set("assets", std::move(entries));
  uint64_t tocOffset = out.size();
  Encode(toc, out);
  uint64_t tocSize = out.size() - tocOffset;

  std::vector<uint8_t> header(kBundleMagic, kBundleMagic + sizeof kBundleMagic);
  PutU32(header, kBundleVersion);
  PutU32(header, kBundleHeaderSize);
  PutU64(header, out.size());
  PutU64(header, tocOffset);
  PutU64(header, tocSize);
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

}  // namespace engine::assets
