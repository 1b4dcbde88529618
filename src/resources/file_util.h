#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace engine::host {
class AssetStream;
}

namespace krodu {

// The program's file facade. Files live under two roots: the writable data folder
// ("external", where downloads go) and the app package ("internal", read through the
// Android host). Lookups try the external root first, so a downloaded file replaces
// the packaged one of the same relative path. A third, editor root is a switch only:
// it is never given a path, and while it has none nothing is found there.
//
// A full path is a text that begins with "/" or "jar:file:"; any other is relative
// and is combined with a root. All static, main thread only.
class FileUtil {
 public:
  static bool SearchExternal;
  static bool SearchInternal;
  static bool SearchEditor;
  // The roots; none until Init (the editor root stays none).
  static std::optional<std::string> ExternalPath;
  static std::optional<std::string> InternalPath;
  static std::optional<std::string> EditorPath;

  // Switches on the external and package searches and sets their roots (the writable
  // data folder and "/").
  static void Init();

  static bool IsFullPath(const std::optional<std::string>& strPath);
  // A full path unchanged, else the path under that root; the empty text for a
  // relative path while the root is none.
  static std::string ExternalFullPath(const std::string& path);
  static std::string InternalFullPath(const std::string& path);
  static std::string EditorFullPath(const std::string& path);
  // The full path in the first switched-on root that holds the file, or the empty
  // text. With `ignoreCase` the path is lowered for the external and package roots.
  static std::string FullPathForName(const std::string& filePath, bool ignoreCase);

  // Existence tests; false for none.
  static bool IsFileExistExternal(const std::optional<std::string>& filePath);
  static bool IsFileExistEditor(const std::optional<std::string>& filePath);
  static bool IsFileExistInternal(const std::optional<std::string>& filePath);
  // The package test of a full package path: asks the host, remembering its true answers.
  static bool IsFullPathExistInternalAndroid(const std::optional<std::string>& fullPath);
  static bool IsFileExist(const std::optional<std::string>& filePath);
  static bool IsFilePathExist(const std::optional<std::string>& filePath);
  static bool IsDirectoryPathExist(const std::optional<std::string>& dirPath);
  static bool IsDirectoryExistExternal(const std::optional<std::string>& dirPath);

  // Whole-file readers. The text readers decipher by sign (CryptUtil) and read UTF-8.
  // Failures are logged at information level and give none.
  static std::optional<std::string> GetStringFromFile(const std::string& filePath);
  static std::optional<Bytes> GetByteArrayFromFile(const std::string& filePath);
  // For full paths: the file system first, then the package.
  static std::optional<std::string> GetStringFromFilePath(const std::string& filePath);
  static std::optional<Bytes> GetByteArrayFromFilePath(const std::string& filePath);
  static std::optional<Bytes> GetByteArrayFromFileExternal(const std::string& externalFilePath);
  static std::optional<Bytes> GetByteArrayFromFileInternalAndroid(
      const std::string& internalFilePath);

  // Sizes in bytes; -1 when not found.
  static int64_t FileSize(const std::string& filePath);
  static int64_t InternalFileSize(const std::string& filePath);
  static int64_t ExternalFileSize(const std::string& filePath);

  // Writes the text (UTF-8, no byte-order mark) to the file, a relative path under the
  // external root, making its directory when the file is new.
  static bool WriteStringToExternalFile(const std::optional<std::string>& path,
                                        const std::optional<std::string>& dataStr);
  // Makes the directory and every missing parent. `dirInfo` is its absolute path, none
  // on failure; `msg` the failure's message, empty on success.
  static bool CreateDirectory(const std::string& dirPath, std::optional<std::string>& dirInfo,
                              std::string& msg);
  // Makes baseDir/a, baseDir/a/b, ... for the parts of toCreatePath.
  static void CreateDirRecusive(const std::string& baseDir, const std::string& toCreatePath);
  // The full paths of the files directly inside the directory under the external root.
  static std::vector<std::string> ListFilesFromExternal(const std::string& dir);
  // These use their paths as given and log nothing: `msg` carries the failure.
  static bool RenameDirectory(const std::string& srcDirPath, const std::string& desDirPath,
                              std::string& msg);
  static bool RenameFile(const std::string& srcFilePath, const std::string& desFilePath,
                         std::string& msg);
  // A missing directory is a success.
  static bool RemoveDirectory(const std::string& dirPath, std::string& msg, bool recursive);
  static bool RemoveFile(const std::string& filePath, std::string& msg);
  static bool CopyFile(const std::string& srcFilePath, const std::string& desFilePath,
                       std::string& msg, bool overrite);

 private:
  // Every package path the host has confirmed; it only grows.
  static std::set<std::string>& InternalAssetSet();
  // The host's answer whether the package holds the file at this full package path.
  static bool AskHostAssetExist(const std::string& fullPath);
};

}  // namespace krodu
