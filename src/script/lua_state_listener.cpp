#include "script/lua_state_listener.h"

#include <array>

#include "engine/anim/animation_marshal.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/lua/callable.h"
#include "script/lua_env_util.h"

namespace krodu {

KRODU_DEFINE_TYPE(LuaStateListener, "LuaStateListener")
KRODU_DEFINE_TYPE(LuaFullStateMachineBehavior, "LuaFullStateMachineBehavior")
KRODU_DEFINE_TYPE(LuaStateMachineBehavior, "LuaStateMachineBehavior")

namespace {
constexpr std::array<const char*, 7> kFullNames = {
    "OnStateEnter",       "OnStateExit", "OnStateIK",    "OnStateMachineEnter",
    "OnStateMachineExit", "OnStateMove", "OnStateUpdate"};
constexpr std::array<const char*, 4> kNames = {"OnStateEnter", "OnStateExit", "OnStateMachineEnter",
                                               "OnStateMachineExit"};
}  // namespace

namespace {
// Every live listener, each at its `liveIndex_` (main thread only).
std::vector<LuaStateListener*>& LiveListeners() {
  static std::vector<LuaStateListener*> live;
  return live;
}
}  // namespace

LuaStateListener::LuaStateListener(std::span<const char* const> names)
    : names_(names),
      lists_(names.size()),
      versions_(names.size(), 0),
      liveIndex_(LiveListeners().size()) {
  LiveListeners().push_back(this);
}

LuaStateListener::~LuaStateListener() {
  auto& live = LiveListeners();
  live[liveIndex_] = live.back();
  live[liveIndex_]->liveIndex_ = liveIndex_;
  live.pop_back();
}

void LuaStateListener::DropDisposedEnvironment(bool warn) {
  for (LuaStateListener* listener : LiveListeners()) {
    bool dropped = false;
    for (std::size_t i = 0; i < listener->lists_.size(); ++i) {
      if (!listener->lists_[i]) continue;
      auto gone = std::erase_if(*listener->lists_[i],
                                [](const LuaFunction& f) { return f.valid() && !f.alive(); });
      if (gone == 0) continue;
      ++listener->versions_[i];
      dropped = true;
    }
    if (!dropped || !warn) continue;
    std::string name = listener->name();
    engine::Log::Warning(
        fmt::format("{}{}: its Lua environment has been disposed; its functions are dropped",
                    listener->GetType().fullName, name.empty() ? "" : " \"" + name + "\""));
  }
}

LuaStateListener::List* LuaStateListener::ListOf(std::string_view eventName) {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (eventName == names_[i]) return &lists_[i];
  return nullptr;
}

namespace {
std::size_t IndexOf(std::span<const char* const> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (name == names[i]) return i;
  return names.size();
}
}  // namespace

bool LuaStateListener::AddLuaCallback(const std::optional<std::string>& eventName,
                                      const LuaFunction& luaFunc) {
  if (!eventName || !luaFunc.valid()) return false;
  std::size_t i = IndexOf(names_, *eventName);
  if (i == names_.size()) return false;
  if (!lists_[i]) lists_[i].emplace();
  lists_[i]->push_back(luaFunc);
  ++versions_[i];
  return true;
}

bool LuaStateListener::RemoveLuaCallback(const std::optional<std::string>& eventName,
                                         const LuaFunction& luaFunc) {
  if (!eventName || !luaFunc.valid()) return false;
  std::size_t i = IndexOf(names_, *eventName);
  if (i == names_.size() || !lists_[i]) return false;
  auto removed =
      std::erase_if(*lists_[i], [&](const LuaFunction& f) { return f.RawEquals(luaFunc); });
  if (removed) ++versions_[i];
  return removed > 0;
}

int LuaStateListener::RemoveLuaCallback(const LuaFunction& luaFunc) {
  if (!luaFunc.valid()) return 0;
  int removed = 0;
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    if (!lists_[i]) continue;
    auto n = std::erase_if(*lists_[i], [&](const LuaFunction& f) { return f.RawEquals(luaFunc); });
    if (n) ++versions_[i];
    removed += static_cast<int>(n);
  }
  return removed;
}

void LuaStateListener::ClearEventLuaCallbacks(const std::string& eventName) {
  std::size_t i = IndexOf(names_, eventName);
  if (i == names_.size() || !lists_[i]) return;
  lists_[i]->clear();
  ++versions_[i];
}

