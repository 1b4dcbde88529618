#pragma once

#include <string>
#include <vector>

namespace engine {

enum class RuntimePlatform { LinuxPlayer, WindowsPlayer, Android, IPhonePlayer, OpenHarmony };

// Process-wide facts of the running player.
class Application {
 public:
  // Play mode (the game running) against edit mode; edit mode calls only the
  // components that run in the editor.
  static bool isPlaying();
  static void set_isPlaying(bool playing);
  static bool isEditor();

  static RuntimePlatform platform();
  // "Handheld" for phones and tablets, "Desktop" for computers.
  static std::string deviceType();
  static void set_platform(RuntimePlatform platform);

  // The writable data folder and the engine's packaged data path.
  static const std::string& persistentDataPath();
  static void set_persistentDataPath(std::string path);
  static const std::string& streamingAssetsPath();
  static void set_streamingAssetsPath(std::string path);

  // The process command line as the game sees it (the player's own options removed).
  static const std::vector<std::string>& commandLineArgs();
  static void set_commandLineArgs(std::vector<std::string> args);

  // Asks the player to stop after the current frame.
  static void Quit(int exitCode = 0);
  static bool quitRequested();
  static int exitCode();
  static void ResetQuit();
};

}  // namespace engine
