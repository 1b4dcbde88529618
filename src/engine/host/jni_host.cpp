#include "engine/host/jni_host.h"

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/post_queue.h"

// Without the JDK's headers the program builds with a host that cannot start.
#if __has_include(<jni.h>)
#define KRODU_HOST_HAS_JNI 1
#include <dlfcn.h>
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/ranges.h>

#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/host/jni/jvm_library.h"
#include "engine/host/jni/signature.h"
#include "engine/host/jni/text.h"
#endif

namespace engine::host {

JniAndroidHost::JniAndroidHost(std::shared_ptr<PostQueue> queue) : queue_(std::move(queue)) {}

JniAndroidHost::~JniAndroidHost() = default;

#ifdef KRODU_HOST_HAS_JNI

namespace {

using jni::Kind;

constexpr jint kJniVersion = JNI_VERSION_1_6;
// An asset read asks Java for at most this many bytes, through one array of that size.
constexpr jsize kReadChunk = 64 * 1024;

using CreateJavaVmFn = jint(JNICALL*)(JavaVM**, void**, void*);
using GetCreatedJavaVmsFn = jint(JNICALL*)(JavaVM**, jsize, jsize*);

// The process's JVM and what the host keeps of it: made once, never freed.
struct Vm {
  JavaVM* java = nullptr;
  bool ours = false;               // created here rather than found
  std::atomic<bool> ended{false};  // shut down at the process's exit
  jclass player = nullptr;         // global; null when the class path has no player class
  jclass ioException = nullptr;    // global
  jmethodID toString = nullptr;    // Throwable.toString
  // java.io.InputStream's
  jmethodID available = nullptr, mark = nullptr, reset = nullptr, skip = nullptr, read = nullptr,
            close = nullptr;
};

Vm* g_vm = nullptr;
// Set when Java code ends the process (System.exit): the JVM is then going down itself.
std::atomic<bool> g_javaEnded{false};
std::function<void(std::string_view)>* g_vmOutput = nullptr;  // never freed: JVM threads print late

// Where host messages from Java go: the queue of the latest Start.
struct MessageTarget {
  std::mutex mutex;
  std::weak_ptr<PostQueue> queue;
};
MessageTarget& Messages() {
  static auto* target = new MessageTarget;  // reached from JVM threads until the very end
  return *target;
}

// Detaches, when its thread ends, a thread the host attached.
struct Attachment {
  JavaVM* java = nullptr;
  ~Attachment() {
    if (java && g_vm && !g_vm->ended) java->DetachCurrentThread();
  }
};

// This thread's JNI environment, attaching the thread (as a daemon) when the JVM does not
// know it; null when it cannot attach or the JVM has ended.
JNIEnv* EnvOfThread(const Vm& vm) {
  if (vm.ended) return nullptr;
  JNIEnv* env = nullptr;
  jint got = vm.java->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
  if (got == JNI_OK) return env;
  if (got != JNI_EDETACHED) return nullptr;
  JavaVMAttachArgs args{kJniVersion, const_cast<char*>("krodu native thread"), nullptr};
  if (vm.java->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK)
    return nullptr;
  thread_local Attachment attachment;
  attachment.java = vm.java;
  return env;
}

// The environment for a host call, or null with the reason logged.
JNIEnv* EnvForCall(const Vm& vm, std::string_view what) {
  JNIEnv* env = EnvOfThread(vm);
  if (!env)
    Log::Error(fmt::format(
        "{}: {}", what, vm.ended ? "the JVM has ended" : "this thread cannot attach to the JVM"));
  return env;
}

// Local references made while it lives are dropped with it.
class LocalFrame {
 public:
  LocalFrame(JNIEnv* env, jint capacity) : env_(env), pushed_(env->PushLocalFrame(capacity) == 0) {
    if (!pushed_) env_->ExceptionClear();
  }
  ~LocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;
  explicit operator bool() const { return pushed_; }

