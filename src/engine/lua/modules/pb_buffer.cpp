// The wire-level submodules of "pb": "pb.buffer" builds wire data by format strings,
// "pb.slice" reads it back, "pb.conv" converts integers and floats to and from their wire
// forms, "pb.io" reads and writes binary files and the standard streams.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"
#include "engine/lua/modules/pb_lua.h"

namespace engine::lua {
namespace pb {

// Turns the optional (i, j) at `arg` and `arg + 1` into a view of `data`: 1-based, both ends
// included, negative values counted from the end, 1 and -1 when absent. With the five bytes of
// "hello", (-3, -1) gives i = 5 - 3 + 1 = 3 and j = 5, so "llo". Nothing is copied, so the view is
// good for as long as the bytes behind `data` are.
std::string_view SubRange(lua_State* L, int arg, std::string_view data) {
  const auto size = static_cast<lua_Integer>(data.size());
  lua_Integer i = luaL_optinteger(L, arg, 1);
  lua_Integer j = luaL_optinteger(L, arg + 1, -1);
  if (i < 0) i = i < -size ? 1 : size + i + 1;
  if (i == 0) i = 1;
  // A j that lies before the first byte becomes 0, which is below the smallest i and so selects
  // nothing.
  if (j < 0) j = j < -size ? 0 : size + j + 1;
  if (j > size) j = size;
  // Catches an i past the end too: with size 5, i = 7 meets j = 5 here, before substr could throw
  // on the offset.
  if (i > j) return {};
  return data.substr(static_cast<size_t>(i - 1), static_cast<size_t>(j - i + 1));
}

// Writes two uppercase digits for a byte and a space between bytes, so the bytes 10 and 255 give
// "0A FF" and empty data gives an empty string.
void PushHex(lua_State* L, std::string_view data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i != 0) luaL_addchar(&buffer, ' ');
    // Goes through unsigned char because plain char may be signed, and a byte of 0x80 or more
    // would then index before the table.
    const auto byte = static_cast<unsigned char>(data[i]);
    luaL_addchar(&buffer, kDigits[byte >> 4]);
    luaL_addchar(&buffer, kDigits[byte & 0xF]);
  }
  luaL_pushresult(&buffer);
}

namespace {

// Reads what is left of `file` into `out`; false on a read error.
bool ReadAll(std::FILE* file, std::string* out) {
  char chunk[8192];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out->append(chunk, n);
  // fread gives 0 both at the end of the file and on an error; ferror tells the two apart.
  return std::ferror(file) == 0;
}

}  // namespace

// Pushes one value either way: the contents with true, or a "path: reason" message with false. The
// caller decides how to hand the message on; IoRead puts a nil under it.
bool ReadFile(lua_State* L, const char* path) {
  std::string contents;
  bool ok = false;
  int error = 0;
  if (std::FILE* file = std::fopen(path, "rb")) {
    ok = ReadAll(file, &contents);
    // Saved before fclose, which may set errno itself.
    error = errno;
    std::fclose(file);
  } else {
    error = errno;
  }
  if (!ok) {
    lua_pushfstring(L, "%s: %s", path, std::strerror(error));
    return false;
  }
  // The explicit length keeps zero bytes, which binary files may hold.
  lua_pushlstring(L, contents.data(), contents.size());
  return true;
}

