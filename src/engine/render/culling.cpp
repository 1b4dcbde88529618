#include "engine/render/culling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/core/prefetch.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/shader.h"
#include "engine/render/sorting_layer.h"

namespace engine {

namespace {

Plane Normalised(const Vector4& v) {
  Vector3 n{v.x, v.y, v.z};
  float length = n.magnitude();
  if (length <= 0) return Plane(n, v.w);
  return Plane(n * (1.0f / length), v.w / length);
}

bool OnLayer(int layer, uint32_t mask) {
  return layer >= 0 && layer < 32 && (mask & (1u << layer)) != 0;
}

Bounds BoundsOf(const QueuedDraw& draw) {
  if (draw.kind == CommandKind::DrawMeshInstancedIndirect) return draw.bounds;
  if (!draw.mesh) return Bounds(draw.matrix.GetPosition(), Vector3::zero());
  // The mesh's box carried through the draw's matrix: the box around its eight corners.
  Bounds local = draw.mesh->bounds();
  Vector3 lo = local.min(), hi = local.max();
  Bounds world(draw.matrix.MultiplyPoint3x4(lo), Vector3::zero());
  for (int i = 1; i < 8; ++i) {
    Vector3 corner{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
    world.Encapsulate(draw.matrix.MultiplyPoint3x4(corner));
  }
  return world;
}

// Whether a shader has a pass drawn under one of the tags (a pass without a "LightMode"
// tag answers to "SRPDefaultUnlit").
bool ShaderDraws(const Shader& shader, const std::vector<std::string>& tags) {
  static const std::string kDefaultUnlit = "SRPDefaultUnlit";
  for (const Shader::Pass& pass : shader.passes) {
    const std::string* mode = &kDefaultUnlit;
    for (const auto& [key, value] : pass.tags)
      if (key == "LightMode") {
        if (!value.empty()) mode = &value;
        break;
      }
    if (std::find(tags.begin(), tags.end(), *mode) != tags.end()) return true;
  }
  return false;
}

// What one DrawRenderers call knows of the shaders it met: most materials share a few.
class ShaderMemo {
 public:
  void Clear() { known_.clear(); }
  bool Draws(const Material& material, const std::vector<std::string>& tags) {
    const Shader* shader = material.shader().get();
    if (!shader || !shader->isSupported) return false;
    for (const auto& [known, draws] : known_)
      if (known == shader) return draws;
    bool draws = ShaderDraws(*shader, tags);
    known_.emplace_back(shader, draws);
    return draws;
  }

 private:
  std::vector<std::pair<const Shader*, bool>> known_;
};

// Renderers between two prefetch levels of one renderer in DrawRenderers: a step is
// short, so the levels are far apart.
constexpr std::size_t kDrawPrefetchSpacing = 12;
constexpr int kDrawLevels = 3;

void PrefetchDrawing(const Renderer& renderer, int level) {
  const std::vector<Ref<Material>>& materials = renderer.sharedMaterials;
  switch (level) {
    case 0:
      PrefetchObject(&renderer);
      break;
    case 1:
      Prefetch(materials.data(), materials.size() * sizeof(materials[0]));
      break;
    case 2:
      for (const Ref<Material>& material : materials)
        if (material) material->PrefetchFields();
      break;
  }
}

struct DrawItem {
  // One of the two: a culled renderer's material slot, or a queued draw. Raw: an item
  // lives only within its DrawRenderers call, which runs no scripts.
  Renderer* renderer = nullptr;
  const QueuedDraw* draw = nullptr;
  int queue = 0;
  int layerRank = 0;
  int order = 0;
  float distance = 0;  // squared, from the camera (SortKey)
  uint32_t seq = 0;    // the order met, which breaks ties: the sort keeps it
};

// A distance the sort can order: NaN goes past every number, so the order stays total.
float SortKey(float distance) {
  return std::isnan(distance) ? std::numeric_limits<float>::infinity() : distance;
}

void Sort(std::vector<DrawItem>& items, SortingCriteria sorting) {
  // Ties fall to the order met, so the (allocation-free) sort is a stable one.
  std::sort(items.begin(), items.end(), [sorting](const DrawItem& a, const DrawItem& b) {
    if (a.queue != b.queue) return a.queue < b.queue;
    switch (sorting) {
      case SortingCriteria::CommonOpaque:
      case SortingCriteria::QuantizedFrontToBack:
        if (a.distance != b.distance) return a.distance < b.distance;
        break;
      case SortingCriteria::CommonTransparent:
        if (a.layerRank != b.layerRank) return a.layerRank < b.layerRank;
        if (a.order != b.order) return a.order < b.order;
        if (a.distance != b.distance) return a.distance > b.distance;
        break;
      case SortingCriteria::BackToFront:
        if (a.distance != b.distance) return a.distance > b.distance;
        break;
      case SortingCriteria::None:
        break;
    }
    return a.seq < b.seq;
  });
}

// The lists of the DrawRenderers call running, kept for the next: a steady frame's draws
// allocate nothing.
struct DrawLists {
  std::vector<DrawItem> items;
  ShaderMemo shaders;
  RenderCommand command;  // only the fields DrawRenderers sets ever change
};

DrawLists& Lists() {
  static DrawLists lists;
  return lists;
}

}  // namespace

std::array<Plane, 6> GeometryUtility::CalculateFrustumPlanes(const Matrix4x4& m) {
  // Each clip-space bound (-w <= x <= w, ...) is a plane of the world point: row 3
  // plus or minus row 0, 1 or 2.
  Vector4 r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2), r3 = m.GetRow(3);
  return {Normalised(r3 + r0), Normalised(r3 - r0), Normalised(r3 + r1),
          Normalised(r3 - r1), Normalised(r3 + r2), Normalised(r3 - r2)};
}

std::array<Plane, 6> GeometryUtility::CalculateFrustumPlanes(const Camera& camera) {
  return CalculateFrustumPlanes(camera.projectionMatrix() * camera.worldToCameraMatrix());
}

bool GeometryUtility::TestPlanesAABB(const std::array<Plane, 6>& planes, const Bounds& bounds) {
  for (const Plane& p : planes) {
    // The box's reach along the normal: it is outside when even its nearest corner is.
    float reach = std::abs(p.normal.x) * bounds.extents.x +
                  std::abs(p.normal.y) * bounds.extents.y + std::abs(p.normal.z) * bounds.extents.z;
    if (p.GetDistanceToPoint(bounds.center) + reach < 0) return false;
  }
  return true;
}

void DrawingSettings::SetShaderPassName(std::size_t index, std::string tag) {
  if (passTags.size() <= index) passTags.resize(index + 1);
  passTags[index] = std::move(tag);
}

CullingResults ScriptableRenderContext::Cull(const Ref<Camera>& camera) {
  CullingResults results;
  Cull(camera, results);
  return results;
}

void ScriptableRenderContext::Cull(const Ref<Camera>& camera, CullingResults& results) {
  results.camera = camera;
  results.visibleRenderers.clear();
  results.drawingRenderers.clear();
  results.visibleDraws.clear();
  results.listFrame = 0;
  if (!IsAlive(camera)) return;
  const auto planes = GeometryUtility::CalculateFrustumPlanes(*camera);
  const uint32_t mask = camera->cullingMask;
  RendererList& list = RendererList::Get();
  // Outside a frame every cull sees the renderers as they are now.
  if (!RenderPipeline::isRenderingFrame()) list.BeginFrame();
  for (uint32_t slot : list.Ordered()) {
    RendererRecord& r = list.record(slot);
    if (!OnLayer(r.layer, mask)) continue;
    if (!GeometryUtility::TestPlanesAABB(planes, r.bounds)) continue;
    Renderer::MarkVisible(r.visibleIn, r.previousVisibleIn, true);
    results.visibleRenderers.push_back({slot, r.generation});
    if (r.draws) results.drawingRenderers.push_back({slot, r.generation});
  }
  // Records keep whether they draw for the rest of their frame.
  results.listFrame = list.frame();
  auto draws = Graphics::queuedDraws();
  for (std::size_t i = 0; i < draws.size(); ++i) {
    const QueuedDraw& d = draws[i];
    if (d.camera && d.camera != camera) continue;
    if (!OnLayer(d.layer, mask)) continue;
    if (!GeometryUtility::TestPlanesAABB(planes, BoundsOf(d))) continue;
    results.visibleDraws.push_back(i);
  }
}

void ScriptableRenderContext::DrawRenderers(const CullingResults& cull,
                                            const DrawingSettings& drawing,
                                            const FilteringSettings& filtering,
                                            const RenderStateBlock* stateBlock) {
  Vector3 eye;
  if (IsAlive(cull.camera)) eye = cull.camera->cameraToWorldMatrix().GetPosition();
  const bool ranked = drawing.sorting == SortingCriteria::CommonTransparent;
  int rankedId = 0, rank = SortingLayer::GetLayerValueFromID(0);
  auto rankOf = [&](int id) {
    if (!ranked) return 0;
    if (id != rankedId) {
      rankedId = id;
      rank = SortingLayer::GetLayerValueFromID(id);
    }
    return rank;
  };
  auto inRange = [&](int queue) {
    return queue >= filtering.renderQueueMin && queue <= filtering.renderQueueMax;
  };

  DrawLists& lists = Lists();
  std::vector<DrawItem>& items = lists.items;
  items.clear();
  lists.shaders.Clear();
  uint32_t seq = 0;
  RendererList& renderers = RendererList::Get();
  const std::vector<VisibleRenderer>& visibles =
      cull.listFrame == renderers.frame() ? cull.drawingRenderers : cull.visibleRenderers;
  for (std::size_t i = 0; i < visibles.size(); ++i) {
    // What later renderers that draw read, one level of pointers a step: the renderer,
    // its list of materials, the materials.
    for (int level = 0; level < kDrawLevels; ++level) {
      const std::size_t ahead = i + (kDrawLevels - level) * kDrawPrefetchSpacing;
      if (ahead >= visibles.size()) continue;
      const Renderer* next = renderers.Find(visibles[ahead]);
      if (next && renderers.record(visibles[ahead].slot).draws) PrefetchDrawing(*next, level);
    }
    const VisibleRenderer& visible = visibles[i];
    Renderer* renderer = renderers.Find(visible);
    if (!renderer) continue;
    // The materials, their queues and the sorting are read from the renderer drawn.
    const RendererRecord& r = renderers.record(visible.slot);
    if (!r.draws || !OnLayer(r.layer, filtering.layerMask)) continue;
    if ((r.renderingLayerMask & filtering.renderingLayerMask) == 0) continue;
    float distance = SortKey((r.bounds.center - eye).sqrMagnitude());
    for (const auto& material : renderer->sharedMaterials) {
      if (!IsAlive(material) || !lists.shaders.Draws(*material, drawing.passTags)) continue;
      int queue = material->renderQueue();
      if (!inRange(queue)) continue;
      items.push_back({renderer, nullptr, queue, rankOf(renderer->sortingLayerID),
                       renderer->sortingOrder, distance, seq++});
    }
  }
  auto queued = Graphics::queuedDraws();
  for (std::size_t index : cull.visibleDraws) {
    if (index >= queued.size()) continue;
    const QueuedDraw& d = queued[index];
    if (!OnLayer(d.layer, filtering.layerMask)) continue;
    if (!IsAlive(d.material) || !lists.shaders.Draws(*d.material, drawing.passTags)) continue;
    int queue = d.material->renderQueue();
    if (!inRange(queue)) continue;
    items.push_back({nullptr, &d, queue, rankOf(0), 0,
                     SortKey((BoundsOf(d).center - eye).sqrMagnitude()), seq++});
  }
  Sort(items, drawing.sorting);

  RenderCommand& command = lists.command;
  command.kind = CommandKind::DrawRenderers;
  command.passTags.assign(drawing.passTags.begin(), drawing.passTags.end());
  command.sorting = drawing.sorting;
  command.filtering = filtering;
  if (stateBlock)
    command.stateBlock = *stateBlock;
  else
    command.stateBlock.reset();
  command.overrideMaterial = drawing.overrideMaterial;
  command.overrideMaterialPass = drawing.overrideMaterialPassIndex;
  {
    FrameRecord& record = Graphics::RecordDraw(command, "");
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The sort has scattered the renderers: ask for the handles of later ones.
      if (i + kDrawPrefetchSpacing < items.size())
        Prefetch(items[i + kDrawPrefetchSpacing].renderer);
      if (items[i].renderer) record.drawn.push_back(RefOf(items[i].renderer));
    }
  }
  command.overrideMaterial.reset();
  for (const auto& item : items) {
    if (!item.draw) continue;
    const QueuedDraw& d = *item.draw;
    RenderCommand draw;
    draw.Reset(d.kind);
    draw.mesh = d.mesh;
    draw.matrix = d.matrix;
    draw.subMesh = d.subMesh;
    draw.material = drawing.overrideMaterial ? drawing.overrideMaterial : d.material;
    draw.pass = drawing.overrideMaterial ? drawing.overrideMaterialPassIndex : -1;
    draw.hasBlock = d.hasBlock;
    draw.block = d.block;
    draw.argsBuffer = d.argsBuffer;
    draw.argsOffset = d.argsOffset;
    Graphics::RecordDraw(draw, "");
  }
}

}  // namespace engine
