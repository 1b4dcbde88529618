// The "rapidjson" script module: JSON encode/decode over RapidJSON.
//
// Encoding walks the Lua value and drives a RapidJSON (Pretty)Writer directly; decoding runs
// RapidJSON's iterative SAX reader with a handler that builds Lua tables on the Lua stack, so
// neither direction recurses without bound on the C stack.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <lua.hpp>

#include "engine/lua/modules/guarded.h"
#include "engine/lua/modules/modules.h"

namespace engine::lua {
namespace {

// RapidJSON's default allocator hands back NULL on exhaustion and then writes through it;
// throwing instead lets the function boundary report the failure.
class ThrowingAllocator {
 public:
  [[maybe_unused]] static constexpr bool kNeedFree = true;
  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    void* p = std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* Realloc(void* original, size_t /*original_size*/, size_t new_size) {
    if (new_size == 0) {
      std::free(original);
      return nullptr;
    }
    void* p = std::realloc(original, new_size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  static void Free(void* p) { std::free(p); }
};

}  // namespace
}  // namespace engine::lua

// RapidJSON 1.1.0 checks for room as `stackTop_ + n > stackEnd_`, which offsets a null pointer
// on the first push into a fresh stack (undefined behaviour, reported by UBSan). Our stacks all
// use ThrowingAllocator, so this replaces the check with a pointer difference for them.
template <>
template <typename T>
void rapidjson::internal::Stack<engine::lua::ThrowingAllocator>::Reserve(size_t count) {
  if (RAPIDJSON_UNLIKELY(static_cast<size_t>(stackEnd_ - stackTop_) < sizeof(T) * count)) {
    Expand<T>(count);
  }
}

namespace engine::lua {
namespace {

// Containers nested deeper than this are refused by both encode and decode.
constexpr int kMaxDepth = 1000;

// Upvalues shared by every module function.
constexpr int kNullUpvalue = 1;
constexpr int kObjectMtUpvalue = 2;
constexpr int kArrayMtUpvalue = 3;

// Registry keys, so that every opening of the module in one state shares the same sentinel
// and marker metatables.
char null_key;
char object_mt_key;
char array_mt_key;

constexpr const char* kTypeField = "__jsontype";

using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, ThrowingAllocator>;
using CompactWriter =
    rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;
using PrettyWriter =
    rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

// ---------------------------------------------------------------------------------------------
// Markers

enum class Kind { kAuto, kArray, kObject };

// The container kind a table's metatable asks for, read raw from its `__jsontype` field.
Kind MarkedKind(lua_State* L, int idx) {
  if (!lua_getmetatable(L, idx)) return Kind::kAuto;
  Kind kind = Kind::kAuto;
  lua_pushstring(L, kTypeField);
  if (lua_rawget(L, -2) == LUA_TSTRING) {
    std::string_view type = lua_tostring(L, -1);
    if (type == "array") {
      kind = Kind::kArray;
    } else if (type == "object") {
      kind = Kind::kObject;
    }
  }
  lua_pop(L, 2);
  return kind;
}

// ---------------------------------------------------------------------------------------------
// Encoding

struct EncodeOptions {
  bool pretty = false;
  bool sort_keys = false;
  bool empty_table_as_array = false;
};

EncodeOptions ReadOptions(lua_State* L, int idx) {
  EncodeOptions options;
  if (lua_isnoneornil(L, idx)) return options;
  luaL_checktype(L, idx, LUA_TTABLE);
  lua_getfield(L, idx, "pretty");
  options.pretty = lua_toboolean(L, -1);
  lua_getfield(L, idx, "sort_keys");
  options.sort_keys = lua_toboolean(L, -1);
  lua_getfield(L, idx, "empty_table_as_array");
  options.empty_table_as_array = lua_toboolean(L, -1);
  lua_pop(L, 3);
  return options;
}

// An unencodable value. Carries the path to the offending value, built while unwinding.
class EncodeError : public std::exception {
 public:
  explicit EncodeError(std::string message, bool with_path = true)
      : message_(std::move(message)), with_path_(with_path) {
    Compose();
  }
  void Prepend(std::string_view segment) {
    if (!with_path_) return;
    path_.insert(0, segment);
    Compose();
  }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  void Compose() { text_ = with_path_ ? fmt::format("{} (at ${})", message_, path_) : message_; }

