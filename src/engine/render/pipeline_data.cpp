#include "engine/render/pipeline_data.h"

#include "engine/core/scene_object.h"
#include "engine/render/pipeline.h"

namespace engine {

KRODU_DEFINE_TYPE(UniversalCameraData, "Engine.UniversalCameraData",
                  {.singleInstance = true, .required = {&Camera::StaticType}})

Ref<Camera> UniversalCameraData::camera() const {
  return sceneObject() ? sceneObject()->GetComponent<Camera>() : nullptr;
}

ScriptableRenderer* UniversalCameraData::scriptableRenderer() const {
  return RenderPipeline::RendererFor(rendererIndex);
}

Ref<UniversalCameraData> GetCameraData(const Camera& camera) {
  SceneObject* object = camera.sceneObject();
  if (!object) return nullptr;
  auto data = object->GetComponent<UniversalCameraData>();
  return IsAlive(data) ? data : nullptr;
}

Ref<UniversalCameraData> GetOrAddCameraData(const Camera& camera) {
  if (auto data = GetCameraData(camera)) return data;
  SceneObject* object = camera.sceneObject();
  return object ? object->AddComponent<UniversalCameraData>() : nullptr;
}

}  // namespace engine
