#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/core/date_time.h"
#include "resources/zip_archive.h"

namespace engine {
class WorkerThread;
}

namespace krodu {

// Zip archives for the scripts: packing files and directories into an archive, and
// unpacking an archive into a directory, synchronously or on a worker thread, with
// progress through callbacks that carry status words. All static. An absent callback
// is not called.
//
// Unpacking keeps every entry inside the output directory: the entry's path, with its
// leading slashes and backslashes removed and its "." and ".." steps applied, must have
// the output directory's path components as its first components, or the entry is
// skipped; an entry reached through a symbolic link inside the output directory is
// skipped too. An entry never writes more than its declared size, and its data must end
// there with the CRC it declares.
class Unzip {
 public:
  using ZipCallback = std::function<void(const std::string& eventName, const std::string& tips)>;
  using UnzipCallback =
      std::function<void(const std::string& eventName, const std::string& tips,
                         const std::string& entryType, int64_t curEntryCount,
                         int64_t totalEntryCount, int64_t curUnZipSize, int64_t totalUnZipSize)>;
  // Answers true to extract the entry.
  using ShallUnzipCallback =
      std::function<bool(const std::string& entryType, const std::string& entryName, int64_t crc,
                         const engine::DateTime& dateTime)>;
  using Stream = std::shared_ptr<ZipOutputStream>;
  using Text = std::optional<std::string>;

  static constexpr int kCompressionLevel = 6;
  static constexpr int kCopyBufferSize = 16384;

  // Packs the files and directories in order into a new archive (deflate at level 6,
  // every entry under the password when one is given). "succ" only once the archive is
  // written; "fail" for bad arguments, a path that is neither file nor directory, an add
  // that fails or an archive that cannot be written (what was added stays on disk).
  // Raises when the output file cannot be created.
  static bool Zip(const std::optional<std::vector<std::string>>& fileOrDirectoryPathArray,
                  const Text& outputPathName, const Text& password, const ZipCallback& zipCallback);
  // One file as the entry parentDirPath + "/" + its file name (its file name alone when
  // parentDirPath is empty).
  static bool ZipFile(const Text& inputFilePath, const Text& parentDirPath, const Stream& stream,
                      const ZipCallback& zipCallback);
  // A directory entry, its files, then its subdirectories the same way (each list in
  // name order; linked directories are not followed). Raises when its subdirectories
  // cannot be listed.
  static bool ZipDirectory(const Text& inputDirPath, const Text& parentDirPath,
                           const Stream& stream, const ZipCallback& zipCallback);
  static int64_t GetZipEntryCount(const Text& inputFilePath);

  static bool UnzipFile(const Text& inputFilePath, const Text& outputFilePath, const Text& password,
                        const UnzipCallback& unzipCallback,
                        const ShallUnzipCallback& shallUnzipCallback);
  static bool UnzipFile(const std::optional<Bytes>& inputFileBytes, const Text& outputFilePath,
                        const Text& password, const UnzipCallback& unzipCallback);
  // The stream is closed when the archive is.
  static bool UnzipFile(const std::shared_ptr<ArchiveInputStream>& inputFileStream,
                        const Text& outputFilePath, const Text& password,
                        const UnzipCallback& unzipCallback,
                        const ShallUnzipCallback& shallUnzipCallback);
  // From the main thread: unpacks on a new worker thread, whose events reach
  // unzipCallback on the main thread in order, through the post queue captured here.
  // None (after "fail" at once) for bad arguments.
  static std::shared_ptr<engine::WorkerThread> AsyncUnzipFile(const Text& inputFilePath,
                                                              const Text& outputFilePath,
                                                              const Text& password,
                                                              const UnzipCallback& unzipCallback);
};

}  // namespace krodu
