// Objects that components keep from one call to the next, destroyed at once while they
// are kept: from inside a handler and between the late updates and rendering. The next
// frame and on-demand renders must neither read freed memory (the sanitizer build
// reports it) nor use what is gone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/timer.h"
#include "engine/core/object.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline.h"
#include "engine/render/shader.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/events.h"
#include "engine/ui/images.h"
#include "engine/ui/rect_transform.h"
#include "render/show/show_dynamic_light.h"
#include "render/show/show_light.h"
#include "render/show/show_light_follow.h"
#include "render/show/show_light_rig.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace {

using engine::Matrix4x4;
using engine::Object;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Weak;
using krodu::ShowDynamicLight;
using krodu::ShowLightRig;

// Destroys its target at once in its late update, after every other late update.
class LateDestroyer final : public engine::Behaviour {
  KRODU_OBJECT(LateDestroyer, engine::Behaviour)

 public:
  // Weak, so that waiting for the late update does not keep the victim's memory alive. Empty means
  // there is nothing to destroy.
  Weak<Object> target;

 protected:
  void LateUpdate() override {
    // The strong reference lasts only for this statement. Once it ends, nothing here holds the
    // victim, so its memory can be freed before rendering starts.
    if (Ref<Object> victim = target.Get()) Object::DestroyImmediate(victim);
    target.reset();
  }
};
// The high order places this late update behind those of the components under test, so they have
// already stored or used the victim in this frame when it goes.
KRODU_DEFINE_TYPE(LateDestroyer, "Tests.LateDestroyer", {.executionOrder = 10000})

enum class When { InsideAHandler, AfterTheLateUpdates };

// What a case leaves behind: the object to destroy (nobody else may hold it, or its
// memory would stay), what shows that the holder keeps it, and the holder's own use of
// what it kept, run after the frames.
struct Kept {
  // Moved out before the destroying frame; a reference left here would keep the memory alive and
  // hide a stale read.
  Ref<Object> victim;
  // Run before the destruction, to prove that the case really set up what it is about. Without it,
  // a holder that never kept anything would pass.
  std::function<void()> kept;
  std::function<void()> check;
};

// Each case builds a holder and a victim, lets frames run so that the holder keeps the victim,
// then destroys it through one of two routes: inHandler_, read by the camera event subscribed in
// SetUp, or the target of late_. Both routes are weak handles that are cleared after use, so a
// victim is destroyed once, however many cameras render afterwards.
class KeptReferences : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    camera_ = SceneObject::Create("camera")->AddComponent<engine::Camera>();
    camera_->transform()->set_position({0, 1, -6});
    // Subscribed before any holder, so that it runs first for each camera.
    beginToken_ = engine::RenderPipelineManager::beginCameraRendering.Add(
        [this](engine::ScriptableRenderContext&, const Ref<engine::Camera>&) {
          // Runs as a camera begins rendering, when the late updates of the frame are over. With
          // no victim armed, as in the frames that set a case up, this does nothing.
          if (Ref<Object> victim = inHandler_.Get()) Object::DestroyImmediate(victim);
          inHandler_.reset();
        });
    late_ = SceneObject::Create("destroyer")->AddComponent<LateDestroyer>();
  }
  void TearDown() override {
    // The callback captures this fixture, and the test calls SetUp once per combination, so a
    // subscription left behind would pile up and outlive the fixture.
    engine::RenderPipelineManager::beginCameraRendering.Remove(beginToken_);
    PlayerTest::TearDown();
  }

  // The frame that destroys, an on-demand render, the next frame and another render.
  void DestroyAndRender(Ref<Object> victim, When when) {
    if (when == When::InsideAHandler)
      inHandler_ = victim;
    else
      late_->target = victim;
    // The weak handle set above is now enough to find the victim. Dropping this last strong
    // reference before Step lets destruction free the memory at once.
    victim.reset();
    // The destruction happens within this frame. The three renders after it, two of them outside
    // the normal frame, must cope with what the holder still remembers.
    Step();
    camera_->Render();
    Step();
    camera_->Render();
  }

  static Ref<krodu::ShowPostPanel> Panel() {
    return SceneObject::Create("panel")->AddComponent<krodu::ShowPostPanel>();
  }
  static Ref<SceneObject> Child(const Ref<SceneObject>& parent, const std::string& name) {
    auto child = SceneObject::Create(name);
    child->transform()->SetParent(parent->transform(), false);
    child->transform()->set_rotation(Quaternion::Euler(50, 30, 0));
    return child;
  }
  // Returns a check to be run later; the matrix is asked for at each call, not when the check is
  // built. The closure holds the rig strongly, so it suits only cases whose victim is something
  // other than the rig.
  static std::function<void()> ExpectShadow(const Ref<ShowLightRig>& rig, bool valid) {
    return [rig, valid] {
      Matrix4x4 projView;
      float texel = 0;
      EXPECT_EQ(rig->ShadowMatrix(projView, texel), valid);
    };
  }

  Ref<engine::Camera> camera_;
  Ref<LateDestroyer> late_;
  Weak<Object> inHandler_;
  int beginToken_ = 0;
};

