#pragma once

#include <span>

#include "engine/math/math.h"

namespace engine {

class SceneObject;

enum class GizmoKind { WireCube, Line };

// One gizmo drawn, with the colour and matrix in force when it was drawn. WireCube:
// `a` is the centre and `b` the size; Line: from `a` to `b`.
struct GizmoDraw {
  GizmoKind kind = GizmoKind::WireCube;
  Vector3 a;
  Vector3 b;
  Color color = Color::white();
  Matrix4x4 matrix = Matrix4x4::identity();
};

// A component that draws editor aids while its object is selected.
class GizmoDrawer {
 public:
  virtual ~GizmoDrawer() = default;
  virtual void OnDrawGizmosSelected() = 0;
};

// The editor's gizmos. Nothing reaches a screen here: each draw is kept in the list of
// the current gizmo pass, which tests read.
class Gizmos {
 public:
  static const Color& color();
  static void set_color(const Color& color);
  // The space the following draws are in.
  static const Matrix4x4& matrix();
  static void set_matrix(const Matrix4x4& matrix);

  static void DrawWireCube(const Vector3& center, const Vector3& size);
  static void DrawLine(const Vector3& from, const Vector3& to);

  // The draws of the current pass, in order.
  static std::span<const GizmoDraw> drawn();
  // Empties the list; the colour and matrix go back to white and identity.
  static void Clear();

  // The editor's gizmo pass for the selected object: the list is emptied, then every
  // enabled drawer among the object's components runs, in component order, each
  // starting from white and identity.
  static void DrawSelected(SceneObject& object);
};

}  // namespace engine