  std::string message_;
  std::string path_;
  std::string text_;
  bool with_path_;
};

// ASCII only, whatever the C locale: decides how a key is shown in an error path.
bool IsIdentifier(std::string_view s) {
  auto letter = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !letter(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return letter(c) || digit(c); });
}

rapidjson::SizeType CheckedLength(size_t len) {
  if (len > std::numeric_limits<rapidjson::SizeType>::max()) {
    throw EncodeError("string is too long to encode");
  }
  return static_cast<rapidjson::SizeType>(len);
}

// Object keys, normalised to the text they are written as.
struct Key {
  std::string_view text;
  bool is_number;
};

template <typename Writer>
class Encoder {
 public:
  Encoder(lua_State* L, Writer& writer, const EncodeOptions& options)
      : L_(L), writer_(writer), options_(options) {}

  // Writes the value at absolute index `idx`, which sits at nesting `level` (1 for the root).
  void Encode(int idx, int level) {
    switch (lua_type(L_, idx)) {
      case LUA_TNIL:
        writer_.Null();
        return;
      case LUA_TBOOLEAN:
        writer_.Bool(lua_toboolean(L_, idx) != 0);
        return;
      case LUA_TNUMBER:
        if (lua_isinteger(L_, idx)) {
          writer_.Int64(lua_tointeger(L_, idx));
        } else {
          double d = lua_tonumber(L_, idx);
          if (!std::isfinite(d)) {
            throw EncodeError(fmt::format("cannot encode the non-finite number {}", d));
          }
          writer_.Double(d);
        }
        return;
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L_, idx, &len);
        writer_.String(s, CheckedLength(len));
        return;
      }
      case LUA_TTABLE:
        EncodeTable(idx, level);
        return;
      case LUA_TUSERDATA:
        if (lua_rawequal(L_, idx, lua_upvalueindex(kNullUpvalue))) {
          writer_.Null();
          return;
        }
        break;
      default:
        break;
    }
    throw EncodeError(fmt::format("cannot encode a {} value", luaL_typename(L_, idx)));
  }

 private:
  void EncodeTable(int idx, int level) {
    if (level > kMaxDepth) {
      throw EncodeError(fmt::format("tables nested deeper than {} levels", kMaxDepth), false);
    }
    const void* identity = lua_topointer(L_, idx);
    if (!open_.insert(identity).second) {
      throw EncodeError("cannot encode a table that contains itself (reference cycle)");
    }
    if (!lua_checkstack(L_, 4)) throw EncodeError("out of Lua stack space", false);

    Kind kind = MarkedKind(L_, idx);
    lua_Integer length = 0;
    if (kind == Kind::kArray) {
      length = static_cast<lua_Integer>(lua_rawlen(L_, idx));
    } else if (kind == Kind::kAuto) {
      kind = Classify(idx, &length);
    }
    if (kind == Kind::kArray) {
      EncodeArray(idx, length, level);
    } else {
      EncodeObject(idx, level);
    }
    open_.erase(identity);
  }

  // An unmarked table is an array when its keys are exactly 1..n; an empty one follows the
  // `empty_table_as_array` option.
  Kind Classify(int idx, lua_Integer* length) {
    lua_Integer count = 0;
    lua_Integer max = 0;
    lua_pushnil(L_);
    while (lua_next(L_, idx) != 0) {
      lua_pop(L_, 1);
      lua_Integer k = 0;
      if (!lua_isinteger(L_, -1) || (k = lua_tointeger(L_, -1)) < 1) {
        lua_pop(L_, 1);
        return Kind::kObject;
      }
      ++count;
      max = std::max(max, k);
    }
    if (count == 0) return options_.empty_table_as_array ? Kind::kArray : Kind::kObject;
    if (max != count) return Kind::kObject;
    *length = count;
    return Kind::kArray;
  }

