#include "engine/host/jni/jvm_library.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/core/error.h"

namespace engine::host::jni {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "i386";
#else
constexpr std::string_view kArch = "";
#endif

// The library inside a Java home, of JDK 9 and later or of JDK 8 and its JRE.
std::optional<std::string> LibraryUnder(const fs::path& home, std::vector<std::string>& tried) {
  std::vector<fs::path> candidates = {home / "lib/server/libjvm.so"};
  if (!kArch.empty()) {
    candidates.push_back(home / "jre/lib" / kArch / "server/libjvm.so");
    candidates.push_back(home / "lib" / kArch / "server/libjvm.so");
  }
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    tried.push_back(candidate.string());
  }
  return std::nullopt;
}

// The first executable `java` on the PATH, its links followed.
std::optional<fs::path> JavaOnPath(std::string_view path) {
  while (!path.empty()) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty()) continue;
    fs::path java = fs::path(dir) / "java";
    std::error_code ec;
    if (!fs::is_regular_file(java, ec) || ::access(java.c_str(), X_OK) != 0) continue;
    fs::path resolved = fs::canonical(java, ec);
    if (!ec) return resolved;
  }
  return std::nullopt;
}

}  // namespace

JvmSearch JvmSearch::FromEnvironment() {
  JvmSearch search;
  if (const char* home = std::getenv("JAVA_HOME")) search.javaHome = home;
  if (const char* path = std::getenv("PATH")) search.path = path;
#ifdef KRODU_JVM_LIBRARY
  search.builtIn = KRODU_JVM_LIBRARY;
#endif
  return search;
}

std::string FindJvmLibrary(const JvmSearch& search) {
  std::vector<std::string> tried;
  if (!search.javaHome.empty()) {
    if (auto found = LibraryUnder(search.javaHome, tried)) return *found;
    throw Exception(fmt::format("no JVM library under JAVA_HOME={} (tried {})", search.javaHome,
                                fmt::join(tried, ", ")));
  }
  if (std::optional<fs::path> java = JavaOnPath(search.path)) {
    // <home>/bin/java
    if (auto found = LibraryUnder(java->parent_path().parent_path(), tried)) return *found;
  } else {
    tried.push_back("java on PATH");
  }
  if (!search.builtIn.empty()) {
    std::error_code ec;
    if (fs::is_regular_file(search.builtIn, ec)) return search.builtIn;
    tried.push_back(search.builtIn);
  }
  throw Exception(
      fmt::format("no JVM library found (JAVA_HOME is unset; tried {})", fmt::join(tried, ", ")));
}

}  // namespace engine::host::jni
