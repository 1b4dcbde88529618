#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"

namespace krodu {

// Renders a second camera into a texture of its own whenever the main camera begins,
// optionally converts it for gamma-space use, and shows it on a list of materials.
class ShowCameraRT final : public engine::Behaviour {
  KRODU_OBJECT(ShowCameraRT, engine::Behaviour)

 public:
  static constexpr std::string_view k_EncodeShader = "Hidden/ShowCameraRTEncode";

  ShowCameraRT() = default;

  engine::Ref<engine::Camera> RTCamera;
  engine::Ref<engine::Camera> MainCamera;
  std::vector<engine::Ref<engine::Material>> Materials;
  std::vector<std::string> Properties;
  float RTScale = 1;  // 0.1 to 1
  bool LinearSpace = true;
  bool NeedAlpha = false;
  int RenderTextureDepth = 24;
  bool SyncTransformFromMain = false;
  bool PostProcess = true;
  engine::Ref<engine::Shader> m_EncodeShader;

  // Linear rendering converted for gamma-space use.
  bool NeedsEncode() const;

  const engine::Ref<engine::RenderTexture>& renderTexture() const { return m_RT; }
  const engine::Ref<engine::RenderTexture>& encodedTexture() const { return m_Encoded; }
  const engine::Ref<engine::Material>& encodeMaterial() const { return m_EncodeMat; }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  void OnBeginCamera(engine::ScriptableRenderContext& context,
                     const engine::Ref<engine::Camera>& c);
  void ApplyMaterials(const engine::Ref<engine::Texture>& texture);
  void RestoreMaterials();
  // The property name of material i: its own, else the last one; none without any.
  const std::string* PropertyFor(std::size_t i) const;
  engine::Ref<engine::RenderTexture> MakeTexture(const std::string& name, int w, int h, int depth,
                                                 engine::RenderTextureFormat format,
                                                 engine::RenderTextureReadWrite readWrite) const;
  static void Free(engine::Ref<engine::RenderTexture>& texture);

  engine::Ref<engine::RenderTexture> m_RT;
  engine::Ref<engine::RenderTexture> m_Encoded;
  engine::Ref<engine::Material> m_EncodeMat;
  std::optional<std::vector<engine::Ref<engine::Texture>>> m_Original;
  int handlerToken_ = 0;
};

}  // namespace krodu
