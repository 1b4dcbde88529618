// The render pipeline over the recording device: frame and camera events, cameras,
// features and passes, culling and drawing, on-demand cameras, temporaries, the
// private-member lookup, projection control and image effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/pipeline_internals.h"
#include "engine/render/render_pass.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "support/player_fixture.h"

namespace {

using engine::Camera;
using engine::CommandBuffer;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::GraphicsSettings;
using engine::Material;
using engine::Matrix4x4;
using engine::Ref;
using engine::RenderingData;
using engine::RenderPipelineManager;
using engine::RenderTexture;
using engine::RenderTexturePool;
using engine::SceneObject;
using engine::ScriptableRenderContext;
using engine::ScriptableRenderer;
using engine::ScriptableRenderPass;
using engine::Shader;
using engine::Vector3;
using engine::Vector4;
using Strings = std::vector<std::string>;

// A renderer whose bounds are a box of a set size around its object.
class BoxRenderer final : public engine::Renderer {
  KRODU_OBJECT(BoxRenderer, engine::Renderer)

 public:
  // Full edge lengths, not half extents: the box reaches size / 2 to each side of its centre. With
  // 0.2 on each axis and the object at z 2, it covers z 1.9 to 2.1.
  Vector3 size{1, 1, 1};
  // The box is built from the object's world position at the moment of the call, so moving the
  // object or writing size takes effect at once. Rotation and scale of the transform do not enter
  // into it.
  engine::Bounds bounds() const override { return {transform()->position(), size}; }
};
KRODU_DEFINE_TYPE(BoxRenderer, "Test.BoxRenderer", {.singleInstance = true})

// What the test passes and features did, in order.
Strings journal;

// Writes every call it gets into the journal as "<call>:<pass>".
class JournalPass final : public ScriptableRenderPass {
 public:
  JournalPass(std::string name, int event) : ScriptableRenderPass(std::move(name)) {
    // The event decides where the pass lands among the renderer's own passes. The tests choose
    // numbers around 250 (opaque draw) and 450 (transparent draw), so 300 falls between the two
    // and 500 after both.
    renderPassEvent = event;
  }
  // Optional body for Execute. It runs after the journal entry is written, and it is tested before
  // the call because calling an empty std::function throws.
  std::function<void(ScriptableRenderContext&, RenderingData&)> onExecute;

  void OnCameraSetup(CommandBuffer&, RenderingData&) override { Note("setup"); }
  void Configure(CommandBuffer&, const engine::RenderTextureDescriptor&) override {
    Note("configure");
  }
  void Execute(ScriptableRenderContext& context, RenderingData& data) override {
    Note("execute");
    if (onExecute) onExecute(context, data);
  }
  void OnCameraCleanup(CommandBuffer&) override { Note("cleanup"); }

 private:
  // The entry ends in the pass's own name, which lets a test tell several passes of this class
  // apart in the one shared journal.
  void Note(const char* call) { journal.push_back(std::string(call) + ":" + name()); }
};

// Counts its life-cycle calls and queues whatever passes a test puts in the list. The same object
// can sit in an asset that is set, replaced and set again, so the counters add up over all those
// uses and are not reset by Create.
class TestFeature final : public engine::ScriptableRendererFeature {
 public:
  explicit TestFeature(std::string name) : ScriptableRendererFeature(std::move(name)) {}
  int created = 0;
  int disposed = 0;
  Strings asked;  // the cameras it was asked for
  // Plain pointers that the feature does not own. The tests keep the passes as locals, and these
  // must stay alive through each Step that renders with this feature.
  std::vector<ScriptableRenderPass*> passes;

  void Create() override { ++created; }
  void AddRenderPasses(ScriptableRenderer& renderer, RenderingData& data) override {
    // Noted before the passes are queued, so a feature with an empty list still shows which
    // cameras asked it, in the order they rendered.
    asked.push_back(data.cameraData.camera->name());
    for (auto* p : passes) renderer.EnqueuePass(p);
  }
  void Dispose() override { ++disposed; }
};

// Blits its source into its destination and writes its name into the journal.
class TintEffect : public engine::Behaviour, public engine::ImageEffect {
  KRODU_OBJECT(TintEffect, engine::Behaviour)

 public:
  void OnRenderImage(const Ref<RenderTexture>& source,
                     const Ref<RenderTexture>& destination) override {
    // The name comes without its namespace: the type is registered as "Test.TintEffect" and the
    // journal receives "TintEffect".
    journal.push_back(GetType().name);
    // The blit leaves one Blit record for each effect, which the image effect test counts and
    // whose target it checks.
    Graphics::Blit(source, destination);
  }
};
// Registered without executeInEditMode, unlike GlowEffect. That difference is what the image
// effect test relies on when it switches playing off and expects this effect to be left out.
KRODU_DEFINE_TYPE(TintEffect, "Test.TintEffect")

class GlowEffect final : public engine::Behaviour, public engine::ImageEffect {
  KRODU_OBJECT(GlowEffect, engine::Behaviour)