namespace {

// Raises a Lua argument error for a value of another type, so callers need no null check.
Buffer* CheckBuffer(lua_State* L, int index) {
  return static_cast<Buffer*>(luaL_checkudata(L, index, kBufferMeta));
}

Slice* CheckSlice(lua_State* L, int index) {
  return static_cast<Slice*>(luaL_checkudata(L, index, kSliceMeta));
}

// Works in functions registered through NewModule, which gives them the context as upvalue 1.
// Functions pushed plainly, such as the __call handlers, have no upvalue, so nothing they run may
// come here; BufferNew and SliceNew do not.
Context* GetContext(lua_State* L) {
  return static_cast<Context*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// ---------------------------------------------------------------------------------------------
// pb.buffer

// Appends the arguments from `first` on, as strings.
void AppendArgs(lua_State* L, Buffer* buffer, int first) {
  const int top = lua_gettop(L);
  for (int i = first; i <= top; ++i) {
    // luaL_checklstring takes numbers as well and gives their text. The length is passed on, so
    // zero bytes inside a string are kept.
    size_t length = 0;
    const char* s = luaL_checklstring(L, i, &length);
    buffer->bytes.Append(s, length);
  }
}

// Names the type for PackFormat's error message. The default stands for 'Y', the one integer
// letter without a case here.
const char* IntegerTypeName(char format) {
  switch (format) {
    case 'i':
      return "int32";
    case 'j':
      return "sint32";
    case 'u':
      return "uint32";
    case 'x':
      return "fixed32";
    case 'y':
      return "sfixed32";
    case 'I':
      return "int64";
    case 'J':
      return "sint64";
    case 'U':
      return "uint64";
    case 'X':
      return "fixed64";
    default:
      return "sfixed64";
  }
}

// Appends the values from argument `arg` on as `format` says; see the module's formats.
void PackFormat(lua_State* L, WireBuffer& out, const char* format, int arg) {
  constexpr int kMaxNesting = 100;
  // Offsets in `out` of the '(' not yet closed, innermost last. Offsets stay right when the
  // storage moves as it grows; pointers would not.
  size_t open[kMaxNesting];
  int depth = 0;
  for (const char* f = format; *f != '\0'; ++f) {
    switch (*f) {
      case 'v':
        // All 64 bits go out as they are, so -1 takes ten bytes.
        out.AppendVarint(CheckInteger(L, arg++));
        break;
      case 'd':
        out.AppendFixed32(static_cast<uint32_t>(CheckInteger(L, arg++)));
        break;
      case 'q':
        out.AppendFixed64(CheckInteger(L, arg++));
        break;
      case 's':
      case 't':
      case 'S': {
        size_t length = 0;
        const char* s = luaL_checklstring(L, arg++, &length);
        // Length first, then the bytes: "abc" gives 03 61 62 63. The letter 'c' writes the bytes
        // without a length.
        out.AppendVarint(length);
        out.Append(s, length);
        break;
      }
      case 'c': {
        size_t length = 0;
        const char* s = luaL_checklstring(L, arg++, &length);
        out.Append(s, length);
        break;
      }
      case 'b':
        // Takes a value of any type by Lua's truth rule: nil and false give 0, the number 0 gives
        // 1.
        out.AppendVarint(lua_toboolean(L, arg++) ? 1 : 0);
        break;
      case 'f': {
        const auto x = static_cast<float>(luaL_checknumber(L, arg++));
        uint32_t bits;
        // memcpy takes the bit pattern over unchanged; a cast would convert the value, and reading
        // through another pointer type would break the aliasing rules.
        std::memcpy(&bits, &x, 4);
        out.AppendFixed32(bits);
        break;
      }
      case 'F': {
        const double x = luaL_checknumber(L, arg++);
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        out.AppendFixed64(bits);
        break;
      }
      case 'i':
      case 'j':
      case 'u':
      case 'x':
      case 'y':
      case 'I':
      case 'J':
      case 'U':
      case 'X':
      case 'Y': {
        uint64_t v = 0;
        // ToInteger reports failure instead of raising, so that the message can name the type the
        // letter stands for.
        if (!ToInteger(L, arg, &v)) {
          luaL_argerror(L, arg,
                        lua_pushfstring(L, "number/'#number' expected for type '%s', got %s",
                                        IntegerTypeName(*f), luaL_typename(L, arg)));
        }
        ++arg;
        switch (*f) {
          case 'i':
            // Sign-extended to 64 bits, as protobuf writes negative int32 values: -1 takes ten
            // bytes, not five.
            out.AppendVarint(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))));
            break;
          case 'j':
            // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negative numbers stay short.
            out.AppendVarint(ZigZag32(static_cast<int32_t>(v)));
            break;
          case 'u':
            // Cut to the low 32 bits, so -1 goes out as 4294967295 in five bytes.
            out.AppendVarint(static_cast<uint32_t>(v));
            break;
          case 'x':
          case 'y':
            out.AppendFixed32(static_cast<uint32_t>(v));
            break;
          case 'J':
            out.AppendVarint(ZigZag64(static_cast<int64_t>(v)));
            break;
          case 'X':
          case 'Y':
            out.AppendFixed64(v);
            break;
          default:
            // Reached by 'I' and 'U', whose 64 bits need no change.
            out.AppendVarint(v);
            break;
        }
        break;
      }
      case '(':
        if (depth == kMaxNesting) luaL_error(L, "format nested too deeply");
        // Writes nothing yet; the length goes in at this offset when the matching ')' comes.
        open[depth++] = out.size();
        break;
      case ')': {
        if (depth == 0) luaL_error(L, "unexpected ')' in format");
        const size_t start = open[--depth];
        // Inner groups close first, so an outer length counts the inner prefix: "(c(c))" with "a"
        // and "b" builds 61 62, then 61 01 62, then 03 61 01 62. The offsets of the groups still
        // open lie at or before `start`, so the insertion does not shift them.
        out.InsertVarint(start, out.size() - start);
        break;
      }
      case '#': {
        // A length prefix before all that follows the first n bytes.
        const lua_Integer n = luaL_checkinteger(L, arg++);
        // n counts bytes already in the buffer and may equal its size, which adds a length of 0.
        // With 08 01 61 62 in the buffer, n = 2 gives 08 01 02 61 62.
        if (n < 0 || static_cast<uint64_t>(n) > out.size()) luaL_error(L, "encode bytes failed");
        const auto start = static_cast<size_t>(n);
        out.InsertVarint(start, out.size() - start);
        break;
      }
      default:
        luaL_error(L, "invalid formater: '%c'", *f);
    }
  }
  // An error here or above does not take back what was already appended.
  if (depth != 0) luaL_error(L, "unmatch '(' in format");
}

