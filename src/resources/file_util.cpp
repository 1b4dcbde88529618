#include "resources/file_util.h"

#include "bridge/native_util.h"
#include "resources/package_input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <typeinfo>

#include <fmt/format.h>
#include <boost/core/demangle.hpp>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/host/android_host.h"
#include "resources/crypt_util.h"
#include "resources/text_codec.h"

namespace krodu {

namespace fs = std::filesystem;

bool FileUtil::SearchExternal = false;
bool FileUtil::SearchInternal = false;
bool FileUtil::SearchEditor = false;
std::optional<std::string> FileUtil::ExternalPath;
std::optional<std::string> FileUtil::InternalPath;
std::optional<std::string> FileUtil::EditorPath;

namespace {

constexpr std::string_view kJarPrefix = "jar:file:";

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// Root and relative path by the platform rule: one "/" between them.
std::string Combine(const std::string& root, const std::string& path) {
  if (path.empty()) return root;
  if (root.empty()) return path;
  if (path.front() == '/') return path;
  if (root.back() == '/') return root + path;
  return root + "/" + path;
}

std::string FullPathUnder(const std::optional<std::string>& root, const std::string& path) {
  if (FileUtil::IsFullPath(path)) return path;
  if (!root) return std::string();
  return Combine(*root, path);
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The whole file. A file that shrinks while it is read gives what it still holds.
Bytes ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw engine::Exception("cannot open the file: " + ErrnoText(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw engine::Exception("cannot read the file: " + ErrnoText(errno));
  if (info.st_size > INT32_MAX) {
    throw engine::Exception(
        fmt::format("the file is too large to be read whole ({} bytes)", info.st_size));
  }
  Bytes buffer(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw engine::Exception("cannot read the file: " + ErrnoText(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  buffer.resize(filled);
  return buffer;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw engine::Exception("cannot open the file for writing: " + ErrnoText(errno));
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      throw engine::Exception("cannot write the file: " + ErrnoText(error));
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw engine::Exception("cannot write the file: " + ErrnoText(errno));
}

// Deciphered by sign and read as UTF-8; a payload that does not decipher is a failure.
std::string DecipherText(const Bytes& bytes) {
  if (bytes.empty()) return std::string();
  std::optional<Bytes> plain = CryptUtil::DecryptToBytes(bytes);
  if (!plain) throw engine::Exception("the enciphered content does not decipher");
  return text_codec::Utf8(*plain);
}

// An error as the warnings show it: its type, message and stack trace.
std::string FullText(const std::exception& error) {
  return boost::core::demangle(typeid(error).name()) + ": " + engine::FormatException(error);
}

// Runs `work`; false with the failure's message in `msg` when it raises.
template <class F>
bool Attempt(std::string& msg, F work) {
  msg.clear();
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    msg = e.what();
    return false;
  }
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::set<std::string>& FileUtil::InternalAssetSet() {
  static std::set<std::string> set;
  return set;
}

bool FileUtil::AskHostAssetExist(const std::string& fullPath) {
  engine::lua::LuaValue result;
  AndroidUtil::CallStaticMethod("com.velmo.base.util.AppUtil", "isAssetExist",
                                "(Ljava/lang/String;)Z", result, {engine::lua::LuaValue(fullPath)});
  // The call's own flag is not consulted: no result is a "no".
  return result.type() == engine::lua::LuaValue::Type::Boolean && result.AsBool();
}

void FileUtil::Init() {
  SearchExternal = true;
  SearchInternal = true;
  SearchEditor = false;
  ExternalPath = engine::Application::persistentDataPath();
  InternalPath = "/";
  EditorPath.reset();
}

bool FileUtil::IsFullPath(const std::optional<std::string>& strPath) {
  if (!strPath || strPath->empty()) return false;
  return strPath->front() == '/' || strPath->starts_with(kJarPrefix);
}

std::string FileUtil::ExternalFullPath(const std::string& path) {
  return FullPathUnder(ExternalPath, path);
}

std::string FileUtil::InternalFullPath(const std::string& path) {
  return FullPathUnder(InternalPath, path);
}

std::string FileUtil::EditorFullPath(const std::string& path) {
  return FullPathUnder(EditorPath, path);
}

std::string FileUtil::FullPathForName(const std::string& filePath, bool ignoreCase) {
  std::string path = ignoreCase ? LowerAscii(filePath) : filePath;
  if (SearchExternal && IsFileExistExternal(path)) return ExternalFullPath(path);
  if (SearchEditor && IsFileExistEditor(filePath)) return EditorFullPath(filePath);
  if (SearchInternal && IsFileExistInternal(path)) return InternalFullPath(path);
  return std::string();
}

bool FileUtil::IsFileExistExternal(const std::optional<std::string>& filePath) {
  return filePath && FileExists(ExternalFullPath(*filePath));
}

bool FileUtil::IsFileExistEditor(const std::optional<std::string>& filePath) {
  return filePath && FileExists(EditorFullPath(*filePath));
}

bool FileUtil::IsFileExistInternal(const std::optional<std::string>& filePath) {
  return filePath && IsFullPathExistInternalAndroid(InternalFullPath(*filePath));
}

bool FileUtil::IsFullPathExistInternalAndroid(const std::optional<std::string>& fullPath) {
  if (!fullPath || fullPath->empty()) return false;
  std::set<std::string>& known = InternalAssetSet();
  if (known.contains(*fullPath)) return true;
  if (!AskHostAssetExist(*fullPath)) return false;
  known.insert(*fullPath);
  return true;
}

bool FileUtil::IsFileExist(const std::optional<std::string>& filePath) {
  return (SearchExternal && IsFileExistExternal(filePath)) ||
         (SearchEditor && IsFileExistEditor(filePath)) ||
         (SearchInternal && IsFileExistInternal(filePath));
}

bool FileUtil::IsFilePathExist(const std::optional<std::string>& filePath) {
  return filePath && FileExists(*filePath);
}

bool FileUtil::IsDirectoryPathExist(const std::optional<std::string>& dirPath) {
  return dirPath && DirectoryExists(*dirPath);
}

bool FileUtil::IsDirectoryExistExternal(const std::optional<std::string>& dirPath) {
  return dirPath && DirectoryExists(ExternalFullPath(*dirPath));
}

// --- readers ---

std::optional<std::string> FileUtil::GetStringFromFile(const std::string& filePath) {
  if (SearchExternal && IsFileExistExternal(filePath)) {
    try {
      return DecipherText(ReadWholeFile(ExternalFullPath(filePath)));
    } catch (const std::exception& e) {
      engine::Log::Info("GetStringFromFile fail:" + filePath + e.what());
      return std::nullopt;
    }
  }
  if (SearchInternal) {
    std::optional<Bytes> bytes = GetByteArrayFromFileInternalAndroid(InternalFullPath(filePath));
    if (!bytes) return std::string();
    try {
      return DecipherText(*bytes);
    } catch (const std::exception& e) {
      engine::Log::Info("GetStringFromFile fail:" + filePath + e.what());
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Bytes> FileUtil::GetByteArrayFromFile(const std::string& filePath) {
  if (SearchExternal && IsFileExistExternal(filePath)) {
    try {
      return ReadWholeFile(ExternalFullPath(filePath));
    } catch (const std::exception& e) {
      engine::Log::Info("GetByteArrayFromFile fail:" + filePath + e.what());
      return std::nullopt;
    }
  }
  if (SearchInternal) return GetByteArrayFromFileInternalAndroid(InternalFullPath(filePath));
  return std::nullopt;
}

namespace {

// The file system (the path resolved as the existence test resolves it), else the package.
std::optional<Bytes> ReadFromFilePath(const std::string& filePath, const char* failPrefix) {
  if (FileUtil::IsFileExistExternal(filePath)) {
    try {
      return ReadWholeFile(FileUtil::ExternalFullPath(filePath));
    } catch (const std::exception& e) {
      engine::Log::Info(failPrefix + filePath + e.what());
      return std::nullopt;
    }
  }
  return FileUtil::GetByteArrayFromFileInternalAndroid(filePath);
}

}  // namespace

std::optional<std::string> FileUtil::GetStringFromFilePath(const std::string& filePath) {
  static constexpr const char* kFail = "GetStringFromFilePath fail:";
  std::optional<Bytes> bytes = ReadFromFilePath(filePath, kFail);
  if (!bytes) return std::nullopt;
  try {
    return DecipherText(*bytes);
  } catch (const std::exception& e) {
    engine::Log::Info(kFail + filePath + e.what());
    return std::nullopt;
  }
}

std::optional<Bytes> FileUtil::GetByteArrayFromFilePath(const std::string& filePath) {
  return ReadFromFilePath(filePath, "GetByteArrayFromFilePath fail:");
}

std::optional<Bytes> FileUtil::GetByteArrayFromFileExternal(const std::string& externalFilePath) {
  if (!FileExists(externalFilePath)) return std::nullopt;
  try {
    return ReadWholeFile(externalFilePath);
  } catch (const std::exception& e) {
    engine::Log::Info("GetByteArrayFromFileExternal fail:" + externalFilePath + e.what());
    return std::nullopt;
  }
}

std::optional<Bytes> FileUtil::GetByteArrayFromFileInternalAndroid(
    const std::string& internalFilePath) {
  if (!IsFileExistInternal(internalFilePath)) return std::nullopt;
  std::string fullPath = InternalFullPath(internalFilePath);
  try {
    PackageInputStream stream(fullPath);
    if (!stream) return std::nullopt;
    int32_t length = stream.Length();
    if (length < 1) return Bytes();
    Bytes buffer(static_cast<size_t>(length));
    int filled = 0;
    while (filled < length) {
      int n = stream.Read(buffer, filled, length - filled);
      if (n <= 0) break;  // the end of the stream, or a failed read (logged by the stream)
      filled += n;
    }
    // The host said how many bytes there are: fewer is a failed read, never a short file.
    if (filled < length)
      throw engine::Exception(
          fmt::format("the package stream ended after {} of {} bytes", filled, length));
    return buffer;
  } catch (const std::exception& e) {
    engine::Log::Info("GetByteArrayFromFile fail:" + fullPath + e.what());
    return std::nullopt;
  }
}

// --- sizes ---

int64_t FileUtil::FileSize(const std::string& filePath) {
  if (SearchExternal && IsFileExistExternal(filePath)) return ExternalFileSize(filePath);
  if (SearchEditor && IsFileExistEditor(filePath)) {
    std::error_code ec;
    auto size = fs::file_size(EditorFullPath(filePath), ec);
    return ec ? -1 : static_cast<int64_t>(size);
  }
  if (SearchInternal) return InternalFileSize(filePath);
  return -1;
}

int64_t FileUtil::InternalFileSize(const std::string& filePath) {
  try {
    PackageInputStream stream(InternalFullPath(filePath));
    if (!stream) return -1;
    return stream.Length();
  } catch (const std::exception& e) {
    engine::Log::Info("get FileSize fail:" + filePath + e.what());
    return -1;
  }
}

int64_t FileUtil::ExternalFileSize(const std::string& filePath) {
  std::string path = ExternalFullPath(filePath);
  if (!FileExists(path)) return -1;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// --- writers and directories ---

bool FileUtil::WriteStringToExternalFile(const std::optional<std::string>& path,
                                         const std::optional<std::string>& dataStr) {
  if (!path || !dataStr) return false;
  try {
    std::string fullPath = ExternalFullPath(*path);
    if (fullPath.empty()) throw engine::Exception("there is no writable data folder");
    if (!FileExists(fullPath)) {
      std::string dir = fs::path(fullPath).parent_path().string();
      if (!dir.empty() && !DirectoryExists(dir)) {
        std::optional<std::string> dirInfo;
        std::string msg;
        if (!CreateDirectory(dir, dirInfo, msg)) return false;
      }
    }
    WriteWholeFile(fullPath, *dataStr);
    return true;
  } catch (const std::exception& e) {
    engine::Log::Info(std::string("WriteStringToExternalFile Exception:") + e.what());
    return false;
  }
}

bool FileUtil::CreateDirectory(const std::string& dirPath, std::optional<std::string>& dirInfo,
                               std::string& msg) {
  dirInfo.reset();
  msg.clear();
  try {
    if (dirPath.empty()) throw engine::Exception("the directory path is empty");
    std::error_code ec;
    fs::create_directories(dirPath, ec);
    if (ec) throw fs::filesystem_error("cannot create the directory", dirPath, ec);
    if (!DirectoryExists(dirPath)) {
      throw fs::filesystem_error("cannot create the directory", dirPath,
                                 std::make_error_code(std::errc::not_a_directory));
    }
    dirInfo = fs::absolute(dirPath).lexically_normal().string();
    return true;
  } catch (const std::exception& e) {
    msg = e.what();
    dirInfo.reset();
    engine::Log::Error("CreateDirectory Error:" + msg);
    return false;
  }
}

void FileUtil::CreateDirRecusive(const std::string& baseDir, const std::string& toCreatePath) {
  std::string current = baseDir;
  try {
    size_t start = 0;
    while (start <= toCreatePath.size()) {
      size_t end = toCreatePath.find('/', start);
      if (end == std::string::npos) end = toCreatePath.size();
      if (end > start) {
        current = Combine(current, toCreatePath.substr(start, end - start));
        if (!DirectoryExists(current)) fs::create_directory(current);
      }
      start = end + 1;
    }
  } catch (const std::exception& e) {
    engine::Log::Warning("CreateDirRecusive path:" + current + toCreatePath +
                         ", error:" + FullText(e));
  }
}

std::vector<std::string> FileUtil::ListFilesFromExternal(const std::string& dir) {
  std::vector<std::string> files;
  std::string path = dir;
  try {
    // An empty path would name the root of the file system.
    if (path.empty()) throw engine::Exception("the directory path is empty");
    if (path.back() != '/') path += '/';
    if (SearchExternal && IsDirectoryExistExternal(path)) {
      std::string fullPath = ExternalFullPath(path);
      for (const fs::directory_entry& entry : fs::directory_iterator(fullPath)) {
        if (!entry.is_directory()) files.push_back(fullPath + entry.path().filename().string());
      }
    }
  } catch (const std::exception& e) {
    engine::Log::Warning("ListFilesFromExternal path:" + path + ", error:" + FullText(e));
  }
  return files;
}

bool FileUtil::RenameDirectory(const std::string& srcDirPath, const std::string& desDirPath,
                               std::string& msg) {
  return Attempt(msg, [&] {
    if (!DirectoryExists(srcDirPath))
      throw engine::Exception("the directory does not exist: " + srcDirPath);
    if (PathExists(desDirPath)) throw engine::Exception("the destination exists: " + desDirPath);
    fs::rename(srcDirPath, desDirPath);
  });
}

bool FileUtil::RenameFile(const std::string& srcFilePath, const std::string& desFilePath,
                          std::string& msg) {
  return Attempt(msg, [&] {
    if (!FileExists(srcFilePath))
      throw engine::Exception("the file does not exist: " + srcFilePath);
    if (PathExists(desFilePath)) throw engine::Exception("the destination exists: " + desFilePath);
    fs::rename(srcFilePath, desFilePath);
  });
}

bool FileUtil::RemoveDirectory(const std::string& dirPath, std::string& msg, bool recursive) {
  return Attempt(msg, [&] {
    if (!DirectoryExists(dirPath)) return;
    if (recursive)
      fs::remove_all(dirPath);
    else
      fs::remove(dirPath);
  });
}

bool FileUtil::RemoveFile(const std::string& filePath, std::string& msg) {
  return Attempt(msg, [&] {
    if (DirectoryExists(filePath)) throw engine::Exception("the path is a directory: " + filePath);
    fs::remove(filePath);  // a missing file is already gone
  });
}

bool FileUtil::CopyFile(const std::string& srcFilePath, const std::string& desFilePath,
                        std::string& msg, bool overrite) {
  return Attempt(msg, [&] {
    if (!FileExists(srcFilePath))
      throw engine::Exception("the file does not exist: " + srcFilePath);
    fs::copy_file(srcFilePath, desFilePath,
                  overrite ? fs::copy_options::overwrite_existing : fs::copy_options::none);
  });
}

}  // namespace krodu
