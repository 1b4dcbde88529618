#include "resources/unzip_lua.h"

#include "engine/host/worker_thread.h"
#include "engine/lua/callable.h"

namespace krodu {

namespace {

using engine::lua::LuaFunction;

Unzip::ZipCallback ZipEvents(const LuaFunction& f) {
  if (!f) return nullptr;
  return [f](const std::string& eventName, const std::string& tips) {
    if (f.alive()) f.Invoke(eventName, tips);
  };
}

Unzip::UnzipCallback UnzipEvents(const LuaFunction& f) {
  if (!f) return nullptr;
  return [f](const std::string& eventName, const std::string& tips, const std::string& entryType,
             int64_t cur, int64_t total, int64_t curSize, int64_t totalSize) {
    if (f.alive()) f.Invoke(eventName, tips, entryType, cur, total, curSize, totalSize);
  };
}

// UnzipFile from a path hands over six: the entry type is left out.
Unzip::UnzipCallback PathUnzipEvents(const LuaFunction& f) {
  if (!f) return nullptr;
  return [f](const std::string& eventName, const std::string& tips, const std::string&, int64_t cur,
             int64_t total, int64_t curSize, int64_t totalSize) {
    if (f.alive()) f.Invoke(eventName, tips, cur, total, curSize, totalSize);
  };
}

}  // namespace

bool UnzipLua::Zip(const std::optional<std::vector<std::string>>& fileOrDirectoryPathArray,
                   const Text& outputPathName, const Text& password,
                   const LuaFunction& zipCallback) {
  return Unzip::Zip(fileOrDirectoryPathArray, outputPathName, password, ZipEvents(zipCallback));
}

bool UnzipLua::ZipFile(const Text& inputFilePath, const Text& parentDirPath,
                       const Unzip::Stream& stream, const LuaFunction& zipCallback) {
  return Unzip::ZipFile(inputFilePath, parentDirPath, stream, ZipEvents(zipCallback));
}

bool UnzipLua::ZipDirectory(const Text& inputDirPath, const Text& parentDirPath,
                            const Unzip::Stream& stream, const LuaFunction& zipCallback) {
  return Unzip::ZipDirectory(inputDirPath, parentDirPath, stream, ZipEvents(zipCallback));
}

bool UnzipLua::UnzipFile(const Text& inputFilePath, const Text& outputFilePath,
                         const Text& password, const LuaFunction& unzipCallback) {
  return Unzip::UnzipFile(inputFilePath, outputFilePath, password, PathUnzipEvents(unzipCallback),
                          nullptr);
}

bool UnzipLua::UnzipFile(const std::optional<Bytes>& inputFileBytes, const Text& outputFilePath,
                         const Text& password, const LuaFunction& unzipCallback) {
  return Unzip::UnzipFile(inputFileBytes, outputFilePath, password, UnzipEvents(unzipCallback));
}

bool UnzipLua::UnzipFile(const std::shared_ptr<ArchiveInputStream>& inputFileStream,
                         const Text& outputFilePath, const Text& password,
                         const LuaFunction& unzipCallback) {
  return Unzip::UnzipFile(inputFileStream, outputFilePath, password, UnzipEvents(unzipCallback),
                          nullptr);
}

std::shared_ptr<engine::WorkerThread> UnzipLua::AsyncUnzipFile(const Text& inputFilePath,
                                                               const Text& outputFilePath,
                                                               const Text& password,
                                                               const LuaFunction& unzipCallback) {
  return Unzip::AsyncUnzipFile(inputFilePath, outputFilePath, password, UnzipEvents(unzipCallback));
}

}  // namespace krodu