 public:
  void OnRenderImage(const Ref<RenderTexture>& source,
                     const Ref<RenderTexture>& destination) override {
    journal.push_back(GetType().name);
    Graphics::Blit(source, destination);
  }
};
KRODU_DEFINE_TYPE(GlowEffect, "Test.GlowEffect", {.executeInEditMode = true})

class Pipeline : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // The journal is a global and outlives each test, so entries of the test before would
    // otherwise upset the exact comparisons made here.
    journal.clear();
    // Fixes the width that later numbers depend on: a render scale of 0.5 gives 640 * 0.5 = 320.
    engine::Screen::SetResolution(640, 360);
    // The three shaders differ in how a draw finds them. This one matches by its LightMode tag,
    // Test/Unlit has no tag and is still met by the forward draws, and Test/DepthOnly carries a
    // tag the forward draws do not ask for, so a pass has to name it.
    MakeShader("Test/Lit", {{"Forward", {{"LightMode", "UniversalForward"}}}});
    MakeShader("Test/Unlit", {{"Unlit", {}}});
    MakeShader("Test/DepthOnly", {{"Depth", {{"LightMode", "CustomDepthOnly"}}}});
  }
  void TearDown() override {
    // The switch is static and one test turns it on. Resetting it here, not at the end of that
    // test, also covers a fatal assertion that returns early.
    engine::RenderPipelineInternals::hideMembers = false;
    PlayerTest::TearDown();
  }

  static void MakeShader(const std::string& name, std::vector<Shader::Pass> passes) {
    auto s = std::make_shared<Shader>(name);
    s->passes = std::move(passes);
    // Registration makes the shader reachable by name, and MaterialOf depends on it: a name that
    // was not registered in SetUp gives a material whose shader draws nothing.
    Shader::Register(s);
  }
  static Ref<Material> MaterialOf(const std::string& shader, int queue) {
    auto m = std::make_shared<Material>(Shader::Find(shader));
    // The queue is set on the material, so several materials can share one shader and still sort
    // apart, such as 1900, 2000 and 3000 all on Test/Lit.
    m->set_renderQueue(queue);
    return m;
  }
  static Ref<Camera> MakeCamera(const std::string& name, float depth = 0) {
    // The camera keeps the new object's default pose. From there it looks along +z, so a renderer
    // at z 5 is in front of it and one at z -10 is behind.
    auto camera = SceneObject::Create(name)->AddComponent<Camera>();
    camera->depth = depth;
    return camera;
  }
  static Ref<BoxRenderer> MakeRenderer(const std::string& name, const Ref<Material>& material,
                                       float z) {
    auto object = SceneObject::Create(name);
    object->transform()->set_position({0, 0, z});
    auto r = object->AddComponent<BoxRenderer>();
    // One material per renderer, so its queue and its shader's tags alone settle which draw the
    // renderer belongs to.
    r->sharedMaterials = {material};
    return r;
  }
  static Ref<engine::RenderPipelineAsset> AssetWith(
      std::vector<std::vector<Ref<engine::ScriptableRendererFeature>>> renderers) {
    // The outer list holds one entry per renderer, and its position is the number a camera's
    // rendererIndex refers to. AssetWith({{shared, idle}, {other}}) makes renderer 0 with two
    // features and renderer 1 with one.
    auto asset = std::make_shared<engine::RenderPipelineAsset>("Test_PipelineAsset");
    for (auto& features : renderers) {
      auto data = std::make_shared<engine::ScriptableRendererData>();
      data->rendererFeatures = std::move(features);
      asset->rendererDataList.push_back(data);
    }
    return asset;
  }

  static std::vector<const FrameRecord*> Records(CommandKind kind,
                                                 const Ref<Camera>& camera = nullptr) {
    // A null camera matches records of any camera. The log holds the latest frame and not a
    // running history, so fetch the records again after a Step and do not keep pointers from
    // before it.
    return Graphics::log().Select([&](const FrameRecord& r) {
      return r.command.kind == kind && (!camera || r.camera == camera);
    });
  }
  // Frame and camera markers, as "FrameBegin" and "CameraBegin:<camera>".
  static Strings Markers() {
    Strings out;
    for (const auto& r : Graphics::log().records()) {
      // Markers come out in log order, so a camera rendered from inside another one shows up as a
      // nested pair and not as two pairs in a row.
      switch (r.command.kind) {
        case CommandKind::FrameBegin:
        case CommandKind::FrameEnd:
          out.push_back(engine::CommandKindName(r.command.kind));
          break;
        case CommandKind::CameraBegin:
        case CommandKind::CameraEnd:
          out.push_back(std::string(engine::CommandKindName(r.command.kind)) + ":" +
                        r.camera->name());
          break;
        default:
          break;
      }
    }
    return out;
  }
  static Strings Passes(const Ref<Camera>& camera) {
    Strings out;
    // The text of a PassBegin record is the pass name, so the result is the order in which the
    // passes really ran, the renderer's own among those of the features.
    for (const auto* r : Records(CommandKind::PassBegin, camera)) out.push_back(r->command.text);
    return out;
  }
  static Strings Names(const std::vector<Ref<engine::Renderer>>& renderers) {
    Strings out;
    for (const auto& r : renderers) out.push_back(r->sceneObject()->name());
    return out;
  }
  // The object draw of one camera at one event (250 opaque, 450 transparent).
  static const FrameRecord* DrawAt(const Ref<Camera>& camera, int event) {
    // Takes the first match and gives null when the camera drew nothing at that event, which is
    // why callers assert the result before they read through it.
    for (const auto* r : Records(CommandKind::DrawRenderers, camera))
      if (r->passEvent == event) return r;
    return nullptr;
  }
};

// A handler is known by the id that Add returns. Remove answers true just once for an id, and
// false for one already removed or never given out.
TEST_F(Pipeline, EventHandlersRunInOrderAndSurviveChangesDuringDispatch) {
  engine::RenderEvent<int> event;
  Strings calls;
  int a = event.Add([&](int) { calls.push_back("a"); });
  int b = event.Add([&](int) { calls.push_back("b"); });
  event.Add([&](int) { calls.push_back("c"); });
  EXPECT_TRUE(event.Remove(b));
  EXPECT_FALSE(event.Remove(b));
  EXPECT_FALSE(event.Remove(9999));
  // Removing and adding again moves a handler to the end.
  event.Remove(a);
  // From a, b, c the list has shrunk to c alone, so the new handler lands behind it and the
  // dispatch gives c, a. It gets no special treatment for having been first before.
  event.Add([&](int) { calls.push_back("a"); });
  event.Invoke(0);
  EXPECT_EQ(calls, (Strings{"c", "a"}));

  // While a dispatch runs: a handler removes a later one (skipped at once) and adds
  // one (first called by the next dispatch); a throwing handler is logged and the
  // dispatch goes on.
  engine::RenderEvent<int> running;
  calls.clear();
  // Captured by reference because the id does not exist yet when the first handler is added. It is
  // filled in below, before the first Invoke.
  int z = 0;
  bool first = true;
  running.Add([&](int) {
    calls.push_back("x");
    // Lets the removal and the addition happen in the first dispatch alone. Without it the second
    // dispatch would add yet another "w" handler.
    if (!first) return;
    first = false;
    running.Remove(z);
    running.Add([&](int) { calls.push_back("w"); });
  });
  running.Add([&](int) {
    calls.push_back("y");
    throw engine::Exception("handler failed");
  });
  z = running.Add([&](int) { calls.push_back("z"); });
  running.Invoke(1);
  running.Invoke(2);
  // First dispatch: x runs, removes z and adds w, then y throws, z is skipped and w has to wait.
  // Second dispatch: x, y (throwing again) and w. A handler that throws therefore stays
  // registered.
  EXPECT_EQ(calls, (Strings{"x", "y", "x", "y", "w"}));
  EXPECT_TRUE(log_.Contains(engine::LogLevel::Error, "handler failed"));
}

