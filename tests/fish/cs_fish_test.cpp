// The path mover, the fish record's turns and screen shapes, and the manager's walk.
#include "fish/cs_fish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/marshal.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "fish/cardinal_spline_to.h"
#include "fish/cs_fish_mgr.h"
#include "fish/fish_bindings.h"
#include "script/lua_env_util.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"

namespace {

using engine::BoxCollider2D;
using engine::Camera;
using engine::IsAlive;
using engine::Object;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using engine::Vector3;
using krodu::CardinalSplineTo;
using krodu::CSFish;
using krodu::CSFishMgr;
using krodu::FishLineUtil;
using SwimType = CSFish::FishSwimType;

::testing::AssertionResult Near(const Vector3& actual, const Vector3& expected, float eps = 1e-3f) {
  if (std::fabs(actual.x - expected.x) <= eps && std::fabs(actual.y - expected.y) <= eps &&
      std::fabs(actual.z - expected.z) <= eps)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") is not (" << expected.x
         << ", " << expected.y << ", " << expected.z << ")";
}

Ref<SceneObject> Child(const Ref<SceneObject>& parent, const std::string& name) {
  Ref<SceneObject> child = SceneObject::Create(name);
  child->transform()->SetParent(parent->transform(), false);
  return child;
}

// A named box of the model: an object with a mesh collider.
Ref<SceneObject> Box(const Ref<SceneObject>& parent, const std::string& name,
                     const Vector3& position = {}, const Vector3& euler = {},
                     const Vector3& scale = {1, 1, 1}) {
  Ref<SceneObject> box = Child(parent, name);
  box->AddComponent<engine::MeshCollider>();
  box->transform()->set_localPosition(position);
  box->transform()->set_localEulerAngles(euler);
  box->transform()->set_localScale(scale);
  return box;
}

// Orthographic, at z = -10 looking along +z: on an 800 x 600 screen a world point
// (x, y, z) lands at (400 + 60x, 300 + 60y) with depth z + 10.
Ref<Camera> OrthoCamera(const std::string& name, float farClip = 1000) {
  Ref<SceneObject> object = SceneObject::Create(name);
  object->transform()->set_position({0, 0, -10});
  Ref<Camera> camera = object->AddComponent<Camera>();
  camera->orthographic = true;
  camera->orthographicSize = 5;
  camera->nearClipPlane = 1;
  camera->farClipPlane = farClip;
  return camera;
}

Ref<Camera> MainCamera() {
  Ref<SceneObject> object = SceneObject::Create("main camera");
  object->set_tag("MainCamera");
  return object->AddComponent<Camera>();
}

std::vector<Vector3> StraightPath(float reach) {
  return {{0, 0, 0}, {reach / 2, 0, 0}, {reach, 0, 0}};
}

class FishTest : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(800, 600);
  }

  // A fish root at the start of its path, a model under it, and the record.
  struct Rig {
    Ref<SceneObject> root, model;
    Ref<CardinalSplineTo> mover;
    std::shared_ptr<CSFish> record;
  };
  static Rig MakeFish(const char* modelType, std::vector<Vector3> points, float duration = 2) {
    Rig rig;
    rig.root = SceneObject::Create("fish");
    rig.mover = rig.root->AddComponent<CardinalSplineTo>();
    rig.mover->SetLineData(duration,
                           std::make_shared<CardinalSplineTo::PointList>(std::move(points)));
    rig.mover->Init();
    rig.model = Child(rig.root, "model");
    rig.record = CSFish::CreateInstance();
    rig.record->fish = rig.root;
    rig.record->cardinal_spline_to = rig.mover;
    rig.record->fish_model_type = modelType;
    return rig;
  }
};

// --- the path mover ---

TEST_F(FishTest, SplinePassesThroughItsPointsWithTheEndRule) {
  const std::vector<Vector3> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  struct Case {
    std::vector<Vector3> points;
    float tension, u;
    int segment;  // the segment and its own time, for the point function
    float t;
    Vector3 expected;
  };
  const Case cases[] = {
      {square, 0, 0, 0, 0, {0, 0, 0}},
      {square, 0, 1.0f / 6, 0, 0.5f, {1, -0.125f, 0}},  // first segment: P0 = P1
      {square, 0, 1.0f / 3, 1, 0, {2, 0, 0}},
      {square, 0, 0.5f, 1, 0.5f, {2.25f, 1, 0}},
      {square, 0, 2.0f / 3, 2, 0, {2, 2, 0}},
      {square, 0, 5.0f / 6, 2, 0.5f, {1, 2.125f, 0}},  // last segment: P3 = P2
      {square, 0, 1, 2, 1, {0, 2, 0}},
      {square, 1, 1.0f / 6, 0, 0.5f, {1, 0, 0}},  // tension 1: no tangents
      {square, 1, 0.5f, 1, 0.5f, {2, 1, 0}},
      {{{0, 0, 0}, {4, 0, 0}}, 0, 0.25f, 0, 0.25f, {0.8125f, 0, 0}},
  };
  Ref<CardinalSplineTo> mover = SceneObject::Create("mover")->AddComponent<CardinalSplineTo>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tension " << c.tension << ", u " << c.u);
    auto points = std::make_shared<CardinalSplineTo::PointList>(c.points);
    mover->SetTension(c.tension);
    mover->SetLineData(3, points);
    mover->UpdatePosition(c.u);
    EXPECT_TRUE(Near(mover->transform()->localPosition(), c.expected, 1e-4f));
    int last = static_cast<int>(c.points.size()) - 1;
    auto at = [&](int i) { return c.points[static_cast<std::size_t>(std::clamp(i, 0, last))]; };
    Vector3 point;
    FishLineUtil::CalculatePoint(at(c.segment - 1), at(c.segment), at(c.segment + 1),
                                 at(c.segment + 2), c.t, c.tension, point);
    EXPECT_TRUE(Near(point, c.expected, 1e-4f));
  }
}

