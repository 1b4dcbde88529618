#include "script/bindings.h"

#include "fish/fish_bindings.h"
#include "platform/http_bindings.h"
#include "render/render_bindings.h"
#include "toolkit/toolkit_bindings.h"

#include "common/timer.h"
#include "script/util.h"
#include "engine/kinds/animation_marshal.h"
#include "engine/kinds/kind_bindings.h"
#include "engine/lua/bind.h"
#include "engine/lua/proxy.h"
#include "platform/desktop_bindings.h"
#include "resources/bindings.h"
#include "resources/package_input_stream.h"
#include "script/lua_behaviour.h"
#include "script/lua_env_behaviour.h"
#include "script/lua_env_util.h"
#include "script/lua_state_listener.h"
#include "script/types.h"

namespace krodu {

using engine::lua::Class;
using engine::lua::LuaValue;

namespace {

// Util.is_legal(target): false for nil and for a destroyed engine object (also one the
// tick has let go), true for anything else.
int IsLegal(lua_State* L) {
  bool legal = true;
  if (lua_isnoneornil(L, 1)) {
    legal = false;
  } else if (engine::lua::ToProxy(L, 1)) {
    const engine::lua::ObjectBox* box = engine::lua::ProxyBox(L, 1);
    legal = box && (!box->engineObject || !box->engineObject->destroyed());
  }
  lua_pushboolean(L, legal);
  return 1;
}

PackageInputStream* Require(const std::shared_ptr<PackageInputStream>& stream) {
  if (!stream) throw engine::Exception("the stream is missing");
  return stream.get();
}

}  // namespace

void BindSystemClasses() {
  static const bool bound = [] {
    engine::lua::EnsureEngineBindings();
    engine::lua::BindEngineKinds();  // the bases of program classes come first
    BindScriptHost();
    BindCrypt();
    BindFileUtil();
    BindPackageInputStream();
    BindAssetBundleUtil();
    BindStorage();
    BindToolkit();
    BindRender();
    BindFish();
    BindHttp();
    BindPlatform();
    BindDesktop();
    BindBoot();
    BindTypes();
    return true;
  }();
  (void)bound;
}

void BindScriptHost() {
  Class<engine::lua::LuaEnv>("LuaEnv")
      .Method("DoString",
              [](engine::lua::LuaEnv& env, const std::string& chunk,
                 std::optional<std::string> chunkName) {
                return env.DoString(chunk, chunkName.value_or("chunk"));
              })
      .Method("Tick", &engine::lua::LuaEnv::Tick)
      // A loader from the scripts: a function of the module name that gives the module's
      // bytes (nil for none) and, optionally, its chunk name.
      .Method("AddLoader", [](engine::lua::LuaEnv& env, engine::lua::LuaFunction loader) {
        env.AddLoader([loader](std::string& name) -> std::optional<Bytes> {
          if (!loader.alive()) return std::nullopt;
          auto results = loader.Invoke(name);
          if (results.empty() || results[0].isNil()) return std::nullopt;
          if (results.size() > 1 && results[1].type() == engine::lua::LuaValue::Type::String)
            name = results[1].AsString();
          const std::string& bytes = results[0].AsString();
          return Bytes(bytes.begin(), bytes.end());
        });
      });
  Class<LuaEnvUtil>("LuaEnvUtil")
      .StaticProperty(
          "LuaEnv", [] { return LuaEnvUtil::LuaEnv; },
          [](std::shared_ptr<engine::lua::LuaEnv> env) { LuaEnvUtil::SetLuaEnv(std::move(env)); })
      .Static("Init", &LuaEnvUtil::Init)
      .Static("openLibs", &LuaEnvUtil::openLibs)
      .Static("LuaSearchPaths",
              [](const std::string& name) {
                auto paths = LuaEnvUtil::LuaSearchPaths(name);
                return std::vector<std::string>(paths.begin(), paths.end());
              })
      .Static("PureLuaFileLoader",
              [](std::string name) {
                std::optional<Bytes> bytes = LuaEnvUtil::PureLuaFileLoader(name);
                return std::make_tuple(bytes, name);
              })
      .Static("AssetBundleLuaLoader",
              [](std::string name) {
                std::optional<Bytes> bytes = LuaEnvUtil::AssetBundleLuaLoader(name);
                return std::make_tuple(bytes, name);
              })
      .Static("DelayClear", &LuaEnvUtil::DelayClear)
      .Static("Clear", &LuaEnvUtil::Clear);

  Class<LuaEnvBehaviour, engine::Behaviour>("LuaEnvBehaviour")
      .Method("LuaGC", &LuaEnvBehaviour::LuaGC)
      .Property("MaxCheckPerTick", &LuaEnvBehaviour::MaxCheckPerTick)
      .Method("ObjectCountInPool", &LuaEnvBehaviour::ObjectCountInPool)
      .Method("ReverseMapCount", &LuaEnvBehaviour::ReverseMapCount)
      .Method("DumpReverseMapDetails", &LuaEnvBehaviour::DumpReverseMapDetails)
      .Method("EnableDelegateBridgeTrack", &LuaEnvBehaviour::EnableDelegateBridgeTrack)
      .Method("DumpAliveDelegateBridges", &LuaEnvBehaviour::DumpAliveDelegateBridges);

  using engine::lua::Varargs;
  auto forwarder = [](const char* key) {
    return [key](LuaBehaviourBase& b, Varargs args) { b.ForwardValues(key, args.values); };
  };
  Class<LuaBehaviourBase, engine::Behaviour>("LuaBehaviourBase")
      .Field("Name", &LuaBehaviourBase::Name)
      .Method("AttachLuaBehavior", &LuaBehaviourBase::AttachLuaBehavior)
      .Method("InitAllLuaFunction", &LuaBehaviourBase::InitAllLuaFunction)
      .Method("SetLuaCallback", &LuaBehaviourBase::SetLuaCallback)
      .Method("GetLuaCallback", &LuaBehaviourBase::GetLuaCallback)
      .Method("GetLuaInstance", &LuaBehaviourBase::GetLuaInstance)
      .Method("Awake", &LuaBehaviourBase::Awake)
      .Method("Start", &LuaBehaviourBase::Start)
      .Method("OnDisable", &LuaBehaviourBase::OnDisable)
      .Method("OnEnable", &LuaBehaviourBase::OnEnable)
      .Method("OnApplicationFocus", &LuaBehaviourBase::OnApplicationFocus)
      .Method("OnApplicationPause", &LuaBehaviourBase::OnApplicationPause)
      .Method("OnApplicationQuit", &LuaBehaviourBase::OnApplicationQuit)
      .Method("OnBecameInvisible", &LuaBehaviourBase::OnBecameInvisible)
      .Method("OnBecameVisible", &LuaBehaviourBase::OnBecameVisible)
      .Method("OnTransformChildrenChanged", &LuaBehaviourBase::OnTransformChildrenChanged)
      .Method("OnTransformParentChanged", &LuaBehaviourBase::OnTransformParentChanged)
      .Method("OnValidate", &LuaBehaviourBase::OnValidate)
      .Method("OnDestroy", &LuaBehaviourBase::OnDestroy)
      .Method("OnAnimatorEvent", &LuaBehaviourBase::OnAnimatorEvent);
  Class<LuaBehaviour, LuaBehaviourBase>("LuaBehaviour")
      .Field("updateInterval", &LuaBehaviour::updateInterval)
      .Field("lastUpdateTime", &LuaBehaviour::lastUpdateTime)
      .Field("lateUpdateInterval", &LuaBehaviour::lateUpdateInterval)
      .Field("lastLateUpdateTime", &LuaBehaviour::lastLateUpdateTime)
      .Method("GetHostBehavior", &LuaBehaviour::GetHostBehavior)
      .Method("Update", &LuaBehaviour::Update)
      .Method("LateUpdate", &LuaBehaviour::LateUpdate)
      .Method("FixedUpdate", &LuaBehaviour::FixedUpdate);
  Class<LuaBehaviourCut1, LuaBehaviourBase>("LuaBehaviourCut1");
  Class<LuaBehaviourCut2, LuaBehaviourBase>("LuaBehaviourCut2");
  {
    Class<LuaFullBehaviour, LuaBehaviour> full("LuaFullBehaviour");
    for (const char* key : LuaFullBehaviour::AddedKeys()) full.Method(key, forwarder(key));
  }

  // Lua strings are values: the pooled buffer reaches the scripts as a copy of its bytes.
  Class<Util>("Util")
      .Raw("is_legal", IsLegal)
      .Static("CreateBuffer", &Util::CreateBuffer)
      .Static("GetBuffer", [](int key, int length) { return *Util::GetBuffer(key, length); })
      .Static("ReleaseBuffer", &Util::ReleaseBuffer)
      .Static("ReadStream",
              [](std::shared_ptr<PackageInputStream> stream, int length) {
                Bytes buffer;
                int n = Util::ReadStream(*Require(stream), length, buffer);
                return std::make_tuple(n, buffer);
              })
      .Static("ReadStreamAsync",
              [](std::shared_ptr<PackageInputStream> stream, int key) {
                return Util::ReadStreamAsync(*Require(stream), key);
              })
      .Static("FlushAsync",
              [](std::shared_ptr<PackageInputStream> stream) {
                return Util::FlushAsync(*Require(stream));
              })
      .Static("GetFileLastWriteTime", &Util::GetFileLastWriteTime)
      .Static("GetFileCreationTime", &Util::GetFileCreationTime)
      .Static("GetFileLastAccessTime", &Util::GetFileLastAccessTime)
      .Static("GetProfilerManagedUsedSizeLong", &Util::GetProfilerManagedUsedSizeLong)
      .Static("GetProfilerTotalAllocatedMemoryLong", &Util::GetProfilerTotalAllocatedMemoryLong)
      .Static("GetProfilerTotalReservedMemoryLong", &Util::GetProfilerTotalReservedMemoryLong)
      .Static("GetProfilerTotalUnusedReservedMemoryLong",
              &Util::GetProfilerTotalUnusedReservedMemoryLong);
  Class<DllUtil>("DllUtil").Static("GetDllObj", &DllUtil::GetDllObj);

  {
    using LL = LuaStateListener;
    Class<LL, engine::StateMachineBehaviour> listener("LuaStateListener");
    listener.Method("AddLuaCallback", &LL::AddLuaCallback)
        .Method("RemoveLuaCallback",
                static_cast<bool (LL::*)(const std::optional<std::string>&, const LuaFunction&)>(
                    &LL::RemoveLuaCallback))
        .Method("RemoveLuaCallback",
                static_cast<int (LL::*)(const LuaFunction&)>(&LL::RemoveLuaCallback))
        .Method("ClearEventLuaCallbacks", &LL::ClearEventLuaCallbacks)
        .Method("ClearAllLuaCallbacks", &LL::ClearAllLuaCallbacks)
        .Method("GetEventLuaCallbacks", &LL::GetEventLuaCallbacks)
        .Method("GetLuaFunctionField", &LL::GetLuaFunctionField)
        .Method("SetLuaFunctionField", &LL::SetLuaFunctionField)
        .Method("GetAllLuaFunctionFields", &LL::GetAllLuaFunctionFields);
    using Full = LuaFullStateMachineBehavior;
    using AI = engine::AnimatorStateInfo;
    using Anim = engine::Animator;
    Class<Full, LL> full("LuaFullStateMachineBehavior");
    full.StaticProperty("fieldNames", [] { return Full::FieldNames(); });
    full.Method("OnStateEnter",
                [](Full& f, Anim* a, const AI& i, int l) { f.OnStateEnter(a, i, l); })
        .Method("OnStateUpdate",
                [](Full& f, Anim* a, const AI& i, int l) { f.OnStateUpdate(a, i, l); })
        .Method("OnStateExit", [](Full& f, Anim* a, const AI& i, int l) { f.OnStateExit(a, i, l); })
        .Method("OnStateMove", [](Full& f, Anim* a, const AI& i, int l) { f.OnStateMove(a, i, l); })
        .Method("OnStateIK", [](Full& f, Anim* a, const AI& i, int l) { f.OnStateIK(a, i, l); })
        .Method("OnStateMachineEnter", [](Full& f, Anim* a, int h) { f.OnStateMachineEnter(a, h); })
        .Method("OnStateMachineExit", [](Full& f, Anim* a, int h) { f.OnStateMachineExit(a, h); });
    using Four = LuaStateMachineBehavior;
    Class<Four, LL>("LuaStateMachineBehavior")
        .StaticProperty("fieldNames", [] { return Four::FieldNames(); })
        .Method("OnStateEnter",
                [](Four& f, Anim* a, const AI& i, int l) { f.OnStateEnter(a, i, l); })
        .Method("OnStateExit", [](Four& f, Anim* a, const AI& i, int l) { f.OnStateExit(a, i, l); })
        .Method("OnStateMachineEnter", [](Four& f, Anim* a, int h) { f.OnStateMachineEnter(a, h); })
        .Method("OnStateMachineExit", [](Four& f, Anim* a, int h) { f.OnStateMachineExit(a, h); });
  }

  using engine::SceneObject;
  Class<Timer, engine::Behaviour>("Timer")
      .Static("DelayDo", &Timer::DelayDo)
      .Static("DelayDoWithArg", &Timer::DelayDoWithArg)
      .Static("DelayDoSafe", &Timer::DelayDoSafe)
      .Static("DelayDoSafeWithArg", &Timer::DelayDoSafeWithArg)
      .Static("RepeatDo", &Timer::RepeatDo)
      .Static("RepeatDoWithArg", &Timer::RepeatDoWithArg)
      .Static("RepeatDoSafe", &Timer::RepeatDoSafe)
      .Static("RepeatDoSafeWithArg", &Timer::RepeatDoSafeWithArg)
      .Method("Pause", &Timer::Pause)
      .Method("Resume", &Timer::Resume)
      .Method("Clear", &Timer::Clear)
      .Field("AutoEnableDisable", &Timer::AutoEnableDisable);
  Class<TimerEvent>("TimerEvent")
      .Field("Id", &TimerEvent::Id)
      .Field("Argument", &TimerEvent::Argument)
      .Property("Timer", [](const TimerEvent& e) { return e.Timer.Get(); })
      .Field("Times", &TimerEvent::Times)
      .Field("Interval", &TimerEvent::Interval)
      .Field("ExecuteTime", &TimerEvent::ExecuteTime)
      .Field("Paused", &TimerEvent::Paused)
      .Method("Alive", &TimerEvent::Alive)
      .Method("Execute", &TimerEvent::Execute);
  Class<TimerHandle>("TimerHandle")
      .Method("Alive", &TimerHandle::Alive)
      .Method("Cancel", &TimerHandle::Cancel)
      .Method("Pause", &TimerHandle::Pause)
      .Method("Resume", &TimerHandle::Resume)
      .Property("Id", &TimerHandle::Id, &TimerHandle::SetId);
}

}  // namespace krodu