TEST_F(Pipeline, FrameRendersTheCamerasLeftByFrameBeginHandlersByDepth) {
  // The cameras are created out of depth order on purpose, and Mid and Mid2 share depth 0, so the
  // expected lists show both the sort by depth and that ties keep their creation order.
  auto back = MakeCamera("Back", 5);
  auto front = MakeCamera("Front", -1);
  auto mid = MakeCamera("Mid", 0);
  auto mid2 = MakeCamera("Mid2", 0);
  auto late = MakeCamera("Late", 2);
  late->set_enabled(false);

  Strings offered, rendered;
  RenderPipelineManager::beginFrameRendering.Add(
      [&](ScriptableRenderContext&, const auto& cameras) {
        offered.clear();
        for (const auto& c : cameras) offered.push_back(c->name());
        // This handler changes the set after it was handed the list. The frame has to gather the
        // enabled cameras again afterwards, or Mid would still render and Late would miss this
        // frame.
        mid->set_enabled(false);
        late->set_enabled(true);
      });
  RenderPipelineManager::endFrameRendering.Add([&](ScriptableRenderContext&, const auto& cameras) {
    rendered.clear();
    for (const auto& c : cameras) rendered.push_back(c->name());
  });
  RenderPipelineManager::beginCameraRendering.Add(
      [](ScriptableRenderContext&, const Ref<Camera>& c) {
        journal.push_back("begin1:" + c->name());
      });
  RenderPipelineManager::beginCameraRendering.Add(
      [](ScriptableRenderContext&, const Ref<Camera>& c) {
        journal.push_back("begin2:" + c->name());
      });
  Camera::onPreRender.Add([](const Ref<Camera>& c) { journal.push_back("pre:" + c->name()); });
  RenderPipelineManager::endCameraRendering.Add([](ScriptableRenderContext&, const Ref<Camera>& c) {
    journal.push_back("end:" + c->name());
  });

  Step();
  EXPECT_EQ(offered, (Strings{"Front", "Mid", "Mid2", "Back"}));
  // By depth: Front -1, Mid2 0, Late 2, Back 5. Late was not offered to the begin handler, yet it
  // renders and is in the list given to the end handler.
  EXPECT_EQ(rendered, (Strings{"Front", "Mid2", "Late", "Back"}));
  EXPECT_EQ(Markers(),
            (Strings{"FrameBegin", "CameraBegin:Front", "CameraEnd:Front", "CameraBegin:Mid2",
                     "CameraEnd:Mid2", "CameraBegin:Late", "CameraEnd:Late", "CameraBegin:Back",
                     "CameraEnd:Back", "FrameEnd"}));
  EXPECT_EQ(Strings(journal.begin(), journal.begin() + 4),
            (Strings{"begin1:Front", "begin2:Front", "pre:Front", "end:Front"}));
  // Four cameras with four entries each: two begin handlers in the order they were added, then
  // onPreRender, then the end handler.
  EXPECT_EQ(journal.size(), 16u);

  // Outside play mode the frame renders as well.
  engine::Runtime::Get().playing = false;
  Step();
  // Four and not eight: the log has dropped the records of the frame before.
  EXPECT_EQ(Records(CommandKind::CameraBegin).size(), 4u);
}

TEST_F(Pipeline, PassesRunStablySortedByEventAfterTheirSetUpAndBeforeAllCleanUps) {
  auto camera = MakeCamera("Main");
  // Two pairs share an event, p250a with p250b and p500 with h500, and p550 is queued first.
  // Sorting has to move p550 to the end and leave each pair in the order it was queued.
  JournalPass p550("p550", 550), p250a("p250a", 250), p500("p500", 500), p250b("p250b", 250),
      p300("p300", 300), h500("h500", 500);
  auto feature = std::make_shared<TestFeature>("Passes");
  feature->passes = {&p550, &p250a, &p500, &p250b, &p300};
  GraphicsSettings::set_currentRenderPipeline(AssetWith({{feature}}));
  // A begin-camera handler queues before the features do.
  RenderPipelineManager::beginCameraRendering.Add(
      [&](ScriptableRenderContext&, const Ref<Camera>& c) {
        // Queued while the begin-camera event runs, so it enters before the feature's passes. At
        // the shared event 500 that puts h500 ahead of p500.
        engine::GetOrAddCameraData(*c)->scriptableRenderer()->EnqueuePass(&h500);
      });

  // If passes were left over from the first frame, each of them would appear twice in the second
  // one and the comparison below would fail.
  Step(2);  // the queue starts empty every camera
  const Strings order{"p250a", "p250b",      "DrawOpaqueObjects",
                      "p300",  "DrawSkybox", "DrawTransparentObjects",
                      "h500",  "p500",       "p550"};
  EXPECT_EQ(Passes(camera), order);
  auto begins = Records(CommandKind::PassBegin, camera);
  ASSERT_EQ(begins.size(), order.size());
  // The third pass is the renderer's own opaque draw. It has the same event as p250a and p250b but
  // runs after them, so at equal events the passes of the features come before it.
  EXPECT_EQ(begins[2]->passEvent, 250);
  EXPECT_EQ(begins[7]->passEvent, 500);

  // Six journal passes with four calls each make 24 entries, so this slice is exactly the second
  // frame. The renderer's own passes write nothing to the journal.
  Strings lastFrame(journal.end() - 24, journal.end());
  Strings expected;
  // The first three calls stay together for each pass, so a pass is set up after the one before it
  // has executed. The clean-ups wait until the last pass is done, which means what a pass releases
  // there is still usable by later passes.
  for (const char* p : {"p250a", "p250b", "p300", "h500", "p500", "p550"})
    for (const char* call : {"setup", "configure", "execute"})
      expected.push_back(std::string(call) + ":" + p);
  for (const char* p : {"p250a", "p250b", "p300", "h500", "p500", "p550"})
    expected.push_back(std::string("cleanup:") + p);
  EXPECT_EQ(lastFrame, expected);
}

