// Script-bound components forwarding engine events to their Lua tables.
#include "script/lua_behaviour.h"

#include <gtest/gtest.h>

#include "engine/anim/animation_clip.h"

#include "engine/core/scene_object.h"
#include "engine/lua/marshal.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"

namespace {

using engine::LogLevel;
using krodu::LuaEnvUtil;

class ScriptBound : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    LuaEnvUtil::Init();
    // Type handles for the scripts, as the type catalogue hands them out.
    auto g = LuaEnvUtil::LuaEnv->Global();
    lua_State* L = LuaEnvUtil::LuaEnv->state();
    for (const engine::TypeInfo* t :
         {&krodu::LuaBehaviour::StaticType(), &krodu::LuaBehaviourCut1::StaticType(),
          &krodu::LuaBehaviourCut2::StaticType(), &krodu::LuaFullBehaviour::StaticType()}) {
      engine::lua::Push(L, t);
      lua_setglobal(L, ("T_" + t->name).c_str());
    }
    (void)g;
  }
  void TearDown() override {
    LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  std::vector<engine::lua::LuaValue> Run(const std::string& code) {
    try {
      return LuaEnvUtil::LuaEnv->DoString(code, "test");
    } catch (const engine::lua::LuaException& e) {
      ADD_FAILURE() << e.what();
      return {};
    }
  }
  int64_t Global(const char* name) {
    auto v = LuaEnvUtil::LuaEnv->Global().Get(name);
    return v.isNil() ? 0 : v.AsInteger();
  }
};

TEST_F(ScriptBound, ForwardsEventsWithThrottledUpdates) {
  Run(R"(
    count = {}
    local function note(k) count[k] = (count[k] or 0) + 1 end
    go = Engine.SceneObject("scripted")
    b = go:AddComponent(T_LuaBehaviour)
    local t = {}
    function t.Start(self) assert(self == b) note("Start") end
    function t.Update(self) note("Update") end
    function t.LateUpdate(self) note("LateUpdate") end
    function t.OnAnimEvent(self, text) hit = text end
    function t.OnDestroy(self) note("OnDestroy") end
    b:AttachLuaBehavior(t)
    b:InitAllLuaFunction()
    assert(t.self == b)
    b.updateInterval = 0.5
    t.Start = function() note("changed") end   -- not seen until read again
  )");
  Step(120, 1.0f / 60);  // two seconds
  Run("b.sceneObject:SendMessage('OnAnimatorEvent', 'hit')");
  EXPECT_EQ(LuaEnvUtil::LuaEnv->Global().Get("hit").AsString(), "hit");
  // An animator hands over its clip event: the script gets the event's text.
  {
    auto event = std::make_shared<engine::AnimationEvent>();
    event->stringParameter = "from a clip";
    auto* go = static_cast<engine::SceneObject*>(
        LuaEnvUtil::LuaEnv->Global().Get("go").AsObject().engineObject);
    go->SendMessage("OnAnimatorEvent", engine::Ref<engine::Object>(event));
    EXPECT_EQ(LuaEnvUtil::LuaEnv->Global().Get("hit").AsString(), "from a clip");
  }
  auto count = LuaEnvUtil::LuaEnv->Global().Get("count").AsTable();
  EXPECT_EQ(count.Get("Start").AsInteger(), 1);
  EXPECT_TRUE(count.Get("changed").isNil());
  int64_t updates = count.Get("Update").AsInteger();
  EXPECT_GE(updates, 3);
  EXPECT_LE(updates, 4);                         // about twice a second
  EXPECT_TRUE(count.Get("LateUpdate").isNil());  // every 10 s by default

  Run("Engine.Object.DestroyImmediate(go)");
  EXPECT_EQ(count.Get("OnDestroy").AsInteger(), 1);
  Run("assert(b:GetLuaCallback('OnDestroy') == nil) assert(b:GetLuaCallback('Update') == nil)"
      " assert(b:GetLuaCallback('LateUpdate') ~= nil)");
}

TEST_F(ScriptBound, SlotsOfTheVariantsAndTheirErrors) {
  Run(R"(
    local go = Engine.SceneObject("variants")
    local cut1 = go:AddComponent(T_LuaBehaviourCut1)
    local full = go:AddComponent(T_LuaFullBehaviour)
    local f = function() end
    assert(cut1:SetLuaCallback("Update", f) == false)
    assert(full:SetLuaCallback("OnPreRender", f) == true)
    assert(full:GetLuaCallback("OnPreRender") == f)
    assert(not pcall(full.SetLuaCallback, full, "Instance", f))
    -- The full variant forwards its update with a function alone, no table attached.
    full.updateInterval = 0
    full:SetLuaCallback("Update", function() fullUpdates = (fullUpdates or 0) + 1 end)
    full:SetLuaCallback("OnTriggerEnter", function(self, other) trigger = other end)
    full:AttachLuaBehavior({})
    full:OnTriggerEnter("collider")
  )");
  Step(3);
  EXPECT_EQ(Global("fullUpdates"), 3);
  EXPECT_EQ(LuaEnvUtil::LuaEnv->Global().Get("trigger").AsString(), "collider");
}

TEST_F(ScriptBound, AnErrorInAForwardedFunctionIsLoggedAndTheFrameGoesOn) {
  Run(R"(
    local t = {Update = function() error("update failed") end}
    local b = Engine.SceneObject("failing"):AddComponent(T_LuaBehaviour)
    b.updateInterval = 0
    b:AttachLuaBehavior(t) b:InitAllLuaFunction()
    local u = {Update = function() after = (after or 0) + 1 end}
    local c = Engine.SceneObject("after"):AddComponent(T_LuaBehaviour)
    c.updateInterval = 0
    c:AttachLuaBehavior(u) c:InitAllLuaFunction()
  )");
  Step(2);
  EXPECT_EQ(Global("after"), 2);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "update failed"));
}

TEST_F(ScriptBound, AttachWithoutUserValuesFailsAfterStoringTheTable) {
  LuaEnvUtil::LuaEnv->RemoveUserValueFunction();
  Run(R"(
    b = Engine.SceneObject("untied"):AddComponent(T_LuaBehaviour)
    local ok, err = pcall(b.AttachLuaBehavior, b, {name = "kept"})
    assert(not ok and err:find("no user values"), err)
    assert(b:GetLuaInstance().name == "kept")
  )");
}

}  // namespace
