#include "render/show/show_camera_rt.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/command_buffer.h"
#include "engine/render/device.h"
#include "engine/render/pipeline.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowCameraRT, "ShowCameraRT", {.executeInEditMode = true})

using engine::Ref;

namespace {
const int kTonemap = engine::PropertyToID("_Tonemap");
}  // namespace

bool ShowCameraRT::NeedsEncode() const {
  return LinearSpace && engine::Device::caps().colorSpace == engine::ColorSpace::Linear;
}

void ShowCameraRT::OnEnable() {
  using engine::RenderPipelineManager;
  if (handlerToken_ != 0) RenderPipelineManager::beginCameraRendering.Remove(handlerToken_);
  std::weak_ptr<engine::Object> weak = weak_from_this();
  handlerToken_ = RenderPipelineManager::beginCameraRendering.Add(
      [weak](engine::ScriptableRenderContext& context, const Ref<engine::Camera>& camera) {
        auto self = std::static_pointer_cast<ShowCameraRT>(weak.lock());
        if (engine::IsAlive(self)) self->OnBeginCamera(context, camera);
      });
  if (engine::IsAlive(RTCamera)) RTCamera->set_enabled(false);
}

Ref<engine::RenderTexture> ShowCameraRT::MakeTexture(
    const std::string& name, int w, int h, int depth, engine::RenderTextureFormat format,
    engine::RenderTextureReadWrite readWrite) const {
  auto texture = std::make_shared<engine::RenderTexture>(w, h, depth, format, readWrite);
  texture->set_name(name);
  texture->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  texture->Create();
  return texture;
}

void ShowCameraRT::Free(Ref<engine::RenderTexture>& texture) {
  if (!texture) return;
  texture->Release();
  engine::Object::DestroyImmediate(texture);
  texture = nullptr;
}

void ShowCameraRT::OnBeginCamera(engine::ScriptableRenderContext& context,
                                 const Ref<engine::Camera>& c) {
  if (!engine::IsAlive(RTCamera) || !engine::IsAlive(MainCamera) || c != MainCamera) return;
  const engine::WholeRange sides = engine::Device::TextureSides();
  const int w = engine::ToWhole(RTScale * static_cast<float>(c->pixelWidth()),
                                engine::Rounding::TowardZero, sides);
  const int h = engine::ToWhole(RTScale * static_cast<float>(c->pixelHeight()),
                                engine::Rounding::TowardZero, sides);
  const std::string base = "ShowCameraRT_" + sceneObject()->name();

  if (m_RT && (m_RT->width() != w || m_RT->height() != h)) {
    if (RTCamera->targetTexture == m_RT) RTCamera->targetTexture = nullptr;
    Free(m_RT);
  }
  if (!m_RT) {
    engine::RenderTextureFormat format = engine::RenderTextureFormat::ARGB32;
    engine::RenderTextureReadWrite readWrite = engine::RenderTextureReadWrite::Default;
    if (LinearSpace) {
      format = NeedAlpha ? engine::RenderTextureFormat::ARGBHalf
                         : engine::Device::caps().defaultHDRFormat;
      readWrite = engine::RenderTextureReadWrite::Linear;
    }
    m_RT = MakeTexture(base, w, h, RenderTextureDepth, format, readWrite);
  }

  bool encode = false;
  if (NeedsEncode()) {
    if (!m_EncodeMat) {
      Ref<engine::Shader> shader =
          engine::IsAlive(m_EncodeShader) ? m_EncodeShader : engine::Shader::Find(k_EncodeShader);
      if (engine::IsAlive(shader)) {
        m_EncodeMat = std::make_shared<engine::Material>(shader);
        m_EncodeMat->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
      }
    }
    if (engine::IsAlive(m_EncodeMat)) {
      if (m_Encoded && (m_Encoded->width() != w || m_Encoded->height() != h)) Free(m_Encoded);
      if (!m_Encoded)
        m_Encoded = MakeTexture(base + "_Gamma", w, h, 0, m_RT->format(),
                                engine::RenderTextureReadWrite::Linear);
      encode = true;
    }
  }

  if (SyncTransformFromMain) {
    RTCamera->transform()->SetPositionAndRotation(c->transform()->position(),
                                                  c->transform()->rotation());
    RTCamera->fieldOfView = c->fieldOfView;
  }

  ApplyMaterials(encode ? Ref<engine::Texture>(m_Encoded) : Ref<engine::Texture>(m_RT));
  RTCamera->targetTexture = m_RT;
  context.RenderSingleCamera(RTCamera);

  if (!encode) return;
  m_EncodeMat->SetFloat(kTonemap, PostProcess ? 1.0f : 0.0f);
  engine::CommandBuffer* cmd = engine::CommandBufferPool::Get("ShowCameraRT Encode");
  cmd->Blit(m_RT, m_Encoded, m_EncodeMat);
  context.ExecuteCommandBuffer(*cmd);
  engine::CommandBufferPool::Release(cmd);
}

const std::string* ShowCameraRT::PropertyFor(std::size_t i) const {
  if (i < Properties.size()) return &Properties[i];
  return Properties.empty() ? nullptr : &Properties.back();
}

void ShowCameraRT::ApplyMaterials(const Ref<engine::Texture>& texture) {
  if (!m_Original || m_Original->size() != Materials.size()) {
    m_Original.emplace(Materials.size());
    for (std::size_t i = 0; i < Materials.size(); ++i) {
      const std::string* property = PropertyFor(i);
      const Ref<engine::Material>& m = Materials[i];
      if (property && engine::IsAlive(m) && m->HasProperty(*property))
        (*m_Original)[i] = m->GetTexture(*property);
    }
  }
  for (std::size_t i = 0; i < Materials.size(); ++i) {
    const std::string* property = PropertyFor(i);
    if (property && engine::IsAlive(Materials[i])) Materials[i]->SetTexture(*property, texture);
  }
}

void ShowCameraRT::RestoreMaterials() {
  if (!m_Original) return;
  const std::size_t n = std::min(m_Original->size(), Materials.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string* property = PropertyFor(i);
    if (property && engine::IsAlive(Materials[i]))
      Materials[i]->SetTexture(*property, (*m_Original)[i]);
  }
  m_Original.reset();
}

void ShowCameraRT::OnDisable() {
  if (handlerToken_ != 0) engine::RenderPipelineManager::beginCameraRendering.Remove(handlerToken_);
  handlerToken_ = 0;
  RestoreMaterials();
  if (engine::IsAlive(RTCamera) && m_RT && RTCamera->targetTexture == m_RT)
    RTCamera->targetTexture = nullptr;
  Free(m_RT);
  Free(m_Encoded);
  if (m_EncodeMat) engine::Object::DestroyImmediate(m_EncodeMat);
  m_EncodeMat = nullptr;
}

}  // namespace krodu
