#include "engine/render/pipeline_context.h"

#include "engine/core/scene_object.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"

namespace engine {

void ScriptableRenderContext::ExecuteCommandBuffer(const CommandBuffer& buffer) {
  Graphics::ExecuteCommandBuffer(buffer);
}

void ScriptableRenderContext::DrawSkybox(const Ref<Camera>& camera) {
  if (!IsAlive(camera) || !camera->sceneObject()) return;
  auto skybox = camera->sceneObject()->GetComponent<Skybox>();
  if (!IsAlive(skybox) || !skybox->enabled() || !IsAlive(skybox->material)) return;
  // A full-screen triangle with the sky box material, behind everything drawn so far.
  RenderCommand draw;
  draw.Reset(CommandKind::DrawProcedural);
  draw.material = skybox->material;
  draw.topology = MeshTopology::Triangles;
  draw.vertexCount = 3;
  draw.text = "Skybox";
  Graphics::RecordDraw(draw, "");
}

}  // namespace engine
