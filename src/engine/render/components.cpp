#include "engine/render/components.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/object.h"
#include "engine/core/prefetch.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/renderer_list.h"
#include "engine/render/sorting_layer.h"

namespace engine {

namespace {

// The box around the 8 corners of `b` moved by `m`.
Bounds Transformed(const Bounds& b, const Matrix4x4& m) {
  // The corners' least and greatest coordinates, made into a box once: growing a box
  // corner by corner goes through its centre and half-size at every step, and rounds there.
  Vector3 lo, hi;
  for (int corner = 0; corner < 8; ++corner) {
    Vector3 p = b.center + Vector3{corner & 1 ? b.extents.x : -b.extents.x,
                                   corner & 2 ? b.extents.y : -b.extents.y,
                                   corner & 4 ? b.extents.z : -b.extents.z};
    p = m.MultiplyPoint3x4(p);
    lo = corner == 0 ? p : Vector3::Min(lo, p);
    hi = corner == 0 ? p : Vector3::Max(hi, p);
  }
  Bounds out;
  out.SetMinMax(lo, hi);
  return out;
}

// The box around a list of points, each grown by `margin` on every side.
template <class Points>
Bounds Around(const Points& points, float margin) {
  Bounds out;
  bool first = true;
  for (const Vector3& p : points) {
    Bounds one(p, Vector3::one() * (2 * margin));
    if (first)
      out = one;
    else
      out.Encapsulate(one);
    first = false;
  }
  return out;
}

// Turns normals as `m` turns surfaces: its inverse transpose. A blend of bones that
// cancel out along an axis has none, and then moves normals as it moves directions.
Matrix4x4 NormalMatrix(const Matrix4x4& m) {
  Matrix4x4 upper = m;
  upper.SetColumn(3, {0, 0, 0, 1});
  upper.SetRow(3, {0, 0, 0, 1});
  return std::fabs(upper.determinant()) > 1e-12f ? upper.inverse().transpose() : upper;
}

}  // namespace

KRODU_DEFINE_TYPE(Light, "Engine.Light", {.singleInstance = true})
KRODU_DEFINE_TYPE(Skybox, "Engine.Skybox", {.singleInstance = true})

// One of each renderer kind to an object.
KRODU_DEFINE_TYPE(Renderer, "Engine.Renderer")
KRODU_DEFINE_TYPE(MeshRenderer, "Engine.MeshRenderer", {.singleInstance = true})
KRODU_DEFINE_TYPE(SkinnedMeshRenderer, "Engine.SkinnedMeshRenderer", {.singleInstance = true})
KRODU_DEFINE_TYPE(SpriteRenderer, "Engine.SpriteRenderer", {.singleInstance = true})
KRODU_DEFINE_TYPE(ParticleSystemRenderer, "Engine.ParticleSystemRenderer", {.singleInstance = true})
KRODU_DEFINE_TYPE(TrailRenderer, "Engine.TrailRenderer", {.singleInstance = true})

KRODU_DEFINE_TYPE(MeshFilter, "Engine.MeshFilter", {.singleInstance = true})
KRODU_DEFINE_TYPE(TextMesh, "Engine.TextMesh",
                  {.singleInstance = true, .required = {&MeshRenderer::StaticType}})

std::string Renderer::sortingLayerName() const {
  return SortingLayer::IDToName(sortingLayerID);
}

void Renderer::set_sortingLayerName(std::string_view name) {
  sortingLayerID = SortingLayer::NameToID(name);
}

uint64_t Renderer::visibilityFrame_ = 2;  // frame 0 means never: it is never the last one

Renderer::~Renderer() {
  RendererList::Get().Remove(*this);
}

void Renderer::set_enabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Relist();
}

void Renderer::set_forceRenderingOff(bool off) {
  if (forceRenderingOff_ == off) return;
  forceRenderingOff_ = off;
  Relist();
}

