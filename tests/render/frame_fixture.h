#pragma once

// A rendered scene for the render tests: a pipeline asset whose renderer carries the
// custom post feature, the show post hook installed, and three cameras: the light
// camera of the fish shadow, a show camera served by an active post panel and a game
// camera with post-processing. Tests step it several frames and read, per camera and
// frame, the ordered passes, the global keywords it drew with, and the temporaries
// report.
#include <functional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/shader.h"
#include "engine/render/volume.h"
#include "render/features/bloom_volume_ty.h"
#include "render/features/instance_custom_post.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace render_testing {

using Strings = std::vector<std::string>;

class FrameTest : public testing_support::PlayerTest {
 protected:
  // The pipeline's own passes of a camera that asks for nothing.
  static const Strings kObjectPasses;
  // And those of a camera with the pipeline's post-processing on, which renders through
  // an intermediate image copied to its target at the end.
  static const Strings kPostPasses;
  // And those of such a camera that the feature bloom serves (the fixture's volume gives
  // it intensity): its pass runs just before that copy.
  static const Strings kBloomPasses;

  void SetUp() override;

  // A shader with one pass per tag ("" for a pass without a "LightMode" tag).
  static engine::Ref<engine::Shader> MakeShader(const std::string& name, const Strings& lightModes);
  static engine::Ref<engine::Material> MaterialOf(const std::string& shader, int queue = 2000);
  // A camera on its own object; `withData` gives it pipeline data with that switch.
  static engine::Ref<engine::Camera> MakeCamera(const std::string& name, float depth, bool withData,
                                                bool postProcessing);
  // The fish shadow's light camera: named for its own instance id.
  static engine::Ref<engine::Camera> MakeLightCamera(float depth = -100);
  static engine::Ref<engine::MeshRenderer> MakeRenderer(const std::string& name,
                                                        const engine::Ref<engine::Material>& m,
                                                        float z);
  // One frame: the volumes blended (the pipeline leaves that to its caller), then a Step.
  void Frame();
  // Frames, each followed by `check` with the frame's index and the temporaries check.
  void Frames(int count, const std::function<void(int)>& check);

  // Read from the last frame's log.
  static Strings Passes(const engine::Ref<engine::Camera>& camera);
  // The global keywords on at the camera's opaque object draw, which every camera makes.
  static Strings KeywordsDrawnWith(const engine::Ref<engine::Camera>& camera);
  static bool DrewWith(const engine::Ref<engine::Camera>& camera, const std::string& keyword);
  // Fails the test when a camera of the last frame left temporaries out (held ones are
  // declared to the pool and so never reported).
  void ExpectTemporariesReturned() const;

  engine::Ref<engine::RenderPipelineAsset> asset_;
  engine::Ref<krodu::InstanceCustomPost> feature_;
  engine::Ref<engine::Material> postMaterial_;
  engine::Ref<krodu::ShowPostPanel> panel_;
  engine::Ref<krodu::BloomVolumeTY> bloom_;
  engine::Ref<engine::Camera> lightCamera_;
  engine::Ref<engine::Camera> showCamera_;
  engine::Ref<engine::Camera> gameCamera_;
};

}  // namespace render_testing
