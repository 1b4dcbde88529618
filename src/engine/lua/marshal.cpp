#include "engine/lua/marshal.h"

#include "engine/core/type_info.h"
#include "engine/core/utf8.h"
#include "engine/lua/proxy.h"

namespace engine::lua {

std::string TypeNameAt(lua_State* L, int index) {
  // As luaL_typeerror names it (a proxy by its class), telling integers from other numbers.
  int type = lua_type(L, index);
  if (type == LUA_TNUMBER) return lua_isinteger(L, index) ? "integer" : "number";
  if (type == LUA_TLIGHTUSERDATA) return "light userdata";
  if (luaL_getmetafield(L, index, "__name") != LUA_TNIL) {
    std::string name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    if (!name.empty()) return name;
  }
  return luaL_typename(L, index);
}

void ThrowArgError(lua_State* L, int index, std::string_view expected) {
  throw ArgError(lua_absindex(L, index),
                 fmt::format("{} expected, got {}", expected, TypeNameAt(L, index)));
}

void ThrowEntryError(int table, std::string_view entry, const ArgError& error) {
  throw ArgError(table, fmt::format("{}: {}", entry, error.what()));
}

std::string EntryName(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return fmt::format("field '{}'", lua_tostring(L, index));
  if (lua_isinteger(L, index)) return fmt::format("item {}", lua_tointeger(L, index));
  return "an entry";
}

bool IsUtf8StringAt(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return false;
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return engine::Utf8InvalidAt(std::string_view(s, n)) == std::string_view::npos;
}

std::string_view TextAt(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) ThrowArgError(L, index, "string");
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  std::string_view text(s, n);
  std::size_t bad = engine::Utf8InvalidAt(text);
  if (bad != std::string_view::npos)
    throw ArgError(lua_absindex(L, index),
                   fmt::format("text expected, got a string that is not UTF-8: byte 0x{:02X} at "
                               "position {}",
                               static_cast<uint8_t>(text[bad]), bad + 1));
  return text;
}

void ThrowDeadSelf(lua_State* L, int index) {
  Proxy* proxy = ToProxy(L, index);
  throw BindingError(fmt::format("called on a destroyed {}", proxy ? proxy->cls->name : "object"));
}

std::optional<lua_Integer> IntegerAt(lua_State* L, int index) {
  int exact = 0;
  // Floats convert only when exactly integral: 2.5 or 1e300 are no integers.
  lua_Integer v = lua_tointegerx(L, index, &exact);
  if (!exact) return std::nullopt;
  return v;
}

void ReadFields(lua_State* L, int index, const FieldSpec* fields, float* out, int count,
                const char* typeName) {
  if (!lua_istable(L, index)) ThrowArgError(L, index, typeName);
  index = lua_absindex(L, index);
  for (int i = 0; i < count; ++i) {
    int type = lua_getfield(L, index, fields[i].name);
    if (type == LUA_TNIL) {
      out[i] = fields[i].fallback;
    } else if (type == LUA_TNUMBER) {
      out[i] = static_cast<float>(lua_tonumber(L, -1));
    } else {
      std::string problem = fmt::format("{} field '{}': number expected, got {}", typeName,
                                        fields[i].name, TypeNameAt(L, -1));
      lua_pop(L, 1);
      throw ArgError(index, problem);
    }
    lua_pop(L, 1);
  }
}

void PushFields(lua_State* L, const FieldSpec* fields, const float* values, int count,
                const char* typeName) {
  lua_createtable(L, 0, count);
  for (int i = 0; i < count; ++i) {
    lua_pushnumber(L, values[i]);
    lua_setfield(L, -2, fields[i].name);
  }
  if (luaL_getmetatable(L, typeName) == LUA_TTABLE)
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

Vector2 Vector2Fields::Make(const float* v) {
  return {v[0], v[1]};
}
void Vector2Fields::Split(const Vector2& t, float* v) {
  v[0] = t.x, v[1] = t.y;
}
Vector3 Vector3Fields::Make(const float* v) {
  return {v[0], v[1], v[2]};
}
void Vector3Fields::Split(const Vector3& t, float* v) {
  v[0] = t.x, v[1] = t.y, v[2] = t.z;
}
Vector4 Vector4Fields::Make(const float* v) {
  return Vector4(v[0], v[1], v[2], v[3]);
}
void Vector4Fields::Split(const Vector4& t, float* v) {
  v[0] = t.x, v[1] = t.y, v[2] = t.z, v[3] = t.w;
}
Quaternion QuaternionFields::Make(const float* v) {
  return {v[0], v[1], v[2], v[3]};
}
void QuaternionFields::Split(const Quaternion& t, float* v) {
  v[0] = t.x, v[1] = t.y, v[2] = t.z, v[3] = t.w;
}
Color ColorFields::Make(const float* v) {
  return {v[0], v[1], v[2], v[3]};
}
void ColorFields::Split(const Color& t, float* v) {
  v[0] = t.r, v[1] = t.g, v[2] = t.b, v[3] = t.a;
}
Rect RectFields::Make(const float* v) {
  return {v[0], v[1], v[2], v[3]};
}
void RectFields::Split(const Rect& t, float* v) {
  v[0] = t.x, v[1] = t.y, v[2] = t.width, v[3] = t.height;
}

// --- type handles ---

int Traits<const engine::TypeInfo*>::Score(lua_State* L, int i) {
  if (lua_isnoneornil(L, i)) return kConvert;
  return ProxyClassIsA(L, i, BindingOf<engine::TypeInfo>()) ? kExact : kReject;
}

const engine::TypeInfo* Traits<const engine::TypeInfo*>::Get(lua_State* L, int i) {
  if (lua_isnoneornil(L, i)) return nullptr;
  const ObjectBox* box = ProxyBox(L, i);
  if (!box || !box->cls->IsA(BindingOf<engine::TypeInfo>())) ThrowArgError(L, i, "Engine.Type");
  return static_cast<const engine::TypeInfo*>(box->object.get());
}

void Traits<const engine::TypeInfo*>::Push(lua_State* L, const engine::TypeInfo* type) {
  if (!type) {
    lua_pushnil(L);
    return;
  }
  const ClassBinding* cls = BindingOf<engine::TypeInfo>();
  if (!cls) throw BindingError("type handles are not bound");
  ObjectBox box;
  box.cls = cls;
  box.key = type;
  // Type handles live as long as the process: the proxy owns nothing.
  box.object = std::shared_ptr<void>(std::shared_ptr<void>(), const_cast<engine::TypeInfo*>(type));
  LuaEnv::From(L)->pool().Push(L, box);
}

}  // namespace engine::lua