int BufferNew(lua_State* L) {
  // Made before the arguments are read: it is on the stack and belongs to the collector, so an
  // argument that raises does not leak it.
  Buffer* buffer = NewBuffer(L);
  // Moves the buffer under the arguments, which thereby start at 2.
  lua_insert(L, 1);
  AppendArgs(L, buffer, 2);
  lua_settop(L, 1);
  return 1;
}

// buffer(...) is buffer.new(...).
int BufferCall(lua_State* L) {
  // __call passes the called table first; without it the stack is the same as for buffer.new.
  lua_remove(L, 1);
  return BufferNew(L);
}

// Clears first, so the arguments replace the old bytes, and gives back the same buffer so that
// calls can be chained.
int BufferReset(lua_State* L) {
  Buffer* buffer = CheckBuffer(L, 1);
  buffer->bytes.Clear();
  AppendArgs(L, buffer, 2);
  lua_settop(L, 1);
  return 1;
}

int BufferDelete(lua_State* L) {
  Buffer* buffer = CheckBuffer(L, 1);
  // Frees the storage now rather than at collection. An empty Buffer must take its place, because
  // __gc will still run the destructor on this memory and scripts may go on using the value.
  buffer->~Buffer();
  new (buffer) Buffer();
  return 0;
}

int BufferLen(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(CheckBuffer(L, 1)->bytes.size()));
  return 1;
}

int BufferToString(lua_State* L) {
  lua_pushfstring(L, "%s: %p", kBufferMeta, CheckBuffer(L, 1));
  return 1;
}

// b:pack(format, ...) appends and gives b; buffer.pack(format, ...) gives the bytes.
int BufferPack(lua_State* L) {
  // One function serves as the method and as the module function. The type of the first argument
  // decides, and with it whether the format is argument 2 or 1.
  if (Buffer* buffer = TestBuffer(L, 1)) {
    PackFormat(L, buffer->bytes, luaL_checkstring(L, 2), 3);
    lua_settop(L, 1);
    return 1;
  }
  const char* format = luaL_checkstring(L, 1);
  Buffer* scratch = NewBuffer(L);  // above the values
  PackFormat(L, scratch->bytes, format, 2);
  lua_pushlstring(L, reinterpret_cast<const char*>(scratch->bytes.data()), scratch->bytes.size());
  return 1;
}

// Shared by pb.buffer and pb.slice. The view into argument 1 stays good because the argument is
// still on the stack while the bytes are copied into the new string.
int DataResult(lua_State* L) {
  const std::string_view data = SubRange(L, 2, CheckData(L, 1));
  lua_pushlstring(L, data.data(), data.size());
  return 1;
}

int DataToHex(lua_State* L) {
  PushHex(L, SubRange(L, 2, CheckData(L, 1)));
  return 1;
}

// ---------------------------------------------------------------------------------------------
// pb.slice