// --- scripts ---

class FishScriptTest : public FishTest {
 protected:
  void SetUp() override {
    FishTest::SetUp();
    krodu::BindFish();
    krodu::LuaEnvUtil::Init();
    lua_State* L = krodu::LuaEnvUtil::LuaEnv->state();
    for (const engine::TypeInfo* t :
         {&CardinalSplineTo::StaticType(), &engine::MeshCollider::StaticType(),
          &BoxCollider2D::StaticType(), &Camera::StaticType()}) {
      engine::lua::Push(L, t);
      lua_setglobal(L, ("T_" + t->name).c_str());
    }
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    FishTest::TearDown();
  }
  void Run(const std::string& code) {
    testing_support::RunLuaChunk(*krodu::LuaEnvUtil::LuaEnv, code);
  }
  engine::lua::LuaValue Global(const char* name) {
    return krodu::LuaEnvUtil::LuaEnv->Global().Get(name);
  }
  // What a logger function of the script put in the global table so far.
  struct Event {
    std::string kind;
    int64_t index;
    int64_t frame;
  };
  std::vector<Event> Events(const char* table) {
    std::vector<Event> out;
    engine::lua::LuaTable log = Global(table).AsTable();
    for (int64_t i = 1; i <= log.Length(); ++i) {
      engine::lua::LuaTable e = log.Get(i).AsTable();
      engine::lua::LuaValue index = e.Get("index");
      out.push_back({e.Get("kind").AsString(), index.isNil() ? 0 : index.AsInteger(),
                     e.Get("frame").AsInteger()});
    }
    return out;
  }
};

TEST_F(FishScriptTest, PathEventsInOrderAroundPauseAndStep) {
  Run(R"(
    local function path() return {Engine.Vector3.New(0, 0, 0), Engine.Vector3.New(1, 0, 0),
                                   Engine.Vector3.New(2, 0, 0)} end
    local function logger(log)
      return function(kind, index)
        log[#log + 1] = {kind = kind, index = index, frame = Engine.Time.frameCount}
      end
    end
    walked, stepped = {}, {}
    mover = Engine.SceneObject("walker"):AddComponent(T_CardinalSplineTo)
    mover:SetLineData(1, path())
    mover:SetEvents({[2] = true, [3] = true})
    mover:SetEventHandler(logger(walked), false)
    mover:Init()
    -- Stepping past point 2 passes it without an event, then and later.
    stepper = Engine.SceneObject("stepper"):AddComponent(T_CardinalSplineTo)
    stepper:SetLineData(1, path())
    stepper:SetEvents({[2] = true})
    stepper:SetEventHandler(logger(stepped), false)
    stepper:Init()
    stepper:Step(0.6)
  )");
  Step(10);
  Run("mover:Pause()");
  Step(60);
  EXPECT_TRUE(Events("walked").empty());
  Run("assert(math.abs(mover.ElapseTime - 10 / 60) < 1e-4, mover.ElapseTime)");
  const int64_t resumed = 70;
  Run("mover:Resume()");
  Step(55);

  std::vector<Event> walked = Events("walked");
  ASSERT_GE(walked.size(), 3u);
  EXPECT_EQ(walked[0].kind, "move_to_point");
  EXPECT_EQ(walked[0].index, 2);
  EXPECT_GT(walked[0].frame, resumed);
  EXPECT_EQ(walked[1].kind, "move_to_point");
  EXPECT_EQ(walked[1].index, 3);
  // The end's point event comes first, in the frame of the first finish.
  for (std::size_t i = 2; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].kind, "move_finish");
    EXPECT_EQ(walked[i].frame, walked[1].frame + static_cast<int64_t>(i) - 2);
  }
  EXPECT_EQ(walked.back().frame, resumed + 55);

  // Paused at the end: no finish; resumed: one a frame again.
  Run("mover:Pause()");
  Step(5);
  EXPECT_EQ(Events("walked").size(), walked.size());
  Run("mover:Resume()");
  Step(2);
  EXPECT_EQ(Events("walked").size(), walked.size() + 2);

  for (const Event& e : Events("stepped")) EXPECT_EQ(e.kind, "move_finish");
  EXPECT_FALSE(Events("stepped").empty());
}