 private:
  JNIEnv* env_;
  bool pushed_;
};

// Clears a pending exception; whether there was one.
bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

std::optional<std::string> ToUtf8(JNIEnv* env, jstring text) {
  jsize length = env->GetStringLength(text);
  const jchar* chars = env->GetStringChars(text, nullptr);
  if (!chars) {
    ClearException(env);
    return std::nullopt;
  }
  std::u16string utf16(chars, chars + length);
  env->ReleaseStringChars(text, chars);
  return jni::Utf16ToUtf8(utf16);
}

// Null when Java cannot make it (an exception may be pending).
jstring ToJava(JNIEnv* env, std::string_view text) {
  std::u16string utf16 = jni::Utf8ToUtf16(text);
  if (utf16.size() > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  std::vector<jchar> chars(utf16.begin(), utf16.end());
  static const jchar kNone = 0;
  return env->NewString(chars.empty() ? &kNone : chars.data(), static_cast<jsize>(chars.size()));
}

// Takes the pending exception off the thread: its text, none when there is none.
// `isIo` tells whether it is a java.io.IOException.
std::optional<std::string> TakeException(JNIEnv* env, const Vm& vm, bool* isIo = nullptr) {
  if (!env->ExceptionCheck()) return std::nullopt;
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  std::string text = "a Java exception";
  if (!thrown) return text;
  if (isIo) *isIo = env->IsInstanceOf(thrown, vm.ioException);
  auto described = static_cast<jstring>(env->CallObjectMethod(thrown, vm.toString));
  if (!ClearException(env) && described) {
    if (std::optional<std::string> s = ToUtf8(env, described)) text = std::move(*s);
    env->DeleteLocalRef(described);
  }
  env->DeleteLocalRef(thrown);
  return text;
}

// The class and its static method; false, the exception cleared, when either is missing.
bool FindStatic(JNIEnv* env, const std::string& cls, const std::string& method,
                const std::string& signature, jclass& found, jmethodID& id) {
  found = env->FindClass(jni::JniClassName(cls).c_str());
  if (!found) {
    ClearException(env);
    return false;
  }
  id = env->GetStaticMethodID(found, method.c_str(), signature.c_str());
  if (!id) {
    ClearException(env);
    return false;
  }
  return true;
}

// An instance method by class name; null, logged, when it is missing.
jmethodID FindMethod(JNIEnv* env, const char* cls, const char* method, const char* signature) {
  jclass found = env->FindClass(cls);
  jmethodID id = found ? env->GetMethodID(found, method, signature) : nullptr;
  if (!id) {
    ClearException(env);
    Log::Warning(fmt::format("the host has no method {}.{}{}", cls, method, signature));
  }
  if (found) env->DeleteLocalRef(found);
  return id;
}

// --- host messages ---

void PostHostMessage(std::string object, std::string method, std::string text) {
  std::shared_ptr<PostQueue> queue;
  {
    MessageTarget& target = Messages();
    std::lock_guard lock(target.mutex);
    queue = target.queue.lock();
  }
  if (!queue) {
    Log::Warning(
        fmt::format("host message {} to '{}' dropped: no host is running", method, object));
    return;
  }
  queue->Post([object = std::move(object), method = std::move(method), text = std::move(text)] {
    auto target = SceneObject::Find(object);
    if (!target) {
      Log::Warning(fmt::format("host message {}: no active object named '{}'", method, object));
      return;
    }
    target->SendMessage(method, MessageArg(text), SendMessageOptions::DontRequireReceiver);
  });
}

// Player.sendMessage(String objectName, String methodName, String message), from any
// Java thread.
void JNICALL SendMessageFromJava(JNIEnv* env, jclass, jstring objectName, jstring methodName,
                                 jstring message) {
  try {
    auto text = [env](jstring s) { return s ? ToUtf8(env, s).value_or("") : std::string(); };
    PostHostMessage(text(objectName), text(methodName), text(message));
  } catch (...) {
    // Nothing may unwind into the JVM.
    LogCurrentException();
  }
}

// --- the JVM ---

jint JNICALL PrintFromVm(FILE*, const char* format, va_list args) {
  va_list counting;
  va_copy(counting, args);
  int size = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (size <= 0) return size;
  std::string text(static_cast<std::size_t>(size), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  try {
    (*g_vmOutput)(text);
  } catch (...) {
    // Nothing may unwind into the JVM.
  }
  return size;
}

void JNICALL JavaEnds(jint) {
  g_javaEnded = true;
}

void EndVm() {
  if (!g_vm || !g_vm->ours || g_javaEnded) return;
  g_vm->ended = true;
  g_vm->java->DestroyJavaVM();
}

const char* JniErrorName(jint code) {
  switch (code) {
    case JNI_EDETACHED:
      return "thread detached";
    case JNI_EVERSION:
      return "JNI version not supported";
    case JNI_ENOMEM:
      return "not enough memory";
    case JNI_EEXIST:
      return "a JVM already exists";
    case JNI_EINVAL:
      return "invalid arguments (see the JVM's own message)";
    default:
      return "unknown error (see the JVM's own message)";
  }
}

JNIEnv* CreateVm(CreateJavaVmFn create, const JniHostConfig& config, const std::string& library,
                 Vm& vm) {
  std::vector<std::string> texts;
  if (!config.classPath.empty())
    texts.push_back(fmt::format("-Djava.class.path={}", fmt::join(config.classPath, ":")));
  texts.insert(texts.end(), config.options.begin(), config.options.end());
  std::vector<JavaVMOption> options;
  for (const std::string& text : texts)
    options.push_back({const_cast<char*>(text.c_str()), nullptr});
  if (config.vmOutput) {
    if (g_vmOutput)
      *g_vmOutput = config.vmOutput;
    else
      g_vmOutput = new std::function<void(std::string_view)>(config.vmOutput);
    options.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&PrintFromVm)});
  }
  options.push_back({const_cast<char*>("exit"), reinterpret_cast<void*>(&JavaEnds)});
  JavaVMInitArgs args{};
  args.version = kJniVersion;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JNIEnv* env = nullptr;
  jint made = create(&vm.java, reinterpret_cast<void**>(&env), &args);
  if (made != JNI_OK)
    throw Exception(fmt::format("the JVM of {} could not be made with options [{}]: {}", library,
                                fmt::join(texts, " "), JniErrorName(made)));
  return env;
}

// Keeps what every host call needs and registers the player's native method.
void Prepare(JNIEnv* env, Vm& vm) {
  LocalFrame frame(env, 8);
  if (!frame) throw Exception("the JVM has no room for a local frame");
  jclass throwable = env->FindClass("java/lang/Throwable");
  vm.toString =
      throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
  jclass io = env->FindClass("java/io/IOException");
  vm.ioException = io ? static_cast<jclass>(env->NewGlobalRef(io)) : nullptr;
  jclass input = env->FindClass("java/io/InputStream");
  if (input) {
    vm.available = env->GetMethodID(input, "available", "()I");
    vm.mark = env->GetMethodID(input, "mark", "(I)V");
    vm.reset = env->GetMethodID(input, "reset", "()V");
    vm.skip = env->GetMethodID(input, "skip", "(J)J");
    vm.read = env->GetMethodID(input, "read", "([BII)I");
    vm.close = env->GetMethodID(input, "close", "()V");
  }
  if (ClearException(env) || !vm.toString || !vm.ioException || !vm.close)
    throw Exception("the JVM lacks classes of java.lang and java.io");

  jclass player = env->FindClass(jni_names::kPlayerClass);
  if (!player) {
    ClearException(env);
    Log::Warning(fmt::format("no {} on the JVM's class path: host messages and assets are off",
                             jni_names::kPlayerClass));
    return;
  }
  JNINativeMethod natives[] = {{const_cast<char*>(jni_names::kSendMessage),
                                const_cast<char*>(jni_names::kSendMessageSignature),
                                reinterpret_cast<void*>(&SendMessageFromJava)}};
  if (env->RegisterNatives(player, natives, 1) != JNI_OK) {
    ClearException(env);
    Log::Warning(fmt::format("{} declares no native {}{}: host messages are off",
                             jni_names::kPlayerClass, jni_names::kSendMessage,
                             jni_names::kSendMessageSignature));
  }
  vm.player = static_cast<jclass>(env->NewGlobalRef(player));
}

Vm& StartVm(const JniHostConfig& config) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (g_vm) return *g_vm;
  std::string library = jni::FindJvmLibrary(jni::JvmSearch::FromEnvironment());
  // Local: the JVM loads its own libraries, which find it by name.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw Exception(fmt::format("cannot load the JVM library: {}", ::dlerror()));
  auto getCreated = reinterpret_cast<GetCreatedJavaVmsFn>(::dlsym(handle, "JNI_GetCreatedJavaVMs"));
  auto create = reinterpret_cast<CreateJavaVmFn>(::dlsym(handle, "JNI_CreateJavaVM"));
  if (!getCreated || !create) {
    ::dlclose(handle);
    throw Exception(fmt::format("{} is no JVM library: it lacks JNI_CreateJavaVM", library));
  }
  auto vm = std::make_unique<Vm>();
  JNIEnv* env = nullptr;
  jsize count = 0;
  if (getCreated(&vm->java, 1, &count) == JNI_OK && count > 0) {
    env = EnvOfThread(*vm);
    if (!env) throw Exception("cannot attach to the JVM already in this process");
  } else {
    env = CreateVm(create, config, library, *vm);
    vm->ours = true;
  }
  Prepare(env, *vm);
  g_vm = vm.release();
  if (g_vm->ours) std::atexit(EndVm);
  return *g_vm;
}

