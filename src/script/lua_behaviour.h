#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/lua/value.h"

namespace krodu {

using engine::lua::LuaFunction;
using engine::lua::LuaTable;

// The script side of a scene object: a Lua table whose functions the component
// calls by fixed names at the engine's events. The variants differ in the events
// they forward; their keys and slots are in the order InitAllLuaFunction reads them.
class LuaBehaviourBase : public engine::Behaviour {
  KRODU_OBJECT(LuaBehaviourBase, engine::Behaviour)

 public:
  std::string Name;
  LuaTable luaInstance;

  // Stores the table; ties it to this component's proxy and sets its "self".
  virtual void AttachLuaBehavior(const LuaTable& table);
  // Reads every key of the variant from the table into its slot.
  virtual void InitAllLuaFunction();
  // The slot named "lua" + name; false when the variant has none.
  virtual bool SetLuaCallback(const std::string& fieldName, const LuaFunction& luaFunc);
  virtual LuaFunction GetLuaCallback(const std::string& fieldName);
  const LuaTable& GetLuaInstance() const { return luaInstance; }

  // Forwarders, public so that a script can run one.
  void Awake() override;
  void Start() override;
  void OnDisable() override;
  void OnEnable() override;
  void OnApplicationFocus(bool focus) override;
  void OnApplicationPause(bool pause) override;
  void OnApplicationQuit() override;
  void OnBecameInvisible();
  void OnBecameVisible();
  void OnTransformChildrenChanged() override;
  void OnTransformParentChanged() override;
  void OnValidate();
  void OnDestroy() override;
  void OnAnimatorEvent(const std::string& text);
  // Forwards the event of any key with the given arguments (the events this engine
  // cannot raise itself stay reachable this way).
  void ForwardValues(std::string_view key, const std::vector<engine::lua::LuaValue>& args);

  // Every live component lets go of its table and functions of a disposed environment,
  // with one warning for each component that held any (an object kept across scene loads
  // outlives the environment of a soft restart). At the program's end, when the
  // environment goes before the scene, they let go without a warning.
  static void DropDisposedEnvironment(bool warn = true);

  ~LuaBehaviourBase() override;
  LuaBehaviourBase(const LuaBehaviourBase&) = delete;
  LuaBehaviourBase& operator=(const LuaBehaviourBase&) = delete;

 protected:
  LuaBehaviourBase(std::span<const char* const> keys, std::span<const char* const> dropOnDestroy,
                   std::span<const char* const> extraSlots = {});
  // Calls the slot's function with this component and the arguments, when a table is
  // attached (or `withoutTable`) and the slot is set. A Lua error goes to the engine.
  template <class... A>
  void Forward(std::string_view key, const A&... args);
  void ForwardIf(bool withoutTable, std::string_view key);
  LuaFunction* Slot(std::string_view key);
  bool OnMessage(std::string_view message, const engine::MessageArg& arg) override;

  std::span<const char* const> keys_;
  std::span<const char* const> dropOnDestroy_;
  std::span<const char* const> extraSlots_;
  std::vector<LuaFunction> slots_;  // keys, then extra slots
  // This component's proxy, held once a table is attached, so that each forward
  // pushes it without looking it up in the pool.
  engine::lua::LuaRef selfProxy_;

 private:
  void DropIfDisposed(bool warn);
  std::size_t liveIndex_;  // in the list of live components
};

class LuaBehaviour : public LuaBehaviourBase {
  KRODU_OBJECT(LuaBehaviour, LuaBehaviourBase)

 public:
  LuaBehaviour();

  float updateInterval = 0.1f;
  float lastUpdateTime = 0;
  float lateUpdateInterval = 10;
  float lastLateUpdateTime = 0;

  LuaBehaviour* GetHostBehavior() { return this; }
  void Update() override;
  void LateUpdate() override;
  void FixedUpdate() override;

 protected:
  LuaBehaviour(std::span<const char* const> keys, std::span<const char* const> extraSlots);
  // The full variant forwards its updates with a function alone, no table needed.
  virtual bool UpdatesNeedTable() const { return true; }
  void ThrottledForward(LuaFunction* slot, float interval, float& last);
  // The per-frame slots, found once.
  LuaFunction* updateSlot_;
  LuaFunction* lateUpdateSlot_;
  LuaFunction* fixedUpdateSlot_;
};

class LuaBehaviourCut1 : public LuaBehaviourBase {
  KRODU_OBJECT(LuaBehaviourCut1, LuaBehaviourBase)

 public:
  LuaBehaviourCut1();
};

class LuaBehaviourCut2 : public LuaBehaviourBase {
  KRODU_OBJECT(LuaBehaviourCut2, LuaBehaviourBase)

 public:
  LuaBehaviourCut2();
};

class LuaFullBehaviour : public LuaBehaviour {
  KRODU_OBJECT(LuaFullBehaviour, LuaBehaviour)

 public:
  LuaFullBehaviour();
  // The keys it reads after the common ones.
  static std::span<const char* const> AddedKeys();

 protected:
  bool UpdatesNeedTable() const override { return false; }
};

}  // namespace krodu
