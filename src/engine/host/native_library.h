#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine::host {

// Native libraries by file name, as the desktop host loads them. A name is looked up in
// the program's own directory, then in the configured directories, and nowhere else
// (never the system's library search path). Modules are numbered handles of our own;
// loading a loaded module again counts one more use of it.
class NativeLibraries {
 public:
  // The directories searched after the program's own, in order.
  static void SetSearchDirectories(std::vector<std::string> directories);
  static const std::vector<std::string>& searchDirectories();
  static std::string ProgramDirectory();

  // The module's handle; 0 when the name is no plain file name, no directory has it or
  // it fails to load.
  static int64_t Load(std::string_view fileName);
  // The handle of a module loaded already under that file name, else 0.
  static int64_t Find(std::string_view fileName);
  // The address of an export, or null.
  static void* Symbol(int64_t module, std::string_view exportName);
  // One use fewer; the library is unloaded after its last. False for an unknown handle.
  static bool Free(int64_t module);
  // The reason of the last failed load on this thread.
  static const std::string& lastError();
};

}  // namespace engine::host