  void EncodeArray(int idx, lua_Integer length, int level) {
    writer_.StartArray();
    for (lua_Integer i = 1; i <= length; ++i) {
      lua_rawgeti(L_, idx, i);
      try {
        Encode(lua_gettop(L_), level + 1);
      } catch (EncodeError& e) {
        e.Prepend(fmt::format("[{}]", i));
        throw;
      }
      lua_pop(L_, 1);
    }
    writer_.EndArray();
  }

  // Text of the key at `key_idx` of the object at `idx`; number text lives in `buf`.
  Key KeyText(int idx, int key_idx, char (&buf)[32]) {
    switch (lua_type(L_, key_idx)) {
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L_, key_idx, &len);
        return {std::string_view(s, len), false};
      }
      case LUA_TNUMBER: {
        char* end = nullptr;
        if (lua_isinteger(L_, key_idx)) {
          end = std::to_chars(buf, buf + sizeof(buf), lua_tointeger(L_, key_idx)).ptr;
        } else {
          // Shortest round-trip form, so that distinct float keys stay distinct.
          double d = lua_tonumber(L_, key_idx);
          if (!std::isfinite(d)) {
            throw EncodeError(fmt::format("cannot use the non-finite number {} as a key", d));
          }
          end = rapidjson::internal::dtoa(d, buf);
        }
        std::string_view text(buf, static_cast<size_t>(end - buf));
        // A number key written as text must not collide with a string key of the same text.
        lua_pushlstring(L_, text.data(), text.size());
        bool clash = lua_rawget(L_, idx) != LUA_TNIL;
        lua_pop(L_, 1);
        if (clash) {
          throw EncodeError(
              fmt::format("table has both the number key {0} and the string key \"{0}\"", text));
        }
        return {text, true};
      }
      default:
        throw EncodeError(fmt::format("cannot use a {} as an object key (only strings and numbers)",
                                      luaL_typename(L_, key_idx)));
    }
  }

  // Encodes the value on top of the stack as the member `key`, then pops it.
  void EncodeMember(const Key& key, int level) {
    writer_.Key(key.text.data(), CheckedLength(key.text.size()));
    try {
      Encode(lua_gettop(L_), level + 1);
    } catch (EncodeError& e) {
      if (key.is_number) {
        e.Prepend(fmt::format("[{}]", key.text));
      } else if (IsIdentifier(key.text)) {
        e.Prepend(fmt::format(".{}", key.text));
      } else {
        e.Prepend(fmt::format("[\"{}\"]", key.text));
      }
      throw;
    }
    lua_pop(L_, 1);
  }

  void EncodeObject(int idx, int level) {
    writer_.StartObject();
    char buf[32];
    if (!options_.sort_keys) {
      lua_pushnil(L_);
      while (lua_next(L_, idx) != 0) {
        EncodeMember(KeyText(idx, lua_gettop(L_) - 1, buf), level);
      }
      writer_.EndObject();
      return;
    }

    struct Entry {
      std::string text;
      bool is_number;
    };
    std::vector<Entry> entries;
    lua_pushnil(L_);
    while (lua_next(L_, idx) != 0) {
      Key key = KeyText(idx, lua_gettop(L_) - 1, buf);
      entries.push_back({std::string(key.text), key.is_number});
      lua_pop(L_, 1);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.text < b.text; });
    for (const Entry& entry : entries) {
      // Number key text is exact (integers, shortest round-trip floats), so converting it
      // back yields the original key.
      if (entry.is_number) {
        lua_stringtonumber(L_, entry.text.c_str());
      } else {
        lua_pushlstring(L_, entry.text.data(), entry.text.size());
      }
      lua_rawget(L_, idx);
      EncodeMember({entry.text, entry.is_number}, level);
    }
    writer_.EndObject();
  }

  lua_State* L_;
  Writer& writer_;
  const EncodeOptions& options_;
  std::unordered_set<const void*> open_;  // tables on the current path, for cycle detection
};

