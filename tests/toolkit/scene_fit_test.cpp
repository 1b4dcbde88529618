// Screen fitting, the frame-rate label, exit handlers and the physics helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/physics/components.h"
#include "engine/render/camera.h"
#include "engine/render/device.h"
#include "engine/ui/images.h"
#include "engine/ui/rect_transform.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "toolkit/scene_components.h"
#include "toolkit/scene_object_extend.h"
#include "toolkit/screen_fit.h"

namespace {

using engine::Camera;
using engine::LogLevel;
using engine::Ref;
using engine::SceneObject;
using engine::ScreenOrientation;
using engine::Vector3;
using krodu::CameraAutoFix;

class SceneFit : public testing_support::PlayerTest {
 protected:
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    engine::Screen::SetResolution(1920, 1080);
    PlayerTest::TearDown();
  }
  engine::lua::LuaEnv& Lua() {
    if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
    return *krodu::LuaEnvUtil::LuaEnv;
  }
  static void Screen(int w, int h, ScreenOrientation o) {
    engine::Screen::SetResolution(w, h);
    engine::Device::caps().orientation = o;
  }
  static Ref<SceneObject> Child(const Ref<SceneObject>& parent, const std::string& name) {
    auto c = SceneObject::Create(name);
    c->transform()->SetParent(parent->transform(), false);
    return c;
  }
  int CountNamed(const std::string& name) {
    int n = 0;
    engine::Runtime::Get().ForEachObject([&](SceneObject& o) {
      if (o.name() == name && !o.destroyed()) ++n;
      return true;
    });
    return n;
  }
};

TEST_F(SceneFit, CameraFitFollowsOrientationAndAspect) {
  constexpr auto P = ScreenOrientation::Portrait, L = ScreenOrientation::LandscapeLeft;
  struct Case {
    const char* what;
    int w, h;
    ScreenOrientation orientation;
    bool orthographic;
    float expected;  // orthographic size or field of view afterwards
  };
  const Case cases[] = {
      {"design landscape", 1280, 720, L, true, 5},
      {"narrow landscape", 720, 1280, L, true, 5},
      {"narrow portrait", 720, 1280, P, true, 1.7777778f * 9.6f / 0.5625f},  // 30.34
      {"design portrait", 1920, 1080, P, true, 5},
      {"wide portrait", 2400, 1080, P, true, 9.6f},
      {"perspective narrow portrait", 720, 1280, P, false, (1.7777778f / 0.5625f) * 57},
      {"perspective wide portrait", 2400, 1080, P, false, 60},
      {"perspective narrow landscape", 720, 1280, L, false, 60},
  };
  for (const Case& c : cases) {
    Screen(c.w, c.h, c.orientation);
    auto o = SceneObject::Create(c.what);
    auto cam = o->AddComponent<Camera>();
    cam->orthographic = c.orthographic;
    auto fix = o->AddComponent<CameraAutoFix>();
    fix->designAspect = 0;  // set again by every fit
    Step();
    EXPECT_NEAR(c.orthographic ? cam->orthographicSize : cam->fieldOfView, c.expected, 1e-3f)
        << c.what;
    EXPECT_FLOAT_EQ(fix->designAspect, 1.7777778f) << c.what;
    EXPECT_FLOAT_EQ(fix->designWidth, 1280) << c.what;
    EXPECT_FLOAT_EQ(fix->designHeight, 720) << c.what;
    engine::Object::DestroyImmediate(o);
  }
  EXPECT_NEAR(1.7777778f * 9.6f / 0.5625f, 30.34f, 0.005f);
}

