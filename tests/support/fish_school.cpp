#include "support/fish_school.h"

#include <random>
#include <string>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/marshal.h"
#include "engine/physics/components.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "script/lua_env_util.h"

namespace testing_support {

namespace {

using engine::Ref;
using engine::SceneObject;
using engine::Vector3;

Ref<SceneObject> Child(SceneObject& parent, const char* name) {
  Ref<SceneObject> child = SceneObject::Create(name);
  child->transform()->SetParent(parent.transform(), false);
  return child;
}

Ref<engine::Camera> MakeCamera(const char* name, const Vector3& position) {
  Ref<SceneObject> object = SceneObject::Create(name);
  object->transform()->set_position(position);
  return object->AddComponent<engine::Camera>();
}

}  // namespace

FishSchool::FishSchool(const Options& options) {
  if (options.drawn)
    for (const char* name : {"fish", "fin"}) {
      auto shader = std::make_shared<engine::Shader>(name);
      shader->passes.push_back({"Forward", {{"LightMode", "UniversalForward"}}});
      engine::Shader::Register(shader);
    }
  engine::Screen::SetResolution(1280, 720);
  Ref<engine::Camera> main = MakeCamera("main camera", {0, 0, -60});
  main->sceneObject()->set_tag("MainCamera");
  Ref<engine::Camera> fishing = MakeCamera("fishing camera", {0, 0, -60});
  Ref<engine::Camera> own = MakeCamera("far side camera", {0, 0, 80});
  own->transform()->set_rotation(engine::Quaternion::Euler(0, 180, 0));
  manager = krodu::CSFishMgr::Instance();
  manager->fishing_camera = fishing;
  manager->canvas_width = 1280;
  manager->canvas_height = 720;
  manager->scale_factor = 1;

  // The fish under one root, their hit shapes under another.
  Ref<SceneObject> school = SceneObject::Create("school");
  Ref<SceneObject> shapes = SceneObject::Create("shapes");
  auto flagged = std::make_shared<engine::Material>("fish");
  flagged->SetInt("_RotEnum", 0);
  auto plain = std::make_shared<engine::Material>("fin");

  engine::lua::LuaFunction before, after, handler;
  if (options.lua) {
    krodu::LuaEnvUtil::LuaEnv->DoString(
        "calls = 0\n"
        "before = function() calls = calls + 1 end\n"
        "after = function() calls = calls + 1 end\n"
        "handler = function(kind, index) calls = calls + 1 end\n",
        "fish_school");
    auto global = krodu::LuaEnvUtil::LuaEnv->Global();
    before = global.Get("before").AsFunction();
    after = global.Get("after").AsFunction();
    handler = global.Get("handler").AsFunction();
  }
  lua_State* L = options.lua ? krodu::LuaEnvUtil::LuaEnv->state() : nullptr;

  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> x(-40, 40), y(-20, 20), z(0, 20), part(-1, 1);
  for (int i = 0; i < options.count; ++i) {
    Ref<SceneObject> root = Child(*school, "fish");
    Ref<krodu::CardinalSplineTo> mover = root->AddComponent<krodu::CardinalSplineTo>();
    auto points = std::make_shared<krodu::CardinalSplineTo::PointList>();
    for (int k = 0, n = 8 + i % 23; k < n; ++k)
      points->push_back({x(random), y(random), z(random)});
    float duration = 30.0f + static_cast<float>(i % 20);
    mover->SetLineData(duration, points);
    if (options.lua) mover->SetEventHandler(handler, true);
    mover->Init();

    Ref<SceneObject> model = Child(*root, "model");
    std::vector<Ref<SceneObject>> shapeObjects;
    for (int k = 0, n = 2 + i % 3; k < n; ++k) {
      Ref<SceneObject> box = Child(*model, "normal_box");
      box->AddComponent<engine::MeshCollider>();
      box->transform()->set_localPosition({part(random), part(random), part(random)});
      box->transform()->set_localScale({2, 1, 1});
      Ref<SceneObject> hit = Child(*shapes, "hit");
      hit->AddComponent<engine::BoxCollider2D>();
      shapeObjects.push_back(hit);
    }
    for (int k = 0, n = 1 + i % 2; k < n; ++k) {
      Ref<SceneObject> box = Child(*model, "aim_box");
      box->AddComponent<engine::MeshCollider>();
      box->transform()->set_localPosition({part(random), part(random), 0});
      shapeObjects.push_back(Child(*shapes, "marker"));
    }
    for (int k = 0, n = 2 + i % 5; k < n; ++k)
      Child(*model, "part")
          ->AddComponent<engine::MeshRenderer>()
          ->set_sharedMaterial(k % 2 ? plain : flagged);

    auto record = krodu::CSFish::CreateInstance();
    record->fish = root;
    record->cardinal_spline_to = mover;
    record->fish_model_type = i % 5 == 0 ? "2D" : "3D";
    record->set_swim_fish(model);
    record->set_collider2ds(shapeObjects);
    record->swim_type = 1 + i % 8;
    record->flip_type = i % 3 == 0 ? 1 : 0;
    record->inverse = i % 7 == 0;
    if (i % 4 == 0) record->fish_camera = own;
    if (i % 6 == 0) {
      record->rotation_time = 1e6f;
      record->rotation_speed = 30;
    }
    if (options.lua) {
      record->set_BeforeUpdate(engine::lua::ValueAs<krodu::CSFish::Callback>(L, before));
      record->set_EndUpdate(engine::lua::ValueAs<krodu::CSFish::Callback>(L, after));
    }
    manager->AddFishForUpdate(record);
    fish.push_back(std::move(record));
    movers.push_back(std::move(mover));
    paths.push_back(std::move(points));
    durations.push_back(duration);
  }
  // Starts the components and makes the renderers' own materials.
  player.StepFrames(3, 1.0f / 60.0f);
}

}  // namespace testing_support
