#include "bridge/native_util.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "bridge/global_object.h"
#include "engine/core/log.h"
#include "engine/host/android_host.h"
#include "engine/lua/callable.h"

namespace krodu {

using CallInfo = AndroidUtil::CallInfo;
using ValueType = CallInfo::ValueType;
using ErrorCode = CallInfo::ErrorCode;
using engine::host::JavaValue;

LuaFunction NativeUtil::NativeLuaEventCallback;
float NativeUtil::LuaFunctionGCTime = 100;
std::map<int, NativeUtil::LuaFunctionGCInfo> NativeUtil::delayGCLuaFunctions;
std::map<int, NativeUtil::LuaFunctionGCInfo> NativeUtil::notGCLuaFunctions;
NativeUtil::Clock NativeUtil::clock = [] { return std::chrono::system_clock::now(); };

// --- keep-alive tables ---

std::optional<LuaFunction> NativeUtil::getLuaFunction(int id) {
  if (auto it = notGCLuaFunctions.find(id); it != notGCLuaFunctions.end())
    return it->second.luaFunc;
  if (auto it = delayGCLuaFunctions.find(id); it != delayGCLuaFunctions.end())
    return it->second.luaFunc;
  return std::nullopt;
}

void NativeUtil::ClearAllLuaFunctionGCInfo() {
  delayGCLuaFunctions.clear();
  notGCLuaFunctions.clear();
}

void NativeUtil::DispatchNativeEventToLua(const std::string& eventName,
                                          const std::string& eventData) {
  if (NativeLuaEventCallback.alive()) NativeLuaEventCallback.Invoke(eventName, eventData);
}

void NativeUtil::DropDisposedEnvironment() {
  for (auto* table : {&delayGCLuaFunctions, &notGCLuaFunctions})
    std::erase_if(*table, [](const auto& entry) { return !entry.second.luaFunc.alive(); });
  if (NativeLuaEventCallback.valid() && !NativeLuaEventCallback.alive())
    NativeLuaEventCallback = LuaFunction();
}

float NativeUtil::AnalysisGCTimeParams(const std::vector<LuaValue>& args,
                                       std::vector<LuaValue>& shinkArgs, bool& hasGcTimeParams) {
  shinkArgs = args;
  hasGcTimeParams = false;
  if (args.empty()) return LuaFunctionGCTime;
  const LuaValue& first = args.front();
  if (first.isNil()) {
    engine::Log::Error("AnalysisGCTimeParams: the first argument is null");
    return LuaFunctionGCTime;
  }
  if (first.type() != LuaValue::Type::String || first.AsString().rfind("gcTime=", 0) != 0)
    return LuaFunctionGCTime;
  std::string_view number = std::string_view(first.AsString()).substr(7);
  // Read without the locale; a value that is not a finite count of seconds is unreadable.
  float seconds = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds) ||
      std::fabs(seconds) > 1e9f) {
    engine::Log::Error(
        fmt::format("AnalysisGCTimeParams: cannot read the keep-alive time \"{}\"", number));
    return LuaFunctionGCTime;
  }
  hasGcTimeParams = true;
  shinkArgs.erase(shinkArgs.begin());
  return seconds;
}

void NativeUtil::AddGCLuaFunction(float gcTime, const LuaFunction& func) {
  auto& table = gcTime > 0 ? delayGCLuaFunctions : notGCLuaFunctions;
  int id = static_cast<int>(func.ReferenceId());
  if (table.count(id)) return;  // the first store's time and keep-alive stay
  table.emplace(id, LuaFunctionGCInfo{func, clock(), gcTime});
}

void NativeUtil::RunLuaFunctionGC() {
  auto now = clock();
  std::vector<int> expired;
  for (const auto& [id, info] : delayGCLuaFunctions)
    if (info.addTime + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(info.gcTime)) <
        now)
      expired.push_back(id);
  for (int id : expired) delayGCLuaFunctions.erase(id);
}

// --- call info ---

CallInfo::CallInfo(std::string cls, std::string method, std::string signature)
    : className(std::move(cls)),
      methodName(std::move(method)),
      methodSignature(std::move(signature)) {
  found =
      engine::host::AndroidHost::Current().HasStaticMethod(className, methodName, methodSignature);
  valid_ = found && CheckSignature();
}