TEST_F(SceneFit, BackgroundTakesTheScreenProportions) {
  struct Case {
    int w, h;
    ScreenOrientation orientation;
    Vector3 expected;  // from local scale (2, 5, 3)
  };
  const float a = 0.5625f, design = 1.7777778f, fovNarrow = (design / a) * 57;
  const Case cases[] = {
      // Landscape: the field of view stays 60 but the background still follows the screen.
      {1280, 720, ScreenOrientation::LandscapeLeft, {2 * 60 / 57.0f, (2 / design) * 60 / 57.0f, 3}},
      {720,
       1280,
       ScreenOrientation::LandscapeLeft,
       {2 * (a / design) * 60 / 57.0f, (2 * (a / design) / a) * 60 / 57.0f, 3}},
      {720,
       1280,
       ScreenOrientation::Portrait,
       {2 * (a / design) * fovNarrow / 57, (2 * (a / design) / a) * fovNarrow / 57, 3}},
  };
  for (const Case& c : cases) {
    Screen(c.w, c.h, c.orientation);
    auto o = SceneObject::Create("cam");
    o->AddComponent<Camera>();
    auto back = SceneObject::Create("back");
    back->transform()->set_localScale({2, 5, 3});
    auto fix = o->AddComponent<CameraAutoFix>();
    fix->background = engine::RefOf(back->transform());
    Step();
    Vector3 s = back->transform()->localScale();
    EXPECT_NEAR(s.x, c.expected.x, 1e-4f) << c.w << "x" << c.h;
    EXPECT_NEAR(s.y, c.expected.y, 1e-4f) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(s.z, 3);
    engine::Object::DestroyImmediate(o);
    engine::Object::DestroyImmediate(back);
  }

  // A destroyed background is skipped; no camera is an error.
  Screen(1280, 720, ScreenOrientation::LandscapeLeft);
  auto o = SceneObject::Create("cam");
  o->AddComponent<Camera>();
  auto back = SceneObject::Create("back");
  auto fix = o->AddComponent<CameraAutoFix>();
  fix->background = engine::RefOf(back->transform());
  engine::Object::DestroyImmediate(back);
  Step();
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);
  SceneObject::Create("bare")->AddComponent<CameraAutoFix>();
  Step();
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "no camera"));
}

