#include "engine/core/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>

#include "engine/core/error.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
  throw Exception(fmt::format("cannot save '{}': {} ({})", path, what, std::strerror(error)));
}

// The file a save replaces: the target of a symbolic link, else the path itself.
std::string Resolve(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;  // a dangling link is replaced by the file
  std::string out = real;
  ::free(real);
  return out;
}

std::string TempName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return fmt::format("{}.tmp-{}-{}-{:08x}", target, ::getpid(), counter++, random());
}

// Temporary files of this target that a process left when it died between naming and
// renaming them; swept once per target and process. A process id now in use by another
// process keeps its file.
void SweepLeftovers(const std::string& target) {
  static std::mutex mutex;
  static std::set<std::pair<pid_t, std::string>> swept;  // by process: a fork sweeps anew
  {
    std::lock_guard lock(mutex);
    if (!swept.emplace(::getpid(), target).second) return;
  }
  fs::path folder = fs::path(target).parent_path();
  const std::string prefix = fs::path(target).filename().string() + ".tmp-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    fs::remove(entry.path(), ec);
  }
}

// Closes the descriptor and removes the temporary file unless the rename happened.
struct TempFile {
  std::string path;
  int fd = -1;
  bool renamed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view data) {
  const std::string target = Resolve(path);
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) Fail(path, "not a regular file", EISDIR);

  fs::path folder = fs::path(target).parent_path();
  const std::string dir = folder.empty() ? "." : folder.string();
  TempFile temp;
  // Written unnamed where the file system allows it, so that a crash while writing
  // leaves nothing behind; named only for the rename.
  bool unnamed = true;
  temp.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (temp.fd < 0) unnamed = false;
  for (int attempt = 0; temp.fd < 0; ++attempt) {
    temp.path = TempName(target);
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (temp.fd < 0 && (errno != EEXIST || attempt > 8)) {
      int error = errno;
      temp.path.clear();
      Fail(path, "cannot create a file beside it", error);
    }
  }
  // The umask narrowed the mode of the open; an existing file keeps its own.
  if (exists && ::fchmod(temp.fd, st.st_mode & 07777) != 0)
    Fail(path, "cannot set its mode", errno);

  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(temp.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(path, "cannot write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd) != 0) Fail(path, "cannot flush", errno);
  if (unnamed) {
    std::string self = fmt::format("/proc/self/fd/{}", temp.fd);
    for (int attempt = 0;; ++attempt) {
      temp.path = TempName(target);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        break;
      int error = errno;
      temp.path.clear();
      if (error != EEXIST || attempt > 8) Fail(path, "cannot name the file beside it", error);
    }
  }
  int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) Fail(path, "cannot close", errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) Fail(path, "cannot replace", errno);
  temp.renamed = true;
  SweepLeftovers(target);

  // The rename itself reaches the disk with its folder.
  int folderFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
}

}  // namespace engine
