/*
 * Keeps the per-interpreter context and the schema states in Lua userdata, and converts integers
 * and byte data between Lua and C++. A routine gets the context from the registry, then the
 * current state from the context's user value 1; either is created when absent and left on the
 * stack. Lua owns these objects: they are built by placement new in userdata memory and destroyed
 * through __gc. The default schema sits outside any interpreter, behind a mutex.
 */
#include "engine/lua/modules/pb_lua.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>
#include <utility>

namespace engine::lua::pb {
namespace {

// Its address is the registry key, so the value is irrelevant and no string key can collide with
// it.
const char kContextKey = 0;

constexpr const char* kContextMeta = "pb.Context";

std::mutex default_mutex;
std::shared_ptr<Schema> default_schema;

int StateToString(lua_State* L) {
  lua_pushfstring(L, "%s: %p", kStateMeta, lua_touserdata(L, 1));
  return 1;
}

// state:setdefault(): the process's shared schema becomes this state's.
int StateSetDefault(lua_State* L) {
  State* state = static_cast<State*>(luaL_checkudata(L, 1, kStateMeta));
  SetDefaultSchema(state->schema);
  lua_settop(L, 1);
  return 1;
}

}  // namespace

Context* PushContext(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kContextKey) == LUA_TUSERDATA) {
    return static_cast<Context*>(lua_touserdata(L, -1));
  }
  lua_pop(L, 1);
  void* memory = lua_newuserdatauv(L, sizeof(Context), 1);
  auto* context = new (memory) Context();
  // The metatable is pushed either way; the result is nonzero only the first time in an
  // interpreter, when its fields still need filling.
  if (luaL_newmetatable(L, kContextMeta)) {
    lua_pushcfunction(L, Destroy<Context>);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kContextKey);
  return context;
}

State* NewState(lua_State* L) {
  void* memory = lua_newuserdatauv(L, sizeof(State), kStateValueCount);
  auto* state = new (memory) State();
  if (luaL_newmetatable(L, kStateMeta)) {
    static const luaL_Reg kMethods[] = {{"setdefault", StateSetDefault}, {nullptr, nullptr}};
    lua_pushcfunction(L, Destroy<State>);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, StateToString);
    lua_setfield(L, -2, "__tostring");
    luaL_newlib(L, kMethods);
    lua_setfield(L, -2, "__index");
  }
  lua_setmetatable(L, -2);
  // A fresh user value is nil, so each slot gets an empty table that can be indexed at once.
  for (int slot = 1; slot <= kStateValueCount; ++slot) {
    lua_newtable(L);
    lua_setiuservalue(L, -2, slot);
  }
  return state;
}

State* TestState(lua_State* L, int index) {
  return static_cast<State*>(luaL_testudata(L, index, kStateMeta));
}

State* PushCurrentState(lua_State* L, int context) {
  if (lua_getiuservalue(L, context, 1) == LUA_TUSERDATA) {
    return static_cast<State*>(lua_touserdata(L, -1));
  }
  lua_pop(L, 1);
  // A relative index must be fixed after the pop restores the stack height and before NewState
  // pushes; otherwise -1 would come to mean the new state.
  context = lua_absindex(L, context);
  State* state = NewState(L);
  lua_pushvalue(L, -1);
  lua_setiuservalue(L, context, 1);
  return state;
}

std::shared_ptr<Schema> DefaultSchema() {
  std::lock_guard lock(default_mutex);
  return default_schema;
}

void SetDefaultSchema(std::shared_ptr<Schema> schema) {
  std::lock_guard lock(default_mutex);
  default_schema = std::move(schema);
}

LentBuffer::LentBuffer(Context* context) : context_(context) {
  // Taking the buffer out of the pool gives a nested call a different one, so it cannot overwrite
  // bytes its caller is still building.
  if (!context->spare_buffers.empty()) {
    bytes_ = std::move(context->spare_buffers.back());
    context->spare_buffers.pop_back();
  } else {
    bytes_ = std::make_unique<WireBuffer>();
  }
  // A pooled buffer still holds the bytes of its last use.
  bytes_->Clear();
}

