#pragma once

#include <string>

namespace engine::host::jni {

// Where the JVM's library is looked for.
struct JvmSearch {
  std::string javaHome;  // JAVA_HOME; empty when unset
  std::string path;      // PATH
  std::string builtIn;   // the library found when the program was built; may be empty

  // This process's JAVA_HOME and PATH with the built-in path.
  static JvmSearch FromEnvironment();
};

// The JVM library to load: under JAVA_HOME when that is set (and then only there), else
// under the JDK of the first `java` on PATH with its links followed (bin/java ->
// lib/server/libjvm.so), else the built-in path. Raises engine::Exception naming the
// places it tried when none has the library.
std::string FindJvmLibrary(const JvmSearch& search);

}  // namespace engine::host::jni
