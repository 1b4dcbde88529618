// State listeners on an animator: Lua callbacks per state event.
#include "script/lua_state_listener.h"

#include <gtest/gtest.h>

#include "engine/core/scene_object.h"
#include "engine/lua/marshal.h"
#include "script/lua_env_util.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"

namespace {

using engine::LogLevel;
using krodu::LuaEnvUtil;

class StateListeners : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    LuaEnvUtil::Init();
    full_ = std::make_shared<krodu::LuaFullStateMachineBehavior>();
    four_ = std::make_shared<krodu::LuaStateMachineBehavior>();
    auto controller = std::make_shared<engine::AnimatorController>();
    controller->states.push_back({"Idle", "", 1, true, false, {full_}});
    controller->states.push_back({"Run", "Move", 1, true, false, {}});
    controller->machines.push_back({"Move", {four_}});
    animator_ = engine::SceneObject::Create("animated")->AddComponent<engine::Animator>();
    animator_->runtimeAnimatorController = controller;
    lua_State* L = LuaEnvUtil::LuaEnv->state();
    engine::lua::Push(L, animator_);
    lua_setglobal(L, "animator");
    engine::lua::Push(L, &krodu::LuaFullStateMachineBehavior::StaticType());
    lua_setglobal(L, "T_Full");
    engine::lua::Push(L, &krodu::LuaStateMachineBehavior::StaticType());
    lua_setglobal(L, "T_Four");
  }
  void TearDown() override {
    LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  void Run(const std::string& code) { testing_support::RunLuaChunk(*LuaEnvUtil::LuaEnv, code); }
  std::shared_ptr<krodu::LuaFullStateMachineBehavior> full_;
  std::shared_ptr<krodu::LuaStateMachineBehavior> four_;
  engine::Ref<engine::Animator> animator_;
};

TEST_F(StateListeners, RegistrationRulesAndDispatch) {
  Run(R"(
    full = animator:GetBehaviours(T_Full)[1]
    four = animator:GetBehaviours(T_Four)[1]
    assert(#full:GetEventLuaCallbacks("OnStateExit") == 0)
    entered = 0
    function onEnter(a, info, layer)
      assert(a == animator and layer == 0 and info:IsName("Idle"))
      entered = entered + 1
    end
    assert(full:AddLuaCallback("OnStateEnter", onEnter))
    assert(full:AddLuaCallback("OnStateEnter", onEnter))
    assert(not full:AddLuaCallback("onstateenter", onEnter))
    assert(not four:AddLuaCallback("OnStateUpdate", onEnter))
    assert(not full:AddLuaCallback("OnStateEnter", nil))
    assert(#full:GetEventLuaCallbacks("OnStateEnter") == 2)
    four:AddLuaCallback("OnStateMachineEnter", function(a, hash, extra)
      machine = {a == animator, hash == Engine.Animator.StringToHash("Move"), extra == nil}
    end)
  )");
  animator_->Play("Idle");
  EXPECT_EQ(LuaEnvUtil::LuaEnv->Global().Get("entered").AsInteger(), 2);  // twice per event
  animator_->Play("Run");
  Run("assert(machine[1] and machine[2] and machine[3])");
  Run("assert(full:RemoveLuaCallback(onEnter) == 2) assert(full:RemoveLuaCallback(onEnter) == 0)");
  animator_->Play("Idle");
  EXPECT_EQ(LuaEnvUtil::LuaEnv->Global().Get("entered").AsInteger(), 2);
}

TEST_F(StateListeners, AFailingCallbackIsLoggedAndAChangedListEndsTheWalk) {
  Run(R"(
    full = animator:GetBehaviours(T_Full)[1]
    calls = {}
    full:AddLuaCallback("OnStateUpdate", function() calls[#calls + 1] = "first" end)
    full:AddLuaCallback("OnStateUpdate", function() error("second failed") end)
    full:AddLuaCallback("OnStateUpdate", function() calls[#calls + 1] = "third" end)
  )");
  animator_->Play("Idle");
  Step();
  Run("assert(#calls == 2 and calls[1] == 'first' and calls[2] == 'third')");
  EXPECT_EQ(log_.Count(LogLevel::Error), 1);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "second failed"));

  log_.Clear();
  Run(R"(
    calls = {}
    full:ClearAllLuaCallbacks()
    full:AddLuaCallback("OnStateUpdate", function() full:ClearEventLuaCallbacks("OnStateUpdate") end)
    full:AddLuaCallback("OnStateUpdate", function() calls[#calls + 1] = "later" end)
  )");
  Step();
  Run("assert(#calls == 0)");
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "were changed while they were called"));
}

// An animator kept across a soft restart keeps its listeners; their functions of the
// disposed environment go with it, one warning for each listener, and nothing fails later.
TEST_F(StateListeners, FunctionsOfADisposedEnvironmentAreDropped) {
  Run(R"(
    animator:GetBehaviours(T_Full)[1]:AddLuaCallback("OnStateEnter", function() end)
    animator:GetBehaviours(T_Full)[1]:AddLuaCallback("OnStateUpdate", function() end)
    animator:GetBehaviours(T_Four)[1]:AddLuaCallback("OnStateMachineEnter", function() end)
  )");
  LuaEnvUtil::Init();  // as the restart does
  EXPECT_EQ(log_.messages(LogLevel::Warning),
            (std::vector<std::string>{
                "LuaFullStateMachineBehavior: its Lua environment has been disposed; its "
                "functions are dropped",
                "LuaStateMachineBehavior: its Lua environment has been disposed; its functions "
                "are dropped"}));
  auto entered = full_->GetLuaFunctionField("OnStateEnter");
  EXPECT_TRUE(entered && entered->empty());
  animator_->Play("Idle");
  animator_->Play("Run");
  Step(3);
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);
  EXPECT_EQ(log_.Count(LogLevel::Warning), 2);
}

}  // namespace
