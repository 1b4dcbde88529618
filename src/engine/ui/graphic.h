#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/material.h"
#include "engine/ui/text_generator.h"

namespace engine {

class Camera;
class Canvas;
class RectTransform;

// Collects a graphic's mesh.
class VertexHelper {
 public:
  void Clear() {
    verts_.clear();
    indices_.clear();
  }
  int currentVertCount() const { return static_cast<int>(verts_.size()); }
  int currentIndexCount() const { return static_cast<int>(indices_.size()); }
  void AddVert(const UIVertex& v) { verts_.push_back(v); }
  void AddTriangle(int a, int b, int c) { indices_.insert(indices_.end(), {a, b, c}); }
  // Four vertices in order (top-left, top-right, bottom-right, bottom-left), two triangles.
  void AddUIVertexQuad(const UIVertex* quad);
  void PopulateUIVertex(UIVertex& vertex, int i) const { vertex = verts_.at(i); }
  void SetUIVertex(const UIVertex& vertex, int i) { verts_.at(i) = vertex; }
  const std::vector<UIVertex>& verts() const { return verts_; }
  const std::vector<int>& indices() const { return indices_; }

 private:
  std::vector<UIVertex> verts_;
  std::vector<int> indices_;
};

// Something a canvas draws: every graphic has a rectangle and a renderer. Enabled
// graphics are listed for the event system's raycasts.
class Graphic : public Behaviour {
  KRODU_OBJECT(Graphic, Behaviour)

 public:
  Color color{1, 1, 1, 1};
  bool raycastTarget = true;
  // Shrinks the hit rectangle: left, bottom, right, top (grows it where negative).
  const Vector4& raycastPadding() const { return raycastPadding_; }
  void set_raycastPadding(const Vector4& padding);
  // Changes whenever any graphic's padding is set.
  static uint64_t paddingVersion() { return paddingVersion_; }
  Ref<Material> material;

  RectTransform* rectTransform() const;
  // The canvas it is drawn by; null outside any enabled canvas.
  Canvas* canvas() const;

  // Whether a screen point seen through a camera hits it once its rectangle contains the
  // point: every hit filter on it and above it must agree and no canvas group above may
  // block raycasts. A filter's error reaches the caller.
  virtual bool Raycast(const Vector2& screenPoint, Camera* eventCamera) const;

  // Marks the mesh for rebuilding.
  virtual void SetVerticesDirty() { dirty_ = true; }
  void SetAllDirty() { SetVerticesDirty(); }
  // The mesh as last built; rebuilt first when it is out of date.
  const VertexHelper& mesh();
  void Rebuild();

  // The enabled graphics, in the order they were enabled.
  static const std::vector<Graphic*>& registered();
  // Changes whenever a graphic joins or leaves that list.
  static uint64_t registryVersion();

 protected:
  Graphic() = default;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnTransformParentChanged() override { canvasGeneration_ = 0; }
  // Fills the mesh: by default one quad of the rectangle in its colour.
  virtual void OnPopulateMesh(VertexHelper& vh);
  // True when something the mesh depends on changed without a dirty mark.
  virtual bool meshStale() const { return false; }

 private:
  void Unregister();
  Vector4 raycastPadding_{};
  static uint64_t paddingVersion_;
  mutable Ref<RectTransform> rect_;
  VertexHelper mesh_;
  bool dirty_ = true;
  bool registered_ = false;
  mutable Canvas* canvas_ = nullptr;
  mutable uint64_t canvasGeneration_ = 0;
};

}  // namespace engine
