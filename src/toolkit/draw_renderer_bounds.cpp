#include "toolkit/draw_renderer_bounds.h"

#include <array>

#include "engine/core/scene_object.h"
#include "engine/render/particles.h"

namespace krodu {

using engine::Bounds;
using engine::Gizmos;
using engine::Transform;
using engine::Vector3;

KRODU_DEFINE_TYPE(DrawRendererBounds, "DrawRendererBounds")

namespace {

std::array<Vector3, 8> Corners(const Bounds& b) {
  const Vector3 lo = b.min(), hi = b.max();
  return {Vector3{lo.x, lo.y, lo.z}, Vector3{hi.x, lo.y, lo.z}, Vector3{lo.x, hi.y, lo.z},
          Vector3{hi.x, hi.y, lo.z}, Vector3{lo.x, lo.y, hi.z}, Vector3{hi.x, lo.y, hi.z},
          Vector3{lo.x, hi.y, hi.z}, Vector3{hi.x, hi.y, hi.z}};
}

Bounds Around(const std::array<Vector3, 8>& points) {
  Vector3 lo = points[0], hi = points[0];
  for (const auto& p : points) {
    lo = Vector3::Min(lo, p);
    hi = Vector3::Max(hi, p);
  }
  Bounds b;
  b.SetMinMax(lo, hi);
  return b;
}

void DrawBox(const Bounds& b, const engine::Color& color) {
  Gizmos::set_color(color);
  Gizmos::DrawWireCube(b.center, b.size());
}

template <class T>
std::vector<engine::Ref<engine::Component>> Below(Transform* root) {
  return root->sceneObject()->GetComponentsInChildren(T::StaticType());
}

}  // namespace

void DrawRendererBounds::Enclosing::Add(const Bounds& b) {
  min = Vector3::Min(min, b.min());
  max = Vector3::Max(max, b.max());
}

void DrawRendererBounds::OnDrawGizmosSelected() {
  Transform* self = transform();
  transforms.clear();
  transforms.push_back(engine::RefOf(self));
  for (const auto& entry : renderers) {
    if (!engine::IsAlive(entry)) continue;
    // Entries at or below this object are measured with it already.
    bool inside = false;
    for (const Transform* t = entry.get(); t && !inside; t = t->parent()) inside = t == self;
    if (!inside) transforms.push_back(entry);
  }

  Enclosing enclosing;
  for (const auto& root : transforms) {
    if (local)
      DrawLocalBounds(root.get(), enclosing);
    else
      DrawWorldBounds(root.get(), enclosing);
  }
  // Nothing measured leaves no box to draw.
  if (enclosing.empty()) return;
  Gizmos::set_matrix(local ? self->localToWorldMatrix() : engine::Matrix4x4::identity());
  Bounds all;
  all.SetMinMax(enclosing.min, enclosing.max);
  Gizmos::set_color(kEnclosingColor);
  Gizmos::DrawWireCube(all.center, all.extents * 2.05f);
}

template <class F>
void DrawRendererBounds::ForEachFlatRenderer(Transform* root, F&& visit) const {
  for (const auto& c : Below<engine::MeshRenderer>(root))
    visit(static_cast<const engine::Renderer&>(*c), kMeshColor);
  for (const auto& c : Below<engine::SpriteRenderer>(root))
    visit(static_cast<const engine::Renderer&>(*c), kSpriteColor);
  if (!enableParticle) return;
  for (const auto& c : Below<engine::ParticleSystem>(root))
    if (auto r = c->sceneObject()->GetComponent<engine::ParticleSystemRenderer>())
      visit(static_cast<const engine::Renderer&>(*r), kParticleColor);
}

void DrawRendererBounds::DrawWorldBounds(Transform* root, Enclosing& enclosing) {
  Gizmos::set_matrix(engine::Matrix4x4::identity());
  auto measure = [&](const engine::Renderer& r, const engine::Color& color) {
    const Bounds b = r.bounds();
    DrawBox(b, color);
    enclosing.Add(b);
  };
  for (const auto& c : Below<engine::SkinnedMeshRenderer>(root))
    measure(static_cast<const engine::Renderer&>(*c), kSkinnedColor);
  ForEachFlatRenderer(root, measure);
}

void DrawRendererBounds::DrawLocalBounds(Transform* root, Enclosing& enclosing) {
  Transform* self = transform();
  const engine::Matrix4x4 space = self->localToWorldMatrix();
  for (const auto& c : Below<engine::SkinnedMeshRenderer>(root)) {
    const auto& skinned = static_cast<const engine::SkinnedMeshRenderer&>(*c);
    Transform* parent = nullptr;
    const Bounds inBone = TransformSkinnedMesherRendererBoudingBox(skinned, parent);
    Gizmos::set_matrix(parent->localToWorldMatrix());
    DrawBox(inBone, kRootBoneColor);
    const Bounds b = TransformBoundingBox(parent, inBone, self);
    Gizmos::set_matrix(space);
    DrawBox(b, kSkinnedColor);
    enclosing.Add(b);
  }
  Gizmos::set_matrix(space);
  ForEachFlatRenderer(root, [&](const engine::Renderer& r, const engine::Color& color) {
    const Bounds b = TransformBoundingBox(r.transform(), r.localBounds(), self);
    DrawBox(b, color);
    enclosing.Add(b);
  });
}

Bounds DrawRendererBounds::TransformSkinnedMesherRendererBoudingBox(
    const engine::SkinnedMeshRenderer& renderer, Transform*& parent) {
  const Bounds b = renderer.localBounds();
  if (!engine::IsAlive(renderer.rootBone)) {
    parent = renderer.transform();
    return b;
  }
  parent = renderer.rootBone.get();
  const Vector3 own = renderer.transform()->lossyScale();
  const Vector3 bone = parent->lossyScale();
  const Vector3 ratio{own.x / bone.x, own.y / bone.y, own.z / bone.z};
  auto corners = Corners(b);
  for (auto& p : corners) p = Vector3::Scale(p, ratio);
  return Around(corners);
}

Bounds DrawRendererBounds::TransformBoundingBox(const Transform* source, const Bounds& box,
                                                const Transform* target) {
  auto corners = Corners(box);
  for (auto& p : corners) p = target->InverseTransformPoint(source->TransformPoint(p));
  return Around(corners);
}

}  // namespace krodu