// Points the slice at `self` to the data argument at `data` (none: nothing) and the part of it
// the optional (i, j) after it select. Anything but a string is copied into one, which the
// slice keeps.
void Reset(lua_State* L, Slice* slice, int self, int data) {
  // `self` and `data` must be positive indexes, since a value is pushed before `self` is used.
  std::string_view bytes;
  std::string_view part;
  const bool none = data == 0 || lua_isnoneornil(L, data);
  if (!none) {
    bytes = CheckData(L, data);
    part = SubRange(L, data + 1, bytes);
  }
  const size_t start = static_cast<size_t>(part.data() - bytes.data());
  if (none) {
    lua_pushnil(L);
  } else if (lua_type(L, data) == LUA_TSTRING) {
    // A Lua string neither moves nor changes while it is referenced, so it is held without a copy.
    lua_pushvalue(L, data);
  } else {
    // Copied while the slice still holds its old string, so the source bytes may lie in that very
    // string. Bytes of a buffer need the copy because later appends could change or move them.
    lua_pushlstring(L, bytes.data(), bytes.size());
    size_t length = 0;
    bytes = {lua_tolstring(L, -1, &length), length};
  }
  // The user value keeps the string alive while the slice points into it. This pops the string, or
  // the nil that releases the old one.
  lua_setiuservalue(L, self, 1);
  slice->data = none ? nullptr : bytes.data();
  // Replaces the whole stack of views, so levels entered before are gone and one is left.
  slice->views.assign(1, Slice::View{start, start, start + part.size()});
}

int SliceNew(lua_State* L) {
  // Pads or cuts the stack to data, i and j. The slice pushed next is moved to 1, which puts those
  // three at 2 to 4, where Reset looks for them.
  lua_settop(L, 3);
  Slice* slice = NewSlice(L, nullptr, 0, 0);
  lua_insert(L, 1);
  Reset(L, slice, 1, 2);
  lua_settop(L, 1);
  return 1;
}

int SliceCall(lua_State* L) {
  lua_remove(L, 1);
  return SliceNew(L);
}

int SliceReset(lua_State* L) {
  Slice* slice = CheckSlice(L, 1);
  Reset(L, slice, 1, 2);
  lua_settop(L, 1);
  return 1;
}

// Lets go of the string but leaves an empty slice that can be reset and used again; the object
// itself goes with __gc.
int SliceDelete(lua_State* L) {
  Reset(L, CheckSlice(L, 1), 1, 0);
  return 0;
}

int SliceLen(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(CheckSlice(L, 1)->rest().size()));
  return 1;
}

int SliceToString(lua_State* L) {
  lua_pushfstring(L, "%s: %p", kSliceMeta, CheckSlice(L, 1));
  return 1;
}

// s:level() is the number of views; s:level(n) the cursor, start and end of the n-th (from
// the top when negative), 1-based.
int SliceLevel(lua_State* L) {
  Slice* slice = CheckSlice(L, 1);
  const auto count = static_cast<lua_Integer>(slice->views.size());
  if (lua_isnoneornil(L, 2)) {
    lua_pushinteger(L, count);
    return 1;
  }
  lua_Integer n = luaL_checkinteger(L, 2);
  // With 3 views, -1 becomes 3, the top one, and -3 becomes 1.
  if (n < 0) n += count + 1;
  // A level that does not exist gives no values instead of an error.
  if (n < 1 || n > count) return 0;
  const Slice::View& view = slice->views[static_cast<size_t>(n - 1)];
  lua_pushinteger(L, static_cast<lua_Integer>(view.pos) + 1);
  lua_pushinteger(L, static_cast<lua_Integer>(view.start) + 1);
  // No + 1 here: an exclusive 0-based end is the same number as an inclusive 1-based last
  // position. A view from 2 to 5 is reported as 3 and 5.
  lua_pushinteger(L, static_cast<lua_Integer>(view.end));
  return 3;
}