const char* CallInfo::ErrorName(ErrorCode code) {
  switch (code) {
    case ErrorCode::ErrorOK:
      return "ErrorOK";
    case ErrorCode::ErrorException:
      return "ErrorException";
    case ErrorCode::ErrorTypeNotSupport:
      return "ErrorTypeNotSupport";
    case ErrorCode::ErrorInvalidSignature:
      return "ErrorInvalidSignature";
    case ErrorCode::ErrorClassNotFound:
      return "ErrorClassNotFound";
    case ErrorCode::ErrorMethodNotFound:
      return "ErrorMethodNotFound";
  }
  return "?";
}

ValueType CallInfo::ReadType(std::size_t& pos) {
  const std::string& s = methodSignature;
  switch (s[pos]) {
    case 'F':
      return ValueType::TypeFloat;
    case 'I':
      return ValueType::TypeInt;
    case 'J':
      return ValueType::TypeLong;
    case 'V':
      return ValueType::TypeVoid;
    case 'Z':
      return ValueType::TypeBoolean;
    case 'L': {
      std::size_t end = s.find(';', pos);
      if (end == std::string::npos) {
        errorCode_ = ErrorCode::ErrorInvalidSignature;
        return ValueType::TypeInvalid;
      }
      if (s.compare(pos, end - pos + 1, "Ljava/lang/String;") != 0) {
        errorCode_ = ErrorCode::ErrorInvalidSignature;
        return ValueType::TypeInvalid;
      }
      pos = end;
      return ValueType::TypeString;
    }
    default:
      errorCode_ = ErrorCode::ErrorTypeNotSupport;
      return ValueType::TypeInvalid;
  }
}

bool CallInfo::CheckSignature() {
  const std::string& s = methodSignature;
  if (s.size() < 3 || s[0] != '(') {
    errorCode_ = ErrorCode::ErrorInvalidSignature;
    return false;
  }
  for (std::size_t pos = 1; pos < s.size(); ++pos) {
    if (s[pos] == ')') {
      if (pos + 1 >= s.size()) return false;  // no return type: the call fails quietly
      std::size_t at = pos + 1;
      returnType_ = ReadType(at);
      if (returnType_ == ValueType::TypeInvalid) {
        errorCode_ = ErrorCode::ErrorInvalidSignature;
        return false;
      }
      return true;
    }
    ValueType t = ReadType(pos);
    if (t == ValueType::TypeInvalid) return false;
    argumentTypes.push_back(t);
  }
  errorCode_ = ErrorCode::ErrorInvalidSignature;
  return false;
}

// --- the host static call ---

