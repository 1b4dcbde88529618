#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/anim/animation.h"
#include "engine/lua/value.h"

namespace krodu {

using engine::lua::LuaFunction;
using engine::lua::LuaTable;

// Animator state behaviours that call the Lua functions the scripts register per
// state event, in registration order, going on when one of them fails.
class LuaStateListener : public engine::StateMachineBehaviour {
  KRODU_OBJECT(LuaStateListener, engine::StateMachineBehaviour)

 public:
  using List = std::optional<std::vector<LuaFunction>>;

  bool AddLuaCallback(const std::optional<std::string>& eventName, const LuaFunction& luaFunc);
  bool RemoveLuaCallback(const std::optional<std::string>& eventName, const LuaFunction& luaFunc);
  int RemoveLuaCallback(const LuaFunction& luaFunc);
  void ClearEventLuaCallbacks(const std::string& eventName);
  void ClearAllLuaCallbacks();
  std::optional<LuaTable> GetEventLuaCallbacks(const std::optional<std::string>& eventName);
  List GetLuaFunctionField(const std::string& eventName);
  void SetLuaFunctionField(const std::string& eventName, List functionList);
  std::vector<List> GetAllLuaFunctionFields();
  std::span<const char* const> fieldNames() const { return names_; }

  // Every live listener lets go of the functions of a disposed environment, with one
  // warning for each listener that held any (an animator kept across scene loads
  // outlives the environment of a soft restart); without one at the program's end.
  static void DropDisposedEnvironment(bool warn = true);

  ~LuaStateListener() override;
  LuaStateListener(const LuaStateListener&) = delete;
  LuaStateListener& operator=(const LuaStateListener&) = delete;

 protected:
  explicit LuaStateListener(std::span<const char* const> names);
  // Calls every function of the event's list with the arguments; a failing one is
  // logged (its message alone) and the next runs. Changing the list from inside
  // ends the walk with an error that reaches the engine.
  template <class... A>
  void Dispatch(const char* eventName, const A&... args);
  List* ListOf(std::string_view eventName);

 private:
  std::span<const char* const> names_;
  std::vector<List> lists_;
  std::vector<uint64_t> versions_;
  std::size_t liveIndex_;  // in the list of live listeners
};

// All seven state events.
class LuaFullStateMachineBehavior : public LuaStateListener {
  KRODU_OBJECT(LuaFullStateMachineBehavior, LuaStateListener)

 public:
  static const std::vector<std::string>& FieldNames();
  LuaFullStateMachineBehavior();
  using AI = engine::AnimatorStateInfo;
  using CP = engine::AnimatorControllerPlayable;
  void OnStateEnter(engine::Animator* a, const AI& i, int l) override;
  void OnStateUpdate(engine::Animator* a, const AI& i, int l) override;
  void OnStateExit(engine::Animator* a, const AI& i, int l) override;
  void OnStateMove(engine::Animator* a, const AI& i, int l) override;
  void OnStateIK(engine::Animator* a, const AI& i, int l) override;
  void OnStateMachineEnter(engine::Animator* a, int hash) override;
  void OnStateMachineExit(engine::Animator* a, int hash) override;
  void OnStateEnter(engine::Animator* a, const AI& i, int l, const CP& c) override;
  void OnStateUpdate(engine::Animator* a, const AI& i, int l, const CP& c) override;
  void OnStateExit(engine::Animator* a, const AI& i, int l, const CP& c) override;
  void OnStateMove(engine::Animator* a, const AI& i, int l, const CP& c) override;
  void OnStateIK(engine::Animator* a, const AI& i, int l, const CP& c) override;
  void OnStateMachineEnter(engine::Animator* a, int hash, const CP& c) override;
  void OnStateMachineExit(engine::Animator* a, int hash, const CP& c) override;
};

// The four enter and exit events.
class LuaStateMachineBehavior : public LuaStateListener {
  KRODU_OBJECT(LuaStateMachineBehavior, LuaStateListener)

 public:
  static const std::vector<std::string>& FieldNames();
  LuaStateMachineBehavior();
  using AI = engine::AnimatorStateInfo;
  using CP = engine::AnimatorControllerPlayable;
  void OnStateEnter(engine::Animator* a, const AI& i, int l) override;
  void OnStateExit(engine::Animator* a, const AI& i, int l) override;
  void OnStateMachineEnter(engine::Animator* a, int hash) override;
  void OnStateMachineExit(engine::Animator* a, int hash) override;
  void OnStateEnter(engine::Animator* a, const AI& i, int l, const CP& c) override;
  void OnStateExit(engine::Animator* a, const AI& i, int l, const CP& c) override;
  void OnStateMachineEnter(engine::Animator* a, int hash, const CP& c) override;
  void OnStateMachineExit(engine::Animator* a, int hash, const CP& c) override;
};

}  // namespace krodu
