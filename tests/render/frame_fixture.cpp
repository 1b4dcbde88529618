#include "render/frame_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "render/show/show_effect.h"

namespace render_testing {

using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Ref;

const Strings FrameTest::kObjectPasses = {"DrawOpaqueObjects", "DrawSkybox",
                                          "DrawTransparentObjects"};
const Strings FrameTest::kPostPasses = {"DrawOpaqueObjects", "DrawSkybox", "DrawTransparentObjects",
                                        "FinalBlit"};
const Strings FrameTest::kBloomPasses = {
    "DrawOpaqueObjects", "DrawSkybox", "DrawTransparentObjects", "CustomProceesingTY", "FinalBlit"};

void FrameTest::SetUp() {
  PlayerTest::SetUp();
  engine::Screen::SetResolution(640, 360);
  MakeShader("Hidden/Show/Uber", {""});
  MakeShader("Test/Lit", {"UniversalForward"});
  MakeShader("Test/LitWithDepth", {"UniversalForward", "CustomDepthOnly"});
  MakeShader("Test/Bloom", {""});

  postMaterial_ = MaterialOf("Test/Bloom");
  feature_ = std::make_shared<krodu::InstanceCustomPost>();
  feature_->material.PostBloommaterial = postMaterial_;
  auto data = std::make_shared<engine::ScriptableRendererData>("Forward");
  data->rendererFeatures = {feature_};
  asset_ = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
  asset_->rendererDataList = {data};
  engine::GraphicsSettings::set_currentRenderPipeline(asset_);
  krodu::ShowEffect::Install();

  lightCamera_ = MakeLightCamera();
  showCamera_ = MakeCamera("ShowCamera", 0, true, true);
  gameCamera_ = MakeCamera("GameCamera", 1, true, true);
  panel_ = engine::SceneObject::Create("Stage")->AddComponent<krodu::ShowPostPanel>();
  panel_->ShowCamera = showCamera_;

  auto volume = engine::SceneObject::Create("Volume")->AddComponent<engine::Volume>();
  volume->profile = std::make_shared<engine::VolumeProfile>("Bloom");
  bloom_ = volume->profile->Add<krodu::BloomVolumeTY>();
  bloom_->Intensity.Override(1);

  MakeRenderer("Box", MaterialOf("Test/LitWithDepth"), 5);
}

Ref<engine::Shader> FrameTest::MakeShader(const std::string& name, const Strings& lightModes) {
  auto shader = std::make_shared<engine::Shader>(name);
  for (const auto& mode : lightModes) {
    engine::Shader::Pass pass{mode.empty() ? "Pass" : mode, {}};
    if (!mode.empty()) pass.tags = {{"LightMode", mode}};
    shader->passes.push_back(pass);
  }
  engine::Shader::Register(shader);
  return shader;
}

Ref<engine::Material> FrameTest::MaterialOf(const std::string& shader, int queue) {
  auto material = std::make_shared<engine::Material>(engine::Shader::Find(shader));
  material->set_renderQueue(queue);
  return material;
}

Ref<engine::Camera> FrameTest::MakeCamera(const std::string& name, float depth, bool withData,
                                          bool postProcessing) {
  auto camera = engine::SceneObject::Create(name)->AddComponent<engine::Camera>();
  camera->depth = depth;
  if (withData) engine::GetOrAddCameraData(*camera)->renderPostProcessing = postProcessing;
  return camera;
}

Ref<engine::Camera> FrameTest::MakeLightCamera(float depth) {
  auto camera = MakeCamera("light", depth, true, false);
  camera->sceneObject()->set_name(std::string(krodu::InstanceCustomPost::LightCameraPrefix) +
                                  std::to_string(camera->GetInstanceID()));
  return camera;
}

Ref<engine::MeshRenderer> FrameTest::MakeRenderer(const std::string& name,
                                                  const Ref<engine::Material>& m, float z) {
  auto object = engine::SceneObject::Create(name);
  object->transform()->set_position({0, 0, z});
  auto renderer = object->AddComponent<engine::MeshRenderer>();
  renderer->sharedMaterials = {m};
  return renderer;
}

void FrameTest::Frame() {
  Step();  // the pipeline blends the volumes for each camera
}

void FrameTest::Frames(int count, const std::function<void(int)>& check) {
  for (int i = 0; i < count; ++i) {
    Frame();
    SCOPED_TRACE("frame " + std::to_string(i));
    check(i);
    ExpectTemporariesReturned();
  }
}

Strings FrameTest::Passes(const Ref<engine::Camera>& camera) {
  Strings out;
  for (const auto& r : Graphics::log().records())
    if (r.command.kind == CommandKind::PassBegin && r.camera == camera)
      out.push_back(r.command.text);
  return out;
}

Strings FrameTest::KeywordsDrawnWith(const Ref<engine::Camera>& camera) {
  for (const auto& r : Graphics::log().records())
    if (r.command.kind == CommandKind::DrawRenderers && r.camera == camera && r.passEvent == 250)
      return r.globalKeywords;
  ADD_FAILURE() << "no opaque draw of " << camera->name();
  return {};
}

bool FrameTest::DrewWith(const Ref<engine::Camera>& camera, const std::string& keyword) {
  const Strings on = KeywordsDrawnWith(camera);
  return std::find(on.begin(), on.end(), keyword) != on.end();
}

void FrameTest::ExpectTemporariesReturned() const {
  for (const auto& r : Graphics::log().records())
    if (r.command.kind == CommandKind::TemporariesNotReturned)
      ADD_FAILURE() << r.camera->name() << " left " << r.textures.size() << " temporaries out";
  for (const auto& message : log_.messages(engine::LogLevel::Warning))
    EXPECT_EQ(message.find("did not return"), std::string::npos) << message;
}

}  // namespace render_testing
