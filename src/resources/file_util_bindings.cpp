#include "engine/lua/bind.h"
#include "resources/bindings.h"
#include "resources/file_util.h"

namespace krodu {

// Out parameters (dirInfo, msg) come back to the script as results after the flag.
// The package-only members (IsFullPathExistInternalAndroid,
// GetByteArrayFromFileInternalAndroid) are the program's own and stay unbound.
void BindFileUtil() {
  static bool done = false;
  if (done) return;
  done = true;
  using engine::lua::Class;

  Class<FileUtil>("FileUtil")
      .StaticProperty(
          "SearchExternal", [] { return FileUtil::SearchExternal; },
          [](bool on) { FileUtil::SearchExternal = on; })
      .StaticProperty(
          "SearchInternal", [] { return FileUtil::SearchInternal; },
          [](bool on) { FileUtil::SearchInternal = on; })
      .StaticProperty(
          "SearchEditor", [] { return FileUtil::SearchEditor; },
          [](bool on) { FileUtil::SearchEditor = on; })
      .StaticProperty("ExternalPath", [] { return FileUtil::ExternalPath; })
      .StaticProperty("InternalPath", [] { return FileUtil::InternalPath; })
      .StaticProperty("EditorPath", [] { return FileUtil::EditorPath; })
      .Static("Init", &FileUtil::Init)
      .Static("IsFullPath", &FileUtil::IsFullPath)
      .Static("ExternalFullPath", &FileUtil::ExternalFullPath)
      .Static("InternalFullPath", &FileUtil::InternalFullPath)
      .Static("EditorFullPath", &FileUtil::EditorFullPath)
      .Static("FullPathForName", &FileUtil::FullPathForName)
      .Static("IsFileExistExternal", &FileUtil::IsFileExistExternal)
      .Static("IsFileExistEditor", &FileUtil::IsFileExistEditor)
      .Static("IsFileExistInternal", &FileUtil::IsFileExistInternal)
      .Static("IsFileExist", &FileUtil::IsFileExist)
      .Static("IsFilePathExist", &FileUtil::IsFilePathExist)
      .Static("IsDirectoryPathExist", &FileUtil::IsDirectoryPathExist)
      .Static("IsDirectoryExistExternal", &FileUtil::IsDirectoryExistExternal)
      .Static("GetStringFromFile", &FileUtil::GetStringFromFile)
      .Static("GetByteArrayFromFile", &FileUtil::GetByteArrayFromFile)
      .Static("GetStringFromFilePath", &FileUtil::GetStringFromFilePath)
      .Static("GetByteArrayFromFilePath", &FileUtil::GetByteArrayFromFilePath)
      .Static("GetByteArrayFromFileExternal", &FileUtil::GetByteArrayFromFileExternal)
      .Static("FileSize", &FileUtil::FileSize)
      .Static("InternalFileSize", &FileUtil::InternalFileSize)
      .Static("ExternalFileSize", &FileUtil::ExternalFileSize)
      .Static("WriteStringToExternalFile", &FileUtil::WriteStringToExternalFile)
      .Static("CreateDirectory", &FileUtil::CreateDirectory)
      .Static("CreateDirRecusive", &FileUtil::CreateDirRecusive)
      .Static("ListFilesFromExternal", &FileUtil::ListFilesFromExternal)
      .Static("RenameDirectory", &FileUtil::RenameDirectory)
      .Static("RenameFile", &FileUtil::RenameFile)
      .Static("RemoveDirectory", &FileUtil::RemoveDirectory)
      .Static("RemoveFile", &FileUtil::RemoveFile)
      .Static("CopyFile", &FileUtil::CopyFile);
}

}  // namespace krodu
