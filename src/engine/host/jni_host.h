#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host/android_host.h"

namespace engine {
class PostQueue;
}

namespace engine::host {

// What the host looks up in Java, in one place.
//
// The engine's own player class hands out the activity and takes host messages:
//   class krodu.engine.Player {
//     static <activity> currentActivity;
//     static native void sendMessage(String objectName, String methodName, String message);
//   }
// sendMessage is ours (registered when the JVM starts): it queues `methodName` with the
// text `message` for the active scene object named `objectName`, delivered on the main
// thread at the next drain of the engine's post queue.
//
// Assets: `currentActivity.getAssets().open(path)` gives a java.io.InputStream, or throws
// an IOException when the package has no such file. On a device the activity and its
// asset manager are android.app.Activity and android.content.res.AssetManager; on a
// desktop JVM krodu.engine.Activity and krodu.engine.AssetManager stand in for them,
// with the same methods.
namespace jni_names {
inline constexpr char kPlayerClass[] = "krodu/engine/Player";
inline constexpr char kActivityField[] = "currentActivity";
inline constexpr char kSendMessage[] = "sendMessage";
inline constexpr char kSendMessageSignature[] =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";
#if defined(__ANDROID__)
inline constexpr char kActivityClass[] = "android/app/Activity";
inline constexpr char kActivityFieldSignature[] = "Landroid/app/Activity;";
inline constexpr char kAssetManagerClass[] = "android/content/res/AssetManager";
inline constexpr char kGetAssetsSignature[] = "()Landroid/content/res/AssetManager;";
#else
inline constexpr char kActivityClass[] = "krodu/engine/Activity";
inline constexpr char kActivityFieldSignature[] = "Lkrodu/engine/Activity;";
inline constexpr char kAssetManagerClass[] = "krodu/engine/AssetManager";
inline constexpr char kGetAssetsSignature[] = "()Lkrodu/engine/AssetManager;";
#endif
inline constexpr char kGetAssets[] = "getAssets";
inline constexpr char kOpen[] = "open";
inline constexpr char kOpenSignature[] = "(Ljava/lang/String;)Ljava/io/InputStream;";
}  // namespace jni_names

struct JniHostConfig {
  // Directories and jars of the JVM's class path.
  std::vector<std::string> classPath;
  // Further JVM options, e.g. "-Xcheck:jni".
  std::vector<std::string> options;
  // Receives what the JVM itself prints (its warnings, -Xcheck:jni's reports); the JVM
  // prints to the console when this is empty. Called from any thread; kept for the life
  // of the process.
  std::function<void(std::string_view)> vmOutput;
};

// The Android host over JNI, on a JVM in this process.
//
// One JVM per process, as JNI allows: the first Start creates it from its config, on the
// calling thread, which stays attached; every later Start reuses that JVM and its config
// (class path, options, output) and ignores its own. A JVM already made in the process
// by other code is reused the same way. The JVM's library is loaded at run time: from
// JAVA_HOME when set, else from the JDK of the `java` on PATH, else from the path found
// when the program was built (see jni/jvm_library.h).
//
// Threads: a call from a thread the JVM does not know attaches it, as a daemon thread so
// that it never holds up the JVM's end; it is detached when the thread ends.
//
// A JVM the host created is shut down when the process exits (unless Java code ended
// the process), so that its threads stop before the process's static objects go.
class JniAndroidHost final : public AndroidHost {
 public:
  // A host on this process's JVM, creating the JVM first when there is none. The host
  // captures the main-thread queue of the running engine (call it on the main thread):
  // host messages from Java go to the queue of the latest Start. Raises engine::Exception
  // when the JVM's library is not found or the JVM cannot be made.
  static std::shared_ptr<JniAndroidHost> Start(const JniHostConfig& config);

  ~JniAndroidHost() override;

  bool present() const override { return true; }
  bool HasStaticMethod(const std::string& cls, const std::string& method,
                       const std::string& signature) override;
  // Takes the JNI codes V I J F Z and Ljava/lang/String;; any other, an argument that does
  // not fit its parameter or a wrong count fails the call before it reaches Java. A
  // missing class or method fails quietly; an exception thrown by the method is cleared
  // and logged, and the call fails.
  bool CallStatic(const std::string& cls, const std::string& method, const std::string& signature,
                  const std::vector<JavaValue>& args, JavaValue& result) override;
  // The stream's methods raise engine::Exception when Java throws, or once it is closed.
  std::unique_ptr<AssetStream> OpenAsset(const std::string& path) override;

 private:
  explicit JniAndroidHost(std::shared_ptr<PostQueue> queue);

  std::shared_ptr<PostQueue> queue_;
};

}  // namespace engine::host
