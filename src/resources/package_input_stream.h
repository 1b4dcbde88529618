#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "engine/host/android_host.h"

namespace krodu {

// A read-only, seekable stream over one file inside the app package, read through
// the host's asset manager. It never reports a failed open itself: test it.
class PackageInputStream {
 public:
  enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

  explicit PackageInputStream(const std::optional<std::string>& fileInAssets);
  ~PackageInputStream();
  PackageInputStream(const PackageInputStream&) = delete;
  PackageInputStream& operator=(const PackageInputStream&) = delete;

  explicit operator bool() const { return inputStream_ != nullptr; }
  bool CanRead() const { return true; }
  bool CanSeek() const { return true; }
  bool CanWrite() const { return false; }
  int32_t Length() const { return length_; }
  // The length less what the host has left; -1 without a host stream.
  int64_t Position() const;
  void SetPosition(int64_t value) { Seek(value, SeekOrigin::Begin); }
  // Up to `count` bytes into buffer[offset ..] in one host read; 0 at the end, without
  // a host stream or on a host failure. Raises when offset and count do not fit the buffer.
  int Read(Bytes& buffer, int offset, int count);
  int Read(uint8_t* buffer, int count);
  // The new position, clamped to 0 .. Length; -1 for an unknown origin or no host stream.
  int64_t Seek(int64_t offset, SeekOrigin origin);
  void Flush() {}
  [[noreturn]] void SetLength(int64_t value);
  [[noreturn]] void Write(const Bytes& buffer, int offset, int count);
  void close();

 private:
  std::unique_ptr<engine::host::AssetStream> inputStream_;
  int32_t length_ = -1;
};

}  // namespace krodu