// s:enter() reads a length-delimited value and views it; s:enter(i[, j]) views a part of the
// current view.
int SliceEnter(lua_State* L) {
  Slice* slice = CheckSlice(L, 1);
  // This refers to an element of `views`, which push_back may move, so `top` must not be used
  // after the push below.
  Slice::View& top = slice->top();
  Slice::View view;
  if (lua_isnoneornil(L, 2)) {
    const auto* p = reinterpret_cast<const uint8_t*>(slice->data) + top.pos;
    const auto* end = reinterpret_cast<const uint8_t*>(slice->data) + top.end;
    uint64_t length = 0;
    const size_t n = ReadVarint(p, end, &length);
    // n is 0 when no varint reads. The length is compared with the bytes left after its prefix
    // instead of being added to a pointer, so a huge one cannot overflow.
    if (n == 0 || length > static_cast<uint64_t>(end - p - n)) {
      return luaL_error(L, "bytes wireformat expected at offset %d",
                        static_cast<int>(top.pos - top.start + 1));
    }
    view.start = view.pos = top.pos + n;
    view.end = view.start + length;
    // The outer cursor steps over the value now, so that reading goes on behind it after
    // s:leave(). With 03 61 62 63 08 at offset 0, the new view is 1 to 4 and the outer cursor
    // becomes 4.
    top.pos = view.end;
  } else {
    // Here i and j count from the start of the current view, not from its cursor, and the cursor
    // stays where it is.
    const std::string_view whole(slice->data + top.start, top.end - top.start);
    const std::string_view part = SubRange(L, 2, whole);
    view.start = view.pos = top.start + static_cast<size_t>(part.data() - whole.data());
    view.end = view.start + part.size();
  }
  slice->views.push_back(view);
  lua_settop(L, 1);
  return 1;
}

int SliceLeave(lua_State* L) {
  Slice* slice = CheckSlice(L, 1);
  const lua_Integer n = luaL_optinteger(L, 2, 1);
  const auto count = static_cast<lua_Integer>(slice->views.size());
  if (n > count) {
    return luaL_error(L, "level (%d) exceed max level %d", static_cast<int>(n),
                      static_cast<int>(count));
  }
  // The bottom view is kept whatever n is, and a negative n removes nothing. With 3 views, n = 1
  // keeps 2 and n = 3 keeps 1; n = 4 was refused above.
  const lua_Integer keep = n < 0 ? count : std::max<lua_Integer>(count - n, 1);
  slice->views.resize(static_cast<size_t>(keep));
  lua_settop(L, 1);
  lua_pushinteger(L, keep);
  return 2;
}

// A read cursor over one view: what s:unpack and slice.unpack advance.
struct Cursor {
  // The three numbers below are offsets from here, with start <= pos <= end.
  const uint8_t* data;
  size_t pos;
  size_t start;
  size_t end;
};

