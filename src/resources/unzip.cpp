#include "resources/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "resources/failure_text.h"

namespace krodu {

namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string>;

[[noreturn]] void Fail(const std::string& what, int error) {
  throw ZipException(fmt::format("{}: {}", what, std::strerror(error)));
}

int64_t SaturatingAdd(int64_t a, uint64_t b) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (b > kMax - static_cast<uint64_t>(a)) return std::numeric_limits<int64_t>::max();
  return a + static_cast<int64_t>(b);
}

// A descriptor that closes itself, unless it is only borrowed.
class Fd {
 public:
  Fd() = default;
  Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), owned_(o.owned_) {}
  Fd& operator=(Fd&& o) noexcept {
    Reset();
    fd_ = std::exchange(o.fd_, -1);
    owned_ = o.owned_;
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  // Closes now, reporting a failure of the close.
  void Close(const std::string& what) {
    int fd = std::exchange(fd_, -1);
    if (owned_ && fd >= 0 && ::close(fd) != 0) Fail(what, errno);
  }

 private:
  void Reset() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  bool owned_ = false;
};

// The output directory of an unpack. Every file and directory is made through
// descriptors from the directory down, without following links, so that nothing that
// resolves inside it by name can land elsewhere.
class OutputFolder {
 public:
  explicit OutputFolder(const std::string& path) : path_(path) {
    fs::path absolute = fs::absolute(path).lexically_normal();
    for (const auto& part : absolute.relative_path())
      if (!part.empty()) root_.push_back(part.string());
    if (!fs::exists(absolute)) fs::create_directories(absolute);
    int fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail(fmt::format("cannot open the output directory '{}'", path), errno);
    root_fd_ = Fd(fd, true);
  }

  // The entry's path below the directory, or none when it lies outside.
  std::optional<Parts> Resolve(const std::string& entryName) const {
    std::size_t start = entryName.find_first_not_of("/\\");
    std::string_view rest =
        start == std::string::npos ? std::string_view() : std::string_view(entryName).substr(start);
    Parts full = root_;
    while (start != std::string::npos) {
      std::size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (part == "..") {
        if (!full.empty()) full.pop_back();
      } else if (!part.empty() && part != ".") {
        full.emplace_back(part);
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (full.size() < root_.size() || !std::equal(root_.begin(), root_.end(), full.begin()))
      return std::nullopt;
    return Parts(full.begin() + static_cast<std::ptrdiff_t>(root_.size()), full.end());
  }

  // Whether an existing step of the path is a link: the parents of a file, every step
  // of a directory (a file's own link is replaced by the file).
  bool ThroughLink(const Parts& parts, bool directory) {
    std::size_t steps = directory ? parts.size() : parts.size() - 1;
    // The folder of the last file was walked when it was opened.
    if (!directory && cachedFd_.get() >= 0 && steps == cachedParent_.size() &&
        std::equal(cachedParent_.begin(), cachedParent_.end(), parts.begin()))
      return false;
    Fd dir;
    return Walk(parts, steps, false, dir) == Reached::Link;
  }

  void MakeDirectory(const Parts& parts) {
    Fd dir;
    if (Walk(parts, parts.size(), true, dir) != Reached::Yes) Linked(parts);
  }

  // Creates (or empties) the file for writing.
  Fd CreateFile(const Parts& parts) {
    const Parts parent(parts.begin(), parts.end() - 1);
    if (cachedFd_.get() < 0 || parent != cachedParent_) {
      Fd dir;
      if (Walk(parts, parent.size(), true, dir) != Reached::Yes) Linked(parts);
      cachedFd_ = std::move(dir);
      cachedParent_ = parent;
    }
    int at = cachedFd_.get();
    const char* name = parts.back().c_str();
    // A link, or a file linked elsewhere as well, is replaced rather than written through.
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) &&
        ::unlinkat(at, name, 0) != 0)
      Fail(fmt::format("cannot replace '{}'", Show(parts)), errno);
    int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) Fail(fmt::format("cannot create '{}'", Show(parts)), errno);
    return Fd(fd, true);
  }

  std::string Show(const Parts& parts) const {
    std::string out = path_;
    for (const auto& p : parts) out += "/" + p;
    return out;
  }

 private:
  enum class Reached { Yes, Missing, Link };

  [[noreturn]] void Linked(const Parts& parts) const {
    throw ZipException(fmt::format("'{}' leads through a symbolic link", Show(parts)));
  }

  // Opens the directory of the first `steps` parts, making the missing ones when `make`.
  Reached Walk(const Parts& parts, std::size_t steps, bool make, Fd& out) {
    Fd current(root_fd_.get(), false);
    for (std::size_t i = 0; i < steps; ++i) {
      const char* name = parts[i].c_str();
      struct stat st {};
      if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
          Fail(fmt::format("cannot inspect '{}'", Show(Prefix(parts, i))), errno);
        if (!make) return Reached::Missing;
        if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST)
          Fail(fmt::format("cannot create directory '{}'", Show(Prefix(parts, i))), errno);
      } else if (S_ISLNK(st.st_mode)) {
        return Reached::Link;
      } else if (!S_ISDIR(st.st_mode) && !make) {
        return Reached::Missing;  // making the entry will fail on it
      }
      int next = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        if (errno == ELOOP) return Reached::Link;
        Fail(fmt::format("cannot open directory '{}'", Show(Prefix(parts, i))), errno);
      }
      current = Fd(next, true);
    }
    out = std::move(current);
    return Reached::Yes;
  }

  static Parts Prefix(const Parts& parts, std::size_t last) {
    return Parts(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  }

  std::string path_;
  Parts root_;
  Fd root_fd_;
  // The directory of the last file: entries mostly come folder by folder.
  Parts cachedParent_;
  Fd cachedFd_;
};