LentBuffer::~LentBuffer() {
  context_->spare_buffers.push_back(std::move(bytes_));
}

// Signs are folded first, then digits are read: "#-0x10" gives 16 negated, which is 2^64 - 16, and
// "--5" gives 5. On failure the output is left untouched.
bool ParseInteger(std::string_view s, uint64_t* out) {
  size_t i = 0;
  bool negative = false;
  while (i < s.size() && (s[i] == '#' || s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') negative = !negative;
    ++i;
  }
  uint64_t value = 0;
  size_t digits = 0;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    for (i += 2; i < s.size(); ++i, ++digits) {
      const char c = s[i];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      value = value * 16 + d;
    }
  } else {
    for (; i < s.size(); ++i, ++digits) {
      if (s[i] < '0' || s[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
    }
  }
  // Rejects an empty string, a lone run of signs and a bare 0x.
  if (digits == 0) return false;
  *out = negative ? ~value + 1 : value;
  return true;
}

bool ToIntegerText(lua_State* L, int index, uint64_t* out) {
  // Numbers are turned away here because lua_tolstring would convert them to strings in place.
  if (lua_type(L, index) != LUA_TSTRING) return false;
  size_t length = 0;
  const char* s = lua_tolstring(L, index, &length);
  return ParseInteger({s, length}, out);
}

uint64_t CheckInteger(lua_State* L, int index) {
  uint64_t value = 0;
  if (ToInteger(L, index, &value)) return value;
  if (lua_type(L, index) == LUA_TSTRING) {
    return luaL_error(L, "integer format error: '%s'", lua_tostring(L, index));
  }
  if (lua_type(L, index) == LUA_TNUMBER) {
    // A number such as 1.5 lands here; luaL_tolstring pushes its text and leaves the argument a
    // number.
    return luaL_error(L, "integer format error: '%s'", luaL_tolstring(L, index, nullptr));
  }
  return luaL_typeerror(L, index, "number/string");
}

// For 4294967296, kString gives "#4294967296" and kHexString "#0x100000000"; ParseInteger reads
// both back. Under kNumber an unsigned value from 2^63 up shows as a negative integer.
void PushInt64(lua_State* L, uint64_t value, bool is_signed, Int64Mode mode) {
  const bool negative = is_signed && static_cast<int64_t>(value) < 0;
  if (mode == Int64Mode::kNumber || (!negative && value <= UINT32_MAX)) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    return;
  }
  char text[32];
  // Negating as unsigned keeps the lowest int64 exact, since its magnitude 2^63 does not fit the
  // signed type.
  const uint64_t magnitude = negative ? ~value + 1 : value;
  if (mode == Int64Mode::kString) {
    std::snprintf(text, sizeof text, "#%s%" PRIu64, negative ? "-" : "", magnitude);
  } else {
    std::snprintf(text, sizeof text, "#%s0x%" PRIX64, negative ? "-" : "", magnitude);
  }
  lua_pushstring(L, text);
}

const char* TypeName(lua_State* L, int index) {
  return luaL_typename(L, index);
}

Buffer* TestBuffer(lua_State* L, int index) {
  return static_cast<Buffer*>(luaL_testudata(L, index, kBufferMeta));
}

Slice* TestSlice(lua_State* L, int index) {
  return static_cast<Slice*>(luaL_testudata(L, index, kSliceMeta));
}

// The view borrows the bytes, so it holds only while the value stays alive and, for a buffer,
// unchanged. Numbers are refused rather than converted.
bool ToData(lua_State* L, int index, std::string_view* out) {
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t length = 0;
    const char* s = lua_tolstring(L, index, &length);
    *out = {s, length};
    return true;
  }
  if (Slice* slice = TestSlice(L, index)) {
    *out = slice->rest();
    return true;
  }
  if (Buffer* buffer = TestBuffer(L, index)) {
    *out = buffer->bytes.view();
    return true;
  }
  return false;
}

std::string_view CheckData(lua_State* L, int index) {
  std::string_view data;
  if (!ToData(L, index, &data)) luaL_typeerror(L, index, "string/buffer/slice");
  return data;
}

}  // namespace engine::lua::pb