// Pushes the values `format` reads from the cursor; reading past the view's end gives a nil
// and stops.
int UnpackFormat(lua_State* L, Cursor& c, const char* format, int arg, Int64Mode mode) {
  const int top = lua_gettop(L);
  // Positions given to Lua are 1-based from the start of the view. The cursor moves after a value
  // has been checked, so an error names the place where the value begins.
  const auto at = [&c] { return static_cast<int>(c.pos - c.start + 1); };
  for (const char* f = format; *f != '\0'; ++f) {
    // A step pushes at most one value, so room is asked for as the format goes on and its length
    // need not be known.
    luaL_checkstack(L, 2, "too many values to unpack");
    const uint8_t* p = c.data + c.pos;
    const uint8_t* end = c.data + c.end;
    uint64_t v = 0;
    const char kind = *f;
    // Tested before the end of the data is, so a wrong letter raises even when nothing is left to
    // read.
    if (std::strchr("@*+", kind) == nullptr &&
        std::strchr("vdqstScbfFijuxyIJUXY", kind) == nullptr) {
      luaL_error(L, "invalid formater: '%c'", kind);
    }
    if (kind == '@') {
      lua_pushinteger(L, static_cast<lua_Integer>(c.pos - c.start) + 1);
      continue;
    }
    // '*' goes to a 1-based position and '+' moves by n. Both come before the end test, so a
    // format can step back from the end. Results are clamped to the view: in one of 5 bytes, '+'
    // with 99 stops behind the last byte.
    if (kind == '*' || kind == '+') {
      const lua_Integer n = luaL_checkinteger(L, arg++);
      lua_Integer pos = kind == '*' ? static_cast<lua_Integer>(c.start) + n - 1
                                    : static_cast<lua_Integer>(c.pos) + n;
      pos = std::max(pos, static_cast<lua_Integer>(c.start));
      pos = std::min(pos, static_cast<lua_Integer>(c.end));
      c.pos = static_cast<size_t>(pos);
      continue;
    }
    if (p >= end) {
      lua_pushnil(L);
      break;
    }
    switch (kind) {
      case 'v':
      case 'b':
      case 'i':
      case 'j':
      case 'u':
      case 'I':
      case 'J':
      case 'U': {
        const size_t n = ReadVarint(p, end, &v);
        if (n == 0) luaL_error(L, "invalid varint value at offset %d", at());
        c.pos += n;
        switch (kind) {
          case 'b':
            lua_pushboolean(L, v != 0);
            break;
          case 'i':
            lua_pushinteger(L, static_cast<int32_t>(v));
            break;
          case 'j':
            lua_pushinteger(L, UnZigZag32(static_cast<uint32_t>(v)));
            break;
          case 'u':
            lua_pushinteger(L, static_cast<uint32_t>(v));
            break;
          case 'I':
            PushInt64(L, v, true, mode);
            break;
          case 'J':
            PushInt64(L, static_cast<uint64_t>(UnZigZag64(v)), true, mode);
            break;
          // Reached by 'v' and 'U', which give the 64 bits as an unsigned number.
          default:
            PushInt64(L, v, false, mode);
            break;
        }
        break;
      }
      case 'd':
      case 'f':
      case 'x':
      case 'y': {
        if (end - p < 4) luaL_error(L, "invalid fixed32 value at offset %d", at());
        const uint32_t bits = LoadFixed32(p);
        c.pos += 4;
        if (kind == 'f') {
          float x;
          std::memcpy(&x, &bits, 4);
          lua_pushnumber(L, x);
        } else if (kind == 'y') {
          lua_pushinteger(L, static_cast<int32_t>(bits));
        } else {
          lua_pushinteger(L, bits);
        }
        break;
      }
      case 'q':
      case 'F':
      case 'X':
      case 'Y': {
        if (end - p < 8) luaL_error(L, "invalid fixed64 value at offset %d", at());
        const uint64_t bits = LoadFixed64(p);
        c.pos += 8;
        if (kind == 'F') {
          double x;
          std::memcpy(&x, &bits, 8);
          lua_pushnumber(L, x);
        } else {
          PushInt64(L, bits, kind == 'Y', mode);
        }
        break;
      }
      case 's':
      case 't':
      case 'S': {
        const size_t n = ReadVarint(p, end, &v);
        if (n == 0 || v > static_cast<uint64_t>(end - p - n)) {
          luaL_error(L, "invalid bytes value at offset %d", at());
        }
        lua_pushlstring(L, reinterpret_cast<const char*>(p + n), static_cast<size_t>(v));
        // n is the size of the length prefix, v that of the bytes after it.
        c.pos += n + v;
        break;
      }
      case 'c': {
        // The count comes from the arguments after the format, not from the data.
        const lua_Integer n = luaL_checkinteger(L, arg++);
        if (n < 0 || n > end - p) luaL_error(L, "invalid sub string at offset %d", at());
        lua_pushlstring(L, reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        c.pos += static_cast<size_t>(n);
        break;
      }
    }
  }
  return lua_gettop(L) - top;
}

// s:unpack(format, ...) reads from the slice and advances it; slice.unpack(data, format, ...)
// reads any data.
int SliceUnpack(lua_State* L) {
  const Int64Mode mode = GetContext(L)->options.int64;
  if (Slice* slice = TestSlice(L, 1)) {
    const char* format = luaL_checkstring(L, 2);
    Slice::View& view = slice->top();
    // Reads through a copy of the position, which is stored back on success. If UnpackFormat
    // raises, the slice stays where it was.
    Cursor cursor{reinterpret_cast<const uint8_t*>(slice->data), view.pos, view.start, view.end};
    const int n = UnpackFormat(L, cursor, format, 3, mode);
    slice->top().pos = cursor.pos;
    return n;
  }
  const std::string_view data = CheckData(L, 1);
  const char* format = luaL_checkstring(L, 2);
  Cursor cursor{reinterpret_cast<const uint8_t*>(data.data()), 0, 0, data.size()};
  return UnpackFormat(L, cursor, format, 3, mode);
}

// ---------------------------------------------------------------------------------------------
// pb.conv

int EncodeInt32(lua_State* L) {
  // Keeps the low 32 bits and sign-extends them, giving the 64-bit value a varint carries: -1
  // becomes 2^64 - 1.
  const auto v = static_cast<int32_t>(CheckInteger(L, 1));
  PushInt64(L, static_cast<uint64_t>(static_cast<int64_t>(v)), false, GetContext(L)->options.int64);
  return 1;
}

int DecodeInt32(lua_State* L) {
  // The reverse of encode_int32 by truncation: 4294967295 and 2^64 - 1 both give -1.
  lua_pushinteger(L, static_cast<int32_t>(CheckInteger(L, 1)));
  return 1;
}

// Serves both directions, since cutting to 32 bits is the whole conversion: -1 gives 4294967295.
int Uint32(lua_State* L) {
  lua_pushinteger(L, static_cast<uint32_t>(CheckInteger(L, 1)));
  return 1;
}

int EncodeSint32(lua_State* L) {
  // For example -1 gives 1, 1 gives 2 and -2 gives 3; decode_sint32 turns them back.
  lua_pushinteger(L, ZigZag32(static_cast<int32_t>(CheckInteger(L, 1))));
  return 1;
}

int DecodeSint32(lua_State* L) {
  lua_pushinteger(L, UnZigZag32(static_cast<uint32_t>(CheckInteger(L, 1))));
  return 1;
}

int EncodeSint64(lua_State* L) {
  PushInt64(L, ZigZag64(static_cast<int64_t>(CheckInteger(L, 1))), false,
            GetContext(L)->options.int64);
  return 1;
}

int DecodeSint64(lua_State* L) {
  PushInt64(L, static_cast<uint64_t>(UnZigZag64(CheckInteger(L, 1))), true,
            GetContext(L)->options.int64);
  return 1;
}

int EncodeFloat(lua_State* L) {
  // Rounded to single precision first, then its bits are given as an integer: 1.0 gives
  // 1065353216.
  const auto x = static_cast<float>(luaL_checknumber(L, 1));
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  lua_pushinteger(L, bits);
  return 1;
}

int DecodeFloat(lua_State* L) {
  const auto bits = static_cast<uint32_t>(CheckInteger(L, 1));
  float x;
  std::memcpy(&x, &bits, 4);
  lua_pushnumber(L, x);
  return 1;
}

int EncodeDouble(lua_State* L) {
  const double x = luaL_checknumber(L, 1);
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  // Pushed by the int64 option, as the bits of a double need the full 64: 1.0 gives
  // 4607182418800017408.
  PushInt64(L, bits, false, GetContext(L)->options.int64);
  return 1;
}

int DecodeDouble(lua_State* L) {
  const uint64_t bits = CheckInteger(L, 1);
  double x;
  std::memcpy(&x, &bits, 8);
  lua_pushnumber(L, x);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// pb.io

int IoFailure(lua_State* L, const char* what) {
  // Read before the Lua calls, which may change errno; for the same reason callers come here
  // straight after the failed call.
  const int error = errno;
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", what, std::strerror(error));
  return 2;
}

bool WriteArgs(lua_State* L, std::FILE* file, int first) {
  const int top = lua_gettop(L);
  for (int i = first; i <= top; ++i) {
    size_t length = 0;
    const char* s = luaL_checklstring(L, i, &length);
    // An empty string asks for 0 bytes and gets 0, which counts as written.
    if (std::fwrite(s, 1, length, file) != length) return false;
  }
  return true;
}

// io.read() reads all of standard input; io.read(name) a whole file.
int IoRead(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    std::string contents;
    if (!ReadAll(stdin, &contents)) return IoFailure(L, "stdin");
    lua_pushlstring(L, contents.data(), contents.size());
    return 1;
  }
  const char* path = luaL_checkstring(L, 1);
  if (!ReadFile(L, path)) {
    lua_pushnil(L);
    // ReadFile left its message on top; the nil goes under it to give the usual nil, message pair.
    lua_insert(L, -2);
    return 2;
  }
  return 1;
}

int IoWrite(lua_State* L) {
  // Flushed at once, so that a write error shows in this call and not in a later one.
  if (!WriteArgs(L, stdout, 1) || std::fflush(stdout) != 0) return IoFailure(L, "stdout");
  lua_pushboolean(L, 1);
  return 1;
}

// io.dump(name, ...) writes the values to the file, replacing it.
int IoDump(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // Checks the values before the file is opened. A Lua error raised later would skip fclose, and
  // the old contents would already be gone.
  for (int i = 2; i <= lua_gettop(L); ++i) luaL_checkstring(L, i);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return IoFailure(L, path);
  const bool written = WriteArgs(L, file, 2);
  // fclose stands first so that it runs even after a failed write. Its own result matters too,
  // since buffered data may not reach the file until then.
  if (std::fclose(file) != 0 || !written) return IoFailure(L, path);
  lua_pushboolean(L, 1);
  return 1;
}

// A module table with the context as every function's upvalue; a __call of `call` when given.
int NewModule(lua_State* L, const luaL_Reg* functions, lua_CFunction call) {
  lua_newtable(L);
  // luaL_setfuncs takes this value off the stack and shares it among the functions.
  PushContext(L);
  luaL_setfuncs(L, functions, 1);
  if (call != nullptr) {
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, call);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
  }
  return 1;
}