void WriteAll(int fd, const uint8_t* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(fmt::format("cannot write '{}'", what), errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The stored date and time (local fields), read as UTC.
void SetWriteTime(int fd, const engine::DateTime& when, const std::string& what) {
  std::time_t t = std::chrono::system_clock::to_time_t(when.timePoint());
  std::tm fields{};
  if (!::localtime_r(&t, &fields)) return;
  struct timespec times[2] = {{0, UTIME_OMIT}, {::timegm(&fields), 0}};
  if (::futimens(fd, times) != 0) Fail(fmt::format("cannot set the time of '{}'", what), errno);
}

template <class... A>
void Send(const Unzip::UnzipCallback& cb, A&&... args) {
  if (cb) cb(std::forward<A>(args)...);
}

void Send(const Unzip::ZipCallback& cb, const std::string& eventName, const std::string& tips) {
  if (cb) cb(eventName, tips);
}

bool Empty(const Unzip::Text& text) {
  return !text || text->empty();
}

// The extraction loop over an opened stream.
bool Extract(const std::shared_ptr<ArchiveInputStream>& stream, const std::string& output,
             const Unzip::Text& password, const Unzip::UnzipCallback& cb,
             const Unzip::ShallUnzipCallback& veto) {
  std::unique_ptr<ZipReader> reader;
  try {
    OutputFolder folder(output);
    std::vector<uint8_t> buffer(Unzip::kCopyBufferSize);
    reader = std::make_unique<ZipReader>(stream);
    if (!Empty(password)) reader->SetPassword(password);
    int64_t n = std::max<int64_t>(reader->EntryCount(), 0);
    std::vector<ZipReader::Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::min<int64_t>(n, 1 << 20)));
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) {
      entries.push_back(reader->GetEntry(i));
      total = SaturatingAdd(total, entries.back().size);
    }
    int64_t done = 0;
    for (int64_t i = 0; i < n; ++i) {
      const ZipReader::Entry& e = entries[static_cast<std::size_t>(i)];
      if (e.name.empty()) continue;
      // A file must lie below the directory; a directory entry may name it itself.
      std::optional<Parts> parts = folder.Resolve(e.name);
      if (!parts || (parts->empty() && !e.isDirectory) || folder.ThroughLink(*parts, e.isDirectory))
        continue;
      const std::string type = e.isDirectory ? "directory" : "file";
      if (veto && !veto(type, e.name, e.hasCrc ? static_cast<int64_t>(e.crc) : 0, e.dateTime))
        continue;
      if (e.isDirectory) {
        folder.MakeDirectory(*parts);
      } else {
        auto data = reader->OpenEntry(i);
        std::string where = folder.Show(*parts);
        Fd file = folder.CreateFile(*parts);
        uint64_t written = 0;
        while (written < e.size) {
          int64_t got = data->Read(buffer.data(), Unzip::kCopyBufferSize);
          if (got < 1) break;
          WriteAll(file.get(), buffer.data(), static_cast<std::size_t>(got), where);
          written += static_cast<uint64_t>(got);
        }
        data->Verify();
        done = SaturatingAdd(done, written);
        SetWriteTime(file.get(), e.dateTime, where);
        file.Close(where);
      }
      Send(cb, "unzip_file_succ", e.name, type, i + 1, n, done, total);
    }
    reader->Close();
    Send(cb, "succ", "", "", n, n, done, total);
    return true;
  } catch (const std::exception& error) {
    std::string text = FailureText(error);
    engine::Log::Error("[Zip.UnzipFile]: " + text);
    if (reader) reader->Close();
    Send(cb, "unzip_file_error", text, "", 0, 0, 0, 0);
    return false;
  }
}