TEST_F(Pipeline, FeaturesAreCreatedOncePerRendererAndMadeAgainWhenTheAssetChanges) {
  auto first = MakeCamera("First", 0);
  auto second = MakeCamera("Second", 1);
  // Points the second camera at the renderer whose only feature is Other, so the lists of cameras
  // asked for show that features stay with their own renderer.
  engine::GetOrAddCameraData(*second)->rendererIndex = 1;
  auto shared = std::make_shared<TestFeature>("Shared");
  auto idle = std::make_shared<TestFeature>("Idle");
  // An inactive feature is still created and disposed along with its renderer. It is just not
  // asked for passes.
  idle->SetActive(false);
  auto other = std::make_shared<TestFeature>("Other");
  auto replacement = std::make_shared<TestFeature>("Replacement");
  auto a = AssetWith({{shared, idle}, {other}});
  auto b = AssetWith({{replacement}});

  GraphicsSettings::set_currentRenderPipeline(a);
  Step(3);
  EXPECT_EQ(shared->created, 1);
  EXPECT_EQ(idle->created, 1);
  EXPECT_EQ(other->created, 1);
  EXPECT_EQ(shared->asked, (Strings{"First", "First", "First"}));
  EXPECT_EQ(other->asked, (Strings{"Second", "Second", "Second"}));
  EXPECT_TRUE(idle->asked.empty());

  GraphicsSettings::set_currentRenderPipeline(b);
  // Disposal happens while the asset is being replaced, not in the next frame, so it can be
  // checked here without a Step.
  EXPECT_EQ(shared->disposed, 1);
  EXPECT_EQ(idle->disposed, 1);
  EXPECT_EQ(other->disposed, 1);
  Step();
  EXPECT_EQ(replacement->created, 1);
  // The second camera's index is out of range under b: it takes the default renderer.
  EXPECT_EQ(replacement->asked, (Strings{"First", "Second"}));

  GraphicsSettings::set_currentRenderPipeline(a);
  EXPECT_EQ(replacement->disposed, 1);
  Step();
  // The renderer is built anew when the asset comes back, and it calls Create on the same feature
  // objects again: 2 creations against 1 disposal so far. Create must therefore be able to run
  // again after Dispose.
  EXPECT_EQ(shared->created, 2);
  EXPECT_EQ(shared->disposed, 1);

  // No asset: the default forward renderer, no features.
  GraphicsSettings::set_currentRenderPipeline(nullptr);
  Step();
  // Three frames under the first asset and one after it came back. The frame without an asset adds
  // nothing.
  EXPECT_EQ(shared->asked.size(), 4u);
  EXPECT_EQ(Passes(first), (Strings{"DrawOpaqueObjects", "DrawSkybox", "DrawTransparentObjects"}));
}

TEST_F(Pipeline, CameraRenderedOnDemandFromABeginCameraHandlerNestsItsWholeFrame) {
  auto main = MakeCamera("Main");
  auto mirror = MakeCamera("Mirror");
  mirror->set_enabled(false);  // rendered only on demand
  auto lit = MaterialOf("Test/Lit", 2000);
  MakeRenderer("Box", lit, 5);
  auto feature = std::make_shared<TestFeature>("Asked");
  GraphicsSettings::set_currentRenderPipeline(AssetWith({{feature}}));
  RenderPipelineManager::beginCameraRendering.Add(
      [&](ScriptableRenderContext&, const Ref<Camera>& c) {
        journal.push_back("begin:" + c->name());
        // The event fires for the mirror as well, from inside its Render call. Returning here
        // keeps that nested call from starting another render.
        if (c != main) return;
        // A global switch whose value is stored with each draw record. It has to be turned back
        // before this handler returns, because the main camera's own passes run after the begin
        // event and would inherit it.
        engine::GL::invertCulling = true;
        mirror->Render();
        engine::GL::invertCulling = false;
        // Refused with a warning. If it were carried out, this handler would run for the main
        // camera again and recurse without end.
        main->Render();  // a camera already rendering is not rendered again
      });
  RenderPipelineManager::endCameraRendering.Add(
      [&](ScriptableRenderContext&, const Ref<Camera>& c) {
        journal.push_back("end:" + c->name());
      });

  Step();
  EXPECT_EQ(Markers(), (Strings{"FrameBegin", "CameraBegin:Main", "CameraBegin:Mirror",
                                "CameraEnd:Mirror", "CameraEnd:Main", "FrameEnd"}));
  EXPECT_EQ(journal, (Strings{"begin:Main", "begin:Mirror", "end:Mirror", "end:Main"}));
  // The mirror comes first although the main camera began first: a camera asks its features for
  // passes only after its begin handlers have returned.
  EXPECT_EQ(feature->asked, (Strings{"Mirror", "Main"}));
  EXPECT_TRUE(log_.Contains(engine::LogLevel::Warning, "\"Main\" is already rendering"));

  // The mirror's passes run inside the main camera's section, before the main's own.
  auto log = Graphics::log().records();
  auto at = [&](CommandKind kind, const Ref<Camera>& c) {
    // Gives the index of the first match, or the size of the log when there is none, so indices
    // compare as positions in time.
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].command.kind == kind && log[i].camera == c) return i;
    return log.size();
  };
  EXPECT_LT(at(CommandKind::CameraBegin, mirror), at(CommandKind::PassBegin, mirror));
  EXPECT_LT(at(CommandKind::CameraEnd, mirror), at(CommandKind::PassBegin, main));
  EXPECT_EQ(Passes(mirror), Passes(main));
  ASSERT_TRUE(DrawAt(mirror, 250) && DrawAt(main, 250));
  EXPECT_TRUE(DrawAt(mirror, 250)->invertCulling);
  EXPECT_FALSE(DrawAt(main, 250)->invertCulling);
  EXPECT_EQ(Names(DrawAt(mirror, 250)->drawn), (Strings{"Box"}));
}