// --- assets ---

class JniAssetStream final : public AssetStream {
 public:
  JniAssetStream(const Vm& vm, jobject stream, std::string path)
      : vm_(vm), stream_(stream), path_(std::move(path)) {}
  ~JniAssetStream() override {
    try {
      close();
    } catch (const std::exception& e) {
      Log::Warning(e.what());
    }
  }

  int64_t available() override {
    JNIEnv* env = Use("available");
    jint n = env->CallIntMethod(stream_, vm_.available);
    Check(env, "available");
    return n;
  }
  void mark(int64_t readLimit) override {
    JNIEnv* env = Use("mark");
    env->CallVoidMethod(
        stream_, vm_.mark,
        static_cast<jint>(std::clamp<int64_t>(readLimit, std::numeric_limits<jint>::min(),
                                              std::numeric_limits<jint>::max())));
    Check(env, "mark");
  }
  void reset() override {
    JNIEnv* env = Use("reset");
    env->CallVoidMethod(stream_, vm_.reset);
    Check(env, "reset");
  }
  int64_t skip(int64_t count) override {
    JNIEnv* env = Use("skip");
    jlong n = env->CallLongMethod(stream_, vm_.skip, static_cast<jlong>(count));
    Check(env, "skip");
    return n;
  }
  int64_t read(uint8_t* buffer, int64_t count) override {
    JNIEnv* env = Use("read");
    if (count < 0) throw Exception(fmt::format("asset {}: read of {} bytes", path_, count));
    if (count == 0) return 0;
    auto chunk = static_cast<jsize>(std::min<int64_t>(count, kReadChunk));
    LocalFrame frame(env, 2);
    if (!frame) throw Exception(fmt::format("asset {}: read: no room for a local frame", path_));
    jbyteArray bytes = env->NewByteArray(chunk);
    Check(env, "read");
    jint n = env->CallIntMethod(stream_, vm_.read, bytes, jint{0}, chunk);
    Check(env, "read");
    if (n > chunk)
      throw Exception(fmt::format("asset {}: read gave {} bytes for {}", path_, n, chunk));
    if (n > 0) env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(buffer));
    return n < 0 ? -1 : n;
  }
  void close() override {
    if (!stream_) return;
    jobject stream = std::exchange(stream_, nullptr);
    JNIEnv* env = EnvOfThread(vm_);
    if (!env) {
      // Once the JVM has ended there is nothing left to release.
      if (vm_.ended) return;
      throw Exception(fmt::format("asset {}: close: no JVM for this thread", path_));
    }
    env->CallVoidMethod(stream, vm_.close);
    std::optional<std::string> thrown = TakeException(env, vm_);
    env->DeleteGlobalRef(stream);
    if (thrown) throw Exception(fmt::format("asset {}: close failed: {}", path_, *thrown));
  }

 private:
  JNIEnv* Use(const char* what) {
    if (!stream_) throw Exception(fmt::format("asset {}: {} after close", path_, what));
    JNIEnv* env = EnvOfThread(vm_);
    if (!env) throw Exception(fmt::format("asset {}: {}: no JVM for this thread", path_, what));
    return env;
  }
  void Check(JNIEnv* env, const char* what) {
    if (std::optional<std::string> thrown = TakeException(env, vm_))
      throw Exception(fmt::format("asset {}: {} failed: {}", path_, what, *thrown));
  }

  const Vm& vm_;
  jobject stream_;  // global
  std::string path_;
};

}  // namespace

