#pragma once

#include <array>

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

class Camera;

// The rectangle a UI element takes inside its parent's: anchors, pivot and size.
//
// Its place: the pivot sits at the anchors' reference point in the parent's rectangle
// (the anchors lerped by the pivot) plus anchoredPosition; the object's transform then
// applies its own local pose on top (an element never moved through its transform has
// a zero local position). A root canvas in a screen mode is sized and placed by its
// canvas instead.
class RectTransform final : public Component {
  KRODU_OBJECT(RectTransform, Component)

 public:
  enum class Axis { Horizontal = 0, Vertical = 1 };

  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 anchoredPosition{};
  Vector2 sizeDelta{100, 100};
  Vector2 pivot{0.5f, 0.5f};

  // The corners' distances from their anchors; setting one keeps the other corner.
  Vector2 offsetMin() const { return anchoredPosition - Vector2::Scale(sizeDelta, pivot); }
  Vector2 offsetMax() const {
    return anchoredPosition + Vector2::Scale(sizeDelta, Vector2::one() - pivot);
  }
  void set_offsetMin(const Vector2& value);
  void set_offsetMax(const Vector2& value);
  // The rectangle in its own space (the pivot at the origin), sized by the parent's
  // rectangle between the anchors plus sizeDelta; a root's parent size is zero.
  Rect rect() const;
  // Sets sizeDelta so that the rectangle has that size along the axis.
  void SetSizeWithCurrentAnchors(Axis axis, float size);

  // The pivot's position in the parent's rectangle space.
  Vector2 localPivotPosition() const;
  // The same arithmetic for a known parent rectangle (one walk serves many siblings):
  // the rectangle, and the matrix from this rectangle's space to the parent's. Not for
  // a root canvas in a screen mode.
  Rect RectIn(const Rect& parentRect) const;
  Matrix4x4 LocalMatrixIn(const Rect& parentRect) const;
  // True for a root canvas in a screen mode, which its canvas sizes and places.
  bool drivenByCanvas() const;
  // From this rectangle's space (pivot at the origin) to world space.
  Matrix4x4 localToWorldMatrix() const;
  Matrix4x4 worldToLocalMatrix() const { return localToWorldMatrix().inverse(); }
  // Bottom-left, top-left, top-right, bottom-right.
  std::array<Vector3, 4> GetLocalCorners() const;
  std::array<Vector3, 4> GetWorldCorners() const;

 private:
  // The matrix of the parent's rectangle space (or of its plain transform).
  static Matrix4x4 ParentMatrix(const Transform* parent);
};

// Maps screen points onto UI rectangles.
class RectTransformUtility {
 public:
  // The world ray through a screen point: from the camera, or straight into the screen
  // (+z) from the point itself when there is no camera.
  static void ScreenPointToRay(Camera* camera, const Vector2& screenPoint, Vector3& origin,
                               Vector3& direction);
  // Where the ray meets the rectangle's plane, in world space; false when it runs along it.
  static bool ScreenPointToWorldPointInRectangle(const RectTransform& rect,
                                                 const Vector2& screenPoint, Camera* camera,
                                                 Vector3& worldPoint);
  // The same in the rectangle's own space (pivot at the origin); zero when it fails.
  static bool ScreenPointToLocalPointInRectangle(const RectTransform& rect,
                                                 const Vector2& screenPoint, Camera* camera,
                                                 Vector2& localPoint);
  // `padding` shrinks the rectangle (left, bottom, right, top).
  static bool RectangleContainsScreenPoint(const RectTransform& rect, const Vector2& screenPoint,
                                           Camera* camera, const Vector4& padding = {});
  static Vector2 WorldToScreenPoint(Camera* camera, const Vector3& worldPoint);
};

}  // namespace engine