TEST_F(SceneFit, ViewAreaAndDepthConversion) {
  Screen(1280, 720, ScreenOrientation::LandscapeLeft);
  auto o = SceneObject::Create("cam");
  o->transform()->set_position({0, 0, -10});
  auto cam = o->AddComponent<Camera>();
  auto fix = o->AddComponent<CameraAutoFix>();
  Step();

  float t = std::tan(30 * 0.017453292f);
  auto area = fix->GetCameraAreaWithDistance(10);
  EXPECT_NEAR(area.height, 10 * t, 1e-4f);
  EXPECT_NEAR(area.width, 10 * t * 1280 / 720.0f, 1e-4f);
  EXPECT_EQ((CameraAutoFix::CamereArea{2.5f, 4}).ToString(), "(height:2.5;width:4)");
  EXPECT_EQ((CameraAutoFix::CamereArea{0.1f, -3.25f}).ToString(), "(height:0.1;width:-3.25)");

  // Halfway to the camera the view is half as wide: x and y halve, z is kept.
  Vector3 p = fix->ConvertWordPositionToCameraPosition({3, 2, 10}, 0);
  EXPECT_NEAR(p.x, 1.5f, 1e-5f);
  EXPECT_NEAR(p.y, 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(p.z, 10);
  EXPECT_EQ(fix->ConvertWordPositionToCameraPosition({3, 2, 10}, 10), (Vector3{3, 2, 10}));
  // At the camera's own depth the point has no screen place: it comes back as it is,
  // never as an infinity or NaN.
  EXPECT_EQ(fix->ConvertWordPositionToCameraPosition({3, 2, -10}, 5), (Vector3{3, 2, -10}));
  cam->fieldOfView = 0;
  EXPECT_EQ(fix->ConvertWordPositionToCameraPosition({3, 2, 4}, 5), (Vector3{3, 2, 4}));

  // A screen without size fits as the design resolution does.
  EXPECT_FLOAT_EQ(krodu::DesignResolution::AspectOf(0, 0), 1.7777778f);
  EXPECT_FLOAT_EQ(krodu::DesignResolution::AspectOf(1280, 0), 1.7777778f);
  EXPECT_FLOAT_EQ(krodu::DesignResolution::AspectOf(0, 720), 1.7777778f);
  EXPECT_FLOAT_EQ(krodu::DesignResolution::AspectOf(720, 1280), 0.5625f);
}

TEST_F(SceneFit, IgnoreParentScaleCoversTheScreenOnce) {
  struct Case {
    int w, h;
    float m;
  } const cases[] = {
      {1920, 1080, 1280 / 1920.0f}, {1280, 600, 1.2f}, {640, 720, 2}, {1280, 720, 1}};
  for (const Case& c : cases) {
    engine::Screen::SetResolution(c.w, c.h);
    auto o = SceneObject::Create("cover");
    o->transform()->set_localScale({2, 3, 4});
    o->AddComponent<krodu::IgnoreParentScale>();
    Step(3);
    Vector3 s = o->transform()->localScale();
    EXPECT_NEAR(s.x, 2 * c.m, 1e-5f) << c.w << "x" << c.h;
    EXPECT_NEAR(s.y, 3 * c.m, 1e-5f) << c.w << "x" << c.h;
    EXPECT_NEAR(s.z, 4 * c.m, 1e-5f) << c.w << "x" << c.h;
  }
}

TEST_F(SceneFit, UIShow3DDrawsIntoADesignSizedTexture) {
  auto plane = SceneObject::Create("plane");
  plane->AddComponent<engine::RectTransform>();
  plane->AddComponent<engine::RawImage>();
  plane->transform()->set_position({0, 3, 0});
  auto o = SceneObject::Create("cam");
  o->transform()->set_position({0, 3, -10});
  auto cam = o->AddComponent<Camera>();
  auto show = o->AddComponent<krodu::UIShow3D>();
  show->plane = plane;
  std::size_t lent = engine::RenderTexturePool::lentCount();
  Step();

  auto rt = show->shadowRT;
  ASSERT_TRUE(engine::IsAlive(rt));
  EXPECT_EQ(rt->name(), "ColorRT");
  EXPECT_EQ(rt->width(), 1280);
  EXPECT_EQ(rt->height(), 720);
  EXPECT_EQ(rt->depth(), 0);
  EXPECT_EQ(rt->format(), engine::RenderTextureFormat::ARGB32);
  EXPECT_TRUE(rt->isTemporary());
  EXPECT_EQ(cam->targetTexture, rt);
  ASSERT_TRUE(show->planeMaterial());
  EXPECT_EQ(show->planeMaterial()->GetTexture("_MainTex"), rt);
  EXPECT_EQ(show->plane->GetComponent<engine::RawImage>()->material, show->planeMaterial());
  // 10 away with a 60 degree view: 2 * 10 * tan(30) high, at the texture's aspect.
  float h = 20 * std::tan(30 * 0.017453292f);
  engine::Vector2 size = krodu::SceneObjectExtend::GetContentSize(plane.get());
  EXPECT_NEAR(size.y, h, 1e-3f);
  EXPECT_NEAR(size.x, h * 1280 / 720.0f, 1e-3f);
  // Held on purpose: the cameras do not report it as left out.
  Step();
  EXPECT_EQ(log_.Count(LogLevel::Warning) + log_.Count(LogLevel::Error), 0);

  engine::Object::DestroyImmediate(o);
  EXPECT_FALSE(rt->isTemporary());
  EXPECT_EQ(engine::RenderTexturePool::lentCount(), lent);

  // Orthographic, or not adapting: the plane keeps its size.
  for (bool orthographic : {true, false}) {
    auto c2 = SceneObject::Create("cam2");
    c2->AddComponent<Camera>()->orthographic = orthographic;
    auto s2 = c2->AddComponent<krodu::UIShow3D>();
    s2->plane = plane;
    s2->adapter = false;
    krodu::SceneObjectExtend::SetContentSize(plane.get(), 7, 8);
    Step();
    EXPECT_EQ(krodu::SceneObjectExtend::GetContentSize(plane.get()), (engine::Vector2{7, 8}));
    EXPECT_EQ(s2->planeMaterial()->GetTexture("_MainTex"), s2->shadowRT);
    engine::Object::DestroyImmediate(c2);
  }

  // Without a raw image the start fails; the texture goes back on destroy all the same.
  auto c3 = SceneObject::Create("cam3");
  c3->AddComponent<Camera>();
  auto s3 = c3->AddComponent<krodu::UIShow3D>();
  s3->plane = SceneObject::Create("bare");
  Step();
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "raw image"));
  ASSERT_TRUE(s3->shadowRT);
  EXPECT_TRUE(s3->shadowRT->isTemporary());
  engine::Object::DestroyImmediate(c3);
  EXPECT_EQ(engine::RenderTexturePool::lentCount(), lent);
}

