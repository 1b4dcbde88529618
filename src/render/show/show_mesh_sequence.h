#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/render/components.h"
#include "engine/render/mesh.h"

namespace krodu {

// A mesh flipbook: swaps the mesh of its holder through `Meshes`, the whole list once
// every 1 / (60 * FrameTime * TimeScale) seconds whatever its length. Runs in the editor
// too, where time stands still.
class ShowMeshSequence final : public engine::Behaviour {
  KRODU_OBJECT(ShowMeshSequence, engine::Behaviour)

 public:
  std::vector<engine::Ref<engine::Mesh>> Meshes;
  float FrameTime = 0.013f;
  bool Loop = false;
  float TimeScale = 1;

  // Shows the frame for the time played so far.
  void Apply();
  float playedTime() const { return m_Time; }

 protected:
  void OnEnable() override;
  void Update() override;

 private:
  engine::Ref<engine::MeshFilter> m_Filter;
  float m_Time = 0;
};

// A mesh flipbook with a delay per frame that also puts `submesh` materials per frame on
// the renderer (`materials` holds them frame after frame).
class ShowMeshSequenceExact final : public engine::Behaviour {
  KRODU_OBJECT(ShowMeshSequenceExact, engine::Behaviour)

 public:
  engine::Ref<engine::MeshFilter> meshFilter;
  engine::Ref<engine::MeshRenderer> meshRenderer;
  bool loop = false;
  float delay = 0.05f;
  int submesh = 0;
  int count = 0;
  std::vector<engine::Ref<engine::Mesh>> meshes;
  std::vector<float> delays;  // multipliers of `delay`, per frame
  std::vector<engine::Ref<engine::Material>> materials;

  float GetDelay(int frame) const;
  void SetMaterials(int frame);
  int currentFrame() const { return m_Index; }

 protected:
  void OnEnable() override;
  void Update() override;

 private:
  bool Ready() const;
  void Show(int frame);

  float m_Spend = 0;
  int m_Index = 0;
};

}  // namespace krodu