namespace {

// One argument for a parameter type; none when it cannot be met (the call then fails
// before anything reaches the host).
std::optional<JavaValue> Convert(const LuaValue& v, ValueType type) {
  auto integral = [&](int64_t min, int64_t max) -> std::optional<int64_t> {
    if (v.type() == LuaValue::Type::Integer) {
      int64_t i = v.AsInteger();
      if (i >= min && i <= max) return i;
      return std::nullopt;
    }
    if (v.type() == LuaValue::Type::Number) {
      double d = v.AsNumber();
      if (std::isfinite(d) && d == std::floor(d) && d >= static_cast<double>(min) &&
          d <= static_cast<double>(max))
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
  };
  switch (type) {
    case ValueType::TypeInt:
      if (auto i =
              integral(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
        return JavaValue(static_cast<int32_t>(*i));
      return std::nullopt;
    case ValueType::TypeLong:
      if (auto i =
              integral(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()))
        return JavaValue(*i);
      return std::nullopt;
    case ValueType::TypeFloat:
      if (v.isNumber()) return JavaValue(static_cast<float>(v.AsNumber()));
      return std::nullopt;
    case ValueType::TypeBoolean:
      if (v.type() == LuaValue::Type::Boolean) return JavaValue(v.AsBool());
      return std::nullopt;
    case ValueType::TypeString:
      if (v.type() == LuaValue::Type::String) return JavaValue(v.AsString());
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

LuaValue Box(const JavaValue& value, ValueType type) {
  if (type == ValueType::TypeVoid) return LuaValue();
  return std::visit(
      [](const auto& v) -> LuaValue {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return LuaValue();
        else if constexpr (std::is_same_v<V, bool>)
          return LuaValue(v);
        else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, int64_t>)
          return LuaValue(static_cast<int64_t>(v));
        else if constexpr (std::is_same_v<V, float>)
          return LuaValue(static_cast<double>(v));
        else
          return LuaValue(v);
      },
      value);
}

}  // namespace

bool AndroidUtil::CallStaticMethod(const std::string& className, const std::string& methodName,
                                   const std::string& methodSignature, LuaValue& retValue,
                                   const std::vector<LuaValue>& args) {
  retValue = LuaValue();
  try {
    CallInfo info(className, methodName, methodSignature);
    if (!info.Valid()) {
      // A lookup that failed, or a signature without a return type, fails quietly.
      if (info.found && info.errorCode() != ErrorCode::ErrorOK && engine::Log::enabled())
        engine::Log::Info(
            fmt::format("CallStaticMethod Error:{}", CallInfo::ErrorName(info.errorCode())));
      return false;
    }
    std::vector<LuaValue> callArgs;
    bool hasGcTime = false;
    float gcTime = AnalysisGCTimeParams(args, callArgs, hasGcTime);
    RunLuaFunctionGC();
    // Every argument must meet its parameter: a mismatch would crash a real JVM.
    if (callArgs.size() != info.argumentTypes.size()) return false;
    std::vector<JavaValue> javaArgs;
    for (std::size_t i = 0; i < callArgs.size(); ++i) {
      LuaValue arg = callArgs[i];
      if (arg.type() == LuaValue::Type::Function) {
        LuaFunction f = arg.AsFunction();
        AddGCLuaFunction(gcTime, f);
        arg = LuaValue(static_cast<int64_t>(static_cast<int32_t>(f.ReferenceId())));
      }
      std::optional<JavaValue> converted = Convert(arg, info.argumentTypes[i]);
      if (!converted) return false;
      javaArgs.push_back(std::move(*converted));
    }
    JavaValue result;
    if (!engine::host::AndroidHost::Current().CallStatic(className, methodName, methodSignature,
                                                         javaArgs, result))
      return false;
    retValue = Box(result, info.returnType());
    return true;
  } catch (const std::exception&) {
    retValue = LuaValue();
    return false;
  }
}

bool AndroidUtil::IsExitStaticMethod(const std::string& className, const std::string& methodName,
                                     const std::string& methodSignature) {
  try {
    return engine::host::AndroidHost::Current().HasStaticMethod(className, methodName,
                                                                methodSignature);
  } catch (const std::exception&) {
    return false;
  }
}

// --- the other hosts ---

bool AppleUtil::CallStaticMethod(const std::string&, const std::string&, LuaValue& retValue,
                                 const std::vector<LuaValue>&) {
  retValue = LuaValue();
  return false;
}

bool AppleUtil::CallStaticMethodExt(const std::string&, const std::string&, LuaValue& retValue,
                                    const std::vector<LuaValue>&) {
  retValue = LuaValue();
  return false;
}

bool AppleUtil::IsExitStaticMethod(const std::string&, const std::string&) {
  return false;
}

void AppleUtil::AppleCallGlobalObjectCallback(const std::string& funcName, const std::string& msg) {
  if (engine::Log::enabled())
    engine::Log::Info(fmt::format("AppleCallGlobalObjectCallback {} {}", funcName, msg));
  if (funcName == "CallLuaFunction")
    GlobalObject::CallLuaFunction(msg);
  else if (funcName == "CallLuaGlobalFunction")
    GlobalObject::CallLuaGlobalFunction(msg);
}

bool OpenHarmonyUtil::CallStaticMethod(const std::string&, const std::string&, const std::string&,
                                       LuaValue& retValue, const std::vector<LuaValue>&) {
  retValue = LuaValue();
  return false;
}

bool OpenHarmonyUtil::CallStaticMethod(const std::string&, const std::string&,
                                       const std::vector<LuaValue>&) {
  return false;
}

bool OpenHarmonyUtil::IsExitStaticMethod(const std::string&, const std::string&,
                                         const std::string&) {
  return false;
}

void OpenHarmonyUtil::init(const LuaFunction&) {}

void HarmonyResManager::init() {}
bool HarmonyResManager::isRawFileExist(const std::string&) {
  return false;
}
std::optional<std::string> HarmonyResManager::getRawFileContentSync(const std::string&) {
  return std::nullopt;
}
int64_t HarmonyResManager::getRawFileLengthSync(const std::string&) {
  return -1;
}
std::optional<std::vector<std::string>> HarmonyResManager::getRawFileListSync(const std::string&) {
  return std::nullopt;
}

}  // namespace krodu
