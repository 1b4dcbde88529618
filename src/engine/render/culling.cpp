#include "engine/render/culling.h"

#include <algorithm>
#include <utility>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/kinds/assets.h"
#include "engine/render/mesh.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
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

const std::string kDefaultUnlit = "SRPDefaultUnlit";

// Whether a material has a pass drawn under one of the tags.
bool Draws(const Material& material, const std::vector<std::string>& tags) {
  const Ref<Shader>& shader = material.shader();
  if (!shader || !shader->isSupported) return false;
  for (int pass = 0; pass < shader->passCount(); ++pass) {
    std::string mode = shader->FindPassTagValue(pass, "LightMode");
    const std::string& key = mode.empty() ? kDefaultUnlit : mode;
    if (std::find(tags.begin(), tags.end(), key) != tags.end()) return true;
  }
  return false;
}

struct DrawItem {
  // One of the two: a culled renderer's material slot, or a queued draw.
  Ref<Renderer> renderer;
  const QueuedDraw* draw = nullptr;
  Ref<Material> material;
  int queue = 0;
  int layerRank = 0;
  int order = 0;
  float distance = 0;  // squared, from the camera
};

int SortingLayerRank(int id, const std::vector<std::pair<int, int>>& ranks) {
  for (const auto& [layerId, rank] : ranks)
    if (layerId == id) return rank;
  return 0;
}

void Sort(std::vector<DrawItem>& items, SortingCriteria sorting) {
  std::stable_sort(items.begin(), items.end(), [sorting](const DrawItem& a, const DrawItem& b) {
    if (a.queue != b.queue) return a.queue < b.queue;
    switch (sorting) {
      case SortingCriteria::CommonOpaque:
      case SortingCriteria::QuantizedFrontToBack:
        return a.distance < b.distance;
      case SortingCriteria::CommonTransparent:
        if (a.layerRank != b.layerRank) return a.layerRank < b.layerRank;
        if (a.order != b.order) return a.order < b.order;
        return a.distance > b.distance;
      case SortingCriteria::BackToFront:
        return a.distance > b.distance;
      case SortingCriteria::None:
        return false;
    }
    return false;
  });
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
  results.camera = camera;
  if (!IsAlive(camera)) return results;
  const auto planes = GeometryUtility::CalculateFrustumPlanes(*camera);
  const uint32_t mask = camera->cullingMask;
  Runtime::Get().ForEachObject([&](SceneObject& object) {
    if (!object.activeInHierarchy() || !OnLayer(object.layer(), mask)) return true;
    for (const auto& c : object.components()) {
      if (!c->GetType().IsA(Renderer::StaticType()) || !IsAlive(c)) continue;
      auto renderer = std::static_pointer_cast<Renderer>(c);
      if (!renderer->enabled || renderer->forceRenderingOff) continue;
      if (!GeometryUtility::TestPlanesAABB(planes, renderer->bounds())) continue;
      renderer->set_isVisible(true);
      results.visibleRenderers.push_back(std::move(renderer));
    }
    return true;
  });
  auto draws = Graphics::queuedDraws();
  for (std::size_t i = 0; i < draws.size(); ++i) {
    const QueuedDraw& d = draws[i];
    if (d.camera && d.camera != camera) continue;
    if (!OnLayer(d.layer, mask)) continue;
    if (!GeometryUtility::TestPlanesAABB(planes, BoundsOf(d))) continue;
    results.visibleDraws.push_back(i);
  }
  return results;
}

void ScriptableRenderContext::DrawRenderers(const CullingResults& cull,
                                            const DrawingSettings& drawing,
                                            const FilteringSettings& filtering,
                                            const RenderStateBlock* stateBlock) {
  Vector3 eye;
  if (IsAlive(cull.camera)) eye = cull.camera->cameraToWorldMatrix().GetPosition();
  std::vector<std::pair<int, int>> ranks;
  if (drawing.sorting == SortingCriteria::CommonTransparent) {
    auto names = SortingLayer::layers();
    for (std::size_t i = 0; i < names.size(); ++i)
      ranks.emplace_back(SortingLayer::NameToID(names[i]), static_cast<int>(i));
  }
  auto inRange = [&](int queue) {
    return queue >= filtering.renderQueueMin && queue <= filtering.renderQueueMax;
  };

  std::vector<DrawItem> items;
  for (const auto& renderer : cull.visibleRenderers) {
    if (!IsAlive(renderer) || !renderer->sceneObject()) continue;
    if (!OnLayer(renderer->sceneObject()->layer(), filtering.layerMask)) continue;
    if ((renderer->renderingLayerMask & filtering.renderingLayerMask) == 0) continue;
    float distance = (renderer->bounds().center - eye).sqrMagnitude();
    for (const auto& material : renderer->sharedMaterials) {
      if (!IsAlive(material) || !Draws(*material, drawing.passTags)) continue;
      int queue = material->renderQueue();
      if (!inRange(queue)) continue;
      items.push_back({renderer, nullptr, material, queue,
                       SortingLayerRank(renderer->sortingLayerID, ranks), renderer->sortingOrder,
                       distance});
    }
  }
  auto queued = Graphics::queuedDraws();
  for (std::size_t index : cull.visibleDraws) {
    if (index >= queued.size()) continue;
    const QueuedDraw& d = queued[index];
    if (!OnLayer(d.layer, filtering.layerMask)) continue;
    if (!IsAlive(d.material) || !Draws(*d.material, drawing.passTags)) continue;
    int queue = d.material->renderQueue();
    if (!inRange(queue)) continue;
    items.push_back({nullptr, &d, d.material, queue, SortingLayerRank(0, ranks), 0,
                     (BoundsOf(d).center - eye).sqrMagnitude()});
  }
  Sort(items, drawing.sorting);

  RenderCommand command;
  command.Reset(CommandKind::DrawRenderers);
  command.passTags = drawing.passTags;
  command.sorting = drawing.sorting;
  command.filtering = filtering;
  if (stateBlock) command.stateBlock = *stateBlock;
  command.overrideMaterial = drawing.overrideMaterial;
  command.overrideMaterialPass = drawing.overrideMaterialPassIndex;
  {
    FrameRecord& record = Graphics::RecordDraw(command, "");
    for (const auto& item : items)
      if (item.renderer) record.drawn.push_back(item.renderer);
  }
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