std::shared_ptr<JniAndroidHost> JniAndroidHost::Start(const JniHostConfig& config) {
  StartVm(config);
  std::shared_ptr<PostQueue> queue = PostQueue::Main();
  {
    MessageTarget& target = Messages();
    std::lock_guard lock(target.mutex);
    target.queue = queue;
  }
  return std::shared_ptr<JniAndroidHost>(new JniAndroidHost(std::move(queue)));
}

bool JniAndroidHost::HasStaticMethod(const std::string& cls, const std::string& method,
                                     const std::string& signature) {
  JNIEnv* env = EnvForCall(*g_vm, cls);
  if (!env) return false;
  LocalFrame frame(env, 4);
  jclass found;
  jmethodID id;
  return frame && FindStatic(env, cls, method, signature, found, id);
}

bool JniAndroidHost::CallStatic(const std::string& cls, const std::string& method,
                                const std::string& signature, const std::vector<JavaValue>& args,
                                JavaValue& result) {
  result = std::monostate{};
  const Vm& vm = *g_vm;
  std::string what = fmt::format("{}.{}{}", cls, method, signature);
  std::optional<jni::CallSignature> parsed = jni::ParseCallSignature(signature);
  if (!parsed) {
    Log::Warning(fmt::format("{}: a host call passes only V I J F Z and String", what));
    return false;
  }
  if (args.size() != parsed->parameters.size()) {
    Log::Warning(fmt::format("{}: {} arguments for {} parameters", what, args.size(),
                             parsed->parameters.size()));
    return false;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!jni::Fits(parsed->parameters[i], args[i])) {
      Log::Warning(fmt::format("{}: argument {} does not fit its parameter", what, i + 1));
      return false;
    }
  }
  JNIEnv* env = EnvForCall(vm, what);
  if (!env) return false;
  LocalFrame frame(env, static_cast<jint>(8 + args.size()));
  jclass found;
  jmethodID id;
  if (!frame || !FindStatic(env, cls, method, signature, found, id)) return false;

  std::vector<jvalue> values(std::max<std::size_t>(args.size(), 1));
  for (std::size_t i = 0; i < args.size(); ++i) {
    switch (parsed->parameters[i]) {
      case Kind::Int:
        values[i].i = std::get<int32_t>(args[i]);
        break;
      case Kind::Long:
        values[i].j = std::get<int64_t>(args[i]);
        break;
      case Kind::Float:
        values[i].f = std::get<float>(args[i]);
        break;
      case Kind::Boolean:
        values[i].z = std::get<bool>(args[i]) ? JNI_TRUE : JNI_FALSE;
        break;
      case Kind::String:
        values[i].l = ToJava(env, std::get<std::string>(args[i]));
        if (!values[i].l) {
          Log::Warning(fmt::format("{}: argument {}: {}", what, i + 1,
                                   TakeException(env, vm).value_or("no Java string")));
          return false;
        }
        break;
      case Kind::Void:
        return false;
    }
  }

  jvalue out{};
  switch (parsed->result) {
    case Kind::Void:
      env->CallStaticVoidMethodA(found, id, values.data());
      break;
    case Kind::Int:
      out.i = env->CallStaticIntMethodA(found, id, values.data());
      break;
    case Kind::Long:
      out.j = env->CallStaticLongMethodA(found, id, values.data());
      break;
    case Kind::Float:
      out.f = env->CallStaticFloatMethodA(found, id, values.data());
      break;
    case Kind::Boolean:
      out.z = env->CallStaticBooleanMethodA(found, id, values.data());
      break;
    case Kind::String:
      out.l = env->CallStaticObjectMethodA(found, id, values.data());
      break;
  }
  if (std::optional<std::string> thrown = TakeException(env, vm)) {
    Log::Warning(fmt::format("{} threw {}", what, *thrown));
    return false;
  }

  switch (parsed->result) {
    case Kind::Void:
      break;
    case Kind::Int:
      result = static_cast<int32_t>(out.i);
      break;
    case Kind::Long:
      result = static_cast<int64_t>(out.j);
      break;
    case Kind::Float:
      result = static_cast<float>(out.f);
      break;
    case Kind::Boolean:
      result = out.z != JNI_FALSE;
      break;
    case Kind::String:
      if (out.l) {
        std::optional<std::string> text = ToUtf8(env, static_cast<jstring>(out.l));
        if (!text) return false;
        result = std::move(*text);
      }
      break;
  }
  return true;
}

