#include "render/show/show_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "engine/core/scene_object.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"

namespace krodu {

using engine::Color;
using engine::Quaternion;
using engine::Vector3;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The blend's block, shared by every stage: loaded from one renderer, written back to it.
engine::MaterialPropertyBlock& FadeBlock() {
  static engine::MaterialPropertyBlock s_FadeBlock;
  return s_FadeBlock;
}

float SqrDistance(const Color& a, const Color& b) {
  const Color d = a - b;
  return d.r * d.r + d.g * d.g + d.b * d.b + d.a * d.a;
}

}  // namespace

void ShowCrossFade::Clear() {
  m_Gathered = false;
  m_FadeTransforms.clear();
  m_FadeRenderers.clear();
  m_FadeBones.clear();
  m_FadeColors.clear();
  m_FadeBonesFrom.clear();
  m_FadeColorsFrom.clear();
  m_FadeElapsed = -1;
  m_ShaderColors.clear();
}

void ShowCrossFade::Gather(const engine::Transform& root) {
  m_FadeTransforms.clear();
  m_FadeRenderers.clear();
  for (const auto& c : root.sceneObject()->GetComponentsInChildren(
           engine::SkinnedMeshRenderer::StaticType(), /*includeInactive=*/true)) {
    auto renderer = std::static_pointer_cast<engine::SkinnedMeshRenderer>(c);
    m_FadeRenderers.push_back(renderer);
    for (const auto& bone : renderer->bones)
      if (engine::IsAlive(bone) && std::find(m_FadeTransforms.begin(), m_FadeTransforms.end(),
                                             bone) == m_FadeTransforms.end())
        m_FadeTransforms.push_back(bone);
  }
  m_FadeBones.reserve(m_FadeTransforms.size());
  m_FadeBonesFrom.reserve(m_FadeTransforms.size());
  m_Gathered = true;
}

bool ShowCrossFade::Start() {
  if (m_FadeBones.empty()) return false;
  m_FadeBonesFrom.clear();
  for (const FadeBone& captured : m_FadeBones) {
    if (!engine::IsAlive(captured.T)) continue;
    FadeBone b = captured;
    b.TP = b.T->localPosition();
    b.TR = b.T->localRotation();
    b.TS = b.T->localScale();
    b.WP = {kNaN, 0, 0};
    m_FadeBonesFrom.push_back(b);
  }
  m_FadeColorsFrom.clear();
  for (const FadeColor& captured : m_FadeColors) {
    FadeColor c = captured;
    c.W = {kNaN, 0, 0, 0};
    m_FadeColorsFrom.push_back(c);
  }
  m_FadeElapsed = 0;
  return true;
}

float ShowCrossFade::Blend(float dt, float crossFadeTime) {
  if (m_FadeElapsed < 0) return -1;
  m_FadeElapsed += dt;
  const float u = crossFadeTime > 0 ? std::clamp(m_FadeElapsed / crossFadeTime, 0.0f, 1.0f) : 1;
  const float w = Weight(u);
  BlendBones(w);
  BlendColors(w);
  if (w >= 1) {
    m_FadeElapsed = -1;
    m_FadeBonesFrom.clear();
    m_FadeColorsFrom.clear();
  }
  return w;
}

void ShowCrossFade::BlendBones(float w) {
  for (FadeBone& b : m_FadeBonesFrom) {
    if (!engine::IsAlive(b.T)) continue;
    engine::Transform& t = *b.T;
    const Vector3 p = t.localPosition();
    const Quaternion r = t.localRotation();
    const Vector3 s = t.localScale();
    // A bone the animation left alone still holds what the blend wrote: its target stays
    // the pose at the cut, so it settles there instead of drifting towards itself.
    const bool untouched = !std::isnan(b.WP.x) && (p - b.WP).sqrMagnitude() < 1e-10f &&
                           (s - b.WS).sqrMagnitude() < 1e-10f &&
                           Quaternion::Dot(r, b.WR) > 0.999999f;
    if (!untouched) {
      b.TP = p;
      b.TR = r;
      b.TS = s;
    }
    t.set_localPosition(b.P + (b.TP - b.P) * w);
    t.set_localRotation(Quaternion::Slerp(b.R, b.TR, w));
    t.set_localScale(b.S + (b.TS - b.S) * w);
    b.WP = t.localPosition();
    b.WR = t.localRotation();
    b.WS = t.localScale();
  }
}

