#include "platform/command_line_util.h"

#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "resources/text_codec.h"

namespace krodu {

CommandLineUtil::OptionMap CommandLineUtil::commandLineArgs;
std::shared_ptr<const rapidjson::Document> CommandLineUtil::launchParamObject;
bool CommandLineUtil::IsInHost = false;

namespace {

constexpr const char* kLaunchParam = "-launchParam";

}  // namespace

void CommandLineUtil::InitCommandLineArgsInfo() {
  commandLineArgs = AnalysisCommandLineArgs(engine::Application::commandLineArgs());
  launchParamObject.reset();
  IsInHost = false;

  std::optional<std::string> launchParam = GetCommandLineArg(kLaunchParam, 0);
  if (launchParam) {
    try {
      *launchParam = text_codec::Utf8(text_codec::Base64Decode(*launchParam));
      commandLineArgs[kLaunchParam][0] = *launchParam;
    } catch (const std::exception& error) {
      engine::Log::Info(engine::FormatException(error));
    }
  }
  AnalysisLaunchParam(launchParam);

  std::optional<std::string> launchFrom = GetLaunchParamForKey("launchFrom");
  IsInHost = launchFrom && launchFrom->rfind("Host", 0) == 0;
  engine::Log::Info(fmt::format("LaunchFrom={}, IsInHost={}", launchFrom.value_or("null"),
                                IsInHost ? "True" : "False"));
}

CommandLineUtil::OptionMap CommandLineUtil::AnalysisCommandLineArgs(
    const std::optional<std::vector<std::string>>& args) {
  OptionMap options;
  if (!args) return options;
  try {
    std::vector<std::string>* current = nullptr;
    for (const std::string& token : *args) {
      if (token.size() > 1 && token[0] == '-') {
        auto [it, added] = options.try_emplace(token);
        if (!added) throw engine::Exception(fmt::format("the option {} is given twice", token));
        current = &it->second;
      } else if (current) {
        current->push_back(token);
      } else if (!token.empty()) {
        options.try_emplace(token);
      }
    }
  } catch (const std::exception& error) {
    engine::Log::Error(engine::FormatException(error));
  }
  return options;
}

std::optional<std::string> CommandLineUtil::GetCommandLineArg(const std::optional<std::string>& key,
                                                              int index) {
  if (!key || index < 0) return std::nullopt;
  auto it = commandLineArgs.find(*key);
  if (it == commandLineArgs.end() || static_cast<size_t>(index) >= it->second.size())
    return std::nullopt;
  return it->second[static_cast<size_t>(index)];
}

void CommandLineUtil::AnalysisLaunchParam(const std::optional<std::string>& launchParam) {
  launchParamObject.reset();
  if (!launchParam) return;
  try {
    auto doc = std::make_shared<rapidjson::Document>();
    doc->Parse(launchParam->c_str(), launchParam->size());
    if (doc->HasParseError())
      throw engine::Exception(fmt::format("the launch parameter is no JSON: {} (at offset {})",
                                          rapidjson::GetParseError_En(doc->GetParseError()),
                                          doc->GetErrorOffset()));
    if (!doc->IsObject()) throw engine::Exception("the launch parameter is no JSON object");
    launchParamObject = std::move(doc);
  } catch (const std::exception& error) {
    engine::Log::Error(engine::FormatException(error));
  }
}

std::optional<std::string> CommandLineUtil::GetLaunchParamForKey(const std::string& key) {
  if (!launchParamObject) return std::nullopt;
  auto it = launchParamObject->FindMember(rapidjson::StringRef(key.data(), key.size()));
  if (it == launchParamObject->MemberEnd()) return std::nullopt;
  if (it->value.IsString()) return std::string(it->value.GetString(), it->value.GetStringLength());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  it->value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string CommandLineUtil::CommandLine() {
  return fmt::format("{}", fmt::join(engine::Application::commandLineArgs(), " "));
}

int64_t CommandLineUtil::HostWindowHandle() {
  // The parsed arguments, not the joined text: a program path may hold spaces.
  const auto& args = engine::Application::commandLineArgs();
  if (args.size() < 3)
    throw engine::Exception("the hosted command line has no third argument (the window handle)");
  const std::string& text = args[2];
  int64_t handle = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), handle);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw engine::Exception(
        fmt::format("the hosted command line's third argument \"{}\" is no window handle", text));
  return handle;
}

}  // namespace krodu