std::unique_ptr<AssetStream> JniAndroidHost::OpenAsset(const std::string& path) {
  namespace names = jni_names;
  const Vm& vm = *g_vm;
  if (!vm.player) return nullptr;
  JNIEnv* env = EnvForCall(vm, "open asset " + path);
  if (!env) return nullptr;
  LocalFrame frame(env, 16);
  if (!frame) return nullptr;

  jfieldID field =
      env->GetStaticFieldID(vm.player, names::kActivityField, names::kActivityFieldSignature);
  if (!field) {
    ClearException(env);
    Log::Warning(fmt::format("the host has no field {}.{} {}", names::kPlayerClass,
                             names::kActivityField, names::kActivityFieldSignature));
    return nullptr;
  }
  jobject activity = env->GetStaticObjectField(vm.player, field);
  if (!activity) {
    Log::Warning(fmt::format("open asset {}: the host has no activity", path));
    return nullptr;
  }
  jmethodID getAssets =
      FindMethod(env, names::kActivityClass, names::kGetAssets, names::kGetAssetsSignature);
  if (!getAssets) return nullptr;
  jobject assets = env->CallObjectMethod(activity, getAssets);
  if (std::optional<std::string> thrown = TakeException(env, vm)) {
    Log::Warning(fmt::format("open asset {}: getAssets threw {}", path, *thrown));
    return nullptr;
  }
  if (!assets) {
    Log::Warning(fmt::format("open asset {}: the activity has no asset manager", path));
    return nullptr;
  }
  jmethodID open = FindMethod(env, names::kAssetManagerClass, names::kOpen, names::kOpenSignature);
  if (!open) return nullptr;
  jstring javaPath = ToJava(env, path);
  if (!javaPath) {
    ClearException(env);
    return nullptr;
  }
  jobject stream = env->CallObjectMethod(assets, open, javaPath);
  bool missing = false;
  if (std::optional<std::string> thrown = TakeException(env, vm, &missing)) {
    // An IOException is a file the package lacks.
    if (!missing) Log::Warning(fmt::format("open asset {}: {}", path, *thrown));
    return nullptr;
  }
  if (!stream) return nullptr;
  jobject global = env->NewGlobalRef(stream);
  if (!global) {
    ClearException(env);
    return nullptr;
  }
  return std::make_unique<JniAssetStream>(vm, global, path);
}

#else  // no jni.h

std::shared_ptr<JniAndroidHost> JniAndroidHost::Start(const JniHostConfig&) {
  throw Exception("this build has no JNI host: the JDK's jni.h was missing when it was built");
}

bool JniAndroidHost::HasStaticMethod(const std::string&, const std::string&, const std::string&) {
  return false;
}

bool JniAndroidHost::CallStatic(const std::string&, const std::string&, const std::string&,
                                const std::vector<JavaValue>&, JavaValue& result) {
  result = std::monostate{};
  return false;
}

std::unique_ptr<AssetStream> JniAndroidHost::OpenAsset(const std::string&) {
  return nullptr;
}

#endif

}  // namespace engine::host
