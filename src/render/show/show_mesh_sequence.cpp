#include "render/show/show_mesh_sequence.h"

#include <algorithm>
#include <cmath>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowMeshSequence, "ShowMeshSequence",
                  {.executeInEditMode = true, .required = {&engine::MeshFilter::StaticType}})
KRODU_DEFINE_TYPE(ShowMeshSequenceExact, "ShowMeshSequenceExact")

// ---- by rate ----

void ShowMeshSequence::OnEnable() {
  m_Filter = sceneObject()->GetComponent<engine::MeshFilter>();
  m_Time = 0;
  Apply();
}

void ShowMeshSequence::Update() {
  const float step = engine::Application::isPlaying() ? engine::Time::deltaTime() : 0.0f;
  m_Time += std::min(step, 0.1f);
  Apply();
}

void ShowMeshSequence::Apply() {
  if (!engine::IsAlive(m_Filter) || Meshes.empty()) return;
  const auto n = static_cast<long long>(Meshes.size());
  // In double and bounded before the conversion: a negative or huge rate still lands on
  // a frame of the list.
  const double at = std::floor(static_cast<double>(m_Time) * 60.0 * FrameTime * TimeScale *
                               static_cast<double>(n));
  long long frame = 0;
  if (std::isfinite(at)) {
    const auto i = static_cast<long long>(std::clamp(at, -1e15, 1e15));
    frame = Loop ? ((i % n) + n) % n : std::clamp(i, 0LL, n - 1);
  }
  const auto& mesh = Meshes[static_cast<std::size_t>(frame)];
  if (mesh && mesh != m_Filter->sharedMesh) m_Filter->sharedMesh = mesh;
}

// ---- by delay ----

bool ShowMeshSequenceExact::Ready() const {
  return engine::IsAlive(meshFilter) && engine::IsAlive(meshRenderer) && count > 0;
}

void ShowMeshSequenceExact::OnEnable() {
  m_Spend = 0;
  m_Index = 0;
  if (Ready()) Show(0);
}

void ShowMeshSequenceExact::Update() {
  if (!Ready()) return;
  const int before = m_Index;
  m_Spend += engine::Time::deltaTime();
  // Bounded by the frames left: the last frame (or the wrap) ends the advance.
  while (m_Spend > GetDelay(m_Index)) {
    m_Spend -= GetDelay(m_Index);
    if (m_Index < count - 1) {
      ++m_Index;
      continue;
    }
    if (loop) m_Index = 0;
    break;
  }
  if (m_Index != before) Show(std::min(m_Index, count - 1));
}

void ShowMeshSequenceExact::Show(int frame) {
  if (frame >= 0 && static_cast<std::size_t>(frame) < meshes.size())
    meshFilter->sharedMesh = meshes[static_cast<std::size_t>(frame)];
  SetMaterials(frame);
}

float ShowMeshSequenceExact::GetDelay(int frame) const {
  if (frame >= 0 && frame < count && static_cast<std::size_t>(frame) < delays.size())
    return delay * delays[static_cast<std::size_t>(frame)];
  return delay;
}

void ShowMeshSequenceExact::SetMaterials(int frame) {
  if (submesh <= 0 || frame < 0 || !engine::IsAlive(meshRenderer)) return;
  std::vector<engine::Ref<engine::Material>> slots = meshRenderer->sharedMaterials;
  bool changed = false;
  const std::size_t first = static_cast<std::size_t>(frame) * static_cast<std::size_t>(submesh);
  for (std::size_t s = 0; s < slots.size() && s < static_cast<std::size_t>(submesh); ++s) {
    const std::size_t at = first + s;
    const engine::Ref<engine::Material> candidate = at < materials.size() ? materials[at] : nullptr;
    if (candidate && candidate != slots[s]) {
      slots[s] = candidate;
      changed = true;
    }
  }
  if (changed) meshRenderer->sharedMaterials = std::move(slots);
}

}  // namespace krodu