void Renderer::Relist() {
  RendererList& list = RendererList::Get();
  list.Remove(*this);
  const SceneObject* object = sceneObject();
  if (enabled_ && !forceRenderingOff_ && IsAlive(this) && object && object->activeInHierarchy())
    list.Add(*this);
}

void Renderer::OnLayerChanged() {
  RendererList::Get().Refresh(*this);
}

void Renderer::set_renderingLayerMask(uint32_t mask) {
  renderingLayerMask_ = mask;
  RendererList::Get().Refresh(*this);
}

void Renderer::OnObjectDestroyed() {
  RendererList::Get().Remove(*this);
}

void Renderer::MarkVisible(uint64_t& visibleIn, uint64_t& previousVisibleIn, bool visible) {
  if (visible && visibleIn != visibilityFrame_) {
    previousVisibleIn = visibleIn;
    visibleIn = visibilityFrame_;
  } else if (!visible && visibleIn == visibilityFrame_) {
    visibleIn = previousVisibleIn;
    previousVisibleIn = 0;
  }
}

void Renderer::set_isVisible(bool visible) {
  if (listSlot_ < 0) {
    MarkVisible(visibleIn_, previousVisibleIn_, visible);
    return;
  }
  RendererRecord& r = RendererList::Get().record(static_cast<uint32_t>(listSlot_));
  MarkVisible(r.visibleIn, r.previousVisibleIn, visible);
}

bool Renderer::isVisible() const {
  const uint64_t in = listSlot_ < 0
                          ? visibleIn_
                          : RendererList::Get().record(static_cast<uint32_t>(listSlot_)).visibleIn;
  return in == visibilityFrame_;
}

bool Renderer::visibleLastFrame() const {
  uint64_t in = visibleIn_, previous = previousVisibleIn_;
  if (listSlot_ >= 0) {
    const RendererRecord& r = RendererList::Get().record(static_cast<uint32_t>(listSlot_));
    in = r.visibleIn;
    previous = r.previousVisibleIn;
  }
  return in + 1 == visibilityFrame_ || previous + 1 == visibilityFrame_;
}

Ref<Material> Renderer::sharedMaterial() const {
  return sharedMaterials.empty() ? nullptr : sharedMaterials.front();
}

void Renderer::set_sharedMaterial(Ref<Material> material) {
  if (sharedMaterials.empty())
    sharedMaterials.push_back(std::move(material));
  else
    sharedMaterials.front() = std::move(material);
}

Ref<Material> Renderer::material() {
  const auto& all = materials();
  return all.empty() ? nullptr : all.front();
}

void Renderer::set_material(Ref<Material> material) {
  set_sharedMaterial(material);
  if (ownMaterials_.empty()) ownMaterials_.resize(1);
  ownMaterials_.front() = std::move(material);
}

const std::vector<Ref<Material>>& Renderer::materials() {
  if (ownMaterials_.size() != sharedMaterials.size()) ownMaterials_.resize(sharedMaterials.size());
  for (std::size_t i = 0; i < sharedMaterials.size(); ++i) {
    const Ref<Material>& shared = sharedMaterials[i];
    if (shared && ownMaterials_[i] != shared) {
      ownMaterials_[i] = shared->Clone();
      sharedMaterials[i] = ownMaterials_[i];
    }
  }
  return sharedMaterials;
}

void Renderer::PrefetchMaterialLists() const {
  Prefetch(sharedMaterials.data(), sharedMaterials.size() * sizeof(Ref<Material>));
  Prefetch(ownMaterials_.data(), ownMaterials_.size() * sizeof(Ref<Material>));
}

void Renderer::set_materials(std::vector<Ref<Material>> materials) {
  sharedMaterials = materials;
  ownMaterials_ = std::move(materials);
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock* block) {
  if (block)
    block_ = *block;
  else
    block_.Clear();
}

void Renderer::OnComponentsChanged() {
  const TypeInfo* type = BoundsSourceType();
  const SceneObject* object = sceneObject();
  boundsSource_ = type && object ? object->GetComponent(*type).get() : nullptr;
}

