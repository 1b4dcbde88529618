#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/lua/value.h"
#include "resources/unzip.h"

namespace krodu {

// The zip operations with Lua functions for callbacks, without the veto: each calls
// the Unzip operation with a callback that calls the function with the event's
// arguments, (eventName, tips) for packing and all seven for unpacking, except
// UnzipFile from a path, which leaves out the entry type. A function whose environment
// has gone is not called.
class UnzipLua {
 public:
  using Text = Unzip::Text;
  using LuaFunction = engine::lua::LuaFunction;

  static bool Zip(const std::optional<std::vector<std::string>>& fileOrDirectoryPathArray,
                  const Text& outputPathName, const Text& password, const LuaFunction& zipCallback);
  static bool ZipFile(const Text& inputFilePath, const Text& parentDirPath,
                      const Unzip::Stream& stream, const LuaFunction& zipCallback);
  static bool ZipDirectory(const Text& inputDirPath, const Text& parentDirPath,
                           const Unzip::Stream& stream, const LuaFunction& zipCallback);
  static bool UnzipFile(const Text& inputFilePath, const Text& outputFilePath, const Text& password,
                        const LuaFunction& unzipCallback);
  static bool UnzipFile(const std::optional<Bytes>& inputFileBytes, const Text& outputFilePath,
                        const Text& password, const LuaFunction& unzipCallback);
  static bool UnzipFile(const std::shared_ptr<ArchiveInputStream>& inputFileStream,
                        const Text& outputFilePath, const Text& password,
                        const LuaFunction& unzipCallback);
  static std::shared_ptr<engine::WorkerThread> AsyncUnzipFile(const Text& inputFilePath,
                                                              const Text& outputFilePath,
                                                              const Text& password,
                                                              const LuaFunction& unzipCallback);
};

}  // namespace krodu
