#include "script/lua_env_behaviour.h"

#include "common/timer.h"
#include "engine/core/time.h"
#include "engine/core/type_info.h"
#include "engine/lua/class_binding.h"
#include "script/lua_env_util.h"

namespace krodu {

KRODU_DEFINE_TYPE(LuaEnvBehaviour, "LuaEnvBehaviour")

float LuaEnvBehaviour::lastGCTime = 0;

void LuaEnvBehaviour::Update() {
  auto& env = LuaEnvUtil::LuaEnv;
  if (!env) return;
  if (engine::Time::time() - lastGCTime > GCInterval) {
    env->Tick();
    lastGCTime = engine::Time::time();
  }
}

void LuaEnvBehaviour::LuaGC() {
  if (!LuaEnvUtil::LuaEnv) return;
  LuaEnvUtil::LuaEnv->Tick();
  lastGCTime = engine::Time::time();
}

int LuaEnvBehaviour::MaxCheckPerTick() const {
  return engine::lua::LuaEnv::kMaxCheckPerTick;
}

int LuaEnvBehaviour::ObjectCountInPool() const {
  return LuaEnvUtil::LuaEnv ? LuaEnvUtil::LuaEnv->pool().count() : 0;
}

int LuaEnvBehaviour::ReverseMapCount() const {
  return LuaEnvUtil::LuaEnv ? LuaEnvUtil::LuaEnv->pool().reverseCount() : 0;
}

namespace {

std::string Quoted(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (char c : name) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

void AppendTimerInfo(std::string& out, const TimerHandle& handle) {
  std::size_t before = out.size();
  try {
    out += " alive=";
    out += handle.Alive() ? "True" : "False";
    const auto& timer = handle.timer();
    if (engine::IsAlive(timer) && engine::IsAlive(timer->sceneObject())) {
      out += " owner=\"";
      out += timer->sceneObject()->name();
      out += '"';
    } else {
      out += " owner=null";
    }
  } catch (const std::exception&) {
    if (out.size() < before) out.resize(before);
    out += " timer_info_error";
  }
}

}  // namespace

std::string LuaEnvBehaviour::DumpReverseMapDetails(int maxEntries) const {
  const auto& env = LuaEnvUtil::LuaEnv;
  if (!env) return "LuaEnv is null.";
  const engine::lua::ObjectPool& pool = env->pool();
  std::string out;
  out.reserve(65536);
  out += "reverseMap.Count=" + std::to_string(pool.reverseCount()) +
         ", objects.count=" + std::to_string(pool.count()) + "\n";
  int limit = maxEntries >= 1 ? maxEntries : -1;
  int count = 0;
  bool truncated = false;
  pool.ForEachReverse([&](const engine::lua::ObjectBox& box, int slot) {
    if (truncated) return;
    if (limit >= 0 && count >= limit) {
      out += "... truncated, maxEntries=" + std::to_string(maxEntries) + "\n";
      truncated = true;
      return;
    }
    out += "[" + std::to_string(count) + "] idx=" + std::to_string(slot);
    out += " type=";
    if (!box.object)
      out += "null";
    else if (box.engineObject)
      out += box.engineObject->GetType().fullName;
    else
      out += box.cls ? box.cls->fullName : "";
    std::string name;
    if (box.engineObject && !box.engineObject->destroyed()) {
      try {
        name = box.engineObject->name();
      } catch (const std::exception&) {
        name = "(name error)";
      }
    }
    out += " name=\"" + Quoted(name) + "\" ";
    const engine::lua::ObjectPool::Slot* s = pool.At(slot);
    if (slot < 0 || slot >= pool.count())
      out += "pool_idx_invalid";
    else if (s && s->box.key == box.key)
      out += "pool_match";
    else
      out += "pool_mismatch";
    if (box.cls && box.cls->type && *box.cls->type == typeid(TimerHandle))
      AppendTimerInfo(out, *static_cast<const TimerHandle*>(box.object.get()));
    if (box.engineObject)
      out += box.engineObject->destroyed() ? " destroyed=True" : " destroyed=False";
    out += "\n";
    ++count;
  });
  return out;
}

void LuaEnvBehaviour::EnableDelegateBridgeTrack(bool) {}

std::string LuaEnvBehaviour::DumpAliveDelegateBridges(float) const {
  return "Only available in Editor.";
}

}  // namespace krodu
