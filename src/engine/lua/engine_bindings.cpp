#include "engine/lua/engine_bindings.h"

#include "engine/core/application.h"
#include "engine/core/instantiate.h"
#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/core/task.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/core/type_info.h"
#include "engine/lua/bind.h"

namespace engine::lua {

namespace {

// Engine.Debug.Log(value): the value as `tostring` gives it.
template <LogLevel kLevel>
int DebugLog(lua_State* L) {
  size_t n = 0;
  const char* text = luaL_tolstring(L, 1, &n);
  Log::Write(kLevel, std::string_view(text, n));
  return 0;
}

// The log, as `Engine.Debug`.
void BindDebug() {
  Class<void>("Engine.Debug")
      .Raw("Log", DebugLog<LogLevel::Info>)
      .Raw("LogWarning", DebugLog<LogLevel::Warning>)
      .Raw("LogError", DebugLog<LogLevel::Error>);
}

// Type handles, as the scripts compare kinds.
void BindType() {
  Class<engine::TypeInfo>("Engine.Type")
      .Property("Name", [](const engine::TypeInfo& t) { return t.name; })
      .Property("FullName", [](const engine::TypeInfo& t) { return t.fullName; })
      .Method("IsSubclassOf",
              [](const engine::TypeInfo& t, const engine::TypeInfo* other) {
                return other && &t != other && t.IsA(*other);
              })
      .Method("IsAssignableFrom", [](const engine::TypeInfo& t, const engine::TypeInfo* other) {
        return other && other->IsA(t);
      });
}

// The base of every engine object: names, ids, destroy and instantiate.
void BindObject() {
  Class<engine::Object>("Engine.Object")
      .Property(
          "name", [](const engine::Object& o) { return o.name(); },
          [](engine::Object& o, const std::string& name) { o.set_name(name); })
      .Method("GetInstanceID", &engine::Object::GetInstanceID)
      .Method("GetType", [](const engine::Object& o) { return &o.GetType(); })
      .Static("Destroy", [](engine::Object* o) { engine::Object::Destroy(o); })
      .Static("Destroy", [](engine::Object* o, float delay) { engine::Object::Destroy(o, delay); })
      .Static("DestroyImmediate", [](engine::Object* o) { engine::Object::DestroyImmediate(o); })
      .Static("Instantiate", [](engine::Object* o) { return engine::Instantiate(RefOf(o)); })
      .Static("Instantiate",
              [](engine::Object* o, Transform* parent) {
                return engine::Instantiate(RefOf(o), parent);
              })
      .Static("Instantiate",
              [](engine::Object* o, Transform* parent, bool worldPositionStays) {
                return engine::Instantiate(RefOf(o), parent, worldPositionStays);
              })
      .Static("DontDestroyOnLoad", [](engine::Object* o) { engine::Object::DontDestroyOnLoad(o); })
      .Static("IsAlive", [](engine::Object* o) { return IsAlive(o); });
}

// The argument of a message sent from Lua: a boolean, a number or a string; anything else
// sends no argument.
MessageArg MessageArgOf(const LuaValue& arg) {
  switch (arg.type()) {
    case LuaValue::Type::Boolean:
      return arg.AsBool();
    case LuaValue::Type::Integer:
      return arg.AsInteger();
    case LuaValue::Type::Number:
      return arg.AsNumber();
    case LuaValue::Type::String:
      return arg.AsString();
    default:
      return {};
  }
}

// Scene objects: their transform, tag, layer, activation and components.
void BindSceneObject() {
  Class<SceneObject, engine::Object>("Engine.SceneObject")
      .Factory([](std::optional<std::string> name) {
        return SceneObject::Create(name.value_or(SceneObject::kDefaultName));
      })
      .Property("transform", [](const SceneObject& o) { return o.transform(); })
      .Property(
          "tag", [](const SceneObject& o) { return o.tag(); },
          [](SceneObject& o, const std::string& tag) { o.set_tag(tag); })
      .Property("layer", &SceneObject::layer, &SceneObject::set_layer)
      .Property("activeSelf", &SceneObject::activeSelf)
      .Property("activeInHierarchy", &SceneObject::activeInHierarchy)
      .Method("SetActive", &SceneObject::SetActive)
      .Method("CompareTag",
              [](const SceneObject& o, std::string_view tag) { return o.CompareTag(tag); })
      .Method("GetComponent",
              [](const SceneObject& o, const engine::TypeInfo* type) {
                return type ? o.GetComponent(*type) : nullptr;
              })
      .Method("AddComponent",
              [](SceneObject& o, const engine::TypeInfo* type) {
                return type ? o.AddComponent(*type) : nullptr;
              })
      .Method("GetComponentInChildren",
              [](const SceneObject& o, const engine::TypeInfo* type, std::optional<bool> inactive) {
                return type ? o.GetComponentInChildren(*type, inactive.value_or(false)) : nullptr;
              })
      .Method("GetComponentsInChildren",
              [](const SceneObject& o, const engine::TypeInfo* type, std::optional<bool> inactive) {
                return type ? o.GetComponentsInChildren(*type, inactive.value_or(false))
                            : std::vector<Ref<Component>>{};
              })
      .Method("SendMessage",
              [](SceneObject& o, const std::string& message, LuaValue arg) {
                return o.SendMessage(message, MessageArgOf(arg),
                                     SendMessageOptions::DontRequireReceiver);
              })
      .Static("Find", [](const std::string& name) { return SceneObject::Find(name); });
}

// Components and behaviours.
void BindComponents() {
  Class<Component, engine::Object>("Engine.Component")
      .Property("sceneObject", [](const Component& c) { return c.sceneObject(); })
      .Property("transform", [](const Component& c) { return c.transform(); })
      .Method("GetComponent", [](const Component& c, const engine::TypeInfo* type) {
        return type && c.sceneObject() ? c.sceneObject()->GetComponent(*type) : nullptr;
      });

  Class<Behaviour, Component>("Engine.Behaviour")
      .Property("enabled", &Behaviour::enabled, &Behaviour::set_enabled)
      .Property("isActiveAndEnabled", &Behaviour::isActiveAndEnabled);
}

// Transforms: poses, parents and children.
void BindTransform() {
  Class<Transform, Component>("Engine.Transform")
      .Property("position", &Transform::position, &Transform::set_position)
      .Property(
          "localPosition", [](const Transform& t) { return t.localPosition(); },
          &Transform::set_localPosition)
      .Property("rotation", &Transform::rotation, &Transform::set_rotation)
      .Property(
          "localRotation", [](const Transform& t) { return t.localRotation(); },
          &Transform::set_localRotation)
      .Property(
          "localScale", [](const Transform& t) { return t.localScale(); },
          &Transform::set_localScale)
      .Property("eulerAngles", &Transform::eulerAngles, &Transform::set_eulerAngles)
      .Property("localEulerAngles", &Transform::localEulerAngles, &Transform::set_localEulerAngles)
      .Property("lossyScale", &Transform::lossyScale)
      .Property(
          "parent", [](const Transform& t) { return t.parent(); },
          [](Transform& t, Transform* parent) { t.SetParent(parent); })
      .Property("childCount", &Transform::childCount)
      .Method("SetParent", [](Transform& t, Transform* parent) { t.SetParent(parent); })
      .Method("SetParent", [](Transform& t, Transform* parent,
                              bool worldPositionStays) { t.SetParent(parent, worldPositionStays); })
      .Method("GetChild", &Transform::GetChild)
      .Method("Find", [](const Transform& t, std::string_view path) { return t.Find(path); });
}

// The frame clock.
void BindTime() {
  Class<void>("Engine.Time")
      .StaticProperty("time", &Time::time)
      .StaticProperty("deltaTime", &Time::deltaTime)
      .StaticProperty("unscaledTime", &Time::unscaledTime)
      .StaticProperty("unscaledDeltaTime", &Time::unscaledDeltaTime)
      .StaticProperty("fixedDeltaTime", &Time::fixedDeltaTime, &Time::set_fixedDeltaTime)
      .StaticProperty("timeScale", &Time::timeScale, &Time::set_timeScale)
      .StaticProperty("frameCount", &Time::frameCount)
      .StaticProperty("realtimeSinceStartup", &Time::realtimeSinceStartup);
}

// The application and its platform.
void BindApplication() {
  Class<void>("Engine.Application")
      .StaticProperty("isPlaying", &Application::isPlaying)
      .StaticProperty("isEditor", &Application::isEditor)
      .StaticProperty("platform", &Application::platform)
      .StaticProperty("persistentDataPath", &Application::persistentDataPath)
      .StaticProperty("streamingAssetsPath", &Application::streamingAssetsPath)
      .Static("Quit", [] { Application::Quit(); });
  Enum<RuntimePlatform>("Engine.RuntimePlatform",
                        {{"LinuxPlayer", RuntimePlatform::LinuxPlayer},
                         {"WindowsPlayer", RuntimePlatform::WindowsPlayer},
                         {"Android", RuntimePlatform::Android},
                         {"IPhonePlayer", RuntimePlatform::IPhonePlayer},
                         {"OpenHarmony", RuntimePlatform::OpenHarmony}});
}

// Dates and the tasks of asynchronous calls.
void BindDateTimeAndTasks() {
  Class<DateTime>("Engine.DateTime")
      .Property("Year", &DateTime::Year)
      .Property("Month", &DateTime::Month)
      .Property("Day", &DateTime::Day)
      .Property("Hour", &DateTime::Hour)
      .Property("Minute", &DateTime::Minute)
      .Property("Second", &DateTime::Second)
      .Property("Millisecond", &DateTime::Millisecond)
      .Property("DayOfWeek", &DateTime::DayOfWeek)
      .Property("Ticks", &DateTime::Ticks)
      .Method("ToString", &DateTime::ToString)
      .StaticProperty("Now", [] { return DateTime::Now(); });
  Class<Task>("Engine.Task")
      .Property("IsCompleted", &Task::IsCompleted)
      .Property("IsFaulted", &Task::IsFaulted)
      .Property("Exception",
                [](const Task& t) -> std::optional<std::string> {
                  if (!t.IsFaulted()) return std::nullopt;
                  return t.Error();
                })
      .Method("Wait", &Task::Wait);
  Class<TaskOf<int>, Task>("Engine.TaskOfInt").Property("Result", &TaskOf<int>::Result);
}

// The constructors of the value kinds (their metatables: InstallValueTypes).
void BindValueMakers() {
  Class<void>("Engine.Vector2").Static("New", [](float x, float y) { return Vector2{x, y}; });
  Class<void>("Engine.Vector3").Static("New", [](float x, float y, float z) {
    return Vector3{x, y, z};
  });
  Class<void>("Engine.Vector4").Static("New", [](float x, float y, float z, float w) {
    return Vector4(x, y, z, w);
  });
  Class<void>("Engine.Quaternion")
      .Static("New",
              [](float x, float y, float z, float w) {
                return Quaternion{x, y, z, w};
              })
      .Static("Euler", [](float x, float y, float z) { return Quaternion::Euler(x, y, z); });
  Class<void>("Engine.Color").Static("New", [](float r, float g, float b, std::optional<float> a) {
    return Color{r, g, b, a.value_or(1.0f)};
  });
  Class<void>("Engine.Rect").Static("New", [](float x, float y, float w, float h) {
    return Rect{x, y, w, h};
  });
}

// In the order the classes have always been bound: a base before its kinds.
void BindEngine() {
  BindDebug();
  BindType();
  BindObject();
  BindSceneObject();
  BindComponents();
  BindTransform();
  BindTime();
  BindApplication();
  BindDateTimeAndTasks();
  BindValueMakers();
}

int ValueToString(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getmetatable(L, 1);
  lua_getfield(L, -1, "__name");
  const char* name = lua_tostring(L, -1);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, name ? name : "value");
  luaL_addchar(&b, '(');
  lua_getfield(L, -2, "fields");
  int n = static_cast<int>(lua_rawlen(L, -1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, -1, i);
    lua_gettable(L, 1);
    lua_pushfstring(L, i < n ? "%f, " : "%f", lua_tonumber(L, -1));
    lua_remove(L, -2);
    luaL_addvalue(&b);
  }
  luaL_addchar(&b, ')');
  luaL_pushresult(&b);
  return 1;
}

int ValueEquals(lua_State* L) {
  lua_getmetatable(L, 1);
  lua_getfield(L, -1, "fields");
  int n = static_cast<int>(lua_rawlen(L, -1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, -1, i);
    lua_pushvalue(L, -1);
    lua_gettable(L, 1);
    lua_pushvalue(L, -2);
    lua_gettable(L, 2);
    bool same = lua_compare(L, -1, -2, LUA_OPEQ);
    lua_pop(L, 3);
    if (!same) {
      lua_pushboolean(L, 0);
      return 1;
    }
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void EnsureEngineBindings() {
  static const bool bound = [] {
    BindEngine();
    return true;
  }();
  (void)bound;
}

void InstallValueTypes(lua_State* L) {
  struct Kind {
    const char* name;
    std::initializer_list<const char*> fields;
  };
  for (const Kind& kind :
       {Kind{"Engine.Vector2", {"x", "y"}}, Kind{"Engine.Vector3", {"x", "y", "z"}},
        Kind{"Engine.Vector4", {"x", "y", "z", "w"}},
        Kind{"Engine.Quaternion", {"x", "y", "z", "w"}}, Kind{"Engine.Color", {"r", "g", "b", "a"}},
        Kind{"Engine.Rect", {"x", "y", "width", "height"}}}) {
    luaL_newmetatable(L, kind.name);
    lua_createtable(L, static_cast<int>(kind.fields.size()), 0);
    int i = 0;
    for (const char* f : kind.fields) {
      lua_pushstring(L, f);
      lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "fields");
    lua_pushcfunction(L, ValueToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushcfunction(L, ValueEquals);
    lua_setfield(L, -2, "__eq");
    lua_pop(L, 1);
  }
}

}  // namespace engine::lua