// Used for the module table and for the methods of a buffer, so buffer.pack and b:pack are the
// same function.
const luaL_Reg kBufferFunctions[] = {
    {"new", BufferNew},     {"pack", BufferPack},     {"result", DataResult}, {"tohex", DataToHex},
    {"reset", BufferReset}, {"delete", BufferDelete}, {nullptr, nullptr},
};

const luaL_Reg kSliceFunctions[] = {
    {"new", SliceNew},     {"unpack", SliceUnpack}, {"result", DataResult}, {"tohex", DataToHex},
    {"reset", SliceReset}, {"delete", SliceDelete}, {"level", SliceLevel},  {"enter", SliceEnter},
    {"leave", SliceLeave}, {nullptr, nullptr},
};

}  // namespace

Buffer* NewBuffer(lua_State* L) {
  void* memory = lua_newuserdatauv(L, sizeof(Buffer), 0);
  // Constructed before the metatable is set, so that __gc cannot run on raw memory.
  auto* buffer = new (memory) Buffer();
  // True the first time in a Lua state, when the metatable is filled; later calls find it in the
  // registry.
  if (luaL_newmetatable(L, kBufferMeta)) {
    lua_pushcfunction(L, Destroy<Buffer>);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, BufferLen);
    lua_setfield(L, -2, "__len");
    lua_pushcfunction(L, BufferToString);
    lua_setfield(L, -2, "__tostring");
    NewModule(L, kBufferFunctions, nullptr);
    lua_setfield(L, -2, "__index");
  }
  lua_setmetatable(L, -2);
  return buffer;
}