TEST_F(Pipeline, CullingAndDrawRenderersFilterAndSortWhatACameraDraws) {
  auto eye = MakeCamera("Eye");
  // Clears bit 8 and leaves the other layers visible. The second camera gets the same mask, so the
  // mesh queued on layer 8 below is drawn by neither.
  eye->cullingMask = ~(1u << 8);
  auto other = MakeCamera("Other", 1);
  other->cullingMask = eye->cullingMask;
  auto lit = MaterialOf("Test/Lit", 2000);
  // Lower queue than the other opaque material. Its renderer is placed farthest away at z 30, to
  // show that the queue outranks distance.
  auto early = MaterialOf("Test/Lit", 1900);
  auto glass = MaterialOf("Test/Lit", 3000);
  auto unlit = MaterialOf("Test/Unlit", 2000);
  auto depthOnly = MaterialOf("Test/DepthOnly", 2000);

  MakeRenderer("near", lit, 5);
  MakeRenderer("far", lit, 20);
  MakeRenderer("earlyQueueFarthest", early, 30);
  MakeRenderer("unlit", unlit, 10);
  MakeRenderer("glassNear", glass, 5);
  MakeRenderer("glassFar", glass, 20);
  // It is culled in like the rest, but its shader's single pass is tagged CustomDepthOnly, so it
  // is missing from the forward draws and appears in the feature pass at event 500.
  auto depth = MakeRenderer("depthOnly", depthOnly, 6);
  auto behind = MakeRenderer("behind", lit, -10);
  auto hidden = MakeRenderer("hiddenLayer", lit, 7);
  hidden->sceneObject()->set_layer(8);
  auto forced = MakeRenderer("forcedOff", lit, 8);
  forced->set_forceRenderingOff(true);
  auto disabled = MakeRenderer("disabled", lit, 9);
  disabled->set_enabled(false);
  auto inactive = MakeRenderer("inactive", lit, 9);
  inactive->sceneObject()->SetActive(false);
  auto noLayer = MakeRenderer("noRenderingLayer", lit, 11);
  // This mask is not looked at by culling but by the draws, so the renderer counts as visible even
  // though no pass draws it.
  noLayer->set_renderingLayerMask(0);

  // A feature pass draws the depth-only passes.
  JournalPass depthPass("CustomDepth", 500);
  depthPass.onExecute = [](ScriptableRenderContext& context, RenderingData& data) {
    context.DrawRenderers(
        data.cullResults,
        engine::DrawingSettings("CustomDepthOnly", engine::SortingCriteria::CommonTransparent),
        engine::FilteringSettings::All());
  };
  auto feature = std::make_shared<TestFeature>("Depth");
  feature->passes = {&depthPass};
  GraphicsSettings::set_currentRenderPipeline(AssetWith({{feature}}));

  // Queued draws: for this camera, for another camera, and on a layer it does not see.
  auto mesh = std::make_shared<engine::Mesh>();
  // Two corners are enough to give the mesh bounds. Moved to z 12 it lies in front of both
  // cameras, so the camera argument and the layer decide who draws it.
  mesh->set_vertices({{-1, -1, 0}, {1, 1, 0}});
  Graphics::DrawMesh(mesh, Matrix4x4::Translate({0, 0, 12}), lit, 0, eye);
  Graphics::DrawMesh(mesh, Matrix4x4::Translate({0, 0, 12}), lit, 0, other);
  Graphics::DrawMesh(mesh, Matrix4x4::Translate({0, 0, 12}), lit, 8);

  Step();
  ASSERT_TRUE(DrawAt(eye, 250) && DrawAt(eye, 450) && DrawAt(eye, 500));
  EXPECT_EQ(Names(DrawAt(eye, 250)->drawn),
            (Strings{"earlyQueueFarthest", "near", "unlit", "far"}));
  // Transparent objects run from far to near, z 20 before z 5, the reverse of the opaque order, so
  // that nearer surfaces blend over farther ones.
  EXPECT_EQ(Names(DrawAt(eye, 450)->drawn), (Strings{"glassFar", "glassNear"}));
  EXPECT_EQ(Names(DrawAt(eye, 500)->drawn), (Strings{"depthOnly"}));
  EXPECT_EQ(DrawAt(eye, 250)->command.passTags,
            (Strings{"SRPDefaultUnlit", "UniversalForward", "UniversalForwardOnly"}));

  // Culled out: behind the camera, a layer it does not see, forced off, disabled, inactive.
  EXPECT_TRUE(depth->isVisible());
  EXPECT_TRUE(noLayer->isVisible());  // culled in, drawn by no pass
  for (const auto& r : {behind, hidden, forced, disabled, inactive})
    EXPECT_FALSE(r->isVisible()) << r->sceneObject()->name();

  // The camera's queued draw follows its opaque draw; the others' are not its own.
  auto meshes = Records(CommandKind::DrawMesh, eye);
  ASSERT_EQ(meshes.size(), 1u);
  // Sequence numbers count records, so a difference of one means that nothing was recorded between
  // the opaque draw and the queued mesh.
  EXPECT_EQ(meshes[0]->sequence, DrawAt(eye, 250)->sequence + 1);
  EXPECT_EQ(Records(CommandKind::DrawMesh, other).size(), 1u);
  Step();
  EXPECT_TRUE(Records(CommandKind::DrawMesh).empty());  // queued for one frame only
  // Two frames with cameras have passed. The flag tells what the frame before saw, and behind
  // stays false because it was culled in neither.
  EXPECT_TRUE(depth->visibleLastFrame());
  EXPECT_FALSE(behind->visibleLastFrame());
  eye->set_enabled(false);
  other->set_enabled(false);
  Step();
  // Seen last frame, not (yet) this one; then forgotten after a frame without cameras.
  EXPECT_FALSE(depth->isVisible());
  EXPECT_TRUE(depth->visibleLastFrame());
  Step();
  // The second frame without cameras. The one before it saw nothing, and that has now become the
  // last frame.
  EXPECT_FALSE(depth->visibleLastFrame());
}

TEST_F(Pipeline, ManyDrawsSortByQueueDistanceAndOrderWithTiesInTheOrderMet) {
  // Enough draws for the sort a frame of fish takes, with many equal keys.
  auto eye = MakeCamera("Eye");
  auto lit = MaterialOf("Test/Lit", 2000);
  auto early = MaterialOf("Test/Lit", 1900);
  auto glass = MaterialOf("Test/Lit", 3000);
  struct Made {
    std::string name;
    int queue, order;
    float z;
  };
  std::vector<Made> made;
  // Kind, order and z repeat with periods 3, 7 and 13, so renderers 273 apart have identical keys
  // and 900 of them contain many real ties. For i = 4: kind 1 is queue 1900, order 20 % 7 - 3 = 3,
  // and z is 5 + 28 % 13 = 7.
  for (int i = 0; i < 900; ++i) {
    const int kind = i % 3;
    const Made m{"r" + std::to_string(i),
                 kind == 0   ? 2000
                 : kind == 1 ? 1900
                             : 3000,
                 (i * 5) % 7 - 3, 5.0f + static_cast<float>((i * 7) % 13)};
    auto r = MakeRenderer(m.name, kind == 0 ? lit : kind == 1 ? early : glass, m.z);
    // Set on opaque renderers too, although the expected opaque order takes no account of it. A
    // sort that used it there would fail the comparison.
    r->sortingOrder = m.order;
    made.push_back(m);
  }
  Step();
  auto expect = [&](bool transparent) {
    std::vector<Made> want;
    for (const Made& m : made)
      if ((m.queue == 3000) == transparent) want.push_back(m);
    // Starts from creation order and sorts stably, so equal keys stay in the order the renderers
    // were met. All objects sit on the view axis of the camera, which makes z stand for the
    // distance.
    std::stable_sort(want.begin(), want.end(), [&](const Made& a, const Made& b) {
      if (a.queue != b.queue) return a.queue < b.queue;
      if (transparent && a.order != b.order) return a.order < b.order;
      return transparent ? a.z > b.z : a.z < b.z;
    });
    Strings names;
    for (const Made& m : want) names.push_back(m.name);
    return names;
  };
  ASSERT_TRUE(DrawAt(eye, 250) && DrawAt(eye, 450));
  EXPECT_EQ(Names(DrawAt(eye, 250)->drawn), expect(false));
  EXPECT_EQ(Names(DrawAt(eye, 450)->drawn), expect(true));
}

