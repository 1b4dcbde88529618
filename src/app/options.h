#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/log.h"

namespace app {

// The player's own options; everything else is the game's command line.
struct Options {
  std::string dataPath;       // --data: the writable data folder
  std::string packagePath;    // --package: the engine's packaged data path
  int frames = -1;            // --frames: step this many frames as fast as possible, then exit
  float fps = 60;             // --fps: frame rate (the fixed step of --frames, the pace otherwise)
  std::string dumpFramePath;  // --dump-frame: where to write the last frame's log as JSON
  engine::LogLevel logLevel = engine::LogLevel::Info;
  bool logOff = false;  // --log-level off
  bool help = false;
  std::vector<std::string> gameArgs;  // argv[0] and what the player did not take, in order
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Takes the long options out of the command line (argv[0] first). Raises UsageError
// with a message for the user on a bad value or an unknown long option. A lone "--"
// hands everything after it to the game untouched.
Options ParseOptions(const std::vector<std::string>& argv);

extern const char* const kUsage;

}  // namespace app
