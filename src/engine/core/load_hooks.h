#pragma once

#include <functional>
#include <string>

namespace engine {

// The moments at which load-time hooks run once per player start.
enum class LoadStage {
  SubsystemRegistration,  // first of all
  BeforeSceneLoad,        // before the first scene loads
  AfterSceneLoad,         // after the first scene has loaded
};

class LoadHooks {
 public:
  using Hook = std::function<void()>;
  // Hooks of one stage run in the order they were added; an error is logged and the next runs.
  static void Add(LoadStage stage, std::string name, Hook hook);
  static void Run(LoadStage stage);
  static void Clear();
};

}  // namespace engine