TEST_F(Pipeline, DrawRenderersWithResultsOfAnEarlierCullDrawsByTheRenderersAsTheyAreNow) {
  // Outside a frame every cull makes the renderers' records again; results kept from an
  // earlier cull draw what draws now, not what drew when they were made.
  auto eye = MakeCamera("Eye");
  // No shader of this name is registered, so the renderer can be seen but has no pass to draw.
  // That separates being visible from being drawn in the two checks below.
  auto unsupported = MaterialOf("Test/NoSuchShader", 2000);
  auto box = MakeRenderer("box", unsupported, 5);
  engine::ScriptableRenderContext context;
  const engine::CullingResults kept = context.Cull(eye);
  ASSERT_EQ(kept.visibleRenderers.size(), 1u);
  EXPECT_TRUE(kept.drawingRenderers.empty());
  const engine::DrawingSettings forward("UniversalForward", engine::SortingCriteria::CommonOpaque);
  auto drawn = [&](const engine::CullingResults& results) {
    // Clearing first means that the one record found afterwards belongs to this call. Without a
    // record the helper returns a marker text, so a draw that lists no renderers is not mistaken
    // for a draw that was never recorded.
    Graphics::log().Clear();
    context.DrawRenderers(results, forward, engine::FilteringSettings::All());
    const auto draws = Records(CommandKind::DrawRenderers);
    return draws.size() == 1 ? Names(draws[0]->drawn) : Strings{"(no draw record)"};
  };
  EXPECT_EQ(drawn(kept), Strings{});

  box->sharedMaterials = {MaterialOf("Test/Lit", 2000)};
  const engine::CullingResults fresh = context.Cull(eye);
  EXPECT_EQ(fresh.drawingRenderers.size(), 1u);
  EXPECT_EQ(drawn(fresh), Strings{"box"});
  // These results were made while the list of drawing renderers was empty, and the box is drawn
  // all the same: the draw goes by the visible renderers and their present materials, not by a
  // list frozen at cull time.
  EXPECT_EQ(drawn(kept), Strings{"box"});
}

TEST_F(Pipeline, CameraEndReportsTemporariesStillOutButNotHeldOnes) {
  auto main = MakeCamera("Main");
  // Makes the renderer take temporaries of its own during the frame. They must be returned before
  // the camera ends, or they would join the reports below.
  engine::GetOrAddCameraData(*main)->requiresDepthTexture = true;  // the renderer's own temporaries
  auto mirror = MakeCamera("Mirror");
  mirror->set_enabled(false);
  // The references keep the textures alive after the handler returns, so the reports can be
  // compared with the very objects that were handed out.
  Ref<RenderTexture> kept, held, mirrored;
  RenderPipelineManager::beginCameraRendering.Add(
      [&](ScriptableRenderContext&, const Ref<Camera>& c) {
        if (c == mirror) {
          mirrored = RenderTexture::GetTemporary(4, 4);
          return;
        }
        kept = RenderTexture::GetTemporary(16, 16);
        held = RenderTexture::GetTemporary(32, 32);
        RenderTexturePool::DeclareHeld(held);
        // Taken and returned at once, so it is in no report. It is the ordinary case, next to one
        // left out and one declared as held.
        RenderTexture::ReleaseTemporary(RenderTexture::GetTemporary(8, 8));
        mirror->Render();
      });

  Step();
  auto reports = Records(CommandKind::TemporariesNotReturned);
  // One report for each camera, the mirror's first because the nested camera ends first. The 16x16
  // texture was already out at that moment, yet it is charged to the main camera, which was
  // rendering when it was taken, and the mirror's 4x4 is not reported a second time.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]->camera, mirror);
  EXPECT_EQ(reports[0]->textures, (std::vector<Ref<engine::Texture>>{mirrored}));
  EXPECT_EQ(reports[1]->camera, main);
  EXPECT_EQ(reports[1]->textures, (std::vector<Ref<engine::Texture>>{kept}));
  auto warnings = log_.messages(engine::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("\"Mirror\""), std::string::npos);
  EXPECT_NE(warnings[0].find("TempBuffer 4x4"), std::string::npos);
  EXPECT_NE(warnings[1].find("\"Main\""), std::string::npos);
  EXPECT_NE(warnings[1].find("TempBuffer 16x16"), std::string::npos);
  EXPECT_EQ(warnings[1].find("32x32"), std::string::npos);
}

TEST_F(Pipeline, NonPublicMembersAreFoundByNameAndTheLookupCanBeMadeToFail) {
  using engine::DrawObjectsPass;
  using engine::FilteringSettings;
  using engine::RenderPipelineInternals;
  using engine::RenderStateBlock;
  auto camera = MakeCamera("Main");
  MakeRenderer("glass", MaterialOf("Test/Lit", 3000), 5);
  MakeRenderer("overlay", MaterialOf("Test/Lit", 3500), 6);
  GraphicsSettings::set_currentRenderPipeline(
      AssetWith({std::vector<Ref<engine::ScriptableRendererFeature>>{}}));
  // Reached through the asset before any frame has run. The changes made below show up in the Step
  // because the frame renders with this same renderer object.
  ScriptableRenderer& renderer = *GraphicsSettings::currentRenderPipeline()->scriptableRenderer();

  auto* pass = RenderPipelineInternals::FindNonPublicMember<DrawObjectsPass>(
      renderer, "m_TransparentForwardPass");
  ASSERT_TRUE(pass);
  auto filtering = RenderPipelineInternals::FindNonPublicMember<FilteringSettings>(
      typeid(DrawObjectsPass), "m_FilteringSettings");
  auto state = RenderPipelineInternals::FindNonPublicMember<RenderStateBlock>(
      typeid(DrawObjectsPass), "m_RenderStateBlock");
  ASSERT_TRUE(filtering && state);
  // Confirms that the handle reaches the live settings of the transparent pass before anything is
  // written through it.
  EXPECT_EQ(*filtering.Get(*pass), FilteringSettings::Transparent());
  // Writing through the handles changes what the pipeline's pass draws.
  filtering.Get(*pass)->renderQueueMax = 3200;
  state.Get(*pass)->mask = 1;
  Step();
  ASSERT_TRUE(DrawAt(camera, 450));
  EXPECT_EQ(Names(DrawAt(camera, 450)->drawn), (Strings{"glass"}));
  ASSERT_TRUE(DrawAt(camera, 450)->command.stateBlock.has_value());
  EXPECT_EQ(DrawAt(camera, 450)->command.stateBlock->mask, 1u);

  // Misses: an unknown name, the wrong type, an object of another class.
  EXPECT_FALSE(RenderPipelineInternals::FindNonPublicMember<FilteringSettings>(
      typeid(DrawObjectsPass), "m_Filtering"));
  // The name exists, but the member has a different type. The lookup has to compare both, since a
  // pointer of the wrong type would otherwise be handed out.
  EXPECT_FALSE(RenderPipelineInternals::FindNonPublicMember<RenderStateBlock>(
      typeid(DrawObjectsPass), "m_FilteringSettings"));
  JournalPass stranger("stranger", 500);
  // The handle belongs to DrawObjectsPass. Given a pass of another class it answers null, so the
  // caller has something to test before writing.
  EXPECT_EQ(filtering.Get(stranger), nullptr);
  // Hidden members: every lookup fails.
  RenderPipelineInternals::hideMembers = true;
  EXPECT_EQ(RenderPipelineInternals::FindNonPublicMember<DrawObjectsPass>(
                renderer, "m_TransparentForwardPass"),
            nullptr);
  EXPECT_FALSE(RenderPipelineInternals::FindNonPublicMember<FilteringSettings>(
      typeid(DrawObjectsPass), "m_FilteringSettings"));
}