std::string LastPart(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return fs::path(trimmed).filename().string();
}

std::string Combine(const std::string& parent, const std::string& name) {
  if (parent.empty()) return name;
  return parent.back() == '/' ? parent + name : parent + "/" + name;
}

// Files (links to files included) or subdirectories (not through links), by name.
std::vector<fs::path> List(const std::string& dir, bool directories) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ec;
    bool take =
        directories ? entry.is_directory(ec) && !entry.is_symlink(ec) : entry.is_regular_file(ec);
    if (take) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return out;
}

Bytes ReadWhole(const std::string& path) {
  FileInputStream in(path);
  int64_t length = in.Length();
  Bytes data(static_cast<std::size_t>(length));
  for (int64_t at = 0; at < length;) {
    int64_t n = in.Read(data.data() + at, length - at);
    if (n < 1) throw ZipException(fmt::format("'{}' ended before its {} bytes", path, length));
    at += n;
  }
  in.Close();
  return data;
}

}  // namespace

bool Unzip::Zip(const std::optional<std::vector<std::string>>& fileOrDirectoryPathArray,
                const Text& outputPathName, const Text& password, const ZipCallback& zipCallback) {
  if (!fileOrDirectoryPathArray || Empty(outputPathName)) {
    Send(zipCallback, "fail", "");
    return false;
  }
  auto stream = std::make_shared<ZipOutputStream>(*outputPathName);
  stream->SetLevel(kCompressionLevel);
  stream->SetPassword(password);
  bool added = true;
  for (const std::string& path : *fileOrDirectoryPathArray) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
      added = ZipDirectory(path, "", stream, zipCallback);
    else if (fs::is_regular_file(path, ec))
      added = ZipFile(path, "", stream, zipCallback);
    else
      added = false;
    if (!added) break;
  }
  // The archive is written here: the entries' events came first.
  try {
    stream->Close();
  } catch (const std::exception& error) {
    engine::Log::Error("[Zip.Zip]: " + FailureText(error));
    added = false;
  }
  Send(zipCallback, added ? "succ" : "fail", "");
  return added;
}

bool Unzip::ZipFile(const Text& inputFilePath, const Text& parentDirPath, const Stream& stream,
                    const ZipCallback& zipCallback) {
  try {
    if (!inputFilePath) throw ZipException("no input file");
    if (!stream) throw ZipException("no archive output stream");
    std::string parent = parentDirPath.value_or("");
    std::string fileName = fs::path(*inputFilePath).filename().string();
    std::string entryName = parent.empty() ? fileName : parent + "/" + fileName;
    Bytes data = ReadWhole(*inputFilePath);
    stream->PutNextEntry(entryName, engine::DateTime::Now(), static_cast<int64_t>(data.size()));
    stream->Write(data);
    stream->CloseEntry();
    Send(zipCallback, "zip_file_succ", entryName);
    return true;
  } catch (const std::exception& error) {
    std::string text = FailureText(error);
    engine::Log::Error("[Zip.ZipFile]: " + text);
    Send(zipCallback, "zip_file_error", text);
    return false;
  }
}

