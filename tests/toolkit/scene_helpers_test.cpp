// The scene-object helpers and the per-object store, from C++ and from the scripts.
#include <gtest/gtest.h>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/render/components.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/images.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "toolkit/custom_data.h"
#include "toolkit/scene_object_extend.h"

namespace {

using engine::LogLevel;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using krodu::SceneObjectExtend;
using krodu::UI;

class Helpers : public testing_support::PlayerTest {
 protected:
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  Ref<SceneObject> Child(const Ref<SceneObject>& parent, const std::string& name) {
    auto c = SceneObject::Create(name);
    c->transform()->SetParent(parent->transform(), false);
    return c;
  }
  engine::lua::LuaEnv& Lua() {
    if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
    return *krodu::LuaEnvUtil::LuaEnv;
  }
};

TEST_F(Helpers, DeepSearchTriesEachLevelBeforeGoingDeeper) {
  auto root = SceneObject::Create("root");
  auto a = Child(root, "a"), b = Child(root, "b");
  auto deepTarget = Child(Child(a, "x"), "target");
  auto directTarget = Child(root, "target");
  auto inA = Child(a, "only"), inB = Child(b, "only");
  auto path = Child(Child(b, "p"), "q");

  EXPECT_EQ(UI::FindSceneObject(root.get(), "target"), directTarget);  // not the deeper one
  EXPECT_EQ(UI::FindSceneObject(root.get(), "only"), inA);             // the earlier child's
  EXPECT_EQ(UI::FindSceneObject(root.get(), "p/q"), path);             // a path, one level down
  EXPECT_EQ(UI::FindSceneObject(root.get(), "missing"), nullptr);
  EXPECT_EQ(UI::FindSceneObject(static_cast<SceneObject*>(nullptr), "a"), nullptr);
  EXPECT_EQ(SceneObjectExtend::FindSceneObjectByPath(root.get(), "only"), nullptr);  // no search
  (void)deepTarget;
  (void)inB;

  // Without a name, only the object itself is asked.
  a->AddComponent<engine::Camera>();
  EXPECT_EQ(UI::FindComponentByType(root.get(), &engine::Camera::StaticType(), std::nullopt),
            nullptr);
  EXPECT_TRUE(UI::FindComponentByType(root.get(), &engine::Camera::StaticType(), "a"));
  EXPECT_TRUE(UI::FindComponentByName(root.get(), "Camera", "a"));
  EXPECT_TRUE(UI::FindComponentByName(root.get(), "Engine.Behaviour", "a"));  // a base's name
  EXPECT_THROW(UI::FindComponentByType(static_cast<SceneObject*>(nullptr), nullptr, std::nullopt),
               engine::Exception);
}

TEST_F(Helpers, HierarchyLayersAndRectangles) {
  auto root = SceneObject::Create("root");
  std::vector<Ref<SceneObject>> kids = {Child(root, "c1"), Child(root, "c2"), Child(root, "c3")};
  kids[1]->set_layer(5);
  Child(kids[1], "deep")->set_layer(5);
  SceneObjectExtend::RenameLayerID(root.get(), 5, 7);
  EXPECT_EQ(kids[1]->layer(), 7);
  EXPECT_EQ(kids[1]->transform()->GetChild(0)->sceneObject()->layer(), 7);
  EXPECT_EQ(kids[0]->layer(), 0);
  SceneObjectExtend::SetLayerID(root.get(), 3);
  EXPECT_EQ(kids[1]->transform()->GetChild(0)->sceneObject()->layer(), 3);

  // AddChild keeps the local pose; a missing child is logged and changes nothing.
  auto mover = SceneObject::Create("mover");
  mover->transform()->set_localPosition({1, 2, 3});
  SceneObjectExtend::AddChild(kids[0].get(), mover.get());
  EXPECT_EQ(mover->transform()->parent(), kids[0]->transform());
  EXPECT_EQ(mover->transform()->localPosition(), (engine::Vector3{1, 2, 3}));
  SceneObjectExtend::AddChild(kids[0].get(), nullptr);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "AddChild"));

  // Resizing around the pivot.
  auto panel = SceneObject::Create("panel");
  auto rect = panel->AddComponent<engine::RectTransform>();
  rect->sizeDelta = {100, 40};
  SceneObjectExtend::SetContentSize(panel.get(), 100, 40);
  EXPECT_EQ(rect->offsetMin(), (Vector2{-50, -20}));
  SceneObjectExtend::SetContentWidth(panel.get(), 110);
  EXPECT_EQ(rect->offsetMin(), (Vector2{-55, -20}));
  EXPECT_EQ(rect->offsetMax(), (Vector2{55, 20}));
  rect->pivot = {0, 1};
  SceneObjectExtend::SetContentSize(panel.get(), 120, 60);
  EXPECT_EQ(SceneObjectExtend::GetContentSize(panel.get()), (Vector2{120, 60}));
  EXPECT_EQ(rect->rect().y, -60);
  EXPECT_THROW(SceneObjectExtend::SetContentSize(root.get(), 1, 1), engine::Exception);
  EXPECT_EQ(SceneObjectExtend::GetContentSize(root.get()), (Vector2{}));

  // Children go last first, at the end of the frame.
  SceneObjectExtend::RemoveAllChildren(root.get());
  EXPECT_EQ(root->transform()->childCount(), 3);
  Step();
  EXPECT_EQ(root->transform()->childCount(), 0);
}