Bounds Renderer::bounds() const {
  return Transformed(localBounds(), LocalBoundsToWorld());
}

Matrix4x4 Renderer::LocalBoundsToWorld() const {
  const Transform* t = transform();
  return t ? t->localToWorldMatrix() : Matrix4x4::identity();
}

// --- mesh holder and mesh renderer ---

Ref<Mesh> MeshFilter::mesh() {
  if (!IsAlive(sharedMesh)) return nullptr;
  if (sharedMesh != ownMesh_) {
    ownMesh_ = sharedMesh->Copy();
    ownMesh_->set_name(sharedMesh->name() + " Instance");
    sharedMesh = ownMesh_;
  }
  return sharedMesh;
}

void MeshFilter::set_mesh(Ref<Mesh> mesh) {
  sharedMesh = mesh;
  ownMesh_ = std::move(mesh);
}

Bounds MeshRenderer::DefaultLocalBounds() const {
  const auto* filter = static_cast<const MeshFilter*>(boundsSource());
  return filter && IsAlive(filter->sharedMesh) ? filter->sharedMesh->bounds() : Bounds{};
}

// --- skinned mesh renderer ---

Bounds SkinnedMeshRenderer::DefaultLocalBounds() const {
  return IsAlive(sharedMesh) ? sharedMesh->bounds() : Bounds{};
}

Matrix4x4 SkinnedMeshRenderer::LocalBoundsToWorld() const {
  return IsAlive(rootBone) ? rootBone->localToWorldMatrix() : Renderer::LocalBoundsToWorld();
}

Bounds SkinnedMeshRenderer::bounds() const {
  if (!updateWhenOffscreen || !IsAlive(sharedMesh) || sharedMesh->vertexCount() == 0)
    return Renderer::bounds();
  std::vector<Vector3> vertices, normals;
  std::vector<Vector4> tangents;
  Pose(Matrix4x4::identity(), vertices, normals, tangents);
  return Around(vertices, 0);
}

