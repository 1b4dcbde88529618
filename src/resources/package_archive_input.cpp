#include <algorithm>
#include <limits>

#include "resources/package_input_stream.h"
#include "resources/zip_archive.h"

namespace krodu {

namespace {

// The package asset stream read as an archive: it seeks within the file's length.
class PackageArchiveInput final : public ArchiveInputStream {
 public:
  explicit PackageArchiveInput(std::shared_ptr<PackageInputStream> stream)
      : stream_(std::move(stream)) {}

  int64_t Read(uint8_t* buffer, int64_t count) override {
    Require();
    int n = static_cast<int>(std::min<int64_t>(count, std::numeric_limits<int>::max()));
    return stream_->Read(buffer, n);
  }
  bool CanSeek() const override { return true; }
  int64_t Length() override {
    Require();
    return stream_->Length();
  }
  int64_t Position() override {
    Require();
    return stream_->Position();
  }
  void Seek(int64_t position) override {
    Require();
    if (stream_->Seek(position, PackageInputStream::SeekOrigin::Begin) != position)
      throw ZipException("cannot seek in the package stream");
  }
  void Close() override { stream_->close(); }

 private:
  void Require() const {
    if (!*stream_) throw ZipException("the package stream is not open");
  }
  std::shared_ptr<PackageInputStream> stream_;
};

}  // namespace

std::shared_ptr<ArchiveInputStream> ArchiveInputOf(std::shared_ptr<PackageInputStream> stream) {
  if (!stream) return nullptr;
  return std::make_shared<PackageArchiveInput>(std::move(stream));
}

}  // namespace krodu