TEST_F(Helpers, SortingLayersSpreadOverCanvasesAndRenderers) {
  int front = engine::SortingLayer::Add("Front");
  auto root = SceneObject::Create("root");
  auto canvas = root->AddComponent<engine::Canvas>();
  auto hidden = Child(root, "hidden");
  hidden->SetActive(false);
  auto renderer = hidden->AddComponent<engine::MeshRenderer>();
  SceneObjectExtend::SetSortingLayerID(root.get(), front);
  EXPECT_EQ(canvas->sortingLayerID, front);
  EXPECT_EQ(renderer->sortingLayerName(), "Front");

  // A group takes its root canvas's layer when it starts.
  canvas->sortingLayerID = 0;
  auto group = Child(root, "group");
  auto sprite = group->AddComponent<engine::SpriteRenderer>();
  sprite->sortingLayerID = front;
  group->AddComponent<krodu::SortingLayerGroup>();
  Step();
  EXPECT_EQ(sprite->sortingLayerID, 0);
}

TEST_F(Helpers, TagsAndTheStore) {
  auto fish = SceneObject::Create("fish");
  struct Case {
    double stored;
    int tag;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4999, 2}, {-0.6, -1}, {1e12, INT32_MAX}};
  for (const auto& c : cases) {
    SceneObjectExtend::GetCustomDataSet(fish.get()) ? void()
                                                    : SceneObjectExtend::SetTag(fish.get(), 0);
    SceneObjectExtend::GetCustomDataSet(fish.get())->SetNumberValue(std::string("Tag"), c.stored);
    EXPECT_EQ(SceneObjectExtend::GetTag(fish.get()), c.tag) << c.stored;
  }

  auto plain = SceneObject::Create("plain");
  EXPECT_EQ(SceneObjectExtend::GetTag(plain.get()), 0);
  EXPECT_EQ(SceneObjectExtend::GetStringTag(plain.get()), "");
  SceneObjectExtend::SetTag(plain.get(), 5);
  EXPECT_EQ(SceneObjectExtend::GetStringTag(plain.get()), std::nullopt);  // only the number
  SceneObjectExtend::SetStringTag(plain.get(), "boss");
  SceneObjectExtend::SetTag(plain.get(), 3);
  EXPECT_EQ(SceneObjectExtend::GetStringTag(plain.get()), "boss");

  auto store = plain->GetComponent<krodu::CustomDataSet>();
  EXPECT_FALSE(store->enabled());  // it only holds data
  EXPECT_EQ(store->GetNumberValue(std::string("hp"), 7), 7);
  EXPECT_FALSE(store->ContainsKey(std::string("hp")));
  store->SetNumberValue(std::string("hp"), 9);
  auto removed = store->RemoveKey(std::string("hp"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->numberValue, 9);
  EXPECT_EQ(store->Keys(), std::vector<std::string>{"Tag"});
  EXPECT_THROW(store->SetNumberValue(std::nullopt, 1), engine::Exception);
  store->SetCustomData(std::string("empty"), nullptr);
  EXPECT_TRUE(store->ContainsKey(std::string("empty")));
  EXPECT_EQ(store->RemoveKey(std::string("empty")), nullptr);
  EXPECT_TRUE(store->ContainsKey(std::string("empty")));
}