template <typename Writer>
void EncodeWith(lua_State* L, int idx, const EncodeOptions& options, Buffer& out) {
  Writer writer(out);
  Encoder<Writer> encoder(L, writer, options);
  encoder.Encode(idx, 1);
}

// Encodes the value at `idx` into `out`; throws EncodeError for values JSON cannot hold.
void EncodeValue(lua_State* L, int idx, const EncodeOptions& options, Buffer& out) {
  idx = lua_absindex(L, idx);
  if (options.pretty) {
    EncodeWith<PrettyWriter>(L, idx, options, out);
  } else {
    EncodeWith<CompactWriter>(L, idx, options, out);
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding

// SAX handler that builds the decoded value on the Lua stack: each open container sits on the
// stack (an object with its pending key above it) until it is closed and stored in its parent.
class TableBuilder {
 public:
  explicit TableBuilder(lua_State* L) : L_(L) {}

  bool Null() {
    lua_pushvalue(L_, lua_upvalueindex(kNullUpvalue));
    return Store();
  }
  bool Bool(bool b) {
    lua_pushboolean(L_, b);
    return Store();
  }
  // Numbers arrive as their text (kParseNumbersAsStringsFlag): RapidJSON 1.1.0's full-precision
  // conversion misreads some inputs (0.0e301 comes out as -2.2e-75), so they are converted here.
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    std::string_view text(s, len);
    if (text.find_first_of(".eE") == std::string_view::npos) {
      lua_Integer i = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      if (ec == std::errc() && end == text.data() + text.size()) return Push(i);
      // Past the 64-bit signed range (including uint64 values above INT64_MAX): a float.
    }
    double d = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      if (AtLeastOne(text)) {
        error_ = "Number too big to be stored in double.";
        return false;
      }
      d = text[0] == '-' ? -0.0 : 0.0;  // underflow
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      error_ = fmt::format("Invalid number '{}'.", text);
      return false;
    }
    return Push(d);
  }
  // Typed number events are not produced with kParseNumbersAsStringsFlag; kept correct anyway.
  bool Int(int i) { return Push(static_cast<lua_Integer>(i)); }
  bool Uint(unsigned u) { return Push(static_cast<lua_Integer>(u)); }
  bool Int64(int64_t i) { return Push(static_cast<lua_Integer>(i)); }
  bool Uint64(uint64_t u) {
    if (u > static_cast<uint64_t>(std::numeric_limits<lua_Integer>::max())) {
      return Push(static_cast<double>(u));
    }
    return Push(static_cast<lua_Integer>(u));
  }
  bool Double(double d) { return Push(d); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    lua_pushlstring(L_, s, len);
    return Store();
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    lua_pushlstring(L_, s, len);
    return true;
  }
  bool StartObject() { return Open(false); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(true); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool too_deep() const { return too_deep_; }
  // Why the handler stopped the parse, when it was not the depth bound.
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool is_array;
    lua_Integer count;
  };

  bool Push(lua_Integer i) {
    lua_pushinteger(L_, i);
    return Store();
  }
  bool Push(double d) {
    lua_pushnumber(L_, d);
    return Store();
  }

  // Whether the JSON number `text` is at least 1 in magnitude, judged from the position of its
  // first significant digit and its exponent; tells overflow from underflow.
  static bool AtLeastOne(std::string_view text) {
    long long exponent = 0;
    size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view digits = text.substr(e + 1);
      bool negative = !digits.empty() && digits[0] == '-';
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
      if (ec != std::errc()) return !negative;  // an exponent beyond long long decides alone
      if (negative) exponent = -exponent;
      text = text.substr(0, e);
    }
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    long long lead = 0;  // decimal exponent of the first significant digit, plus one
    if (size_t nz = whole.find_first_not_of('0'); nz != std::string_view::npos) {
      lead = static_cast<long long>(whole.size() - nz);
    } else if (size_t fz = fraction.find_first_not_of('0'); fz != std::string_view::npos) {
      lead = -static_cast<long long>(fz);
    } else {
      return false;  // zero
    }
    return lead + exponent > 0;
  }

  // Moves the value on top of the stack into the innermost open container.
  bool Store() {
    if (frames_.empty()) return true;  // the root stays on the stack
    Frame& frame = frames_.back();
    if (frame.is_array) {
      lua_rawseti(L_, -2, ++frame.count);
    } else {
      lua_rawset(L_, -3);
    }
    return true;
  }

  bool Open(bool is_array) {
    if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    if (!lua_checkstack(L_, 4)) return false;
    lua_newtable(L_);
    lua_pushvalue(L_, lua_upvalueindex(is_array ? kArrayMtUpvalue : kObjectMtUpvalue));
    lua_setmetatable(L_, -2);
    frames_.push_back({is_array, 0});
    return true;
  }

  bool Close() {
    frames_.pop_back();
    return Store();
  }

  lua_State* L_;
  std::vector<Frame> frames_;
  bool too_deep_ = false;
  std::string error_;
};

