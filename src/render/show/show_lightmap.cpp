#include "render/show/show_lightmap.h"

#include <algorithm>

#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowLightmap, "ShowLightmap")

namespace {

struct Ids {
  int lightmap = engine::PropertyToID("ue_Lightmap");
  int scaleAndOffset = engine::PropertyToID("ue_LightmapScaleAndOffset");
  int encodeScale = engine::PropertyToID("ue_LightmapEncodeScale");
  int encodeAdd = engine::PropertyToID("ue_LightmapEncodeAdd_And_UseEncoding");
  int shadowmask = engine::PropertyToID("_SM_Tex");
  int shadowmaskScaleAndOffset = engine::PropertyToID("_SM_ScaleAndOffset");
  int bakedLightmap = engine::PropertyToID("_BakedLightmap");
};
const Ids& ID() {
  static const Ids ids;
  return ids;
}

bool NotSaved(const engine::Object& o) {
  return engine::HasFlag(o.hideFlags(), engine::HideFlags::NotSaved);
}

}  // namespace

void ShowLightmap::OnEnable() {
  m_Block = std::make_unique<engine::MaterialPropertyBlock>();
  for (const Entry& e : Entries) {
    if (!engine::IsAlive(e.Renderer) || m_Original.count(e.Renderer.get())) continue;
    Original original;
    original.materials = e.Renderer->sharedMaterials;
    std::vector<engine::Ref<engine::Material>> replaced(original.materials.size());
    for (std::size_t i = 0; i < original.materials.size(); ++i) {
      const auto& source = original.materials[i];
      if (!source) continue;
      auto copy = source->Copy();
      copy->set_name(source->name() + " (lightmap)");
      copy->set_hideFlags(engine::HideFlags::NotSaved);
      copy->EnableKeyword(k_Keyword);
      if (e.Shadowmask) copy->EnableKeyword(k_ShadowmaskKeyword);
      if (copy->HasProperty(ID().bakedLightmap) && copy->GetFloat(ID().bakedLightmap) > 0.5f)
        copy->SetFloat(ID().bakedLightmap, 2);
      original.copies.push_back(copy);
      replaced[i] = std::move(copy);
    }
    e.Renderer->sharedMaterials = std::move(replaced);
    m_Original.emplace(e.Renderer.get(), std::make_pair(e.Renderer, std::move(original)));
  }
  Apply();
}

void ShowLightmap::LateUpdate() {
  Apply();
}

void ShowLightmap::Apply() {
  if (!m_Block) return;
  const Ids& id = ID();
  for (const Entry& e : Entries) {
    if (!engine::IsAlive(e.Renderer)) continue;
    e.Renderer->GetPropertyBlock(*m_Block);
    m_Block->SetTexture(id.lightmap, e.Lightmap ? e.Lightmap : engine::Texture2D::blackTexture());
    m_Block->SetVector(id.scaleAndOffset, e.ScaleAndOffset);
    m_Block->SetVector(id.encodeScale, engine::Vector4(e.EncodeScale, 0));
    float useEncoding = e.EncodeScale.sqrMagnitude() > 1e-12f ? 1.0f : 0.0f;
    m_Block->SetVector(id.encodeAdd, engine::Vector4(e.EncodeAdd, useEncoding));
    if (e.Shadowmask) {
      m_Block->SetTexture(id.shadowmask, e.Shadowmask);
      m_Block->SetVector(id.shadowmaskScaleAndOffset, e.ScaleAndOffset);
    } else {
      m_Block->SetTexture(id.shadowmask, engine::Texture2D::whiteTexture());
      m_Block->SetVector(id.shadowmaskScaleAndOffset, {1, 1, 0, 0});
    }
    e.Renderer->SetPropertyBlock(m_Block.get());
  }
}

void ShowLightmap::OnDisable() {
  engine::MaterialPropertyBlock block;
  for (auto& [key, held] : m_Original) {
    auto& [renderer, original] = held;
    if (!engine::IsAlive(renderer)) continue;
    // Only the copies made here go: a not-saved material someone else gave the renderer
    // since stays theirs.
    for (const auto& m : renderer->sharedMaterials)
      if (m && NotSaved(*m) &&
          std::find(original.copies.begin(), original.copies.end(), m) != original.copies.end())
        engine::Object::DestroyImmediate(m);
    renderer->sharedMaterials = original.materials;
    renderer->GetPropertyBlock(block);
    block.SetTexture(ID().lightmap, engine::Texture2D::blackTexture());
    renderer->SetPropertyBlock(&block);
  }
  m_Original.clear();
}

}  // namespace krodu
