#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace krodu {

// The desktop command line: the game's options and the launch parameter, read once before
// the first scene loads.
class CommandLineUtil {
 public:
  using OptionMap = std::map<std::string, std::vector<std::string>>;

  static OptionMap commandLineArgs;
  static std::shared_ptr<const rapidjson::Document> launchParamObject;  // a JSON object or none
  static bool IsInHost;

  // Load-time hook: the option map, the decoded "-launchParam" and whether a launcher hosts us.
  static void InitCommandLineArgsInfo();
  // "-name" opens an option, other tokens are its values; tokens before any option are
  // keys without values. A repeated option is logged and ends the reading.
  static OptionMap AnalysisCommandLineArgs(const std::optional<std::vector<std::string>>& args);
  // The value at `index` of that option, or none.
  static std::optional<std::string> GetCommandLineArg(const std::optional<std::string>& key,
                                                      int index);
  static void AnalysisLaunchParam(const std::optional<std::string>& launchParam);
  // The text of that key's value in the launch parameter (a non-text value as its JSON).
  static std::optional<std::string> GetLaunchParamForKey(const std::string& key);

  // The process's command line as one text: the arguments joined by spaces.
  static std::string CommandLine();
  // The launcher's window for the game: the third argument, a decimal 64-bit number.
  // Raises engine::Exception when there is none.
  static int64_t HostWindowHandle();
};

}  // namespace krodu