Slice* NewSlice(lua_State* L, const char* data, size_t size, int anchor) {
  // Made absolute because the userdata pushed next would shift a negative index.
  if (anchor != 0) anchor = lua_absindex(L, anchor);
  void* memory = lua_newuserdatauv(L, sizeof(Slice), 1);
  auto* slice = new (memory) Slice();
  slice->data = data;
  slice->views.push_back({0, 0, size});
  if (luaL_newmetatable(L, kSliceMeta)) {
    lua_pushcfunction(L, Destroy<Slice>);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, SliceLen);
    lua_setfield(L, -2, "__len");
    lua_pushcfunction(L, SliceToString);
    lua_setfield(L, -2, "__tostring");
    NewModule(L, kSliceFunctions, nullptr);
    lua_setfield(L, -2, "__index");
  }
  lua_setmetatable(L, -2);
  // `anchor` is the index of the value that owns `data`, kept alive through the user value. With 0
  // the caller has to see to that itself, as SliceNew does through Reset.
  if (anchor != 0) {
    lua_pushvalue(L, anchor);
    lua_setiuservalue(L, -2, 1);
  }
  return slice;
}

}  // namespace pb

int OpenPbBuffer(lua_State* L) {
  return pb::NewModule(L, pb::kBufferFunctions, pb::BufferCall);
}

int OpenPbSlice(lua_State* L) {
  return pb::NewModule(L, pb::kSliceFunctions, pb::SliceCall);
}

int OpenPbConv(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"encode_int32", pb::EncodeInt32},
      {"decode_int32", pb::DecodeInt32},
      {"encode_uint32", pb::Uint32},
      {"decode_uint32", pb::Uint32},
      {"encode_sint32", pb::EncodeSint32},
      {"decode_sint32", pb::DecodeSint32},
      {"encode_sint64", pb::EncodeSint64},
      {"decode_sint64", pb::DecodeSint64},
      {"encode_float", pb::EncodeFloat},
      {"decode_float", pb::DecodeFloat},
      {"encode_double", pb::EncodeDouble},
      {"decode_double", pb::DecodeDouble},
      {nullptr, nullptr},
  };
  return pb::NewModule(L, kFunctions, nullptr);
}

int OpenPbIo(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"read", pb::IoRead}, {"write", pb::IoWrite}, {"dump", pb::IoDump}, {nullptr, nullptr}};
  return pb::NewModule(L, kFunctions, nullptr);
}

}  // namespace engine::lua
