#pragma once

#include <string_view>

#include "engine/core/object.h"
#include "engine/render/command_buffer.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"

namespace krodu {

// The full-screen-triangle blits of the render features. Each form binds the source as
// a global texture under the given property, sets the destination (no clear, mip 0, any
// face, all slices) and draws three vertices with the material's pass; a pass of -1
// takes the form's default (5 for Draw, 1 for DrawTAA).
class CommonDraw {
 public:
  CommonDraw() = delete;

  static constexpr int DefaultPass = 5;
  static constexpr int DefaultTAAPass = 1;

  // Temporary to temporary.
  static void Draw(engine::CommandBuffer& cmd, int source, int destination,
                   const engine::Ref<engine::Material>& material, int sourceProperty,
                   int pass = -1);
  // Handle to temporary.
  static void Draw(engine::CommandBuffer& cmd, const engine::RenderTargetIdentifier& source,
                   int destination, const engine::Ref<engine::Material>& material,
                   int sourceProperty, int pass = -1);
  // Temporary to handle.
  static void Draw(engine::CommandBuffer& cmd, int source,
                   const engine::RenderTargetIdentifier& destination,
                   const engine::Ref<engine::Material>& material, int sourceProperty,
                   int pass = -1);
  // Handle to handle; the source property by name.
  static void Draw(engine::CommandBuffer& cmd, const engine::RenderTargetIdentifier& source,
                   const engine::RenderTargetIdentifier& destination,
                   const engine::Ref<engine::Material>& material, std::string_view sourceProperty,
                   int pass = -1);
  // Handle to render texture, and back.
  static void DrawTAA(engine::CommandBuffer& cmd, const engine::RenderTargetIdentifier& source,
                      const engine::Ref<engine::RenderTexture>& destination,
                      const engine::Ref<engine::Material>& material, int sourceProperty,
                      int pass = -1);
  static void DrawTAA(engine::CommandBuffer& cmd, const engine::Ref<engine::RenderTexture>& source,
                      const engine::RenderTargetIdentifier& destination,
                      const engine::Ref<engine::Material>& material, int sourceProperty,
                      int pass = -1);

 private:
  static void Record(engine::CommandBuffer& cmd, const engine::RenderTargetIdentifier& source,
                     const engine::RenderTargetIdentifier& destination,
                     const engine::Ref<engine::Material>& material, int sourceProperty, int pass);
};

}  // namespace krodu
