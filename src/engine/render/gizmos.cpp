#include "engine/render/gizmos.h"

#include <vector>

#include "engine/core/component.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"

namespace engine {

namespace {

struct GizmoState {
  Color color = Color::white();
  Matrix4x4 matrix = Matrix4x4::identity();
  std::vector<GizmoDraw> drawn;
};

GizmoState& State() {
  static GizmoState state;
  return state;
}

[[maybe_unused]] const bool kResetHooked = [] {
  Runtime::AddResetHook([] { Gizmos::Clear(); });
  return true;
}();

void Add(GizmoKind kind, const Vector3& a, const Vector3& b) {
  auto& s = State();
  s.drawn.push_back(GizmoDraw{kind, a, b, s.color, s.matrix});
}

}  // namespace

const Color& Gizmos::color() {
  return State().color;
}

void Gizmos::set_color(const Color& color) {
  State().color = color;
}

const Matrix4x4& Gizmos::matrix() {
  return State().matrix;
}

void Gizmos::set_matrix(const Matrix4x4& matrix) {
  State().matrix = matrix;
}

void Gizmos::DrawWireCube(const Vector3& center, const Vector3& size) {
  Add(GizmoKind::WireCube, center, size);
}

void Gizmos::DrawLine(const Vector3& from, const Vector3& to) {
  Add(GizmoKind::Line, from, to);
}

std::span<const GizmoDraw> Gizmos::drawn() {
  return State().drawn;
}

void Gizmos::Clear() {
  auto& s = State();
  s.drawn.clear();
  s.color = Color::white();
  s.matrix = Matrix4x4::identity();
}

void Gizmos::DrawSelected(SceneObject& object) {
  Clear();
  // A copy: a drawer may add or remove components.
  const auto components = object.components();
  for (const auto& c : components) {
    auto* drawer = dynamic_cast<GizmoDrawer*>(c.get());
    if (!drawer || !IsAlive(c)) continue;
    if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->enabled()) continue;
    State().color = Color::white();
    State().matrix = Matrix4x4::identity();
    Runtime::Guard([&] { drawer->OnDrawGizmosSelected(); });
  }
}

}  // namespace engine