TEST_F(Pipeline, ObliqueProjectionPutsTheNearPlaneOnTheClipPlane) {
  auto camera = MakeCamera("Mirror");
  const Matrix4x4 original = camera->projectionMatrix();
  // A tilted plane 4 units ahead in view space (which looks down -z); the kept side is
  // beyond it.
  Vector3 n = Vector3{0, 0.4f, -1}.normalized();
  // Where the plane crosses the view axis. View space looks down -z, so 4 units ahead is z = -4.
  Vector3 onPlane{0, 0, -4};
  // Plane as normal and offset, chosen so that dot(n, p) + w is 0 on it. Here n is about (0,
  // 0.371, -0.928) and w about -3.714: z -10 gives +5.57, the kept side, and z -2 gives -1.86, the
  // cut side.
  Vector4 clip{n.x, n.y, n.z, -Vector3::Dot(n, onPlane)};
  Matrix4x4 oblique = camera->CalculateObliqueMatrix(clip);

  auto ndcZ = [&](const Vector3& view) {
    Vector4 c = oblique * Vector4{view, 1};
    // The divide by w turns clip space into the depth range the checks use, -1 at the near plane
    // and 1 at the far plane.
    return c.z / c.w;
  };
  // Points of the plane land on the near plane of clip space, whatever their place on it.
  Vector3 u = Vector3::Cross(n, {1, 0, 0}).normalized();
  for (float s : {-2.0f, 0.0f, 1.5f})
    for (float t : {-1.0f, 0.0f, 2.0f}) {
      Vector3 p = onPlane + u * s + Vector3{1, 0, 0} * t;
      EXPECT_NEAR(ndcZ(p), -1.0f, 1e-4f) << s << "," << t;
    }
  // Beyond the plane, inside the frustum, depth is within range; before it, below -1.
  EXPECT_GT(ndcZ({0, 0, -10}), -1.0f);
  EXPECT_LE(ndcZ({0, 0, -10}), 1.0f);
  EXPECT_LT(ndcZ({0, 0, -2}), -1.0f);
  // The tilted far plane keeps the whole original frustum: every far corner is within
  // depth range and the one opposite the clip plane lies on it.
  float far = camera->farClipPlane;
  // Half the height of the view at the far plane: distance times the tangent of half the vertical
  // angle. With 60 degrees and a far plane of 1000 that is about 577.
  float top = far * std::tan(camera->fieldOfView * 0.5f * engine::kDeg2Rad);
  float right = top * camera->aspect();
  // Starts below the depth range, so the first corner within range replaces it. Afterwards it
  // holds the largest depth of the four corners, which should touch 1.
  float deepest = -2;
  for (float x : {-right, right})
    for (float y : {-top, top}) {
      float z = ndcZ({x, y, -far});
      EXPECT_LE(z, 1.0f + 1e-4f);
      deepest = std::max(deepest, z);
    }
  EXPECT_NEAR(deepest, 1.0f, 1e-3f);
  // Only the depth row changes.
  for (int row : {0, 1, 3}) EXPECT_EQ(oblique.GetRow(row), original.GetRow(row));

  // Set as the camera's projection, culling follows the clip plane.
  camera->set_projectionMatrix(oblique);
  auto beforePlane = MakeRenderer("beforePlane", MaterialOf("Test/Lit", 2000), 2);
  auto beyondPlane = MakeRenderer("beyondPlane", MaterialOf("Test/Lit", 2000), 10);
  // Small boxes that lie wholly on one side of the plane, which crosses the view axis at 4: one
  // covers z 1.9 to 2.1, the other 9.9 to 10.1.
  beforePlane->size = beyondPlane->size = {0.2f, 0.2f, 0.2f};
  Step();
  EXPECT_FALSE(beforePlane->isVisible());
  EXPECT_TRUE(beyondPlane->isVisible());
}

TEST_F(Pipeline, ProjectionOverridesJitterAndReplacementShaderReachTheDraws) {
  auto camera = MakeCamera("Main");
  auto plain = MakeCamera("Plain", 1);
  MakeRenderer("box", MaterialOf("Test/Lit", 2000), 5);
  const Matrix4x4 automatic = camera->projectionMatrix();
  EXPECT_EQ(camera->nonJitteredProjectionMatrix(), automatic);

  // Multiplied from the left, the translation is scaled by w in clip space and survives the divide
  // as a constant. Points at any depth shift by the same 0.01 and -0.02 on the screen.
  Matrix4x4 jittered = Matrix4x4::Translate({0.01f, -0.02f, 0}) * automatic;
  camera->set_nonJitteredProjectionMatrix(automatic);
  camera->set_projectionMatrix(jittered);
  camera->useJitteredProjectionMatrixForTransparentRendering = false;
  auto replacement = std::make_shared<Shader>("Test/Replacement");
  camera->SetReplacementShader(replacement, "RenderType");
  Step();

  // The camera draws with the jittered projection, transparent objects without it.
  auto matrices = Records(CommandKind::SetViewProjectionMatrices, camera);
  // Three settings in the frame: the jittered matrix at the start, the plain one just for the
  // transparent draw, and the jittered one again. The last is needed so that passes after the
  // transparent draw do not carry on with the plain matrix.
  ASSERT_EQ(matrices.size(), 3u);
  EXPECT_EQ(matrices[0]->command.projection, jittered);
  EXPECT_EQ(matrices[1]->passEvent, 450);
  EXPECT_EQ(matrices[1]->command.projection, automatic);
  EXPECT_LT(matrices[1]->sequence, DrawAt(camera, 450)->sequence);
  EXPECT_EQ(matrices[2]->command.projection, jittered);
  EXPECT_EQ(DrawAt(camera, 250)->replacementShader, replacement);
  EXPECT_EQ(DrawAt(camera, 250)->replacementTag, "RenderType");
  // The replacement shader belongs to the camera it was set on. A second camera in the same frame
  // draws as usual.
  EXPECT_EQ(DrawAt(plain, 250)->replacementShader, nullptr);

  camera->ResetProjectionMatrix();
  EXPECT_EQ(camera->projectionMatrix(), automatic);
  // One reset drops both overrides, the projection and its version without jitter.
  EXPECT_EQ(camera->nonJitteredProjectionMatrix(), automatic);
  camera->set_aspect(2.0f);
  // The aspect set by hand feeds the automatic projection again now that the override is gone. The
  // 60, 0.3 and 1000 are the camera's untouched field of view and clip distances.
  EXPECT_EQ(camera->projectionMatrix(), Matrix4x4::Perspective(60, 2.0f, 0.3f, 1000));
  camera->ResetAspect();
  Matrix4x4 view = Matrix4x4::Translate({0, 0, -3});
  camera->set_worldToCameraMatrix(view);
  EXPECT_EQ(camera->worldToCameraMatrix(), view);
  // The given view matrix replaces the one taken from the transform. It puts the world origin at
  // view z -3, and as view space looks down -z, the point is 3 units ahead.
  EXPECT_NEAR(camera->WorldToViewportPoint({0, 0, 0}).z, 3.0f, 1e-5f);
  camera->ResetWorldToCameraMatrix();
  EXPECT_NEAR(camera->WorldToViewportPoint({0, 0, 7}).z, 7.0f, 1e-5f);
}