TEST_F(KeptReferences, DestroyedAtOnceWhileKept) {
  struct Case {
    const char* holder;
    // A function instead of a ready Kept, because the objects must be created after SetUp has made
    // a new scene, and anew for each moment of destruction.
    std::function<Kept(KeptReferences&)> arrange;
  };
  const std::vector<Case> cases = {
      {"the light rig's dominant dynamic light",
       [](KeptReferences&) {
         // A dynamic rig (it has a dynamic light as it enables); a light spawned under it
         // in play mode takes the shadow. The panel renders no casters, so every camera
         // computes the shadow matrix again.
         Panel();
         auto rigObject = SceneObject::Create("rig");
         Child(rigObject, "fill")->AddComponent<ShowDynamicLight>()->type =
             ShowDynamicLight::LightType::Point;
         auto rig = rigObject->AddComponent<ShowLightRig>();
         auto sun = Child(rigObject, "sun")->AddComponent<ShowDynamicLight>();
         sun->type = ShowDynamicLight::LightType::Directional;
         sun->shadow = ShowDynamicLight::ShadowType::RealTime;
         sun->lightLayerMask = 1;
         // The light's whole object goes. Only the point light "fill" then remains under the rig,
         // so the shadow matrix that was available with "sun" is expected to be refused.
         Ref<SceneObject> victim = engine::RefOf(sun->sceneObject());
         return Kept{victim, ExpectShadow(rig, true), ExpectShadow(rig, false)};
       }},
      {"the light rig's light follow",
       [](KeptReferences&) {
         Panel();
         auto rigObject = SceneObject::Create("rig");
         auto light = Child(rigObject, "key")->AddComponent<krodu::ShowLight>();
         light->Type = krodu::ShowLight::LightKind::Directional;
         light->CastShadow = true;
         // The victim is the component alone. The rig's object and its "key" light survive, so a
         // shadow matrix is still expected afterwards.
         Ref<Object> victim = rigObject->AddComponent<krodu::ShowLightFollow>();
         auto rig = rigObject->AddComponent<ShowLightRig>();
         return Kept{victim, [rig] { EXPECT_EQ(rig->SortedLights().size(), 1u); },
                     ExpectShadow(rig, true)};
       }},
      {"the active post panel",
       [](KeptReferences&) {
         Ref<Object> victim = Panel();
         auto rigObject = SceneObject::Create("rig");
         Child(rigObject, "sun")->AddComponent<ShowDynamicLight>()->shadow =
             ShowDynamicLight::ShadowType::RealTime;
         auto rig = rigObject->AddComponent<ShowLightRig>();
         // The light and the rig outlive the panel here, yet no shadow matrix is expected once
         // there is no active panel.
         return Kept{victim, [] { EXPECT_NE(krodu::ShowPostPanel::Active(), nullptr); },
                     [rig] {
                       EXPECT_EQ(krodu::ShowPostPanel::Active(), nullptr);
                       ExpectShadow(rig, false)();
                     }};
       }},
      {"a timer event's timer",
       [](KeptReferences&) {
         auto object = SceneObject::Create("timed");
         krodu::Timer::DelayDoSafe(object.get(), 5, [](const krodu::TimerArg&) {});
         // Both closures share the event, so it outlives the object and its timer, and its Timer
         // handle must then read as null.
         std::shared_ptr<krodu::TimerEvent> event = object->GetComponent<krodu::Timer>()->newEvent;
         return Kept{object, [event] { EXPECT_NE(event->Timer.Get(), nullptr); },
                     [event] { EXPECT_EQ(event->Timer.Get(), nullptr); }};
       }},
      {"a pointer event's event system",
       [](KeptReferences&) {
         auto system = SceneObject::Create("events")->AddComponent<engine::EventSystem>();
         system->SetSelectedSceneObject(SceneObject::Create("selected"));
         // As a script keeps the event data it was handed.
         auto data = std::make_shared<engine::PointerEventData>(system.get());
         Ref<SceneObject> victim = engine::RefOf(system->sceneObject());
         return Kept{victim, [data] { EXPECT_NE(data->selectedObject(), nullptr); },
                     [data] {
                       EXPECT_EQ(data->eventSystem(), nullptr);
                       // The object "selected" is not destroyed. The selection must still read as
                       // null, since the event system that held it is gone.
                       EXPECT_EQ(data->selectedObject(), nullptr);
                     }};
       }},
      {"the renderer list's record of a renderer",
       [](KeptReferences&) {
         auto shader = std::make_shared<engine::Shader>("kept");
         // The material below finds this shader by the name "kept", so the shader has to be
         // registered first.
         shader->passes.push_back({"Forward", {{"LightMode", "UniversalForward"}}});
         engine::Shader::Register(shader);
         auto renderer = SceneObject::Create("drawn")->AddComponent<engine::MeshRenderer>();
         renderer->set_sharedMaterial(std::make_shared<engine::Material>("kept"));
         Ref<Object> victim = engine::RefOf(renderer->sceneObject());
         auto drawn = [](bool expected) {
           return [expected] {
             bool seen = false;
             for (const engine::FrameRecord& r : engine::Graphics::log().records())
               for (const Ref<engine::Renderer>& d : r.drawn)
                 seen = seen || (d && d->sceneObject() && d->sceneObject()->name() == "drawn");
             EXPECT_EQ(seen, expected);
           };
         };
         return Kept{victim, drawn(true), drawn(false)};
       }},
      {"the camera list's camera",
       [](KeptReferences&) {
         Ref<Object> victim = SceneObject::Create("second camera");
         std::static_pointer_cast<SceneObject>(victim)->AddComponent<engine::Camera>();
         // Two are the fixture's camera and this one; after the destruction only the fixture's is
         // left. The closures capture nothing, so they do not keep the second camera alive.
         return Kept{victim, [] { EXPECT_EQ(engine::Camera::allCamerasCount(), 2); },
                     [] { EXPECT_EQ(engine::Camera::allCamerasCount(), 1); }};
       }},
      {"the raycast's placement of a graphic",
       [](KeptReferences&) {
         // Fixes the screen so that the point tested below, {400, 300}, is its centre: 800 / 2 and
         // 600 / 2. An image of 100 by 100 centred there spans 350 to 450 across and 250 to 350
         // up.
         engine::Screen::SetResolution(800, 600);
         auto canvas = SceneObject::Create("canvas");
         canvas->AddComponent<engine::Canvas>();
         auto image = SceneObject::Create("image");
         image->transform()->SetParent(canvas->transform(), false);
         image->AddComponent<engine::RectTransform>()->sizeDelta = {100, 100};
         image->AddComponent<engine::Image>();
         auto hits = [](std::size_t expected) {
           return [expected] {
             std::vector<engine::RaycastResult> results;
             engine::EventSystem::RaycastAllAt({400, 300}, results);
             EXPECT_EQ(results.size(), expected);
           };
         };
         hits(1)();  // placed now, and kept
         return Kept{image, hits(1), hits(0)};
       }},
  };
  for (const Case& c : cases)
    for (When when : {When::InsideAHandler, When::AfterTheLateUpdates}) {
      SCOPED_TRACE(testing::Message()
                   << c.holder
                   << (when == When::InsideAHandler ? ", destroyed inside a handler"
                                                    : ", destroyed after the late updates"));
      // The framework has already called SetUp once and will call TearDown once after the body, so
      // tearing down first keeps the calls paired and gives every combination a new scene.
      TearDown();
      SetUp();
      Kept kept = c.arrange(*this);
      // Gives the holder full frames, late updates and rendering included, in which to pick up the
      // victim before that is checked.
      Step(2);
      kept.kept();
      DestroyAndRender(std::move(kept.victim), when);
      kept.check();
    }
}

}  // namespace
