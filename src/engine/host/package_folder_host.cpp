/*
 * Serves package assets out of a plain directory. FileOf turns a path inside the package into a
 * resolved regular file under root_; the static existence call and OpenAsset both go through it,
 * so they share one rule for what the package holds. OpenAsset passes its descriptor to a
 * FileAssetStream, which owns it from then on and keeps its own read position. root_ is set only
 * in the constructor, and while it is empty every lookup finds nothing.
 */
#include "engine/host/package_folder_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "engine/core/error.h"

namespace engine::host {

namespace fs = std::filesystem;

namespace {

// One open file of the folder, read as the activity's asset streams are: `available` is
// what is left, `reset` goes back to the last mark, `read` gives -1 at the end.
class FileAssetStream final : public AssetStream {
 public:
  FileAssetStream(int fd, int64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileAssetStream() override { close(); }
  FileAssetStream(const FileAssetStream&) = delete;
  FileAssetStream& operator=(const FileAssetStream&) = delete;

  int64_t available() override {
    Open("available");
    // Reads are not bounded by size_, which was taken at opening, so a file that has grown since
    // can push the position past it; the result then stays at 0.
    return std::max<int64_t>(size_ - position_, 0);
  }
  void mark(int64_t) override {
    Open("mark");
    mark_ = position_;
  }
  // Without an earlier mark this goes back to the start, as mark_ begins at 0.
  void reset() override {
    Open("reset");
    position_ = mark_;
  }
  int64_t skip(int64_t count) override {
    Open("skip");
    // With size 100 and position 90, skip(25) moves 10 and returns 10; a negative count moves
    // nothing.
    int64_t step = std::clamp<int64_t>(count, 0, std::max<int64_t>(size_ - position_, 0));
    position_ += step;
    return step;
  }
  int64_t read(uint8_t* buffer, int64_t count) override {
    Open("read");
    // Answered before the read, since a zero-length pread returns 0 and would be taken for the end
    // below.
    if (count <= 0) return 0;
    auto want = static_cast<size_t>(std::min<int64_t>(count, SSIZE_MAX));
    ssize_t n;
    do {
      n = ::pread(fd_, buffer, want, static_cast<off_t>(position_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw Exception(fmt::format("read {}: {}", path_, std::strerror(errno)));
    if (n == 0) return -1;
    position_ += n;
    return n;
  }
  void close() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void Open(const char* what) const {
    if (fd_ < 0) throw Exception(fmt::format("{} {}: the stream is closed", what, path_));
  }

  int fd_;
  int64_t size_;
  int64_t position_ = 0;
  int64_t mark_ = 0;
  std::string path_;
};

}  // namespace

PackageFolderHost::PackageFolderHost(const fs::path& folder) {
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (!ec && fs::is_directory(root, ec)) root_ = std::move(root);
}

std::optional<fs::path> PackageFolderHost::FileOf(std::string_view path) const {
  // An absolute path would replace root_ in the join below, and an empty root_ would make the
  // lookup relative to the working directory.
  if (root_.empty() || path.empty() || path.front() == '/') return std::nullopt;
  std::error_code ec;
  // Resolving follows every link and "..": what is left must still lie under the folder.
  fs::path file = fs::canonical(root_ / fs::path(path), ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // Compared by path component, not by character: for the root /data/pkg, the file /data/pkg2/x
  // differs at "pkg2" and is refused.
  auto [inRoot, inFile] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
  if (inRoot != root_.end() || inFile == file.end()) return std::nullopt;
  return file;
}

bool PackageFolderHost::HasStaticMethod(const std::string& cls, const std::string& method,
                                        const std::string& signature) {
  return cls == kUtilClass && method == kAssetExist && signature == kAssetExistSignature;
}

bool PackageFolderHost::CallStatic(const std::string& cls, const std::string& method,
                                   const std::string& signature, const std::vector<JavaValue>& args,
                                   JavaValue& result) {
  result = std::monostate{};
  if (!HasStaticMethod(cls, method, signature) || args.size() != 1) return false;
  const auto* fullPath = std::get_if<std::string>(&args[0]);
  if (!fullPath) return false;
  // A full package path: the package root "/" and the path inside the package.
  result = fullPath->starts_with('/') && FileOf(std::string_view(*fullPath).substr(1));
  // True means the call was made; whether the file exists is in the result.
  return true;
}

std::unique_ptr<AssetStream> PackageFolderHost::OpenAsset(const std::string& path) {
  std::optional<fs::path> file = FileOf(path);
  if (!file) return nullptr;
  int fd;
  do {
    fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Checked again on the open descriptor, because the path may name something else by now than
  // when FileOf looked.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileAssetStream>(fd, static_cast<int64_t>(info.st_size), path);
}

}  // namespace engine::host
