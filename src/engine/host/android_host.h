#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace engine::host {

// A value crossing a static call into the Android host's Java classes: the JNI
// kinds the program passes (V I J F Z and java.lang.String).
using JavaValue = std::variant<std::monostate, bool, int32_t, int64_t, float, std::string>;

// A stream over one file inside the app package, as the activity's asset manager
// hands it out (java.io.InputStream's operations).
class AssetStream {
 public:
  virtual ~AssetStream() = default;
  virtual int64_t available() = 0;
  virtual void mark(int64_t readLimit) = 0;
  virtual void reset() = 0;
  virtual int64_t skip(int64_t count) = 0;
  // Up to `count` bytes into `buffer`; -1 at the end of the stream.
  virtual int64_t read(uint8_t* buffer, int64_t count) = 0;
  virtual void close() = 0;
};

// The Android host: static calls into its Java classes by class, method and JNI
// signature. Where no host is present (a desktop, the headless player) every call
// reports failure with no result.
class AndroidHost {
 public:
  virtual ~AndroidHost() = default;

  virtual bool present() const = 0;
  // Whether the class exists and has a static method of that name and JNI signature.
  virtual bool HasStaticMethod(const std::string& cls, const std::string& method,
                               const std::string& signature) = 0;
  // Calls `cls.method` (class name with dots, e.g. "com.velmo.GameActivity") with
  // `signature` ("(Ljava/lang/String;)Z"); false when the host is absent or the call
  // fails. `result` is the returned value (none for void or a null object).
  virtual bool CallStatic(const std::string& cls, const std::string& method,
                          const std::string& signature, const std::vector<JavaValue>& args,
                          JavaValue& result) = 0;
  // Opens a file of the app package by its path inside the package ("assets/dev/x");
  // null when there is no host or no such file.
  virtual std::unique_ptr<AssetStream> OpenAsset(const std::string& path) = 0;

  // The host of this process; absent until another is installed.
  static AndroidHost& Current();
  static void Install(std::shared_ptr<AndroidHost> host);
};

// The host of a desktop or headless run: there is none.
class AbsentAndroidHost : public AndroidHost {
 public:
  bool present() const override { return false; }
  bool HasStaticMethod(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  bool CallStatic(const std::string&, const std::string&, const std::string&,
                  const std::vector<JavaValue>&, JavaValue& result) override {
    result = std::monostate{};
    return false;
  }
  std::unique_ptr<AssetStream> OpenAsset(const std::string&) override { return nullptr; }
};

}  // namespace engine::host
