#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/host/android_host.h"

namespace engine::host {

// The host of a desktop player run on a package folder: a folder of the file system stands
// in for the app package. It answers the package test, the static call
// com.velmo.base.util.AppUtil.isAssetExist (Ljava/lang/String;)Z with a full package path
// ("/assets/dev/x"), for the regular files under the folder, and opens them as package
// asset streams by their path inside the package ("assets/dev/x"). A path that leads out of
// the folder, by ".." or through a link, names no file. There are no host classes behind
// it: every other static call fails, as where no host is present.
class PackageFolderHost final : public AndroidHost {
 public:
  static constexpr char kUtilClass[] = "com.velmo.base.util.AppUtil";
  static constexpr char kAssetExist[] = "isAssetExist";
  static constexpr char kAssetExistSignature[] = "(Ljava/lang/String;)Z";

  // The folder is resolved once, here; a folder that is not there holds no files.
  explicit PackageFolderHost(const std::filesystem::path& folder);

  bool present() const override { return false; }
  bool HasStaticMethod(const std::string& cls, const std::string& method,
                       const std::string& signature) override;
  bool CallStatic(const std::string& cls, const std::string& method, const std::string& signature,
                  const std::vector<JavaValue>& args, JavaValue& result) override;
  // The stream's methods raise engine::Exception when reading fails, or once it is closed.
  std::unique_ptr<AssetStream> OpenAsset(const std::string& path) override;

  // The file of a path inside the package: a regular file under the folder, or none.
  std::optional<std::filesystem::path> FileOf(std::string_view path) const;

 private:
  std::filesystem::path root_;  // resolved; empty when the folder is missing
};

}  // namespace engine::host