TEST_F(SceneFit, FpsLabelCountsUnscaledFrames) {
  auto canvas = SceneObject::Create("Canvas");
  auto three = Child(Child(canvas, "pop"), "3");
  engine::Time::set_timeScale(0.25f);  // the count ignores the time scale
  auto counter = SceneObject::Create("counter")->AddComponent<krodu::FpsUI>();

  ASSERT_TRUE(engine::IsAlive(counter->fpsText));
  auto label = counter->fpsObj;
  EXPECT_EQ(label->name(), "fpsofnode");
  EXPECT_EQ(label->transform()->parent(), three->transform());
  auto rect = label->GetComponent<engine::RectTransform>();
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->sizeDelta, (engine::Vector2{200, 50}));
  EXPECT_EQ(rect->pivot, (engine::Vector2{0, 0}));
  EXPECT_EQ(rect->anchorMin, (engine::Vector2{0, 0}));
  EXPECT_EQ(rect->anchorMax, (engine::Vector2{0, 0}));
  EXPECT_EQ(rect->anchoredPosition, (engine::Vector2{25, 25}));
  EXPECT_EQ(counter->fpsText->color, (engine::Color{0, 1, 0, 1}));
  EXPECT_FALSE(counter->fpsText->raycastTarget);
  EXPECT_EQ(counter->fpsText->alignment, engine::TextAnchor::LowerLeft);
  EXPECT_EQ(counter->fpsText->fontStyle, engine::FontStyle::Bold);
  EXPECT_EQ(counter->fpsText->fontSize, 24);
  EXPECT_EQ(counter->fpsText->font->name(), "Arial");

  // 59 frames in 1.02 s: 57.8 shows as 58.
  Step(58, 0.017f);
  EXPECT_EQ(counter->frameCount, 58);
  EXPECT_EQ(counter->fpsText->text, "");
  Step(1, 1.02f - 58 * 0.017f);
  EXPECT_EQ(counter->fpsText->text, "58fps");
  EXPECT_EQ(counter->frameCount, 0);
  EXPECT_FLOAT_EQ(counter->time, 0);
  // 5 frames in 2 s: a half rounds away from zero.
  Step(4, 0.125f);
  Step(1, 1.5f);
  EXPECT_EQ(counter->fpsText->text, "3fps");

  // A destroyed label is made again at the next count.
  engine::Object::DestroyImmediate(label);
  Step(1, 1.0f);
  ASSERT_TRUE(engine::IsAlive(counter->fpsText));
  EXPECT_NE(counter->fpsObj, label);
  EXPECT_EQ(counter->fpsText->text, "1fps");
  engine::Time::set_timeScale(1);
}

TEST_F(SceneFit, FpsLabelWithoutItsParentRetriesEachSecond) {
  auto counter = SceneObject::Create("counter")->AddComponent<krodu::FpsUI>();
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "Canvas/pop/3"));
  EXPECT_FALSE(counter->fpsText);
  EXPECT_EQ(CountNamed("fpsofnode"), 1);
  Step(8, 0.0625f);
  EXPECT_EQ(CountNamed("fpsofnode"), 1);
  Step(8, 0.0625f);  // one second: one more try
  EXPECT_EQ(CountNamed("fpsofnode"), 2);
  EXPECT_EQ(log_.Count(LogLevel::Error), 2);
  EXPECT_EQ(counter->frameCount, 0);

  // Found once it is there, also when reached from the scripts.
  auto canvas = SceneObject::Create("Canvas");
  auto three = Child(Child(canvas, "pop"), "3");
  Lua().Global().Set("counter", engine::lua::LuaValue());
  Lua().DoString("function keep(c) counter = c end");
  Lua().Global().Get("keep").AsFunction().Invoke(counter);
  Lua().DoString("counter:InitUI()");
  ASSERT_TRUE(counter->fpsText);
  EXPECT_EQ(counter->fpsObj->transform()->parent(), three->transform());
  // An inactive parent is not found.
  three->SetActive(false);
  EXPECT_THROW(counter->InitUI(), engine::Exception);
}