TEST_F(Pipeline, RendererUsesAnIntermediateOnlyWhenTheCameraNeedsOne) {
  auto camera = MakeCamera("Main");
  JournalPass probe("probe", 500);
  engine::RenderTargetIdentifier seen;
  engine::RenderTextureDescriptor target;
  probe.onExecute = [&](ScriptableRenderContext&, RenderingData& data) {
    // Read while the pass executes, because the target is chosen anew for each frame. The checks
    // after each Step then see what the latest one used.
    seen = data.cameraData.renderer->cameraColorTarget();
    target = data.cameraData.cameraTargetDescriptor;
  };
  auto feature = std::make_shared<TestFeature>("Probe");
  feature->passes = {&probe};
  auto asset = AssetWith({{feature}});
  GraphicsSettings::set_currentRenderPipeline(asset);

  // Nothing asked: straight into the camera target.
  Step();
  EXPECT_EQ(seen, engine::RenderTargetIdentifier::CameraTarget());
  EXPECT_EQ(Passes(camera),
            (Strings{"DrawOpaqueObjects", "DrawSkybox", "DrawTransparentObjects", "probe"}));

  // A pass that reads depth and colour: the renderer makes both textures after what
  // they capture, and copies its intermediate image to the target at the end.
  probe.ConfigureInput(engine::ScriptableRenderPassInput::Depth |
                       engine::ScriptableRenderPassInput::Color);
  Step();
  // The request for depth and colour has moved drawing away from the camera target, since those
  // images have to be copied from something the renderer owns.
  EXPECT_EQ(seen.kind, engine::RenderTargetIdentifier::Kind::Texture);
  // Depth is copied once the opaque objects are in and colour once the sky is drawn as well. Both
  // come before the transparent objects, which can then read them without being part of them.
  EXPECT_EQ(Passes(camera), (Strings{"DrawOpaqueObjects", "CopyDepth", "DrawSkybox", "CopyColor",
                                     "DrawTransparentObjects", "probe", "FinalBlit"}));
  for (const char* name : {"_CameraDepthTexture", "_CameraOpaqueTexture"}) {
    auto sets = Graphics::log().Select([&](const FrameRecord& r) {
      return r.command.kind == CommandKind::SetGlobal &&
             r.command.value.id == engine::PropertyToID(name);
    });
    // Exactly one setting per texture and frame. The assertion also guards the access to the first
    // entry below.
    ASSERT_EQ(sets.size(), 1u) << name;
    EXPECT_TRUE(sets[0]->command.value.texture) << name;
  }
  auto blits = Records(CommandKind::Blit, camera);
  ASSERT_FALSE(blits.empty());
  // The last blit reads the same texture the probe saw as its colour target, so what later passes
  // drew into it reaches the back buffer.
  EXPECT_EQ(blits.back()->sourceTexture, seen.texture);
  EXPECT_EQ(blits.back()->colorTargets[0], Graphics::backbuffer());
  EXPECT_TRUE(Records(CommandKind::TemporariesNotReturned).empty());

  // The render scale sizes the image of a screen camera; near 1 counts as 1.
  for (auto [scale, width] : {std::pair{0.5f, 320}, std::pair{0.97f, 640}}) {
    // Written straight to the asset in use, and the next frame picks it up without the asset being
    // set again. 0.5 gives a width of 320. 0.97 would give about 620 if taken literally, but it
    // counts as 1 and the width stays 640.
    asset->renderScale = scale;
    Step();
    EXPECT_EQ(target.width, width) << scale;
  }
}

TEST_F(Pipeline, ImageEffectsChainThroughTemporariesIntoTheCameraTarget) {
  auto camera = MakeCamera("Main");
  camera->targetTexture = std::make_shared<RenderTexture>(320, 180, 24);
  auto* object = camera->sceneObject();
  // The order in which the components are added is the order in which the effects run, so swapping
  // these two lines would swap the chain.
  object->AddComponent<TintEffect>();
  object->AddComponent<GlowEffect>();

  Step();
  EXPECT_EQ(journal, (Strings{"TintEffect", "GlowEffect"}));
  auto effects = Records(CommandKind::ImageEffect, camera);
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0]->command.text, "TintEffect");
  auto passes = Passes(camera);
  // The last effect writes the target itself, so a final copy on top of it would be one blit too
  // many.
  EXPECT_EQ(std::count(passes.begin(), passes.end(), "FinalBlit"), 0);
  // The first reads the camera's image and writes a temporary the second reads; the
  // second writes the camera's target.
  const auto& first = effects[0]->textures;
  const auto& second = effects[1]->textures;
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(first[0], camera->targetTexture);
  // The link of the chain: what the first effect wrote is what the second one reads. If both read
  // the camera's image, the result of the first would be lost.
  EXPECT_EQ(second[0], first[1]);
  EXPECT_EQ(second[1], camera->targetTexture);
  auto blits = Records(CommandKind::Blit, camera);
  // One blit from each effect's own body and none from the renderer around them.
  ASSERT_EQ(blits.size(), 2u);
  EXPECT_EQ(blits[1]->colorTargets[0], camera->targetTexture);
  // The temporary between the two effects is given back before the camera ends, or it would be
  // reported here.
  EXPECT_TRUE(Records(CommandKind::TemporariesNotReturned).empty());

  // Outside play mode only effects that run in edit mode are called.
  journal.clear();
  // Switches the mode without touching the components. Both effects remain on the camera, and the
  // flag each type was registered with now decides which one is called.
  engine::Runtime::Get().playing = false;
  Step();
  EXPECT_EQ(journal, (Strings{"GlowEffect"}));
}

}  // namespace
