#include "resources/package_input_stream.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/log.h"

namespace krodu {

PackageInputStream::PackageInputStream(const std::optional<std::string>& fileInAssets) {
  if (!fileInAssets) return;
  // Package paths come as "/assets/..."; the asset manager takes "assets/...".
  std::string path = *fileInAssets;
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  try {
    inputStream_ = engine::host::AndroidHost::Current().OpenAsset(path);
    if (!inputStream_) return;
    int64_t available = inputStream_->available();
    length_ = static_cast<int32_t>(
        std::clamp<int64_t>(available, -1, std::numeric_limits<int32_t>::max()));
    // Back to the start stays possible for as long as at most `length` bytes are read.
    inputStream_->mark(length_);
  } catch (const std::exception&) {
    // Host failures leave the stream as far as it got.
  }
}

PackageInputStream::~PackageInputStream() {
  close();
}

int64_t PackageInputStream::Position() const {
  if (!inputStream_) return -1;
  try {
    return length_ - inputStream_->available();
  } catch (const std::exception&) {
    return -1;
  }
}

int PackageInputStream::Read(Bytes& buffer, int offset, int count) {
  if (offset < 0 || count < 0 ||
      static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > buffer.size())
    throw engine::Exception(fmt::format(
        "PackageInputStream.Read: offset {} and count {} do not fit a buffer of {} bytes", offset,
        count, buffer.size()));
  return Read(buffer.data() + offset, count);
}

int PackageInputStream::Read(uint8_t* buffer, int count) {
  if (!inputStream_ || count <= 0) return 0;
  try {
    int64_t n = inputStream_->read(buffer, count);
    return n < 1 ? 0 : static_cast<int>(std::min<int64_t>(n, count));
  } catch (const std::exception& e) {
    engine::Log::Info(std::string("read from inputstream fail ") + e.what());
    return 0;
  }
}

int64_t PackageInputStream::Seek(int64_t offset, SeekOrigin origin) {
  if (!inputStream_) return -1;
  int64_t target;
  switch (origin) {
    case SeekOrigin::Begin:
      target = offset;
      break;
    case SeekOrigin::Current:
      target = offset + Position();
      break;
    case SeekOrigin::End:
      target = offset + Length();
      break;
    default:
      return -1;
  }
  target = std::clamp<int64_t>(target, 0, std::max<int64_t>(Length(), 0));
  try {
    inputStream_->reset();
    inputStream_->skip(target);
  } catch (const std::exception& e) {
    engine::Log::Info(std::string("seek in inputstream fail ") + e.what());
  }
  return target;
}

void PackageInputStream::SetLength(int64_t) {
  throw engine::Exception("PackageInputStream does not support SetLength");
}

void PackageInputStream::Write(const Bytes&, int, int) {
  throw engine::Exception("PackageInputStream does not support Write");
}

void PackageInputStream::close() {
  if (!inputStream_) return;
  try {
    inputStream_->close();
  } catch (const std::exception&) {
  }
  inputStream_.reset();
}

}  // namespace krodu
