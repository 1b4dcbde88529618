#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host/android_host.h"

namespace engine::host::jni {

// The kinds a static call passes and returns: JNI codes V I J F Z and Ljava/lang/String;.
enum class Kind { Void, Int, Long, Float, Boolean, String };

struct CallSignature {
  std::vector<Kind> parameters;
  Kind result = Kind::Void;
};

// A method signature ("(Ljava/lang/String;I)Z") made of those kinds only, void only as
// the result; none when it is malformed or uses any other type.
std::optional<CallSignature> ParseCallSignature(std::string_view signature);

// Whether a parameter of `kind` takes `value`: int32_t for I, int64_t for J, float for F,
// bool for Z, text for a String.
bool Fits(Kind kind, const JavaValue& value);

// "com.velmo.GameActivity" -> "com/velmo/GameActivity", as FindClass takes it.
std::string JniClassName(std::string_view className);

}  // namespace engine::host::jni