void ShowCrossFade::BlendColors(float w) {
  engine::MaterialPropertyBlock& block = FadeBlock();
  // The records come renderer by renderer, so each block is loaded and stored once.
  engine::Renderer* loaded = nullptr;
  for (FadeColor& c : m_FadeColorsFrom) {
    if (!engine::IsAlive(c.R) || !c.R->HasPropertyBlock()) continue;
    if (c.R != loaded) {
      if (loaded) loaded->SetPropertyBlock(&block);
      c.R->GetPropertyBlock(block);
      loaded = c.R;
    }
    const engine::PropertyValue* held = block.sheet().Find(c.Id, engine::PropertyKind::Vector);
    if (!held) continue;
    const engine::Vector4 v = held->asVector();
    const Color now{v.x, v.y, v.z, v.w};
    if (std::isnan(c.W.r) || SqrDistance(now, c.W) >= 1e-10f) c.T = now;
    // A block keeps the bits it is given, so what it reads back is what was written.
    c.W = c.C + (c.T - c.C) * w;
    block.SetColor(c.Id, c.W);
  }
  if (loaded) loaded->SetPropertyBlock(&block);
}

const std::vector<int>& ShowCrossFade::ColorIds(const engine::Ref<engine::Shader>& shader) {
  auto it = std::find_if(m_ShaderColors.begin(), m_ShaderColors.end(),
                         [&](const ShaderColors& s) { return s.shader == shader; });
  ShaderColors& s = it != m_ShaderColors.end() ? *it : m_ShaderColors.emplace_back();
  // Shaders come whole from their bundles; another count means it was described anew.
  if (s.shader != shader || s.declared != shader->properties.size()) {
    s.shader = shader;
    s.declared = shader->properties.size();
    s.ids.clear();
    for (int i = 0; i < shader->GetPropertyCount(); ++i)
      if (shader->GetPropertyType(i) == engine::ShaderPropertyType::Color)
        s.ids.push_back(shader->GetPropertyNameId(i));
    // In id order, as blocks keep their properties: a capture walks both side by side.
    std::sort(s.ids.begin(), s.ids.end());
    s.ids.erase(std::unique(s.ids.begin(), s.ids.end()), s.ids.end());
  }
  return s.ids;
}

void ShowCrossFade::Capture() {
  m_FadeBones.clear();
  for (const auto& t : m_FadeTransforms) {
    if (!engine::IsAlive(t)) continue;
    FadeBone& b = m_FadeBones.emplace_back();
    b.T = t.get();
    b.P = t->localPosition();
    b.R = t->localRotation();
    b.S = t->localScale();
  }
  m_FadeColors.clear();
  for (const auto& r : m_FadeRenderers) {
    if (!engine::IsAlive(r) || !r->HasPropertyBlock()) continue;
    const engine::Ref<engine::Material> material = r->sharedMaterial();
    if (!engine::IsAlive(material) || !engine::IsAlive(material->shader())) continue;
    // Read in place (a copy of the block would only be read), merging the block's
    // properties with the shader's colours, both sorted by id.
    const std::span<const engine::PropertyValue> values = r->propertyBlock().sheet().values();
    const std::vector<int>& ids = ColorIds(material->shader());
    auto v = values.begin();
    for (auto id = ids.begin(); id != ids.end() && v != values.end();) {
      if (v->id < *id) {
        ++v;
      } else if (*id < v->id) {
        ++id;
      } else {
        if (v->kind == engine::PropertyKind::Vector) {
          const engine::Vector4 c = v->asVector();
          m_FadeColors.push_back({r.get(), *id, {c.x, c.y, c.z, c.w}, {}, {}});
        }
        ++v;
        ++id;
      }
    }
  }
}

}  // namespace krodu