void SkinnedMeshRenderer::Pose(const Matrix4x4& space, std::vector<Vector3>& vertices,
                               std::vector<Vector3>& normals,
                               std::vector<Vector4>& tangents) const {
  const Mesh& m = *sharedMesh;
  const Transform* self = transform();
  // The matrix of a vertex that no bone moves: it stays where the renderer puts it.
  const Matrix4x4 still = space * (self ? self->localToWorldMatrix() : Matrix4x4::identity());
  const std::size_t n = m.vertices_.size();
  const bool skinned = m.boneWeights_.size() == n && !m.bindposes_.empty();

  // Per bone: mesh space to `space` through its bind pose; absent for a missing bone.
  std::vector<std::optional<Matrix4x4>> skin(skinned ? m.bindposes_.size() : 0);
  for (std::size_t b = 0; b < skin.size(); ++b)
    if (b < bones.size() && IsAlive(bones[b]))
      skin[b] = space * bones[b]->localToWorldMatrix() * m.bindposes_[b];
  const int influences = quality == SkinQuality::Bone1 ? 1 : quality == SkinQuality::Bone2 ? 2 : 4;

  vertices.resize(n);
  normals.resize(m.normals_.size());
  tangents.resize(m.tangents_.size());
  const Matrix4x4 stillNormals = NormalMatrix(still);
  for (std::size_t i = 0; i < n; ++i) {
    Matrix4x4 blend = still;
    bool moved = false;
    if (skinned) {
      const BoneWeight& w = m.boneWeights_[i];
      std::array<std::pair<float, int>, 4> by = {{{w.weight0, w.boneIndex0},
                                                  {w.weight1, w.boneIndex1},
                                                  {w.weight2, w.boneIndex2},
                                                  {w.weight3, w.boneIndex3}}};
      std::stable_sort(by.begin(), by.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      // The strongest usable bones, their weights scaled to sum to one.
      float total = 0;
      Matrix4x4 sum = Matrix4x4::zero();
      for (int k = 0; k < influences; ++k) {
        auto [weight, bone] = by[static_cast<std::size_t>(k)];
        if (!(weight > 0) || bone < 0 || static_cast<std::size_t>(bone) >= skin.size() ||
            !skin[static_cast<std::size_t>(bone)])
          continue;
        const Matrix4x4& b = *skin[static_cast<std::size_t>(bone)];
        for (int e = 0; e < 16; ++e) sum.m[e] += b.m[e] * weight;
        total += weight;
      }
      if (total > 0) {
        for (float& e : sum.m) e /= total;
        blend = sum;
        moved = true;
      }
    }
    vertices[i] = blend.MultiplyPoint3x4(m.vertices_[i]);
    if (!normals.empty()) {
      const Matrix4x4 nm = moved ? NormalMatrix(blend) : stillNormals;
      normals[i] = nm.MultiplyVector(m.normals_[i]).normalized();
    }
    if (!tangents.empty()) {
      const Vector4& t = m.tangents_[i];
      tangents[i] = Vector4(blend.MultiplyVector(t.xyz()).normalized(), t.w);
    }
  }
}

void SkinnedMeshRenderer::BakeMesh(Mesh& mesh, bool useScale) const {
  if (!IsAlive(sharedMesh)) {
    mesh.Clear();
    return;
  }
  const Transform* self = transform();
  Matrix4x4 space;
  if (self)
    space = useScale ? self->worldToLocalMatrix()
                     : Matrix4x4::TRS(self->position(), self->rotation(), Vector3::one()).inverse();
  std::vector<Vector3> vertices, normals;
  std::vector<Vector4> tangents;
  Pose(space, vertices, normals, tangents);
  // Posed into `mesh`, which may be the shared mesh itself.
  const Mesh& source = *sharedMesh;
  if (&source != &mesh) mesh.CopyDataFrom(source);
  mesh.boneWeights_.clear();
  mesh.bindposes_.clear();
  mesh.vertices_ = std::move(vertices);
  mesh.normals_ = std::move(normals);
  mesh.tangents_ = std::move(tangents);
  mesh.readable_ = true;
  mesh.RecalculateBounds();
}

// --- the other kinds ---

Bounds SpriteRenderer::DefaultLocalBounds() const {
  if (!IsAlive(sprite)) return {};
  const float ppu = sprite->pixelsPerUnit() > 0 ? sprite->pixelsPerUnit() : 100;
  const Vector2 size{sprite->rect().width / ppu, sprite->rect().height / ppu};
  const Vector2 pivot = sprite->pivot();
  return Bounds({(0.5f - pivot.x) * size.x, (0.5f - pivot.y) * size.y, 0}, {size.x, size.y, 0});
}

const TypeInfo* ParticleSystemRenderer::BoundsSourceType() const {
  return &ParticleSystem::StaticType();
}

Bounds ParticleSystemRenderer::DefaultLocalBounds() const {
  const auto* system = static_cast<const ParticleSystem*>(boundsSource());
  if (!system || system->particleCount() == 0) return {};
  const std::span<const ParticleSystem::Particle> live = system->particles();
  Bounds out;
  for (std::size_t i = 0; i < live.size(); ++i) {
    Bounds one(live[i].position, Vector3::one() * live[i].startSize);
    if (i == 0)
      out = one;
    else
      out.Encapsulate(one);
  }
  return out;
}

Vector3 TrailRenderer::GetPosition(int index) const {
  if (index < 0 || index >= positionCount())
    throw Exception(fmt::format("trail point {} of {}", index, positionCount()));
  return positions_[static_cast<std::size_t>(index)];
}

Bounds TrailRenderer::bounds() const {
  if (positions_.empty()) return Renderer::bounds();
  return Around(positions_, widthMultiplier * 0.5f);
}

}  // namespace engine