bool Unzip::ZipDirectory(const Text& inputDirPath, const Text& parentDirPath, const Stream& stream,
                         const ZipCallback& zipCallback) {
  std::string base;
  try {
    if (!inputDirPath) throw ZipException("no input directory");
    if (!stream) throw ZipException("no archive output stream");
    base = Combine(parentDirPath.value_or(""), LastPart(*inputDirPath));
    stream->PutNextEntry(base + "/", engine::DateTime::Now(), 0);
    stream->CloseEntry();
    // A file that fails reports itself and does not stop the directory.
    for (const fs::path& file : List(*inputDirPath, false))
      ZipFile(file.string(), base, stream, zipCallback);
  } catch (const std::exception& error) {
    std::string text = FailureText(error);
    engine::Log::Error("[Zip.ZipDirectory]: " + text);
    Send(zipCallback, "zip_dir_error", text);
    return false;
  }
  for (const fs::path& sub : List(*inputDirPath, true))
    if (!ZipDirectory(sub.string(), base, stream, zipCallback)) return false;
  Send(zipCallback, "zip_dir_succ", *inputDirPath);
  return true;
}

int64_t Unzip::GetZipEntryCount(const Text& inputFilePath) {
  if (Empty(inputFilePath)) return 0;
  try {
    ZipReader reader(std::make_shared<FileInputStream>(*inputFilePath));
    int64_t n = reader.EntryCount();
    reader.Close();
    return n;
  } catch (const std::exception& error) {
    engine::Log::Error("[Zip.GetZipEntryCount]: " + FailureText(error));
    return 0;
  }
}

bool Unzip::UnzipFile(const Text& inputFilePath, const Text& outputFilePath, const Text& password,
                      const UnzipCallback& unzipCallback,
                      const ShallUnzipCallback& shallUnzipCallback) {
  if (Empty(inputFilePath) || Empty(outputFilePath)) {
    Send(unzipCallback, "fail", "", "", 0, 0, 0, 0);
    return false;
  }
  std::shared_ptr<ArchiveInputStream> stream;
  try {
    stream = std::make_shared<FileInputStream>(*inputFilePath);
  } catch (const std::exception& error) {
    std::string text = FailureText(error);
    engine::Log::Error("[Zip.UnzipFile]: " + text);
    Send(unzipCallback, "unzip_file_error", text, "", 0, 0, 0, 0);
    return false;
  }
  return Extract(stream, *outputFilePath, password, unzipCallback, shallUnzipCallback);
}

bool Unzip::UnzipFile(const std::optional<Bytes>& inputFileBytes, const Text& outputFilePath,
                      const Text& password, const UnzipCallback& unzipCallback) {
  if (!inputFileBytes || Empty(outputFilePath)) {
    Send(unzipCallback, "fail", "param error", "", 0, 0, 0, 0);
    return false;
  }
  auto stream = std::make_shared<MemoryInputStream>(inputFileBytes->data(), inputFileBytes->size());
  return Extract(stream, *outputFilePath, password, unzipCallback, nullptr);
}

bool Unzip::UnzipFile(const std::shared_ptr<ArchiveInputStream>& inputFileStream,
                      const Text& outputFilePath, const Text& password,
                      const UnzipCallback& unzipCallback,
                      const ShallUnzipCallback& shallUnzipCallback) {
  if (!inputFileStream || Empty(outputFilePath)) {
    Send(unzipCallback, "fail", "param error", "", 0, 0, 0, 0);
    return false;
  }
  return Extract(inputFileStream, *outputFilePath, password, unzipCallback, shallUnzipCallback);
}

}  // namespace krodu
