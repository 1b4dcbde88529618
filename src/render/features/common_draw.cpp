#include "render/features/common_draw.h"

#include "engine/math/math.h"

namespace krodu {

using engine::CommandBuffer;
using engine::Material;
using engine::Ref;
using engine::RenderTargetIdentifier;
using engine::RenderTexture;

void CommonDraw::Record(CommandBuffer& cmd, const RenderTargetIdentifier& source,
                        const RenderTargetIdentifier& destination, const Ref<Material>& material,
                        int sourceProperty, int pass) {
  cmd.SetGlobalTexture(sourceProperty, source);
  cmd.SetRenderTarget(destination, 0, engine::CubemapFace::Unknown, -1);
  // No vertex buffer: the shader makes the triangle from the vertex index.
  cmd.DrawProcedural(engine::Matrix4x4::identity(), material, pass, engine::MeshTopology::Triangles,
                     3);
}

void CommonDraw::Draw(CommandBuffer& cmd, int source, int destination,
                      const Ref<Material>& material, int sourceProperty, int pass) {
  Record(cmd, RenderTargetIdentifier(source), RenderTargetIdentifier(destination), material,
         sourceProperty, pass == -1 ? DefaultPass : pass);
}

void CommonDraw::Draw(CommandBuffer& cmd, const RenderTargetIdentifier& source, int destination,
                      const Ref<Material>& material, int sourceProperty, int pass) {
  Record(cmd, source, RenderTargetIdentifier(destination), material, sourceProperty,
         pass == -1 ? DefaultPass : pass);
}

void CommonDraw::Draw(CommandBuffer& cmd, int source, const RenderTargetIdentifier& destination,
                      const Ref<Material>& material, int sourceProperty, int pass) {
  Record(cmd, RenderTargetIdentifier(source), destination, material, sourceProperty,
         pass == -1 ? DefaultPass : pass);
}

void CommonDraw::Draw(CommandBuffer& cmd, const RenderTargetIdentifier& source,
                      const RenderTargetIdentifier& destination, const Ref<Material>& material,
                      std::string_view sourceProperty, int pass) {
  Record(cmd, source, destination, material, engine::PropertyToID(sourceProperty),
         pass == -1 ? DefaultPass : pass);
}

void CommonDraw::DrawTAA(CommandBuffer& cmd, const RenderTargetIdentifier& source,
                         const Ref<RenderTexture>& destination, const Ref<Material>& material,
                         int sourceProperty, int pass) {
  Record(cmd, source, RenderTargetIdentifier(destination), material, sourceProperty,
         pass == -1 ? DefaultTAAPass : pass);
}

void CommonDraw::DrawTAA(CommandBuffer& cmd, const Ref<RenderTexture>& source,
                         const RenderTargetIdentifier& destination, const Ref<Material>& material,
                         int sourceProperty, int pass) {
  Record(cmd, RenderTargetIdentifier(source), destination, material, sourceProperty,
         pass == -1 ? DefaultTAAPass : pass);
}

}  // namespace krodu