// Decodes `len` bytes at `text` (NUL-terminated, as Lua strings and std::string are). Pushes
// the value and returns 1, or pushes nil and a message and returns 2.
int DecodeText(lua_State* L, const char* text, size_t len, std::string_view origin = {}) {
  int base = lua_gettop(L);
  TableBuilder builder(L);
  rapidjson::StringStream stream(text);
  Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);

  std::string message;
  if (builder.too_deep()) {
    message = fmt::format("containers nested deeper than {} levels (at offset {})", kMaxDepth,
                          result.Offset());
  } else if (!builder.error().empty()) {
    message = fmt::format("{} (at offset {})", builder.error(), result.Offset());
  } else if (result.IsError()) {
    message = fmt::format("{} (at offset {})", rapidjson::GetParseError_En(result.Code()),
                          result.Offset());
  } else if (stream.Tell() != len) {
    // The reader stops at a NUL byte; anything after it is not part of a JSON text.
    message = fmt::format("unexpected NUL byte (at offset {})", stream.Tell());
  }
  if (message.empty()) {
    lua_settop(L, base + 1);
    return 1;
  }
  lua_settop(L, base);
  lua_pushnil(L);
  if (origin.empty()) {
    lua_pushlstring(L, message.data(), message.size());
  } else {
    std::string full = fmt::format("{}: {}", origin, message);
    lua_pushlstring(L, full.data(), full.size());
  }
  return 2;
}

