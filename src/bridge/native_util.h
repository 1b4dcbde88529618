#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/lua/value.h"

namespace krodu {

using engine::lua::LuaFunction;
using engine::lua::LuaValue;

// State shared by the host bridges: script functions kept for the host to call back,
// and the receiver of native events.
class NativeUtil {
 public:
  struct LuaFunctionGCInfo {
    LuaFunction luaFunc;
    std::chrono::system_clock::time_point addTime;
    float gcTime = 0;
  };
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static LuaFunction NativeLuaEventCallback;
  static float LuaFunctionGCTime;
  static std::map<int, LuaFunctionGCInfo> delayGCLuaFunctions;
  static std::map<int, LuaFunctionGCInfo> notGCLuaFunctions;

  // The kept function with that reference id (never-released table first); none when
  // neither table has it. The entry stays.
  static std::optional<LuaFunction> getLuaFunction(int luaFuncRefID);
  static void ClearAllLuaFunctionGCInfo();
  static void DispatchNativeEventToLua(const std::string& eventName, const std::string& eventData);

  // Drops what belongs to a disposed Lua environment: kept functions and the receiver.
  static void DropDisposedEnvironment();
  // The wall clock of the keep-alive times (tests set their own).
  static Clock clock;

 protected:
  // The keep-alive time of a call: a first argument "gcTime=<seconds>" sets it and is
  // taken off the arguments.
  static float AnalysisGCTimeParams(const std::vector<LuaValue>& args,
                                    std::vector<LuaValue>& shinkArgs, bool& hasGcTimeParams);
  static void AddGCLuaFunction(float gcTime, const LuaFunction& func);
  static void RunLuaFunctionGC();
};

// Static calls into the Android host's Java classes.
class AndroidUtil : public NativeUtil {
 public:
  // One validated call.
  class CallInfo {
   public:
    enum class ValueType {
      TypeInvalid = -1,
      TypeVoid = 0,
      TypeInt = 1,
      TypeLong = 2,
      TypeFloat = 3,
      TypeBoolean = 4,
      TypeString = 5
    };
    enum class ErrorCode {
      ErrorOK = 0,
      ErrorException = -1,
      ErrorTypeNotSupport = -2,
      ErrorInvalidSignature = -3,
      ErrorClassNotFound = -4,
      ErrorMethodNotFound = -5
    };

    CallInfo(std::string className, std::string methodName, std::string methodSignature);

    std::string className;
    std::string methodName;
    std::string methodSignature;
    bool found = false;  // the host has the class and the static method
    std::vector<ValueType> argumentTypes;

    ValueType returnType() const { return returnType_; }
    ErrorCode errorCode() const { return errorCode_; }
    bool Valid() const { return valid_; }
    static const char* ErrorName(ErrorCode code);

   private:
    bool CheckSignature();
    ValueType ReadType(std::size_t& pos);
    ValueType returnType_ = ValueType::TypeVoid;
    ErrorCode errorCode_ = ErrorCode::ErrorOK;
    bool valid_ = false;
  };

  static bool CallStaticMethod(const std::string& className, const std::string& methodName,
                               const std::string& methodSignature, LuaValue& retValue,
                               const std::vector<LuaValue>& args);
  static bool IsExitStaticMethod(const std::string& className, const std::string& methodName,
                                 const std::string& methodSignature);
};

// The iOS bridge: reports failure with no result.
class AppleUtil : public NativeUtil {
 public:
  static bool CallStaticMethod(const std::string& className, const std::string& methodName,
                               LuaValue& retValue, const std::vector<LuaValue>& args);
  static bool CallStaticMethodExt(const std::string& className, const std::string& methodName,
                                  LuaValue& retValue, const std::vector<LuaValue>& args);
  static bool IsExitStaticMethod(const std::string& className, const std::string& methodSignName);
  // The iOS host's entry: hands a message to the GlobalObject operation of that name.
  static void AppleCallGlobalObjectCallback(const std::string& funcName, const std::string& msg);
};

// The HarmonyOS bridge: reports failure with no result.
class OpenHarmonyUtil : public NativeUtil {
 public:
  static bool CallStaticMethod(const std::string& className, const std::string& methodName,
                               const std::string& methodSignature, LuaValue& retValue,
                               const std::vector<LuaValue>& args);
  static bool CallStaticMethod(const std::string& className, const std::string& methodName,
                               const std::vector<LuaValue>& args);
  static bool IsExitStaticMethod(const std::string& className, const std::string& methodName,
                                 const std::string& methodSignature);
  static void init(const LuaFunction& luaEventCallback);
};

// HarmonyOS raw files: none here.
class HarmonyResManager {
 public:
  static bool isRawFileExist(const std::string& filePath);
  static std::optional<std::string> getRawFileContentSync(const std::string& filePath);
  static int64_t getRawFileLengthSync(const std::string& filePath);
  static std::optional<std::vector<std::string>> getRawFileListSync(const std::string& dirPath);

 protected:
  static void init();
};

}  // namespace krodu
