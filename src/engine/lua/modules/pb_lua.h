#pragma once

// Lua-side pieces the "pb" module and its submodules share: the options, the per-interpreter
// context with the current state, integer conversion, and the buffer and slice objects that
// every routine taking data accepts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "engine/lua/modules/pb_schema.h"
#include "engine/lua/modules/pb_wire.h"

namespace engine::lua::pb {

enum class Int64Mode : uint8_t { kNumber, kString, kHexString };
enum class DefaultsMode : uint8_t { kAuto, kNone, kCopy, kMetatable };

// The switches of pb.option().
struct Options {
  bool enum_as_value = false;
  Int64Mode int64 = Int64Mode::kNumber;
  DefaultsMode defaults = DefaultsMode::kAuto;
  bool decode_hooks = false;
  bool encode_hooks = false;
  bool encode_default_values = false;
  bool decode_default_array = false;
  bool decode_default_message = false;
  bool encode_order = false;  // fields go out in number order either way
};

class PlanSet;

// A "pb.State": a schema store with what scripts attach to its types. Its user values hold
// the Lua tables (see StateValue).
struct State {
  std::shared_ptr<Schema> own = std::make_shared<Schema>();
  std::shared_ptr<Schema> schema = own;  // its own, or the process default (pb.unsafe.use)
  std::shared_ptr<PlanSet> plans;        // for schema's current generation, made on demand
  bool default_tables = false;           // some type has had a default table since pb.clear()
};

enum StateValue {
  kDecodeHooks = 1,  // type name -> function
  kEncodeHooks,      // type name -> function
  kDefaults,         // type name -> default table; "*map", "*arr" -> container metatables
  kCustomDefaults,   // type name -> true for tables that pb.defaults was given
  kPlanNames,        // the Lua strings of the current plan set
  kStateValueCount = kPlanNames,
};

constexpr const char* kStateMeta = "pb.State";
constexpr const char* kBufferMeta = "pb.Buffer";
constexpr const char* kSliceMeta = "pb.Slice";

// Per interpreter: the options and the current state (its user value 1).
struct Context {
  Options options;
  std::vector<std::unique_ptr<WireBuffer>> spare_buffers;  // encode buffers not in use
  std::vector<std::vector<uint64_t>> seen;                 // decode scratch by nesting depth
};

// The __gc of a userdata holding a T.
template <typename T>
int Destroy(lua_State* L) {
  static_cast<T*>(lua_touserdata(L, 1))->~T();
  return 0;
}

// Pushes the interpreter's context, made on first use.
Context* PushContext(lua_State* L);
// The current state, pushed; a new empty one when none is current.
State* PushCurrentState(lua_State* L, int context);
// Pushes a new empty state.
State* NewState(lua_State* L);
// The state at `index`, or null.
State* TestState(lua_State* L, int index);

// The schema the process shares (pb.unsafe.use "global"); set by State:setdefault.
std::shared_ptr<Schema> DefaultSchema();
void SetDefaultSchema(std::shared_ptr<Schema> schema);

// A bad value or bad data. Caught where a routine starts, once C++ is off the stack, and raised
// as a Lua error; `arg` > 0 raises it as a bad argument of that position.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int arg = 0) : std::runtime_error(message), arg(arg) {}
  int arg;
};
// A Lua error from a hook, its value on top of the stack.
struct LuaError {};

// An encode buffer lent by the context for one call, given back when the call ends.
class LentBuffer {
 public:
  explicit LentBuffer(Context* context);
  ~LentBuffer();
  LentBuffer(const LentBuffer&) = delete;
  LentBuffer& operator=(const LentBuffer&) = delete;
  WireBuffer& operator*() { return *bytes_; }
  WireBuffer* operator->() { return bytes_.get(); }

 private:
  Context* context_;
  std::unique_ptr<WireBuffer> bytes_;
};

// An integer string: decimal or 0x hex, after any run of '#', '+' and '-' (each '-' flips the
// sign); 64 bits, wrapping.
bool ParseInteger(std::string_view text, uint64_t* out);
bool ToIntegerText(lua_State* L, int index, uint64_t* out);
// A number with an integer value, or an integer string. False for anything else.
inline bool ToInteger(lua_State* L, int index, uint64_t* out) {
  int is_integer = 0;
  const lua_Integer value = lua_tointegerx(L, index, &is_integer);
  if (is_integer) {
    *out = static_cast<uint64_t>(value);
    return true;
  }
  return ToIntegerText(L, index, out);
}
// As ToInteger; raises "integer format error" for other strings, a type error otherwise.
uint64_t CheckInteger(lua_State* L, int index);
// A 64-bit value as the int64 option shows it: an integer when it fits an uint32 (always under
// int64_as_number), else a '#' string of its decimal or hex digits.
void PushInt64(lua_State* L, uint64_t value, bool is_signed, Int64Mode mode);
// luaL_typename of the value at index, for messages.
const char* TypeName(lua_State* L, int index);

// pb.Buffer: bytes being built.
struct Buffer {
  WireBuffer bytes;
};

// pb.Slice: a read cursor over bytes with a stack of views. Offsets are 0-based; a view is
// [start, end) with its cursor at pos. User value 1 keeps the bytes alive (a Lua string).
struct Slice {
  struct View {
    size_t pos = 0;
    size_t start = 0;
    size_t end = 0;
  };
  const char* data = nullptr;
  std::vector<View> views;  // never empty
  View& top() { return views.back(); }
  std::string_view rest() const {
    const View& v = views.back();
    return {data + v.pos, v.end - v.pos};
  }
};

Buffer* TestBuffer(lua_State* L, int index);
Slice* TestSlice(lua_State* L, int index);
// Pushes a new empty buffer.
Buffer* NewBuffer(lua_State* L);
// Pushes a slice over [data, data + size), kept alive by the value at `anchor` (0: none, the
// caller's promise).
Slice* NewSlice(lua_State* L, const char* data, size_t size, int anchor);

// The part of `data` that the optional (i, j) at arguments arg, arg + 1 select: 1-based,
// inclusive, negative from the end, as string.sub takes them.
std::string_view SubRange(lua_State* L, int arg, std::string_view data);
// Pushes the bytes as upper-case hex pairs separated by spaces.
void PushHex(lua_State* L, std::string_view data);
// Pushes the whole contents of a file, or an error message and returns false.
bool ReadFile(lua_State* L, const char* path);

// The bytes of a data argument: a string, a buffer's contents or what is left in a slice's view.
bool ToData(lua_State* L, int index, std::string_view* out);
std::string_view CheckData(lua_State* L, int index);

}  // namespace engine::lua::pb
