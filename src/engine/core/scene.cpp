#include "engine/core/scene.h"

#include "engine/core/runtime.h"

namespace engine {

uint64_t Scene::listVersion_ = 0;

void SceneManager::Register(std::string name, Builder builder) {
  Runtime::Get().RegisterScene(std::move(name), std::move(builder));
}

bool SceneManager::IsRegistered(std::string_view name) {
  return Runtime::Get().IsSceneRegistered(name);
}

bool SceneManager::LoadScene(std::string_view name) {
  return Runtime::Get().RequestSceneLoad(name);
}

Scene& SceneManager::GetActiveScene() {
  return Runtime::Get().activeScene();
}

int SceneManager::AddLoadedHandler(std::function<void(Scene&)> handler) {
  return Runtime::Get().AddSceneLoadedHandler(std::move(handler));
}

void SceneManager::RemoveLoadedHandler(int id) {
  Runtime::Get().RemoveSceneLoadedHandler(id);
}

}  // namespace engine
