#include "engine/host/native_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace engine::host {

namespace {

namespace fs = std::filesystem;

struct Module {
  std::string fileName;
  std::string path;
  void* handle = nullptr;
  int uses = 0;
};

struct State {
  std::mutex mutex;
  std::vector<std::string> directories;
  std::map<int64_t, Module> modules;
  int64_t next = 0x4000;
};

State& state() {
  static State s;
  return s;
}

thread_local std::string t_lastError;

bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int64_t FindLocked(State& s, std::string_view fileName) {
  for (auto& [id, m] : s.modules)
    if (m.fileName == fileName) return id;
  return 0;
}

}  // namespace

void NativeLibraries::SetSearchDirectories(std::vector<std::string> directories) {
  std::lock_guard lock(state().mutex);
  state().directories = std::move(directories);
}

const std::vector<std::string>& NativeLibraries::searchDirectories() {
  return state().directories;
}

std::string NativeLibraries::ProgramDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

int64_t NativeLibraries::Load(std::string_view fileName) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!PlainFileName(fileName)) {
    t_lastError = fmt::format("\"{}\" is no plain library file name", fileName);
    return 0;
  }
  if (int64_t id = FindLocked(s, fileName)) {
    ++s.modules[id].uses;
    return id;
  }
  std::vector<std::string> dirs{ProgramDirectory()};
  dirs.insert(dirs.end(), s.directories.begin(), s.directories.end());
  t_lastError = fmt::format("{} is in none of the library directories", fileName);
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(dir) / std::string(fileName), ec);
    if (ec || !fs::is_regular_file(path, ec)) continue;
    // An absolute path: dlopen searches nothing.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      t_lastError = why ? why : "dlopen failed";
      return 0;
    }
    int64_t id = s.next++;
    s.modules[id] = Module{std::string(fileName), path.string(), handle, 1};
    return id;
  }
  return 0;
}

int64_t NativeLibraries::Find(std::string_view fileName) {
  std::lock_guard lock(state().mutex);
  return FindLocked(state(), fileName);
}

void* NativeLibraries::Symbol(int64_t module, std::string_view exportName) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.modules.find(module);
  if (it == s.modules.end()) return nullptr;
  return ::dlsym(it->second.handle, std::string(exportName).c_str());
}

bool NativeLibraries::Free(int64_t module) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.modules.find(module);
  if (it == s.modules.end()) return false;
  if (--it->second.uses <= 0) {
    ::dlclose(it->second.handle);
    s.modules.erase(it);
  }
  return true;
}

const std::string& NativeLibraries::lastError() {
  return t_lastError;
}

}  // namespace engine::host
