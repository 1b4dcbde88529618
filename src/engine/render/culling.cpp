#include "engine/render/culling.h"

#include <algorithm>
#include <array>
#include <bit>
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

// An item's place in the sort: its criteria packed into two words that compare as the
// criteria do, then the order met. Sorting these, not the items, compares two words, not
// a chain of fields.
struct SortedItem {
  uint64_t first = 0;
  uint64_t second = 0;
  uint32_t seq = 0;
  uint32_t index = 0;
};

// Order-keeping maps into unsigned words: an int, and a float other than NaN (SortKey has
// taken NaN out; -0 and +0 are one key, as they compare equal).
uint32_t Ordered(int v) {
  return static_cast<uint32_t>(v) ^ 0x80000000u;
}
uint32_t Ordered(float v) {
  const auto bits = std::bit_cast<uint32_t>(v + 0.0f);
  return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

// Below this many items a comparison sort is the quicker.
constexpr std::size_t kRadixLeast = 256;

// A stable sort by (first, second), a byte at a time from the lowest: a frame's draws are
// tens of thousands of items whose keys mostly share their queue and the unused word, so
// most of the sixteen passes find one byte everywhere and are skipped.
void RadixSort(std::vector<SortedItem>& keys, std::vector<SortedItem>& scratch) {
  scratch.resize(keys.size());
  for (int word = 1; word >= 0; --word) {
    for (int shift = 0; shift < 64; shift += 8) {
      auto byteOf = [&](const SortedItem& k) {
        return static_cast<std::size_t>(((word ? k.second : k.first) >> shift) & 0xff);
      };
      std::array<std::size_t, 256> at{};
      for (const SortedItem& k : keys) ++at[byteOf(k)];
      if (at[byteOf(keys.front())] == keys.size()) continue;
      std::size_t sum = 0;
      for (std::size_t& slot : at) sum += std::exchange(slot, sum);
      for (const SortedItem& k : keys) scratch[at[byteOf(k)]++] = k;
      keys.swap(scratch);
    }
  }
}

// The lists of the DrawRenderers call running, kept for the next: a steady frame's draws
// allocate nothing.
struct DrawLists {
  std::vector<DrawItem> items;
  std::vector<DrawItem> sorted;  // the sort's output, swapped with items
  std::vector<SortedItem> keys;
  std::vector<SortedItem> scratch;  // the radix sort's other half
  ShaderMemo shaders;
  RenderCommand command;  // only the fields DrawRenderers sets ever change
};

// By queue, then the criteria (near first, or far first, or the sorting layer's rank, the
// order in the layer and far first), then the order met.
void Sort(DrawLists& lists, SortingCriteria sorting) {
  std::vector<DrawItem>& items = lists.items;
  std::vector<SortedItem>& keys = lists.keys;
  keys.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DrawItem& item = items[i];
    const uint64_t queue = uint64_t{Ordered(item.queue)} << 32;
    const uint32_t near = Ordered(item.distance), far = ~near;
    SortedItem& key = keys[i];
    key.second = 0;
    switch (sorting) {
      case SortingCriteria::CommonOpaque:
      case SortingCriteria::QuantizedFrontToBack:
        key.first = queue | near;
        break;
      case SortingCriteria::CommonTransparent:
        key.first = queue | Ordered(item.layerRank);
        key.second = uint64_t{Ordered(item.order)} << 32 | far;
        break;
      case SortingCriteria::BackToFront:
        key.first = queue | far;
        break;
      case SortingCriteria::None:
        key.first = queue;
        break;
    }
    key.seq = item.seq;
    key.index = static_cast<uint32_t>(i);
  }
  // Ties fall to the order met: the keys are made in that order and both sorts keep it.
  if (keys.size() < kRadixLeast) {
    std::sort(keys.begin(), keys.end(), [](const SortedItem& a, const SortedItem& b) {
      if (a.first != b.first) return a.first < b.first;
      if (a.second != b.second) return a.second < b.second;
      return a.seq < b.seq;
    });
  } else {
    RadixSort(keys, lists.scratch);
  }
  lists.sorted.resize(items.size());
  for (std::size_t i = 0; i < keys.size(); ++i) lists.sorted[i] = items[keys[i].index];
  items.swap(lists.sorted);
}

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
  Sort(lists, drawing.sorting);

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