// ---------------------------------------------------------------------------------------------
// Files

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int PushFailure(lua_State* L, const std::string& message) {
  lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

// ---------------------------------------------------------------------------------------------
// Module functions

int Encode(lua_State* L) {
  luaL_checkany(L, 1);
  EncodeOptions options = ReadOptions(L, 2);
  return Guarded(L, "rapidjson", "encode", [&] {
    Buffer out;
    EncodeValue(L, 1, options, out);
    lua_pushlstring(L, out.GetString(), out.GetSize());
    return 1;
  });
}

int Decode(lua_State* L) {
  size_t len = 0;
  const char* text = luaL_checklstring(L, 1, &len);
  return Guarded(L, "rapidjson", "decode", [&] { return DecodeText(L, text, len); });
}

int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return Guarded(L, "rapidjson", "load", [&] {
    File file(std::fopen(path, "rb"));
    if (!file) return PushFailure(L, fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    std::string content;
    char chunk[64 * 1024];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) content.append(chunk, n);
    if (std::ferror(file.get())) {
      return PushFailure(L, fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    }
    return DecodeText(L, content.c_str(), content.size(), path);
  });
}

int Dump(lua_State* L) {
  luaL_checkany(L, 1);
  const char* path = luaL_checkstring(L, 2);
  EncodeOptions options = ReadOptions(L, 3);
  return Guarded(L, "rapidjson", "dump", [&] {
    // Encode first, so that a value that cannot be encoded leaves an existing file alone.
    Buffer out;
    try {
      EncodeValue(L, 1, options, out);
    } catch (const EncodeError& e) {
      return PushFailure(L, e.what());
    }
    File file(std::fopen(path, "wb"));
    if (!file) return PushFailure(L, fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    bool ok = std::fwrite(out.GetString(), 1, out.GetSize(), file.get()) == out.GetSize();
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) return PushFailure(L, fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    lua_pushboolean(L, 1);
    return 1;
  });
}

// object([t]) / array([t]): marks t (or a new table). A table already carrying one of the
// shared markers gets the other shared marker; a foreign metatable gets the field set in place.
int Mark(lua_State* L, int mt_upvalue, const char* type) {
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_newtable(L);
  } else {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
  }
  if (lua_getmetatable(L, 1) && !lua_rawequal(L, -1, lua_upvalueindex(kObjectMtUpvalue)) &&
      !lua_rawequal(L, -1, lua_upvalueindex(kArrayMtUpvalue))) {
    lua_pushstring(L, type);
    lua_setfield(L, -2, kTypeField);
  } else {
    lua_pushvalue(L, lua_upvalueindex(mt_upvalue));
    lua_setmetatable(L, 1);
  }
  lua_settop(L, 1);
  return 1;
}

int Object(lua_State* L) {
  return Mark(L, kObjectMtUpvalue, "object");
}
int Array(lua_State* L) {
  return Mark(L, kArrayMtUpvalue, "array");
}

int IsObject(lua_State* L) {
  lua_pushboolean(L, lua_istable(L, 1) && MarkedKind(L, 1) == Kind::kObject);
  return 1;
}

int IsArray(lua_State* L) {
  lua_pushboolean(L, lua_istable(L, 1) && MarkedKind(L, 1) == Kind::kArray);
  return 1;
}

int NullToString(lua_State* L) {
  lua_pushliteral(L, "null");
  return 1;
}

// Pushes the registry value under `key`, creating it with `make` on first use.
template <typename Make>
void PushShared(lua_State* L, const void* key, Make&& make) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) != LUA_TNIL) return;
  lua_pop(L, 1);
  make();
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

void PushMarker(lua_State* L, const void* key, const char* type) {
  PushShared(L, key, [&] {
    lua_createtable(L, 0, 1);
    lua_pushstring(L, type);
    lua_setfield(L, -2, kTypeField);
  });
}

}  // namespace

int OpenRapidJson(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"encode", Encode},     {"decode", Decode},   {"load", Load},
      {"dump", Dump},         {"object", Object},   {"array", Array},
      {"isobject", IsObject}, {"isarray", IsArray}, {nullptr, nullptr},
  };
  luaL_checkversion(L);
  lua_createtable(L, 0, 12);

  PushShared(L, &null_key, [&] {
    lua_newuserdatauv(L, 0, 0);
    lua_createtable(L, 0, 2);
    lua_pushliteral(L, "rapidjson.null");
    lua_setfield(L, -2, "__name");
    lua_pushcfunction(L, NullToString);
    lua_setfield(L, -2, "__tostring");
    lua_setmetatable(L, -2);
  });
  PushMarker(L, &object_mt_key, "object");
  PushMarker(L, &array_mt_key, "array");

  lua_pushvalue(L, -3);
  lua_setfield(L, -5, "null");
  luaL_setfuncs(L, kFunctions, 3);

  lua_pushliteral(L, "rapidjson");
  lua_setfield(L, -2, "_NAME");
  lua_pushliteral(L, RAPIDJSON_VERSION_STRING);
  lua_setfield(L, -2, "_VERSION");
  return 1;
}

}  // namespace engine::lua
