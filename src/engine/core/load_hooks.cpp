#include "engine/core/load_hooks.h"

#include <map>
#include <utility>
#include <vector>

#include "engine/core/runtime.h"

namespace engine {

namespace {
std::map<LoadStage, std::vector<std::pair<std::string, LoadHooks::Hook>>>& hooks() {
  static std::map<LoadStage, std::vector<std::pair<std::string, LoadHooks::Hook>>> h;
  return h;
}
}  // namespace

void LoadHooks::Add(LoadStage stage, std::string name, Hook hook) {
  hooks()[stage].emplace_back(std::move(name), std::move(hook));
}

void LoadHooks::Run(LoadStage stage) {
  auto list = hooks()[stage];
  for (auto& [name, hook] : list) Runtime::Guard([&] { hook(); });
}

void LoadHooks::Clear() {
  hooks().clear();
}

}  // namespace engine