TEST_F(SceneFit, ExitHandlersRunOnceEachWhenTheObjectGoes) {
  auto& lua = Lua();
  auto o = SceneObject::Create("watched");
  auto events = o->AddComponent<krodu::SceneObjectEvent>();
  lua.DoString("function keep(e) events = e end");
  lua.Global().Get("keep").AsFunction().Invoke(events);
  lua.DoString(R"lua(
    calls = {}
    local function a() calls[#calls + 1] = "a" end
    local function b() calls[#calls + 1] = "b" end
    local function c() calls[#calls + 1] = "c" end
    events:AddExitHandler(a)
    events:AddExitHandler(b)
    events:AddExitHandler(a)
    events:AddExitHandler(c)
    events:RemoveExitHandler(b)
    events:RemoveExitHandler(function() end)
  )lua");
  EXPECT_EQ(events->exitHandlers().size(), 2u);
  engine::Object::Destroy(o);
  Step();
  EXPECT_EQ(lua.DoString("return table.concat(calls, ',')").at(0).AsString(), "a,c");
  EXPECT_EQ(events->exitHandlers().size(), 2u);  // the set is left as it was

  // A handler that raises stops the rest; its error reaches the log.
  auto o2 = SceneObject::Create("watched2");
  auto e2 = o2->AddComponent<krodu::SceneObjectEvent>();
  lua.Global().Get("keep").AsFunction().Invoke(e2);
  lua.DoString(R"lua(
    calls = {}
    events:AddExitHandler(function() calls[#calls + 1] = "first" end)
    events:AddExitHandler(function() error("handler broke") end)
    events:AddExitHandler(function() calls[#calls + 1] = "never" end)
  )lua");
  engine::Object::DestroyImmediate(o2);
  EXPECT_EQ(lua.DoString("return table.concat(calls, ',')").at(0).AsString(), "first");
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "handler broke"));
}

TEST_F(SceneFit, PhysicUtilHandsTheHitBackAsASecondResult) {
  auto& lua = Lua();
  auto target = SceneObject::Create("target");
  target->transform()->set_position({0, 0, 5});
  target->AddComponent<engine::BoxCollider>()->size = {2, 2, 2};
  auto trigger = SceneObject::Create("trigger");
  trigger->transform()->set_position({0, 0, 2});
  trigger->AddComponent<engine::BoxCollider>()->isTrigger = true;

  auto results = lua.DoString(R"lua(
    local Q = Engine.QueryTriggerInteraction
    local ray = Engine.Ray({x = 0, y = 0, z = 0}, {x = 0, y = 0, z = 2})
    local ok, hit = PhysicUtil.Raycast(ray, 100, -1, Q.Ignore)
    local okT, hitT = PhysicUtil.Raycast(ray, 100, -1, Q.Collide)
    local miss, none = PhysicUtil.Raycast(ray, 3, -1, Q.Ignore)
    local okB, box = PhysicUtil.BoxCast({x = 0, y = 0, z = 0}, {x = 0.5, y = 0.5, z = 0.5},
                                        {x = 0, y = 0, z = 1}, {x = 0, y = 0, z = 0, w = 1}, 100, 1)
    local okM = PhysicUtil.BoxCast({x = 0, y = 0, z = 0}, {x = 0.5, y = 0.5, z = 0.5},
                                   {x = 0, y = 0, z = 1}, {x = 0, y = 0, z = 0, w = 1}, 100, 2)
    return ok, hit.distance, hit.point.z, hit.normal.z, hit.collider.sceneObject.name,
           hit.transform.name, hitT.collider.sceneObject.name, miss, none.collider == nil,
           okB, box.distance, box.collider.sceneObject.name, okM, PhysicUtil() ~= nil
  )lua");
  ASSERT_EQ(results.size(), 14u);
  EXPECT_TRUE(results[0].AsBool());
  EXPECT_NEAR(results[1].AsNumber(), 4, 1e-5);
  EXPECT_NEAR(results[2].AsNumber(), 4, 1e-5);
  EXPECT_NEAR(results[3].AsNumber(), -1, 1e-5);
  EXPECT_EQ(results[4].AsString(), "target");
  EXPECT_EQ(results[5].AsString(), "target");
  EXPECT_EQ(results[6].AsString(), "trigger");
  EXPECT_FALSE(results[7].AsBool());
  EXPECT_TRUE(results[8].AsBool());
  EXPECT_TRUE(results[9].AsBool());
  EXPECT_NEAR(results[10].AsNumber(), 1, 1e-5);  // the trigger's face at 1.5, seen by default
  EXPECT_EQ(results[11].AsString(), "trigger");
  EXPECT_FALSE(results[12].AsBool());
  EXPECT_TRUE(results[13].AsBool());
}

TEST_F(SceneFit, ScriptsFindTheShowComponentByItsType) {
  auto results = Lua().DoString(R"lua(
    local go = Engine.SceneObject("show")
    go:AddComponent(Types.Camera)
    local show = go:AddComponent(Types.UIShow3D)
    show.adapter = false
    return show ~= nil, go:GetComponent(Types.UIShow3D) == show, show.adapter
  )lua");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].AsBool());
  EXPECT_TRUE(results[1].AsBool());
  EXPECT_FALSE(results[2].AsBool());
}

}  // namespace