TEST_F(FishScriptTest, FishMoverAndManagerFromScript) {
  Run(R"(
    local camera = Engine.SceneObject("main camera")
    camera.tag = "MainCamera"
    camera:AddComponent(T_Camera)

    local root = Engine.SceneObject("fish")
    mover = root:AddComponent(T_CardinalSplineTo)
    mover:SetLineData(1, {Engine.Vector3.New(0, 0, 0), Engine.Vector3.New(5, 0, 0),
                          Engine.Vector3.New(10, 0, 0)})
    assert(#mover.Points == 3 and mover.Points[3].x == 10)
    local p = mover:GetPointAtIndex(7)
    assert(p.x == 10, "clamped to the last point")
    local q = FishLineUtil.CalculatePoint(Engine.Vector3.New(0, 0, 0), Engine.Vector3.New(0, 0, 0),
                                          Engine.Vector3.New(4, 0, 0), Engine.Vector3.New(4, 0, 0),
                                          0.5, 0)
    assert(q.x == 2, q.x)
    events = {}
    mover:SetEvents({[3] = true})
    mover:SetEventHandler(function(kind, index) events[#events + 1] = kind .. (index or "") end)
    mover:Init()

    local model = Engine.SceneObject("model")
    model.transform:SetParent(root.transform, false)
    local box = Engine.SceneObject("normal_box")
    box.transform:SetParent(model.transform, false)
    box:AddComponent(T_MeshCollider)
    hit = Engine.SceneObject("hit")
    hit:AddComponent(T_BoxCollider2D)

    fish = CSFish.CreateInstance()
    fish.fish = root
    fish.fish_model_type = "3D"
    fish.swim_fish = model
    assert(fish.swim_fish == model)
    fish:set_collider2ds({hit})
    fish.cardinal_spline_to = mover
    fish.swim_type = CSFish.FishSwimType.TANGENT
    fish.update_interval = 0
    ticks, ends = 0, 0
    fish.BeforeUpdate = function() ticks = ticks + 1 end
    fish.EndUpdate = function() ends = ends + 1 end
    assert(not pcall(function() return fish.BeforeUpdate end), "write-only")

    manager = CSFishMgr.Instance
    assert(manager == CSFishMgr.Instance)
    manager.canvas_width, manager.canvas_height, manager.scale_factor = 1280, 720, 1
    assert(fish.scale_factor == 1 and fish.canvas_width == 1280)
    manager:AddFishForUpdate(fish)
  )");
  Step(70);
  Run(R"(
    assert(ticks == 70 and ends == 70, ticks .. " " .. ends)
    assert(events[1] == "move_to_point3" and events[2] == "move_finish", events[1])
    local x = mover.sceneObject.transform.position.x
    assert(math.abs(x - 10) < 1e-4, x)
    assert(math.abs(hit.transform.position.x - 650) < 1e-3, "the top-down hit box")
    manager:RemoveFromUpdate(fish)
  )");
  Step(5);
  Run(R"(
    assert(ticks == 70)
    fish:Destroy()
    assert(fish.fish == nil and fish.swim_fish == nil)
  )");
}

// --- turning ---

TEST_F(FishTest, EachSwimTypeTurnsTheFishAndFlagsItsShaders) {
  struct Case {
    const char* name;
    int type;
    float reach;  // the path runs along x from the origin to here
    bool inverse;
    int flip;
    int hold;  // 1: is_swim_stay, 2: at the end of the path
    Vector3 forward, up;
    float scaleX;
    int left;
  };
  const Vector3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  const Case cases[] = {
      {"none", 1, 20, false, 0, 0, z, y, 1, 0},
      {"none, inverse", 1, 20, true, 0, 0, -z, y, 1, 0},
      {"tangent, right", 2, 20, false, 0, 0, x, y, 1, 0},
      {"tangent, left", 2, -20, false, 0, 0, -x, y, 1, 1},
      {"tangent mirrored, right", 2, 20, false, 1, 0, x, y, -1, 0},
      {"tangent mirrored, left, inverse", 2, -20, true, 1, 0, -x, y, -1, 1},
      {"tangent staying", 2, 20, false, 0, 1, z, y, 1, 0},
      {"tangent at the end", 2, 20, false, 0, 2, z, y, 1, 0},
      {"flip x, right", 3, 20, false, 0, 0, z, y, -1, 0},
      {"flip x, left", 3, -20, false, 0, 0, z, y, 1, 1},
      {"flip x, left, inverse", 3, -20, true, 0, 0, -z, y, -1, 1},
      {"player sit", 4, -20, true, 0, 0, z, y, 1, 0},
      {"rotate x, right", 5, 20, false, 0, 0, x, y, 1, 0},
      {"rotate x, left", 5, -20, false, 0, 0, -x, y, 1, 0},
      {"rotate x ignores a move below 0.001", 5, 0.1f, false, 0, 0, z, y, 1, 0},
      {"anim turn without turn time", 6, 20, false, 0, 0, z, y, 1, 0},
      {"keep up", 7, 20, false, 0, 0, x, z, 1, 0},
      {"keep up, left, inverse", 7, -20, true, 0, 0, -x, -z, 1, 0},
      {"keep up at the end keeps the heading", 7, 20, false, 0, 2, z, y, 1, 0},
      {"keep rotate x, right", 8, 20, false, 0, 0, z, y, 1, 0},
      {"keep rotate x, left", 8, -20, false, 0, 0, z, -x, 1, 0},
      {"keep rotate x, right, inverse", 8, 20, true, 0, 0, -z, x, 1, 0},
      {"keep rotate x, left, inverse", 8, -20, true, 0, 0, -z, y, 1, 0},
      {"unknown type", 0, -20, true, 1, 0, z, y, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = MakeFish("3D", StraightPath(c.reach));
    auto flagged = std::make_shared<engine::Material>("fish");
    flagged->SetInt("_RotEnum", 7);
    auto plain = std::make_shared<engine::Material>("fin");
    rig.model->AddComponent<engine::MeshRenderer>()->set_sharedMaterial(flagged);
    Ref<engine::Renderer> fin =
        Child(rig.model, "fin")->AddComponent<engine::SkinnedMeshRenderer>();
    fin->set_sharedMaterial(plain);
    rig.record->set_swim_fish(rig.model);
    rig.record->swim_type = c.type;
    rig.record->inverse = c.inverse;
    rig.record->flip_type = c.flip;
    rig.record->is_swim_stay = c.hold == 1;
    if (c.hold == 2) rig.mover->UpdatePosition(1);

    rig.record->update();

    const engine::Transform& t = *rig.root->transform();
    EXPECT_TRUE(Near(t.forward(), c.forward));
    EXPECT_TRUE(Near(t.up(), c.up));
    EXPECT_FLOAT_EQ(t.localScale().x, c.scaleX);
    // The flag goes to the renderer's own material; one without the property is left alone.
    Ref<engine::Renderer> body = rig.model->GetComponent<engine::MeshRenderer>();
    EXPECT_NE(body->sharedMaterial(), flagged);
    EXPECT_EQ(body->sharedMaterial()->GetInt("_RotEnum"), c.left);
    EXPECT_EQ(flagged->GetInt("_RotEnum"), 7);
    EXPECT_EQ(fin->sharedMaterial(), plain);
    EXPECT_FALSE(plain->HasInt("_RotEnum"));
  }
}

TEST_F(FishTest, RotateXTurnsOnlyWhenTheDirectionFlips) {
  Rig rig = MakeFish("3D", StraightPath(20));
  rig.record->swim_type = static_cast<int>(SwimType::ROTATE_X);
  rig.record->update();
  EXPECT_TRUE(Near(rig.root->transform()->forward(), {1, 0, 0}));
  rig.root->transform()->set_rotation(Quaternion::identity());
  rig.record->update();
  EXPECT_TRUE(Near(rig.root->transform()->forward(), {0, 0, 1}));
  rig.mover->SetLineData(2, std::make_shared<CardinalSplineTo::PointList>(StraightPath(-20)));
  rig.mover->Init();
  rig.record->update();
  EXPECT_TRUE(Near(rig.root->transform()->forward(), {-1, 0, 0}));
}

TEST_F(FishTest, RollStepsByTheIntervalAndTheLastStepByWhatIsLeft) {
  struct Case {
    SwimType type;
    std::array<float, 4> degrees;  // after each of four ticks
  };
  // 0.25 s of roll at 100 degrees a second, ticks of 0.1 s: 10, 10, then 5.
  const Case cases[] = {
      {SwimType::TANGENT, {10, 20, 25, 25}},
      {SwimType::ROTATE_X, {10, 20, 25, 25}},
      {SwimType::KEEP_UP, {10, 10, 5, 0}},  // its up is set again every tick
      {SwimType::ANIM_TURN, {10, 20, 25, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Rig rig = MakeFish("3D", StraightPath(20));
    engine::Transform& t = *rig.root->transform();
    t.set_rotation(Quaternion::LookRotation({1, 0, 0}, {0, 1, 0}));
    CSFish& f = *rig.record;
    f.swim_type = static_cast<int>(c.type);
    f.update_interval = 0.1f;
    f.rotation_time = 0.25f;
    f.rotation_speed = 100;
    for (float expected : c.degrees) {
      f.update();
      float degrees = c.type == SwimType::ANIM_TURN ? t.localEulerAngles().x
                      : c.type == SwimType::KEEP_UP ? Vector3::Angle(t.up(), {0, 0, 1})
                                                    : Vector3::Angle(t.up(), {0, 1, 0});
      EXPECT_NEAR(degrees, expected, 0.01f);
    }
    EXPECT_NEAR(f.rotation_time, -0.05f, 1e-5f);
  }
}

TEST_F(FishTest, WithoutAnIntervalTheRollStepsByTheTimeSinceTheLastTick) {
  Rig rig = MakeFish("3D", StraightPath(20));
  engine::Transform& t = *rig.root->transform();
  t.set_rotation(Quaternion::LookRotation({1, 0, 0}, {0, 1, 0}));
  rig.record->swim_type = static_cast<int>(SwimType::TANGENT);
  rig.record->rotation_time = 1;
  rig.record->rotation_speed = 100;
  Ref<CSFishMgr> manager = CSFishMgr::Instance();
  manager->AddFishForUpdate(rig.record);
  manager->UpdateFishes(0.5f);
  EXPECT_NEAR(Vector3::Angle(t.up(), {0, 1, 0}), 50, 0.01f);
  manager->UpdateFishes(0.7f);
  EXPECT_NEAR(Vector3::Angle(t.up(), {0, 1, 0}), 70, 0.01f);
  EXPECT_NEAR(rig.record->rotation_time, 0.3f, 1e-5f);
}

// --- screen shapes ---

class ShapeTest : public FishTest {
 protected:
  void SetUp() override {
    FishTest::SetUp();
    main_ = MainCamera();  // before the record, which takes it at its reset
    view_ = OrthoCamera("view");
    manager_ = CSFishMgr::Instance();
    manager_->canvas_width = 1280;
    manager_->canvas_height = 720;
    manager_->scale_factor = 2;
  }
  static Ref<SceneObject> HitBox(bool active) {
    Ref<SceneObject> hit = SceneObject::Create("hit");
    hit->AddComponent<BoxCollider2D>();
    hit->SetActive(active);
    return hit;
  }

 public:
  Ref<Camera> main_, view_;
  Ref<CSFishMgr> manager_;
};

TEST_F(ShapeTest, HitBoxesBoundTheProjectedCorners) {
  // With the fish camera: a unit box turned 45 degrees about z at the origin, scale 2.
  // Without: a box spanning x 8..12 and z 19..21 by the top-down rule, scale 0.5.
  struct Case {
    const char* name;
    const char* model;
    bool camera, inverse;
    float farClip, viewportWidth;
    Vector2 size;
    Vector3 center;
    bool active;
  };
  // The turned box spans +-0.7071 in x and y, 2d pixels on screen at 60 a unit; a "2D"
  // model's five corners miss the lower ones and reach y 0 to 0.7071. Top-down,
  // x = 0.5 (640 + wx) and y = 0.5 (360 + wz).
  const float d = 42.426407f;  // 60 * 0.7071: the 3D span over the scale 2
  const Case cases[] = {
      {"camera", "3D", true, false, 1000, 1, {d, d}, {400, 300, 0}, true},
      {"camera, 2D", "2D", true, false, 1000, 1, {d, d / 2}, {400, 300 + d / 2, 0}, true},
      {"camera, inverse view", "3D", true, true, 1000, 1, {d, d}, {400, 300, 0}, true},
      {"camera, every corner past far", "3D", true, false, 5, 1, {d, d}, {400, 300, 0}, false},
      {"camera, corners across far", "3D", true, false, 10, 1, {d, d}, {400, 300, 0}, true},
      {"top-down", "3D", false, false, 1000, 1, {4, 2}, {325, 190, 0}, true},
      {"top-down, inverse view", "3D", false, true, 1000, 1, {4, 2}, {315, 170, 0}, true},
      {"top-down, half viewport", "2D", false, false, 1000, 0.5f, {4, 2}, {645, 190, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = MakeFish(c.model, StraightPath(0));
    if (c.camera)
      Box(rig.model, "normal_box", {}, {0, 0, 45});
    else
      Box(rig.model, "normal_box", {10, 0, 20}, {}, {4, 1, 2});
    rig.record->set_swim_fish(rig.model);
    Ref<SceneObject> hit = HitBox(!c.active);
    rig.record->set_collider2ds({hit});
    rig.record->inverse = c.inverse;
    if (c.camera) rig.record->fish_camera = view_;
    view_->farClipPlane = c.farClip;
    main_->rect.width = c.viewportWidth;
    manager_->scale_factor = c.camera ? 2 : 0.5f;

    rig.record->update();

    auto collider = hit->GetComponent<BoxCollider2D>();
    EXPECT_NEAR(collider->size.x, c.size.x, 1e-3f);
    EXPECT_NEAR(collider->size.y, c.size.y, 1e-3f);
    EXPECT_TRUE(Near(hit->transform()->position(), c.center));
    EXPECT_EQ(hit->activeSelf(), c.active);
    Object::DestroyImmediate(rig.root.get());
  }
}

TEST_F(ShapeTest, AimMarkersFollowTheirBoxes) {
  struct Case {
    const char* name;
    bool fishCamera;
    float farClip;
    bool parentActive;
    bool active;
  };
  const Case cases[] = {
      {"fish camera", true, 1000, true, true},
      {"fish camera, beyond far", true, 5, true, false},
      {"manager camera never hides by depth", false, 5, true, true},
      {"box under an inactive object", true, 1000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = MakeFish("3D", StraightPath(0));
    Ref<SceneObject> bone = Child(rig.model, "bone");
    Box(bone, "aim_box", {1, 2, 0});
    Box(bone, "aim_box", {3, 3, 0});  // no marker: skipped
    bone->SetActive(c.parentActive);
    rig.record->set_swim_fish(rig.model);
    Ref<SceneObject> marker = SceneObject::Create("marker");
    marker->SetActive(!c.active);
    rig.record->set_collider2ds({marker});
    if (c.fishCamera)
      rig.record->fish_camera = view_;
    else
      manager_->fishing_camera = view_;
    view_->farClipPlane = c.farClip;

    rig.record->update();

    EXPECT_TRUE(Near(marker->transform()->position(), {460, 420, 0}));
    EXPECT_EQ(marker->activeSelf(), c.active);
    Object::DestroyImmediate(rig.root.get());
  }
}

TEST_F(ShapeTest, SmallFishOnlyMovesItsFirstHitBox) {
  Rig rig = MakeFish("3D", StraightPath(0));
  Box(rig.model, "normal_box", {1, 2, 0}, {}, {3, 3, 3});
  Box(rig.model, "normal_box", {-1, -1, 0});
  rig.record->set_swim_fish(rig.model);
  Ref<SceneObject> first = HitBox(false), second = HitBox(true);
  rig.record->set_collider2ds({first, second});
  rig.record->is_small_collider_fish = true;
  rig.record->fish_camera = OrthoCamera("own view");  // not used by a small fish
  rig.record->fish_camera->transform()->set_position({5, 5, -10});
  manager_->fishing_camera = view_;

  rig.record->update();

  EXPECT_TRUE(Near(first->transform()->position(), {460, 420, 0}));
  EXPECT_FALSE(first->activeSelf());
  EXPECT_TRUE(Near(first->GetComponent<BoxCollider2D>()->size, Vector3{1, 1, 0}));
  EXPECT_TRUE(Near(second->transform()->position(), {0, 0, 0}));
}

// A camera the shapes need being absent leaves them where they were.
TEST_F(ShapeTest, ShapesStayWithoutTheCameraTheyNeed) {
  struct Case {
    const char* name;
    void (*arrange)(CSFish&, ShapeTest&);
  };
  const Case cases[] = {
      {"no main camera at the reset",
       [](CSFish& f, ShapeTest& t) {
         Object::DestroyImmediate(t.main_->sceneObject());
         f.reset_datas();
       }},
      {"main camera destroyed since the reset",
       [](CSFish&, ShapeTest& t) { Object::DestroyImmediate(t.main_->sceneObject()); }},
      {"fish camera destroyed, no main camera",
       [](CSFish& f, ShapeTest& t) {
         f.fish_camera = OrthoCamera("own view");
         Object::DestroyImmediate(f.fish_camera->sceneObject());
         Object::DestroyImmediate(t.main_->sceneObject());
       }},
      {"small fish without a manager camera",
       [](CSFish& f, ShapeTest& t) {
         f.is_small_collider_fish = true;
         t.manager_->fishing_camera = nullptr;
       }},
      {"manager destroyed",
       [](CSFish&, ShapeTest& t) { Object::DestroyImmediate(t.manager_->sceneObject()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = MakeFish("3D", StraightPath(0));
    Box(rig.model, "normal_box", {1, 2, 0});
    Box(rig.model, "aim_box", {1, 2, 0});
    rig.record->set_swim_fish(rig.model);
    Ref<SceneObject> hit = HitBox(false), marker = SceneObject::Create("marker");
    hit->transform()->set_position({-7, -7, -7});
    marker->transform()->set_position({-7, -7, -7});
    rig.record->set_collider2ds({hit, marker});
    c.arrange(*rig.record, *this);

    rig.record->update();

    EXPECT_TRUE(Near(hit->transform()->position(), {-7, -7, -7}));
    EXPECT_FALSE(hit->activeSelf());
    // Without a fish camera the markers need the manager's, which none of these has.
    EXPECT_TRUE(Near(marker->transform()->position(), {-7, -7, -7}));
    Object::DestroyImmediate(rig.root.get());
    main_ = IsAlive(main_) ? main_ : MainCamera();
    if (!IsAlive(manager_)) {
      manager_ = CSFishMgr::Instance();
      manager_->scale_factor = 2;
    }
  }
}

// --- the record ---

TEST_F(FishTest, ModelGivesItsBoxesAndRenderersOnce) {
  Rig rig = MakeFish("3D", StraightPath(10));
  Ref<SceneObject> aim = Box(rig.model, "aim_box");
  Ref<SceneObject> first = Box(rig.model, "normal_box");
  Box(rig.model, "fin");
  Ref<SceneObject> hidden = Child(rig.model, "hidden");
  hidden->SetActive(false);
  Ref<SceneObject> second = Box(hidden, "normal_box");
  Child(rig.model, "aim_box");  // no mesh collider
  rig.model->AddComponent<engine::MeshRenderer>();
  hidden->AddComponent<engine::MeshRenderer>();
  CSFish& f = *rig.record;
  f.set_swim_fish(rig.model);
  ASSERT_EQ(f.aim_collider_transforms().size(), 1u);
  EXPECT_EQ(f.aim_collider_transforms()[0].get(), aim->transform());
  ASSERT_EQ(f.normal_collider_transforms().size(), 2u);
  EXPECT_EQ(f.normal_collider_transforms()[0].get(), first->transform());
  EXPECT_EQ(f.normal_collider_transforms()[1].get(), second->transform());
  EXPECT_EQ(f.renderers().size(), 2u);

  // The first (normal box count) objects are hit boxes, the rest markers.
  Ref<SceneObject> h1 = SceneObject::Create("h1"), h2 = SceneObject::Create("h2"),
                   m1 = SceneObject::Create("m1");
  h1->AddComponent<BoxCollider2D>();
  h2->AddComponent<BoxCollider2D>();
  f.set_collider2ds({h1, h2, m1});
  ASSERT_EQ(f.collider2ds().size(), 2u);
  EXPECT_EQ(f.collider2ds()[1]->sceneObject(), h2.get());
  ASSERT_EQ(f.aim_collider2ds().size(), 1u);
  EXPECT_EQ(f.aim_collider2ds()[0], m1);

  Box(rig.model, "normal_box");
  f.set_swim_fish(rig.model);  // the same model: not walked again
  EXPECT_EQ(f.normal_collider_transforms().size(), 2u);

  Ref<SceneObject> other = Child(rig.root, "other");
  Box(other, "normal_box");
  other->AddComponent<engine::MeshRenderer>();
  f.fish_model_type = "2D";
  f.set_swim_fish(other);
  EXPECT_EQ(f.normal_collider_transforms().size(), 1u);
  EXPECT_TRUE(f.aim_collider_transforms().empty());
  EXPECT_TRUE(f.renderers().empty());

  // A destroyed model equals none.
  Object::DestroyImmediate(other.get());
  f.set_swim_fish(nullptr);
  EXPECT_EQ(f.swim_fish(), other);
  EXPECT_EQ(f.normal_collider_transforms().size(), 1u);
}

TEST_F(FishTest, ResetClearsTheMotionAndKeepsTheSetup) {
  MainCamera();
  Rig rig = MakeFish("3D", StraightPath(10));
  CSFish& f = *rig.record;
  f.update_interval = 0.2f;
  f.swim_type = 5;
  f.rotation_time = 1;
  f.rotation_speed = 2;
  f.is_swim_stay = f.is_small_collider_fish = true;
  f.swim_up = {1, 0, 0};
  f.last_update_time = 3;
  rig.mover->Speed = 4;
  rig.mover->Pause();
  f.reset_datas();
  EXPECT_EQ(f.rotation_time, 0);
  EXPECT_EQ(f.rotation_speed, 0);
  EXPECT_FALSE(f.is_swim_stay);
  EXPECT_FALSE(f.is_small_collider_fish);
  EXPECT_EQ(f.swim_up, (Vector3{0, 1, 0}));
  EXPECT_EQ(f.last_update_time, 0);
  EXPECT_EQ(rig.mover->Speed, 1);
  EXPECT_FALSE(rig.mover->paused());
  EXPECT_EQ(f.update_interval, 0.2f);
  EXPECT_EQ(f.swim_type, 5);

  // The manager goes; the next reset makes another.
  Object::DestroyImmediate(CSFishMgr::Instance()->sceneObject());
  f.reset_datas();
  EXPECT_TRUE(IsAlive(CSFishMgr::Instance()));
}

// --- the manager ---

class ManagerTest : public FishTest {
 protected:
  void SetUp() override {
    FishTest::SetUp();
    manager_ = CSFishMgr::Instance();
  }
  // A record whose ticks are logged under its name.
  std::shared_ptr<CSFish> Fish(const std::string& name, float interval = 0) {
    auto record = CSFish::CreateInstance();
    record->fish = SceneObject::Create(name);
    record->update_interval = interval;
    CSFish* self = record.get();
    record->set_BeforeUpdate([this, self, name] {
      ticks_.push_back(name);
      stamps_.push_back(self->last_update_time);
    });
    return record;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& f : manager_->working_fishes()) names.push_back(f ? f->fish->name() : "-");
    return names;
  }
  Ref<CSFishMgr> manager_;
  std::vector<std::string> ticks_;
  std::vector<float> stamps_;
};

TEST_F(ManagerTest, TicksEachFishWhenItsIntervalHasPassedLastFirst) {
  manager_->AddFishForUpdate(Fish("a", 0.5f));
  manager_->AddFishForUpdate(Fish("b", 0));
  manager_->AddFishForUpdate(Fish("c", 0.25f));
  struct Case {
    float time;
    std::vector<std::string> ticks;
  };
  const Case cases[] = {
      {0.25f, {"b"}},                          // c: 0.25 is not more than 0.25
      {0.5f, {"c", "b"}},                      // a: 0.5 is not more than 0.5
      {0.5001f, {"b", "a"}},   {0.5001f, {}},  // no time since: not even b
      {1.1f, {"c", "b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ticks_.clear();
    stamps_.clear();
    manager_->UpdateFishes(c.time);
    EXPECT_EQ(ticks_, c.ticks);
    for (float stamp : stamps_) EXPECT_EQ(stamp, c.time);  // stamped before the tick
  }
}

TEST_F(ManagerTest, RemovalSwapsInTheLastFish) {
  auto a = Fish("a"), b = Fish("b"), c = Fish("c"), d = Fish("d");
  for (const auto& f : {a, b, c, d}) manager_->AddFishForUpdate(f);
  manager_->RemoveFromUpdate(b);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d", "c"}));
  manager_->RemoveFromUpdate(Fish("stranger"));
  manager_->RemoveFromUpdate(nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d", "c"}));
  manager_->RemoveFromUpdate(c);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d"}));
  a->Destroy();
  EXPECT_EQ(Names(), (std::vector<std::string>{"d"}));
}

TEST_F(ManagerTest, WalkGoesOnWhenACallbackRemovesFish) {
  std::vector<std::shared_ptr<CSFish>> fish;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    fish.push_back(Fish(name));
    manager_->AddFishForUpdate(fish.back());
  }
  // e, ticked first, takes a, b and c out: d moves up and is still ticked.
  fish[4]->set_BeforeUpdate([this, &fish] {
    ticks_.push_back("e");
    for (int i = 0; i < 3; ++i) manager_->RemoveFromUpdate(fish[static_cast<std::size_t>(i)]);
  });
  manager_->UpdateFishes(1);
  EXPECT_EQ(ticks_, (std::vector<std::string>{"e", "d"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"e", "d"}));
}

TEST_F(ManagerTest, NullEntriesGoAndSkippedRootsStillGetStamped) {
  auto a = Fish("a"), b = Fish("b"), idle = Fish("idle");
  idle->fish->SetActive(false);
  manager_->AddFishForUpdate(a);
  manager_->AddFishForUpdate(nullptr);
  manager_->AddFishForUpdate(idle);
  manager_->AddFishForUpdate(b);
  manager_->UpdateFishes(1);
  EXPECT_EQ(ticks_, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "idle", "b"}));
  EXPECT_EQ(idle->last_update_time, 1);
}

// A callback that takes away the fish, the record or the mover ends that fish's tick.
TEST_F(ManagerTest, TickEndsWhenBeforeUpdateTakesWhatItNeeds) {
  struct Case {
    const char* name;
    void (*take)(CSFish&);
  };
  const Case cases[] = {
      {"fish destroyed", [](CSFish& f) { Object::DestroyImmediate(f.fish.get()); }},
      {"record destroyed", [](CSFish& f) { f.Destroy(); }},
      {"mover destroyed", [](CSFish& f) { Object::DestroyImmediate(f.cardinal_spline_to.get()); }},
      {"no mover", [](CSFish& f) { f.cardinal_spline_to = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = MakeFish("3D", StraightPath(10));
    rig.record->swim_type = static_cast<int>(SwimType::FLIP_X);
    int ends = 0;
    CSFish* self = rig.record.get();
    rig.record->set_BeforeUpdate([self, take = c.take] { take(*self); });
    rig.record->set_EndUpdate([&ends] { ++ends; });
    manager_->AddFishForUpdate(rig.record);
    manager_->UpdateFishes(1);
    EXPECT_EQ(ends, 0);
    if (IsAlive(rig.root)) {
      EXPECT_FLOAT_EQ(rig.root->transform()->localScale().x, 1);  // not turned
    }
    manager_->RemoveFromUpdate(rig.record);
  }
}

TEST_F(ManagerTest, InstanceLivesUnderTheGlobalObjectOrAcrossLoads) {
  Ref<CSFishMgr> kept = CSFishMgr::Instance();
  EXPECT_EQ(kept, manager_);
  EXPECT_EQ(kept->sceneObject()->name(), "CSFishMgr");
  EXPECT_EQ(kept->sceneObject()->scene(), &engine::Runtime::Get().keptScene());

  Object::DestroyImmediate(kept->sceneObject());
  Ref<SceneObject> global = SceneObject::Create("SceneGlobalObject");
  Ref<CSFishMgr> made = CSFishMgr::Instance();
  EXPECT_NE(made, kept);
  EXPECT_EQ(made->transform()->parent(), global->transform());

  // The engine runs the walk every frame.
  made->AddFishForUpdate(Fish("a"));
  Step(3);
  EXPECT_EQ(ticks_.size(), 3u);
}

}  // namespace
