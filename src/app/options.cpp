#include "app/options.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace app {

const char* const kUsage =
    "usage: krodu [--data DIR] [--package DIR] [--frames N] [--fps F]\n"
    "             [--log-level info|warning|error|off] [--dump-frame FILE]\n"
    "             [game options...]\n"
    "  --data DIR       the writable data folder\n"
    "  --package DIR    the packaged data path (the app package's files)\n"
    "  --frames N       step N frames as fast as possible, then exit\n"
    "  --fps F          frames per second (default 60)\n"
    "  --log-level L    lowest level printed (default info)\n"
    "  --dump-frame F   after the last frame, write that frame's render log to F as JSON\n"
    "Options with a single dash, and everything after --, are the game's.\n";

namespace {

int ParseFrames(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0)
    throw UsageError(fmt::format("--frames needs a whole number of 0 or more, got '{}'", text));
  return value;
}

float ParseFps(const std::string& text) {
  std::size_t used = 0;
  float value = 0;
  try {
    value = std::stof(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || !std::isfinite(value) || value <= 0 || value > 10000)
    throw UsageError(fmt::format("--fps needs a number above 0 and up to 10000, got '{}'", text));
  return value;
}

std::string ParseDumpPath(const std::string& text) {
  if (text.empty()) throw UsageError("--dump-frame needs a file name");
  return text;
}

void ParseLevel(const std::string& text, Options& options) {
  if (text == "info")
    options.logLevel = engine::LogLevel::Info;
  else if (text == "warning")
    options.logLevel = engine::LogLevel::Warning;
  else if (text == "error")
    options.logLevel = engine::LogLevel::Error;
  else if (text == "off")
    options.logOff = true;
  else
    throw UsageError(
        fmt::format("--log-level needs one of info, warning, error, off, got '{}'", text));
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& argv) {
  Options options;
  if (!argv.empty()) options.gameArgs.push_back(argv[0]);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      options.gameArgs.insert(options.gameArgs.end(), argv.begin() + i + 1, argv.end());
      break;
    }
    if (arg.rfind("--", 0) != 0) {
      options.gameArgs.push_back(arg);
      continue;
    }
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    static const char* const kTakesValue[] = {"--data", "--package",   "--frames",
                                              "--fps",  "--log-level", "--dump-frame"};
    bool known = false;
    for (const char* option : kTakesValue) known = known || name == option;
    if (!known) throw UsageError(fmt::format("unknown option {}", name));
    if (!value) {
      if (i + 1 >= argv.size()) throw UsageError(fmt::format("{} needs a value", name));
      value = argv[++i];
    }
    if (name == "--data")
      options.dataPath = *value;
    else if (name == "--package")
      options.packagePath = *value;
    else if (name == "--frames")
      options.frames = ParseFrames(*value);
    else if (name == "--fps")
      options.fps = ParseFps(*value);
    else if (name == "--dump-frame")
      options.dumpFramePath = ParseDumpPath(*value);
    else
      ParseLevel(*value, options);
  }
  return options;
}

}  // namespace app