void LuaStateListener::ClearAllLuaCallbacks() {
  for (std::size_t i = 0; i < lists_.size(); ++i)
    if (lists_[i]) {
      lists_[i]->clear();
      ++versions_[i];
    }
}

std::optional<LuaTable> LuaStateListener::GetEventLuaCallbacks(
    const std::optional<std::string>& eventName) {
  if (!eventName) return std::nullopt;
  List* list = ListOf(*eventName);
  const std::vector<LuaFunction>* sequence = list && *list ? &**list : nullptr;
  static const std::vector<LuaFunction> none;
  return LuaUtil::ToLuaArray(sequence ? sequence : &none);
}

LuaStateListener::List LuaStateListener::GetLuaFunctionField(const std::string& eventName) {
  List* list = ListOf(eventName);
  return list ? *list : std::nullopt;
}

void LuaStateListener::SetLuaFunctionField(const std::string& eventName, List functionList) {
  std::size_t i = IndexOf(names_, eventName);
  if (i == names_.size()) return;
  lists_[i] = std::move(functionList);
  ++versions_[i];
}

std::vector<LuaStateListener::List> LuaStateListener::GetAllLuaFunctionFields() {
  return lists_;
}

template <class... A>
void LuaStateListener::Dispatch(const char* eventName, const A&... args) {
  std::size_t i = IndexOf(names_, eventName);
  if (i == names_.size() || !lists_[i]) return;
  engine::Ref<engine::Object> keep = engine::RefOf(this);
  uint64_t version = versions_[i];
  for (std::size_t k = 0; lists_[i] && k < lists_[i]->size(); ++k) {
    LuaFunction f = (*lists_[i])[k];
    try {
      f.Invoke(args...);
    } catch (const engine::lua::LuaException& e) {
      engine::Log::Error(e.what());
    }
    if (versions_[i] != version)
      throw engine::Exception(
          fmt::format("the callbacks of {} were changed while they were called", eventName));
  }
}

// --- the full listener ---

const std::vector<std::string>& LuaFullStateMachineBehavior::FieldNames() {
  static const std::vector<std::string> names(kFullNames.begin(), kFullNames.end());
  return names;
}
LuaFullStateMachineBehavior::LuaFullStateMachineBehavior() : LuaStateListener(kFullNames) {}

using engine::Animator;
using engine::RefOf;

#define KRODU_STATE_EVENT(Class, Event)                             \
  void Class::Event(Animator* a, const AI& i, int l) {              \
    Dispatch(#Event, RefOf(a), i, l);                               \
  }                                                                 \
  void Class::Event(Animator* a, const AI& i, int l, const CP& c) { \
    Dispatch(#Event, RefOf(a), i, l, c);                            \
  }
#define KRODU_MACHINE_EVENT(Class, Event)                 \
  void Class::Event(Animator* a, int hash) {              \
    Dispatch(#Event, RefOf(a), hash);                     \
  }                                                       \
  void Class::Event(Animator* a, int hash, const CP& c) { \
    Dispatch(#Event, RefOf(a), hash, c);                  \
  }

KRODU_STATE_EVENT(LuaFullStateMachineBehavior, OnStateEnter)
KRODU_STATE_EVENT(LuaFullStateMachineBehavior, OnStateUpdate)
KRODU_STATE_EVENT(LuaFullStateMachineBehavior, OnStateExit)
KRODU_STATE_EVENT(LuaFullStateMachineBehavior, OnStateMove)
KRODU_STATE_EVENT(LuaFullStateMachineBehavior, OnStateIK)
KRODU_MACHINE_EVENT(LuaFullStateMachineBehavior, OnStateMachineEnter)
KRODU_MACHINE_EVENT(LuaFullStateMachineBehavior, OnStateMachineExit)

// --- the four-event listener ---

const std::vector<std::string>& LuaStateMachineBehavior::FieldNames() {
  static const std::vector<std::string> names(kNames.begin(), kNames.end());
  return names;
}
LuaStateMachineBehavior::LuaStateMachineBehavior() : LuaStateListener(kNames) {}

KRODU_STATE_EVENT(LuaStateMachineBehavior, OnStateEnter)
KRODU_STATE_EVENT(LuaStateMachineBehavior, OnStateExit)
KRODU_MACHINE_EVENT(LuaStateMachineBehavior, OnStateMachineEnter)
KRODU_MACHINE_EVENT(LuaStateMachineBehavior, OnStateMachineExit)

#undef KRODU_STATE_EVENT
#undef KRODU_MACHINE_EVENT

}  // namespace krodu
