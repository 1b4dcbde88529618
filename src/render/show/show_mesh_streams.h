#pragma once

#include <map>
#include <vector>

#include "engine/core/transform.h"
#include "engine/render/mesh.h"

namespace krodu {

// Makes every mesh of a show stage carry texture coordinates in channels 1 to 3, filled
// from channel 0 on cached copies, so that the show shaders may read any of them.
class ShowMeshStreams {
 public:
  static constexpr int MaxFilledChannel = 3;

  // Every renderer's mesh below the root, inactive ones included, becomes its filled one.
  static void Apply(engine::Transform* root);
  // The mesh to use for `mesh`: itself when it needs nothing (or can't be read), else its
  // filled copy, made once per run.
  static engine::Ref<engine::Mesh> Fill(const engine::Ref<engine::Mesh>& mesh);

 private:
  struct Filled {
    std::weak_ptr<engine::Mesh> source;  // the key's mesh, to tell a reused address apart
    engine::Ref<engine::Mesh> result;
  };
  static std::map<const engine::Mesh*, Filled> s_Filled;
  static std::vector<engine::Vector2> s_Uv2;
  static std::vector<engine::Vector3> s_Uv3;
  static std::vector<engine::Vector4> s_Uv4;
};

}  // namespace krodu