TEST_F(Helpers, ScriptsSeeNilForMissingObjectsAndErrorsForTheRest) {
  auto& lua = Lua();
  auto gone = SceneObject::Create("gone");
  lua.Global().Set("gone", engine::lua::LuaValue());
  lua.DoString("function keep(o) kept = o end");
  lua.Global().Get("keep").AsFunction().Invoke(gone);
  engine::Object::DestroyImmediate(gone);

  // Each row: a call on the destroyed object; true when it must raise.
  auto results = lua.DoString(R"lua(
    local rows = {
      {"GetParent", false}, {"GetChildByName", false, "a"}, {"GetContentSize", false},
      {"GetContentRect", false}, {"SetAnchoredPositionX", false, 1}, {"RenameLayerID", false, 1, 2},
      {"GetChildren", true}, {"SetLocalScale", true, 2}, {"Clone", true}, {"GetTag", true},
      {"FindSceneObject", true, "a"}, {"SetContentSize", true, 1, 2},
    }
    local wrong = {}
    for _, row in ipairs(rows) do
      local ok = pcall(kept[row[1]], kept, row[3], row[4])
      if ok == row[2] then wrong[#wrong + 1] = row[1] end
      -- the static form takes nil for the tolerant ones
      if not row[2] and not pcall(SceneObjectExtend[row[1]], nil, row[3], row[4]) then
        wrong[#wrong + 1] = row[1] .. "(nil)"
      end
    end
    return table.concat(wrong, ",")
  )lua");
  EXPECT_EQ(results.at(0).AsString(), "");
}

TEST_F(Helpers, ScriptsUseTheStoreAndTheFinders) {
  auto results = Lua().DoString(R"lua(
    local root = Engine.SceneObject("root")
    local child = Engine.SceneObject("child")
    root:AddChild(child)
    local kids = root:GetChildren()
    root:SetTag(4)
    root:SetCustomData("who", CustomData("me"))
    local copy = CustomData(root:GetCustomData("who"))
    copy.stringValue = "other"
    local n = CustomData(2.5)
    local any = CustomData({1, 2})
    local clone = root:Clone()
    return #kids, kids[1] == child, root:GetTag(), root:GetCustomData("who").stringValue,
           n.numberValue, type(any.systemObjectValue), clone.name, root:FindTransform("child") ~= nil
  )lua");
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[0].AsInteger(), 1);
  EXPECT_TRUE(results[1].AsBool());
  EXPECT_EQ(results[2].AsInteger(), 4);
  EXPECT_EQ(results[3].AsString(), "me");  // the copy is its own record
  EXPECT_EQ(results[4].AsNumber(), 2.5);
  EXPECT_EQ(results[5].AsString(), "table");
  EXPECT_EQ(results[6].AsString(), "root(Clone)");
  EXPECT_TRUE(results[7].AsBool());
}

TEST_F(Helpers, ButtonsShowTheirStateSprites) {
  auto object = SceneObject::Create("button");
  auto image = object->AddComponent<engine::Image>();
  auto button = object->AddComponent<engine::Button>();
  button->targetGraphic = image;
  button->spriteState.pressedSprite = std::make_shared<engine::Sprite>();
  krodu::ButtonExtend::SetPressedState(button.get());
  EXPECT_EQ(image->sprite, button->spriteState.pressedSprite);
  button->targetGraphic = nullptr;
  EXPECT_THROW(krodu::ButtonExtend::SetHighlightedState(button.get()), engine::Exception);
}

}  // namespace
