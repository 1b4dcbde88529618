#include "script/lua_behaviour.h"

#include <array>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "engine/anim/animation_clip.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/lua/callable.h"
#include "script/lua_env_util.h"

namespace krodu {

KRODU_DEFINE_TYPE(LuaBehaviourBase, "LuaBehaviourBase")
KRODU_DEFINE_TYPE(LuaBehaviour, "LuaBehaviour")
KRODU_DEFINE_TYPE(LuaBehaviourCut1, "LuaBehaviourCut1")
KRODU_DEFINE_TYPE(LuaBehaviourCut2, "LuaBehaviourCut2")
KRODU_DEFINE_TYPE(LuaFullBehaviour, "LuaFullBehaviour")

namespace {

constexpr std::array<const char*, 17> kKeys = {"Awake",
                                               "Start",
                                               "Update",
                                               "FixedUpdate",
                                               "LateUpdate",
                                               "OnApplicationFocus",
                                               "OnApplicationPause",
                                               "OnApplicationQuit",
                                               "OnBecameInvisible",
                                               "OnBecameVisible",
                                               "OnDestroy",
                                               "OnDisable",
                                               "OnEnable",
                                               "OnValidate",
                                               "OnTransformChildrenChanged",
                                               "OnTransformParentChanged",
                                               "OnAnimEvent"};

constexpr std::array<const char*, 3> kCut1Keys = {"Awake", "Start", "OnDestroy"};

// The common keys without the per-frame and fixed-step updates, in the same order.
constexpr std::array<const char*, 14> kCut2Keys = [] {
  std::array<const char*, 14> out{};
  std::size_t n = 0;
  for (const char* key : kKeys) {
    std::string_view k = key;
    if (k != "Update" && k != "FixedUpdate" && k != "LateUpdate") out[n++] = key;
  }
  return out;
}();

// Read by the full variant after the common ones.
constexpr std::array<const char*, 34> kFullAddedKeys = {"OnAnimatorIK",
                                                        "OnAnimatorMove",
                                                        "OnCollisionEnter",
                                                        "OnCollisionEnter2D",
                                                        "OnCollisionExit",
                                                        "OnCollisionExit2D",
                                                        "OnCollisionStay",
                                                        "OnCollisionStay2D",
                                                        "OnConnectedToServer",
                                                        "OnControllerColliderHit",
                                                        "OnDisconnectedFromServer",
                                                        "OnDrawGizmos",
                                                        "OnDrawGizmosSelected",
                                                        "OnFailedToConnect",
                                                        "OnFailedToConnectToMasterServer",
                                                        "OnJointBreak",
                                                        "OnJointBreak2D",
                                                        "OnMasterServerEvent",
                                                        "OnNetworkInstantiate",
                                                        "OnParticleCollision",
                                                        "OnParticleSystemStopped",
                                                        "OnParticleTrigger",
                                                        "OnParticleUpdateJobScheduled",
                                                        "OnPlayerConnected",
                                                        "OnPlayerDisconnected",
                                                        "OnSerializeNetworkView",
                                                        "OnServerInitialized",
                                                        "OnTriggerEnter",
                                                        "OnTriggerEnter2D",
                                                        "OnTriggerExit",
                                                        "OnTriggerExit2D",
                                                        "OnTriggerStay",
                                                        "OnTriggerStay2D",
                                                        "Reset"};

template <std::size_t N, std::size_t M>
constexpr std::array<const char*, N + M> Join(const std::array<const char*, N>& a,
                                              const std::array<const char*, M>& b) {
  std::array<const char*, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

constexpr auto kFullKeys = Join(kKeys, kFullAddedKeys);

// Slots only SetLuaCallback and GetLuaCallback reach.
constexpr std::array<const char*, 6> kFullExtraSlots = {"OnPostRender",   "OnPreCull",
                                                        "OnPreRender",    "OnRenderImage",
                                                        "OnRenderObject", "OnWillRenderObject"};

constexpr std::array<const char*, 3> kDropWithUpdate = {"OnDestroy", "Update", "Start"};
constexpr std::array<const char*, 2> kDrop = {"OnDestroy", "Start"};

// Every live component, each at its `liveIndex_` (main thread only).
std::vector<LuaBehaviourBase*>& LiveComponents() {
  static std::vector<LuaBehaviourBase*> live;
  return live;
}

// A handle of an environment that has been disposed.
bool Disposed(const engine::lua::LuaRef& ref) {
  return ref.valid() && !ref.alive();
}

}  // namespace

// --- the common part ---

LuaBehaviourBase::LuaBehaviourBase(std::span<const char* const> keys,
                                   std::span<const char* const> dropOnDestroy,
                                   std::span<const char* const> extraSlots)
    : keys_(keys),
      dropOnDestroy_(dropOnDestroy),
      extraSlots_(extraSlots),
      slots_(keys.size() + extraSlots.size()),
      liveIndex_(LiveComponents().size()) {
  LiveComponents().push_back(this);
}

LuaBehaviourBase::~LuaBehaviourBase() {
  auto& live = LiveComponents();
  live[liveIndex_] = live.back();
  live[liveIndex_]->liveIndex_ = liveIndex_;
  live.pop_back();
}

void LuaBehaviourBase::DropDisposedEnvironment(bool warn) {
  for (LuaBehaviourBase* component : LiveComponents()) component->DropIfDisposed(warn);
}

void LuaBehaviourBase::DropIfDisposed(bool warn) {
  bool dropped = false;
  auto drop = [&](auto& handle) {
    if (!Disposed(handle)) return;
    handle = std::decay_t<decltype(handle)>();
    dropped = true;
  };
  drop(luaInstance);
  for (LuaFunction& slot : slots_) drop(slot);
  drop(selfProxy_);
  if (dropped && warn)
    engine::Log::Warning(fmt::format(
        "{} of \"{}\": its Lua environment has been disposed; its table and functions are dropped",
        GetType().fullName, sceneObject() ? sceneObject()->name() : std::string()));
}

LuaFunction* LuaBehaviourBase::Slot(std::string_view key) {
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (key == keys_[i]) return &slots_[i];
  for (std::size_t i = 0; i < extraSlots_.size(); ++i)
    if (key == extraSlots_[i]) return &slots_[keys_.size() + i];
  return nullptr;
}

void LuaBehaviourBase::AttachLuaBehavior(const LuaTable& table) {
  luaInstance = table;
  if (!table.valid()) {
    selfProxy_ = engine::lua::LuaRef();
    return;
  }
  auto& env = LuaEnvUtil::LuaEnv;
  if (!env || !env->alive())
    throw engine::Exception("AttachLuaBehavior: there is no Lua environment");
  std::optional<LuaFunction> tie = env->UserValueFunction();
  if (!tie) throw engine::Exception("AttachLuaBehavior: the Lua environment has no user values");
  engine::Ref<LuaBehaviourBase> self = engine::RefOf(this);
  tie->Invoke(self, table);
  lua_State* L = env->state();
  engine::lua::Push(L, self);
  selfProxy_ = engine::lua::LuaRef(L, -1);
  lua_pop(L, 1);
  table.Set(engine::lua::LuaValue("self"), [&] {
    engine::lua::Push(L, self);
    engine::lua::LuaValue v = engine::lua::LuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    return v;
  }());
}

void LuaBehaviourBase::InitAllLuaFunction() {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    engine::lua::LuaValue value = luaInstance.alive()
                                      ? luaInstance.Get(engine::lua::LuaValue(keys_[i]))
                                      : engine::lua::LuaValue();
    slots_[i] =
        value.type() == engine::lua::LuaValue::Type::Function ? value.AsFunction() : LuaFunction();
  }
}

bool LuaBehaviourBase::SetLuaCallback(const std::string& fieldName, const LuaFunction& luaFunc) {
  if (fieldName == "Instance")
    throw engine::Exception("SetLuaCallback: \"Instance\" names the table, not a function slot");
  LuaFunction* slot = Slot(fieldName);
  if (!slot) return false;
  *slot = luaFunc;
  return true;
}

LuaFunction LuaBehaviourBase::GetLuaCallback(const std::string& fieldName) {
  if (fieldName == "Instance")
    throw engine::Exception("GetLuaCallback: \"Instance\" names the table, not a function slot");
  LuaFunction* slot = Slot(fieldName);
  return slot ? *slot : LuaFunction();
}

template <class... A>
void LuaBehaviourBase::Forward(std::string_view key, const A&... args) {
  if (!luaInstance.valid()) return;
  LuaFunction* slot = Slot(key);
  if (!slot || !slot->valid()) return;
  LuaFunction f = *slot;  // the call may replace the slot
  if (selfProxy_.alive() && selfProxy_.core() == f.core())
    f.Invoke(selfProxy_, args...);
  else
    f.Invoke(engine::RefOf(this), args...);
}

void LuaBehaviourBase::ForwardValues(std::string_view key,
                                     const std::vector<engine::lua::LuaValue>& args) {
  if (!luaInstance.valid()) return;
  LuaFunction* slot = Slot(key);
  if (!slot || !slot->valid()) return;
  LuaFunction f = *slot;
  lua_State* L = f.state();
  engine::lua::Push(L, engine::RefOf(this));
  std::vector<engine::lua::LuaValue> all{engine::lua::LuaValue::FromStack(L, -1)};
  lua_pop(L, 1);
  all.insert(all.end(), args.begin(), args.end());
  f.Call(all);
}

void LuaBehaviourBase::Awake() {
  Forward("Awake");
}
void LuaBehaviourBase::Start() {
  Forward("Start");
}
void LuaBehaviourBase::OnDisable() {
  Forward("OnDisable");
}
void LuaBehaviourBase::OnEnable() {
  Forward("OnEnable");
}
void LuaBehaviourBase::OnApplicationFocus(bool focus) {
  Forward("OnApplicationFocus", focus);
}
void LuaBehaviourBase::OnApplicationPause(bool pause) {
  Forward("OnApplicationPause", pause);
}
void LuaBehaviourBase::OnApplicationQuit() {
  Forward("OnApplicationQuit");
}
void LuaBehaviourBase::OnBecameInvisible() {
  Forward("OnBecameInvisible");
}
void LuaBehaviourBase::OnBecameVisible() {
  Forward("OnBecameVisible");
}
void LuaBehaviourBase::OnTransformChildrenChanged() {
  Forward("OnTransformChildrenChanged");
}
void LuaBehaviourBase::OnTransformParentChanged() {
  Forward("OnTransformParentChanged");
}
void LuaBehaviourBase::OnValidate() {
  Forward("OnValidate");
}
void LuaBehaviourBase::OnAnimatorEvent(const std::string& text) {
  Forward("OnAnimEvent", text);
}

void LuaBehaviourBase::OnDestroy() {
  // A destroy function that fails leaves the slots in place: its error goes on.
  Forward("OnDestroy");
  for (const char* key : dropOnDestroy_)
    if (LuaFunction* slot = Slot(key)) *slot = LuaFunction();
  selfProxy_ = engine::lua::LuaRef();
}

bool LuaBehaviourBase::OnMessage(std::string_view message, const engine::MessageArg& arg) {
  if (message != "OnAnimatorEvent") return false;
  // An animator delivers its clip event; a script may send the text itself.
  if (const auto* object = std::get_if<engine::Ref<engine::Object>>(&arg)) {
    auto event = std::dynamic_pointer_cast<engine::AnimationEvent>(*object);
    OnAnimatorEvent(event ? event->stringParameter : std::string());
    return true;
  }
  const std::string* text = std::get_if<std::string>(&arg);
  OnAnimatorEvent(text ? *text : std::string());
  return true;
}

// --- the variants ---

LuaBehaviour::LuaBehaviour() : LuaBehaviour(kKeys, {}) {}
LuaBehaviour::LuaBehaviour(std::span<const char* const> keys,
                           std::span<const char* const> extraSlots)
    : LuaBehaviourBase(keys, kDropWithUpdate, extraSlots),
      updateSlot_(Slot("Update")),
      lateUpdateSlot_(Slot("LateUpdate")),
      fixedUpdateSlot_(Slot("FixedUpdate")) {}

void LuaBehaviour::ThrottledForward(LuaFunction* slot, float interval, float& last) {
  if (!slot->valid() || (UpdatesNeedTable() && !luaInstance.valid())) return;
  float now = engine::Time::time();
  if (now - last < interval) return;
  last = now;
  LuaFunction f = *slot;
  if (selfProxy_.alive() && selfProxy_.core() == f.core())
    f.Invoke(selfProxy_);
  else
    f.Invoke(engine::RefOf(this));
}

void LuaBehaviour::Update() {
  ThrottledForward(updateSlot_, updateInterval, lastUpdateTime);
}
void LuaBehaviour::LateUpdate() {
  ThrottledForward(lateUpdateSlot_, lateUpdateInterval, lastLateUpdateTime);
}
void LuaBehaviour::FixedUpdate() {
  if (!luaInstance.valid() || !fixedUpdateSlot_->valid()) return;
  LuaFunction f = *fixedUpdateSlot_;
  if (selfProxy_.alive() && selfProxy_.core() == f.core())
    f.Invoke(selfProxy_);
  else
    f.Invoke(engine::RefOf(this));
}

LuaBehaviourCut1::LuaBehaviourCut1() : LuaBehaviourBase(kCut1Keys, kDrop) {}
LuaBehaviourCut2::LuaBehaviourCut2() : LuaBehaviourBase(kCut2Keys, kDrop) {}
LuaFullBehaviour::LuaFullBehaviour() : LuaBehaviour(kFullKeys, kFullExtraSlots) {}

std::span<const char* const> LuaFullBehaviour::AddedKeys() {
  return kFullAddedKeys;
}

}  // namespace krodu
