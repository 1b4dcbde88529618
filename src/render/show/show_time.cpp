#include "render/show/show_time.h"

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"

namespace krodu {

const engine::Ref<engine::PlayableDirector>& ShowTimeSource::Director(
    const engine::Component& owner) const {
  if (!searched_) {
    searched_ = true;
    const engine::SceneObject* object = owner.sceneObject();
    director_ = object ? std::static_pointer_cast<engine::PlayableDirector>(
                             object->GetComponentInParent(engine::PlayableDirector::StaticType(),
                                                          /*includeInactive=*/true))
                       : nullptr;
  }
  return director_;
}

void ShowTimeSource::Get(const engine::Component& owner, double& time, double& duration) const {
  const engine::Ref<engine::PlayableDirector>& director = Director(owner);
  if (engine::IsAlive(director)) {
    time = director->time();
    duration = director->duration() > 0.0001 ? director->duration() : 10.0;
    return;
  }
  time = engine::Application::isPlaying() ? engine::Time::timeAsDouble() : 0.0;
  duration = 10.0;
}

void ShowTimeSource::Forget() {
  director_.reset();
  searched_ = false;
}

}  // namespace krodu
