#pragma once

#include <limits>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/components.h"
#include "engine/render/gizmos.h"

namespace krodu {

// An editor aid: while its object is selected, wire boxes around the renderers of the
// object and of further listed objects, by renderer kind, and one cyan box around them
// all, so authors see how large an effect or model really is.
class DrawRendererBounds final : public engine::Behaviour, public engine::GizmoDrawer {
  KRODU_OBJECT(DrawRendererBounds, engine::Behaviour)

 public:
  static constexpr engine::Color kSkinnedColor{1, 0, 0, 1};
  static constexpr engine::Color kRootBoneColor{1, 1, 1, 1};
  static constexpr engine::Color kMeshColor{0, 1, 0, 1};
  static constexpr engine::Color kSpriteColor{0, 0, 1, 1};
  static constexpr engine::Color kParticleColor{1, 0.92156863f, 0.015686275f, 1};
  static constexpr engine::Color kEnclosingColor{0, 1, 1, 1};

  DrawRendererBounds() = default;

  bool enableParticle = false;
  bool local = true;  // measure in this object's space, else in the world's
  std::vector<engine::Ref<engine::Transform>> renderers;
  std::vector<engine::Ref<engine::Transform>> transforms;  // the roots of the last drawing

  void OnDrawGizmosSelected() override;

 private:
  // The box measured so far: empty until something grows it.
  struct Enclosing {
    engine::Vector3 min{kInf, kInf, kInf};
    engine::Vector3 max{-kInf, -kInf, -kInf};
    void Add(const engine::Bounds& b);
    bool empty() const { return min.x > max.x; }
  };
  static constexpr float kInf = std::numeric_limits<float>::infinity();

  void DrawLocalBounds(engine::Transform* root, Enclosing& enclosing);
  void DrawWorldBounds(engine::Transform* root, Enclosing& enclosing);
  static engine::Bounds TransformSkinnedMesherRendererBoudingBox(
      const engine::SkinnedMeshRenderer& renderer, engine::Transform*& parent);
  static engine::Bounds TransformBoundingBox(const engine::Transform* source,
                                             const engine::Bounds& box,
                                             const engine::Transform* target);
  // The mesh, sprite and (when asked for) particle renderers on a root's active
  // objects, kind by kind, each with its colour.
  template <class F>
  void ForEachFlatRenderer(engine::Transform* root, F&& visit) const;
};

}  // namespace krodu
