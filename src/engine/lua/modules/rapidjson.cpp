// The "rapidjson" script module: JSON encode/decode, documents with JSON Pointer access, and
// JSON Schema validation, over RapidJSON.
//
// Encoding walks the Lua value and drives a SAX handler directly: a RapidJSON (Pretty)Writer
// for text, a RapidJSON document for Document values. Decoding runs RapidJSON's iterative SAX
// reader with number text converted exactly here, into Lua tables on the Lua stack or into a
// document. Nesting is bounded both ways, so nothing recurses without bound on the C stack.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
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

// Containers nested deeper than this are refused by decoding and documents, and by encoding
// whatever its max_depth option asks.
constexpr int kMaxDepth = 1000;

// Upvalues shared by every module function and method.
constexpr int kNullUpvalue = 1;
constexpr int kObjectMtUpvalue = 2;
constexpr int kArrayMtUpvalue = 3;
constexpr int kUpvalueCount = 3;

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
using Document =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<ThrowingAllocator>,
                               ThrowingAllocator>;
using Value = Document::ValueType;
using Pointer = rapidjson::GenericPointer<Value, ThrowingAllocator>;
using SchemaDocument = rapidjson::GenericSchemaDocument<Value, ThrowingAllocator>;
using SchemaValidator = rapidjson::GenericSchemaValidator<
    SchemaDocument, rapidjson::BaseReaderHandler<rapidjson::UTF8<>>, ThrowingAllocator>;

std::string_view Text(const Buffer& buffer) {
  return {buffer.GetString(), buffer.GetSize()};
}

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
  int max_depth = kMaxDepth;  // tables nested deeper are refused; never above kMaxDepth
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
  if (lua_getfield(L, idx, "max_depth") != LUA_TNIL) {
    int is_integer = 0;
    lua_Integer depth = lua_tointegerx(L, -1, &is_integer);
    if (!is_integer) {
      luaL_error(L, "the max_depth option must be an integer, got %s", luaL_typename(L, -1));
    }
    options.max_depth = static_cast<int>(std::clamp<lua_Integer>(depth, 0, kMaxDepth));
  }
  lua_pop(L, 4);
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

rapidjson::SizeType CheckedSize(size_t size) {
  if (size > std::numeric_limits<rapidjson::SizeType>::max()) {
    throw EncodeError("string or table is too long to encode");
  }
  return static_cast<rapidjson::SizeType>(size);
}

// A float with no fraction inside the 64-bit range is written as an integer: 1990.0 as 1990.
bool AsInteger(double d, int64_t* out) {
  if (std::trunc(d) != d || d < -0x1p63 || d >= 0x1p63) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

// Walks a Lua value and sends it as SAX events to `Handler`: a RapidJSON writer or document.
//
// A table is an array when its metatable's `__jsontype` says "array", or, unmarked, when its
// length (`#`, raw) is above 0 or it is empty and `empty_table_as_array` is set; array
// elements are 1..length, holes written as null. Otherwise it is an object of its string keys;
// other keys are left out.
template <typename Handler>
class Encoder {
 public:
  // `base` counts the containers already open around the value in the handler's output.
  Encoder(lua_State* L, Handler& out, const EncodeOptions& options, int base = 0)
      : L_(L), out_(out), options_(options), base_(base) {}

  // Sends the value at absolute index `idx`, which sits at nesting `level` (1 for the root).
  void Encode(int idx, int level) {
    switch (lua_type(L_, idx)) {
      case LUA_TNIL:
        out_.Null();
        return;
      case LUA_TBOOLEAN:
        out_.Bool(lua_toboolean(L_, idx) != 0);
        return;
      case LUA_TNUMBER: {
        int64_t i = 0;
        if (lua_isinteger(L_, idx)) {
          out_.Int64(lua_tointeger(L_, idx));
          return;
        }
        double d = lua_tonumber(L_, idx);
        if (!std::isfinite(d)) {
          throw EncodeError(fmt::format("cannot encode the non-finite number {}", d));
        }
        if (AsInteger(d, &i)) {
          out_.Int64(i);
        } else {
          out_.Double(d);
        }
        return;
      }
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L_, idx, &len);
        out_.String(s, CheckedSize(len), true);
        return;
      }
      case LUA_TTABLE:
        EncodeTable(idx, level);
        return;
      case LUA_TUSERDATA:
        if (lua_rawequal(L_, idx, lua_upvalueindex(kNullUpvalue))) {
          out_.Null();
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
    if (base_ + level > options_.max_depth) {
      throw EncodeError(fmt::format("tables nested deeper than {} levels", options_.max_depth),
                        false);
    }
    const void* identity = lua_topointer(L_, idx);
    if (!open_.insert(identity).second) {
      throw EncodeError("cannot encode a table that contains itself (reference cycle)");
    }
    if (!lua_checkstack(L_, 4)) throw EncodeError("out of Lua stack space", false);

    Kind kind = MarkedKind(L_, idx);
    size_t length = kind == Kind::kObject ? 0 : lua_rawlen(L_, idx);
    if (kind == Kind::kAuto) {
      bool array = length > 0 || (options_.empty_table_as_array && IsEmpty(idx));
      kind = array ? Kind::kArray : Kind::kObject;
    }
    if (kind == Kind::kArray) {
      EncodeArray(idx, length, level);
    } else {
      EncodeObject(idx, level);
    }
    open_.erase(identity);
  }

  bool IsEmpty(int idx) {
    lua_pushnil(L_);
    if (lua_next(L_, idx) == 0) return true;
    lua_pop(L_, 2);
    return false;
  }

  void EncodeArray(int idx, size_t length, int level) {
    rapidjson::SizeType count = CheckedSize(length);
    out_.StartArray();
    for (size_t i = 1; i <= length; ++i) {
      lua_rawgeti(L_, idx, static_cast<lua_Integer>(i));
      try {
        Encode(lua_gettop(L_), level + 1);
      } catch (EncodeError& e) {
        e.Prepend(fmt::format("[{}]", i));
        throw;
      }
      lua_pop(L_, 1);
    }
    out_.EndArray(count);
  }

  // Sends the value on top of the stack as the member `key`, then pops it.
  void EncodeMember(std::string_view key, int level) {
    out_.Key(key.data(), CheckedSize(key.size()), true);
    try {
      Encode(lua_gettop(L_), level + 1);
    } catch (EncodeError& e) {
      if (IsIdentifier(key)) {
        e.Prepend(fmt::format(".{}", key));
      } else {
        e.Prepend(fmt::format("[\"{}\"]", key));
      }
      throw;
    }
    lua_pop(L_, 1);
  }

  // The key on top of the stack, when it is a string; its text stays valid while the table
  // holds the key.
  std::optional<std::string_view> StringKey() {
    if (lua_type(L_, -2) != LUA_TSTRING) return std::nullopt;
    size_t len = 0;
    const char* s = lua_tolstring(L_, -2, &len);
    return std::string_view(s, len);
  }

  void EncodeObject(int idx, int level) {
    out_.StartObject();
    size_t count = 0;
    if (!options_.sort_keys) {
      lua_pushnil(L_);
      while (lua_next(L_, idx) != 0) {
        if (auto key = StringKey()) {
          EncodeMember(*key, level);
          ++count;
        } else {
          lua_pop(L_, 1);
        }
      }
      out_.EndObject(CheckedSize(count));
      return;
    }

    std::vector<std::string_view> keys;
    lua_pushnil(L_);
    while (lua_next(L_, idx) != 0) {
      if (auto key = StringKey()) keys.push_back(*key);
      lua_pop(L_, 1);
    }
    std::sort(keys.begin(), keys.end());
    for (std::string_view key : keys) {
      lua_pushlstring(L_, key.data(), key.size());
      lua_rawget(L_, idx);
      EncodeMember(key, level);
    }
    out_.EndObject(CheckedSize(keys.size()));
  }

  lua_State* L_;
  Handler& out_;
  const EncodeOptions& options_;
  int base_;
  std::unordered_set<const void*> open_;  // tables on the current path, for cycle detection
};

// Encodes the value at `idx` into `out`; throws EncodeError for values JSON cannot hold.
void EncodeValue(lua_State* L, int idx, const EncodeOptions& options, Buffer& out) {
  idx = lua_absindex(L, idx);
  if (options.pretty) {
    PrettyWriter writer(out);
    Encoder<PrettyWriter>(L, writer, options).Encode(idx, 1);
  } else {
    CompactWriter writer(out);
    Encoder<CompactWriter>(L, writer, options).Encode(idx, 1);
  }
}

// Makes `doc` the value at `idx`, which will sit below `base` containers of a document.
void FillDocument(lua_State* L, int idx, Document& doc, int base = 0) {
  idx = lua_absindex(L, idx);
  EncodeOptions options;
  auto generate = [&](Document& handler) {
    Encoder<Document>(L, handler, options, base).Encode(idx, 1);
    return true;
  };
  doc.Populate(generate);
}

void WriteValue(const Value& value, bool pretty, Buffer& out) {
  if (pretty) {
    PrettyWriter writer(out);
    value.Accept(writer);
  } else {
    CompactWriter writer(out);
    value.Accept(writer);
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding

// Whether the JSON number `text` is at least 1 in magnitude, judged from the position of its
// first significant digit and its exponent; tells overflow from underflow.
bool AtLeastOne(std::string_view text) {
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

// Passes a reader's events on to `Handler` (the Lua table builder or a RapidJSON document),
// with two changes: containers nested deeper than kMaxDepth stop the parse, and numbers, which
// arrive as their text (kParseNumbersAsStringsFlag), are converted here, because RapidJSON
// 1.1.0's full-precision conversion misreads some inputs (0.0e301 comes out as -2.2e-75).
// Integers that fit 64 bits arrive as Int64, every other number as Double.
template <typename Handler>
class ExactNumbers {
 public:
  explicit ExactNumbers(Handler& out) : out_(out) {}

  bool Null() { return out_.Null(); }
  bool Bool(bool b) { return out_.Bool(b); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    std::string_view text(s, len);
    if (text.find_first_of(".eE") == std::string_view::npos) {
      int64_t i = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      if (ec == std::errc() && end == text.data() + text.size()) return out_.Int64(i);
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
    return out_.Double(d);
  }
  // Typed number events are not produced with kParseNumbersAsStringsFlag; kept correct anyway.
  bool Int(int i) { return out_.Int64(i); }
  bool Uint(unsigned u) { return out_.Int64(u); }
  bool Int64(int64_t i) { return out_.Int64(i); }
  bool Uint64(uint64_t u) {
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return out_.Double(static_cast<double>(u));
    }
    return out_.Int64(static_cast<int64_t>(u));
  }
  bool Double(double d) { return out_.Double(d); }
  bool String(const char* s, rapidjson::SizeType len, bool copy) {
    return out_.String(s, len, copy);
  }
  bool Key(const char* s, rapidjson::SizeType len, bool copy) { return out_.Key(s, len, copy); }
  bool StartObject() { return Enter() && out_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    return out_.EndObject(n);
  }
  bool StartArray() { return Enter() && out_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    return out_.EndArray(n);
  }

  // Why the parse was stopped here, if it was.
  const std::string& error() const { return error_; }

 private:
  bool Enter() {
    if (depth_ == kMaxDepth) {
      error_ = fmt::format("containers nested deeper than {} levels", kMaxDepth);
      return false;
    }
    ++depth_;
    return true;
  }

  Handler& out_;
  int depth_ = 0;
  std::string error_;
};

// Parses the JSON text of `len` bytes at `text` (NUL-terminated, as Lua strings and std::string
// are) into `out`. Gives why it is not valid JSON, or nothing when it is.
template <typename Handler>
std::string ParseJson(const char* text, size_t len, Handler& out) {
  ExactNumbers<Handler> exact(out);
  rapidjson::StringStream stream(text);
  Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, exact);
  if (!exact.error().empty())
    return fmt::format("{} (at offset {})", exact.error(), result.Offset());
  if (result.IsError()) {
    return fmt::format("{} (at offset {})", rapidjson::GetParseError_En(result.Code()),
                       result.Offset());
  }
  if (stream.Tell() != len) {
    // The reader stops at a NUL byte; anything after it is not part of a JSON text.
    return fmt::format("unexpected NUL byte (at offset {})", stream.Tell());
  }
  return {};
}

// Parses the JSON text into `doc`, which keeps its value when the text is not valid JSON.
std::string ParseInto(Document& doc, const char* text, size_t len) {
  std::string message;
  auto generate = [&](Document& handler) {
    message = ParseJson(text, len, handler);
    return message.empty();
  };
  doc.Populate(generate);
  return message;
}

// Builds the decoded value on the Lua stack: each open container sits on the stack (an object
// with its pending key above it) until it is closed and stored in its parent.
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
  bool Int64(int64_t i) {
    lua_pushinteger(L_, static_cast<lua_Integer>(i));
    return Store();
  }
  bool Double(double d) {
    lua_pushnumber(L_, d);
    return Store();
  }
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

 private:
  struct Frame {
    bool is_array;
    lua_Integer count;
  };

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
};

// Decodes `len` bytes at `text` (NUL-terminated). Pushes the value and returns 1, or pushes
// nil and a message, prefixed by `origin` when given, and returns 2.
int DecodeText(lua_State* L, const char* text, size_t len, std::string_view origin = {}) {
  int base = lua_gettop(L);
  TableBuilder builder(L);
  std::string message = ParseJson(text, len, builder);
  if (message.empty()) {
    lua_settop(L, base + 1);
    return 1;
  }
  lua_settop(L, base);
  lua_pushnil(L);
  if (!origin.empty()) message = fmt::format("{}: {}", origin, message);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

// Pushes the Lua value of `value`, as decode gives it. Documents nest at most kMaxDepth deep.
void PushValue(lua_State* L, const Value& value) {
  luaL_checkstack(L, 3, "JSON value nested too deep");
  switch (value.GetType()) {
    case rapidjson::kNullType:
      lua_pushvalue(L, lua_upvalueindex(kNullUpvalue));
      return;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      lua_pushboolean(L, value.GetBool());
      return;
    case rapidjson::kNumberType:
      if (value.IsInt64()) {
        lua_pushinteger(L, static_cast<lua_Integer>(value.GetInt64()));
      } else {
        lua_pushnumber(L, value.GetDouble());
      }
      return;
    case rapidjson::kStringType:
      lua_pushlstring(L, value.GetString(), value.GetStringLength());
      return;
    case rapidjson::kArrayType: {
      lua_createtable(L, static_cast<int>(std::min<size_t>(value.Size(), INT_MAX)), 0);
      lua_pushvalue(L, lua_upvalueindex(kArrayMtUpvalue));
      lua_setmetatable(L, -2);
      lua_Integer i = 0;
      for (const Value& element : value.GetArray()) {
        PushValue(L, element);
        lua_rawseti(L, -2, ++i);
      }
      return;
    }
    case rapidjson::kObjectType:
      lua_createtable(L, 0, static_cast<int>(std::min<size_t>(value.MemberCount(), INT_MAX)));
      lua_pushvalue(L, lua_upvalueindex(kObjectMtUpvalue));
      lua_setmetatable(L, -2);
      for (const auto& member : value.GetObject()) {
        lua_pushlstring(L, member.name.GetString(), member.name.GetStringLength());
        PushValue(L, member.value);
        lua_rawset(L, -3);
      }
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Files

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole file into `content`; gives why it could not, or nothing.
std::string ReadWholeFile(const char* path, std::string& content) {
  File file(std::fopen(path, "rb"));
  if (!file) return fmt::format("cannot open {}: {}", path, std::strerror(errno));
  char chunk[64 * 1024];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) content.append(chunk, n);
  if (std::ferror(file.get())) return fmt::format("cannot read {}: {}", path, std::strerror(errno));
  return {};
}

// The JSON text of a file: its content after a UTF-8 byte order mark, if it starts with one.
std::string_view JsonText(const std::string& content) {
  std::string_view text = content;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// Writes `data` as the whole file; gives why it could not, or nothing.
std::string WriteWholeFile(const char* path, std::string_view data) {
  File file(std::fopen(path, "wb"));
  if (!file) return fmt::format("cannot open {}: {}", path, std::strerror(errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
  ok = std::fclose(file.release()) == 0 && ok;
  if (!ok) return fmt::format("cannot write {}: {}", path, std::strerror(errno));
  return {};
}

// `first` (nil or false) and the message, as a function's two results.
int PushFailure(lua_State* L, std::string_view message, bool as_false = false) {
  if (as_false) {
    lua_pushboolean(L, 0);
  } else {
    lua_pushnil(L);
  }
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

// A file that cannot be read raises; one that is not valid JSON gives nil and why.
int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return Guarded(L, "rapidjson", "load", [&] {
    std::string content;
    if (std::string error = ReadWholeFile(path, content); !error.empty()) {
      throw std::runtime_error(error);
    }
    std::string_view text = JsonText(content);
    return DecodeText(L, text.data(), text.size(), path);
  });
}

// Gives true, or false and why when the value cannot be encoded or the file written.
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
      return PushFailure(L, e.what(), true);
    }
    if (std::string error = WriteWholeFile(path, Text(out)); !error.empty()) {
      return PushFailure(L, error, true);
    }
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

// ---------------------------------------------------------------------------------------------
// Document, SchemaDocument and SchemaValidator objects
//
// Each is a userdata holding an optional object, emptied by __gc, so a method called on a
// collected object raises instead of touching freed memory.

template <typename T>
struct Class;
template <>
struct Class<Document> {
  static constexpr const char* kName = "rapidjson.Document";
};
template <>
struct Class<SchemaDocument> {
  static constexpr const char* kName = "rapidjson.SchemaDocument";
};
template <>
struct Class<SchemaValidator> {
  static constexpr const char* kName = "rapidjson.SchemaValidator";
};

template <typename T>
using Slot = std::optional<T>;

// Pushes a new, empty object of class T.
template <typename T>
Slot<T>& NewSlot(lua_State* L, int user_values = 0) {
  auto* slot = new (lua_newuserdatauv(L, sizeof(Slot<T>), user_values)) Slot<T>();
  luaL_setmetatable(L, Class<T>::kName);
  return *slot;
}

template <typename T>
Slot<T>* TestSlot(lua_State* L, int idx) {
  return static_cast<Slot<T>*>(luaL_testudata(L, idx, Class<T>::kName));
}

template <typename T>
T& Check(lua_State* L, int idx) {
  auto* slot = static_cast<Slot<T>*>(luaL_checkudata(L, idx, Class<T>::kName));
  if (!*slot) luaL_error(L, "%s: the object was collected", Class<T>::kName);
  return **slot;
}

template <typename T>
int Collect(lua_State* L) {
  static_cast<Slot<T>*>(luaL_checkudata(L, 1, Class<T>::kName))->reset();
  return 0;
}

// A JSON pointer from its text; raises when the text is not one.
Pointer CheckPointer(lua_State* L, int idx) {
  size_t len = 0;
  const char* text = luaL_checklstring(L, idx, &len);
  Pointer pointer(text, len);
  if (!pointer.IsValid()) {
    const char* why = "invalid";
    switch (pointer.GetParseErrorCode()) {
      case rapidjson::kPointerParseErrorTokenMustBeginWithSolidus:
        why = "a token must begin with '/'";
        break;
      case rapidjson::kPointerParseErrorInvalidEscape:
        why = "invalid escape";
        break;
      case rapidjson::kPointerParseErrorInvalidPercentEncoding:
        why = "invalid percent encoding";
        break;
      case rapidjson::kPointerParseErrorCharacterMustPercentEncode:
        why = "a character must be percent-encoded";
        break;
      default:
        break;
    }
    luaL_error(L, "invalid JSON pointer '%s': %s (at offset %d)", text, why,
               static_cast<int>(pointer.GetParseErrorOffset()));
  }
  return pointer;
}

// Document([text | table]): a document, null without an argument. Text that is not valid
// JSON leaves it null; parse tells why.
int NewDocument(lua_State* L) {
  int type = lua_type(L, 1);
  if (type != LUA_TNONE && type != LUA_TSTRING && type != LUA_TTABLE) {
    return luaL_typeerror(L, 1, "string or table");
  }
  Slot<Document>& slot = NewSlot<Document>(L);
  int self = lua_gettop(L);
  return Guarded(L, "rapidjson", "Document", [&] {
    Document& doc = slot.emplace();
    if (type == LUA_TSTRING) {
      size_t len = 0;
      const char* text = lua_tolstring(L, 1, &len);
      ParseInto(doc, text, len);
    } else if (type == LUA_TTABLE) {
      FillDocument(L, 1, doc);
    }
    lua_settop(L, self);
    return 1;
  });
}

// doc:parse(text): true, or nil and why (the document keeps its value).
int DocumentParse(lua_State* L) {
  Document& doc = Check<Document>(L, 1);
  size_t len = 0;
  const char* text = luaL_checklstring(L, 2, &len);
  return Guarded(L, "rapidjson", "Document:parse", [&] {
    std::string message = ParseInto(doc, text, len);
    if (!message.empty()) return PushFailure(L, message);
    lua_pushboolean(L, 1);
    return 1;
  });
}

// doc:parseFile(path): true, or nil and why, also when the file cannot be read.
int DocumentParseFile(lua_State* L) {
  Document& doc = Check<Document>(L, 1);
  const char* path = luaL_checkstring(L, 2);
  return Guarded(L, "rapidjson", "Document:parseFile", [&] {
    std::string content;
    if (std::string error = ReadWholeFile(path, content); !error.empty()) {
      return PushFailure(L, error);
    }
    std::string_view text = JsonText(content);
    std::string message = ParseInto(doc, text.data(), text.size());
    if (!message.empty()) return PushFailure(L, fmt::format("{}: {}", path, message));
    lua_pushboolean(L, 1);
    return 1;
  });
}

// doc:get(pointer [, default]): the Lua value at the pointer, or `default` when there is none.
int DocumentGet(lua_State* L) {
  Document& doc = Check<Document>(L, 1);
  Pointer pointer = CheckPointer(L, 2);
  return Guarded(L, "rapidjson", "Document:get", [&] {
    if (const Value* value = pointer.Get(doc)) {
      PushValue(L, *value);
    } else {
      lua_settop(L, 3);
    }
    return 1;
  });
}

// doc:set(pointer, value): puts the Lua value at the pointer, making the containers on its way.
int DocumentSet(lua_State* L) {
  Document& doc = Check<Document>(L, 1);
  Pointer pointer = CheckPointer(L, 2);
  luaL_checkany(L, 3);
  return Guarded(L, "rapidjson", "Document:set", [&] {
    // Each token stands for a container above the value.
    if (pointer.GetTokenCount() > static_cast<size_t>(kMaxDepth)) {
      throw EncodeError(fmt::format("the pointer is deeper than {} levels", kMaxDepth), false);
    }
    Document value(&doc.GetAllocator());
    FillDocument(L, 3, value, static_cast<int>(pointer.GetTokenCount()));
    pointer.Set(doc, static_cast<Value&>(value));
    return 0;
  });
}

// doc:stringify([options]): the document as JSON text; `pretty` is the one option.
int DocumentStringify(lua_State* L) {
  Document& doc = Check<Document>(L, 1);
  EncodeOptions options = ReadOptions(L, 2);
  return Guarded(L, "rapidjson", "Document:stringify", [&] {
    Buffer out;
    WriteValue(doc, options.pretty, out);
    lua_pushlstring(L, out.GetString(), out.GetSize());
    return 1;
  });
}

// doc:save(path [, options]): true, or false and why.
int DocumentSave(lua_State* L) {
  Document& doc = Check<Document>(L, 1);
  const char* path = luaL_checkstring(L, 2);
  EncodeOptions options = ReadOptions(L, 3);
  return Guarded(L, "rapidjson", "Document:save", [&] {
    Buffer out;
    WriteValue(doc, options.pretty, out);
    if (std::string error = WriteWholeFile(path, Text(out)); !error.empty()) {
      return PushFailure(L, error, true);
    }
    lua_pushboolean(L, 1);
    return 1;
  });
}

// The validator at `idx`, after checking that its schema is still there.
SchemaValidator& CheckValidator(lua_State* L, int idx) {
  SchemaValidator& validator = Check<SchemaValidator>(L, idx);
  lua_getiuservalue(L, idx, 1);
  Check<SchemaDocument>(L, -1);
  lua_pop(L, 1);
  return validator;
}

// The pointer as a URI fragment ("#/a/0"), as RapidJSON's StringifyUriFragment writes it, but
// byte by byte: that one reads past the end of a name that is not valid UTF-8.
std::string UriFragment(const Pointer& pointer) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (size_t i = 0; i < pointer.GetTokenCount(); ++i) {
    const Pointer::Token& token = pointer.GetTokens()[i];
    out += '/';
    for (char c : std::string_view(token.name, token.length)) {
      bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   c == '-' || c == '.' || c == '_';
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else if (plain) {
        out += c;
      } else {
        auto byte = static_cast<unsigned char>(c);
        out += {'%', kHex[byte >> 4], kHex[byte & 15]};
      }
    }
  }
  return out;
}

// true, or false and which keyword failed where.
int Validate(lua_State* L, SchemaValidator& validator, const Document& doc) {
  return Guarded(L, "rapidjson", "validate", [&] {
    validator.Reset();
    doc.Accept(validator);
    if (validator.IsValid()) {
      lua_pushboolean(L, 1);
      return 1;
    }
    const char* keyword = validator.GetInvalidSchemaKeyword();
    return PushFailure(
        L,
        fmt::format("invalid \"{}\" in document at pointer \"{}\"", keyword ? keyword : "",
                    UriFragment(validator.GetInvalidDocumentPointer())),
        true);
  });
}

int DocumentValidate(lua_State* L) {
  Document& doc = Check<Document>(L, 1);
  return Validate(L, CheckValidator(L, 2), doc);
}

int ValidatorValidate(lua_State* L) {
  SchemaValidator& validator = CheckValidator(L, 1);
  return Validate(L, validator, Check<Document>(L, 2));
}

// ---------------------------------------------------------------------------------------------
// Schema checks
//
// RapidJSON 1.1.0 turns some malformed schemas into crashes or undefined behaviour; schemas
// that would reach one are refused, with the reason:
// - a chain of local "$ref"s that loops recurses until the stack overflows; one that ends at a
//   non-object makes it read members of that value; one that ends at nothing, or at an object
//   it cannot find, leaves the sub-schema null (under "not" or "dependencies", its validator
//   uninitialised) for validation to dereference;
// - so does a sub-schema of "allOf", "anyOf", "oneOf", "items", "not" or "patternProperties"
//   that is not an object; the lists of "dependencies" are read as strings, and a property
//   named twice there takes a validator that is never made;
// - a schema applied to the same value within itself nests validators without end;
// - its regex parser asserts, and in release builds reads outside its stacks, on some malformed
//   patterns, and copies states for every count of a pattern.

// A dry run of that regex parser (internal/regex.h) on the sizes of its stacks alone, with
// its stopping points: gives why a pattern would fault, or nothing (the pattern may still be
// one the parser refuses; RapidJSON then ignores it).
class RegexDryRun {
 public:
  explicit RegexDryRun(const char* pattern) : stream_(pattern) { Next(); }

  std::string Fault() {
    atoms_.push_back(0);
    while (Peek() != 0 && fault_.empty()) {
      if (!Step(Take())) return fault_;
    }
    while (!operators_.empty() && fault_.empty()) {
      Op op = operators_.back();
      operators_.pop_back();
      if (!Eval(op)) break;
    }
    return fault_;
  }

 private:
  enum Op { kZeroOrOne, kZeroOrMore, kOneOrMore, kConcatenation, kAlternation, kOpenParen };
  static constexpr unsigned kUnbounded = std::numeric_limits<unsigned>::max();
  static constexpr uint64_t kMaxStates = uint64_t{1} << 16;

  // The parser reads code points; an invalid UTF-8 sequence ends the pattern, like NUL.
  void Next() {
    if (!rapidjson::UTF8<>::Decode(stream_, &codepoint_)) codepoint_ = 0;
  }
  unsigned Peek() const { return codepoint_; }
  unsigned Take() {
    unsigned c = codepoint_;
    if (c != 0) Next();
    return c;
  }

  // One step of the parser; false where it stops.
  bool Step(unsigned c) {
    switch (c) {
      case '^':
      case '$':
        return true;
      case '|':
        if (!EvalWhile([](Op top) { return top < kAlternation; })) return false;
        operators_.push_back(kAlternation);
        atoms_.back() = 0;
        return true;
      case '(':
        operators_.push_back(kOpenParen);
        atoms_.push_back(0);
        return true;
      case ')':
        if (!EvalWhile([](Op top) { return top != kOpenParen; }) || operators_.empty())
          return false;
        operators_.pop_back();
        atoms_.pop_back();
        Concatenate();
        return true;
      case '?':
        return Eval(kZeroOrOne);
      case '*':
        return Eval(kZeroOrMore);
      case '+':
        return Eval(kOneOrMore);
      case '{': {
        unsigned n = 0;
        unsigned m = 0;
        if (!Unsigned(&n)) return false;
        if (Peek() == ',') {
          Take();
          if (Peek() == '}') {
            m = kUnbounded;
          } else if (!Unsigned(&m) || m < n) {
            return false;
          }
        } else {
          m = n;
        }
        if (!Repeat(n, m) || Peek() != '}') return false;
        Take();
        return true;
      }
      case '[':
        if (!Range()) return false;
        Operand();
        return true;
      case '\\':
        if (!Escape()) return false;
        Operand();
        return true;
      default:
        Operand();
        return true;
    }
  }

  bool Fail(std::string why) {
    fault_ = std::move(why);
    return false;
  }

  void Operand() {
    operands_.push_back(1);
    ++states_;
    Concatenate();
  }

  void Concatenate() {
    if (atoms_.back() != 0) operators_.push_back(kConcatenation);
    ++atoms_.back();
  }

  template <typename While>
  bool EvalWhile(While condition) {
    while (!operators_.empty() && condition(operators_.back())) {
      Op op = operators_.back();
      operators_.pop_back();
      if (!Eval(op)) return false;
    }
    return true;
  }

  // Operands hold the number of states of their fragment.
  bool Eval(Op op) {
    switch (op) {
      case kConcatenation:
        if (operands_.size() < 2) return Fail("an empty group");
        Join(1, false);
        return true;
      case kAlternation:
        if (operands_.size() < 2) return false;
        Join(1, true);
        return true;
      case kZeroOrOne:
      case kZeroOrMore:
      case kOneOrMore:
        if (operands_.empty()) return false;
        ++operands_.back();
        ++states_;
        return true;
      case kOpenParen:
        break;
    }
    return Fail("an unclosed '('");
  }

  // Joins the top `count + 1` operands into one, with a new state when `split`.
  void Join(size_t count, bool split) {
    uint64_t size = split ? 1 : 0;
    for (size_t i = 0; i <= count; ++i) {
      size += operands_.back();
      operands_.pop_back();
    }
    operands_.push_back(size);
    if (split) ++states_;
  }

  // `copies` copies of the top operand, as RapidJSON's CloneTopOperand makes them.
  bool Clone(uint64_t copies) {
    uint64_t size = operands_.back();
    if (copies > (kMaxStates - std::min(states_, kMaxStates)) / size) {
      return Fail(fmt::format("counts that make more than {} states", kMaxStates));
    }
    states_ += copies * size;
    operands_.insert(operands_.end(), copies, size);
    return true;
  }

  // RapidJSON's EvalQuantifier.
  bool Repeat(unsigned n, unsigned m) {
    if (operands_.empty()) return Fail("a count with nothing to repeat");
    if (n == 0) {
      if (m == 0) return false;
      if (m == kUnbounded) return Eval(kZeroOrMore);
      Eval(kZeroOrOne);
      if (!Clone(m - 1)) return false;
      Join(m - 1, false);
      return true;
    }
    if (!Clone(n - 1)) return false;
    if (m == kUnbounded) {
      Eval(kOneOrMore);
    } else if (m > n) {
      if (!Clone(1)) return false;
      Eval(kZeroOrOne);
      if (!Clone(m - n - 1)) return false;
      Join(m - n, false);
    }
    Join(n - 1, false);
    return true;
  }

  // RapidJSON's ParseUnsigned.
  bool Unsigned(unsigned* u) {
    if (Peek() < '0' || Peek() > '9') return false;
    unsigned r = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      if (r >= 429496729 && Peek() > '5') return false;
      r = r * 10 + (Take() - '0');
    }
    *u = r;
    return true;
  }

  // RapidJSON's ParseRange, without the ranges.
  bool Range() {
    bool first = true;
    bool any = false;
    for (unsigned c = Take(); c != 0; c = Take()) {
      if (first) {
        first = false;
        if (c == '^') continue;
      }
      if (c == ']') return any;
      if (c == '\\') {
        if (Peek() == 'b') {
          Take();
        } else if (!Escape()) {
          return false;
        }
      }
      any = true;
    }
    return false;
  }

  // RapidJSON's CharacterEscape.
  bool Escape() {
    unsigned c = Take();
    return c != 0 && c < 0x80 &&
           std::string_view("^$|()?*+.[]{}\\fnrtv").find(static_cast<char>(c)) !=
               std::string_view::npos;
  }

  rapidjson::StringStream stream_;
  unsigned codepoint_ = 0;
  std::vector<uint64_t> operands_;
  std::vector<Op> operators_;
  std::vector<unsigned> atoms_;
  uint64_t states_ = 0;
  std::string fault_;
};

std::string PatternFault(const Value& pattern) {
  std::string why = RegexDryRun(pattern.GetString()).Fault();
  if (why.empty()) return why;
  return fmt::format("the pattern \"{}\" has {}", pattern.GetString(), why);
}

// Whether RapidJSON finds the schema a reference names: it compares the reference's pointer
// with the pointers it built token by token, index included, so a token that reads as an array
// index never matches an object member named like it.
bool Findable(const Pointer& pointer, const Value& root) {
  const Value* at = &root;
  for (size_t i = 0; i < pointer.GetTokenCount(); ++i) {
    const Pointer::Token& token = pointer.GetTokens()[i];
    if (at->IsObject()) {
      if (token.index != rapidjson::kPointerInvalidIndex) return false;
      at = &at->FindMember(Value(rapidjson::StringRef(token.name, token.length)))->value;
    } else {
      at = &(*at)[token.index];
    }
  }
  return true;
}

// The object RapidJSON compiles for `object`: the end of its chain of local "$ref"s, which it
// follows into the object each names. Null, with why, when the chain loops or runs long (the
// resolution recurses), or ends at a non-object (it reads members of it), at nothing or at an
// object it does not find (the sub-schema is left null, or uninitialised).
const Value* RefEnd(const Value& object, const Value& root, std::string* why) {
  const Value* at = &object;
  const char* last = nullptr;  // the reference that led to `at`, if RapidJSON cannot find it
  for (int step = 0; step <= kMaxDepth; ++step) {
    auto ref = at->FindMember("$ref");
    const char* text =
        ref != at->MemberEnd() && ref->value.IsString() ? ref->value.GetString() : "";
    rapidjson::SizeType len = text[0] == '#' ? ref->value.GetStringLength() : 0;
    Pointer pointer(text, len);
    if (len == 0 || !pointer.IsValid()) {  // no local reference: `at` is compiled itself
      if (last) *why = fmt::format("the $ref \"{}\" names an object RapidJSON cannot find", last);
      return last ? nullptr : at;
    }
    const Value* target = pointer.Get(root);
    if (target == nullptr || !target->IsObject()) {
      *why = fmt::format("the $ref \"{}\" names {}", text, target ? "no object" : "nothing");
      return nullptr;
    }
    last = Findable(pointer, root) ? nullptr : text;
    at = target;
  }
  *why = fmt::format("the $ref \"{}\" starts a chain that loops or runs longer than {}",
                     object.FindMember("$ref")->value.GetString(), kMaxDepth);
  return nullptr;
}

bool AllObjects(const Value& array) {
  return std::all_of(array.Begin(), array.End(), [](const Value& v) { return v.IsObject(); });
}

// Why the member `name: value` of a schema would fault, or nothing. RapidJSON takes these
// keywords for sub-schemas without checking them, and the lists of "dependencies" for strings.
std::string MemberFault(std::string_view name, const Value& value) {
  if (name == "pattern") return value.IsString() ? PatternFault(value) : std::string();
  if (name == "not" && !value.IsObject()) return "\"not\" is not an object";
  if ((name == "allOf" || name == "anyOf" || name == "oneOf" || name == "items") &&
      value.IsArray() && !AllObjects(value)) {
    return fmt::format("\"{}\" holds a non-object", name);
  }
  if (name == "patternProperties") {
    if (!value.IsObject()) return "\"patternProperties\" is not an object";
    for (const auto& property : value.GetObject()) {
      if (!property.value.IsObject()) return "\"patternProperties\" holds a non-object";
      if (std::string why = PatternFault(property.name); !why.empty()) return why;
    }
  }
  if (name == "dependencies" && value.IsObject()) {
    std::unordered_set<std::string_view> seen;  // a second one takes a validator it never makes
    for (const auto& dependency : value.GetObject()) {
      if (!seen.emplace(dependency.name.GetString(), dependency.name.GetStringLength()).second) {
        return "\"dependencies\" names a property twice";
      }
      const Value& names = dependency.value;
      if (names.IsArray() &&
          !std::all_of(names.Begin(), names.End(), [](const Value& v) { return v.IsString(); })) {
        return "\"dependencies\" lists a non-string";
      }
    }
  }
  return {};
}

// RapidJSON 1.1.0 validates an object whose schema has "patternProperties" and
// "additionalProperties": false with a stale (or null) schema for a member that matches a
// pattern only, and then reads an empty stack. An additional-properties schema that no value
// meets means the same (a member matching a pattern is held to the patterns alone, any other
// is refused) and takes RapidJSON's working path; only the keyword and place it reports for a
// refused member differ ("not", at the member).
void CloseOverPatterns(Value& value, Document::AllocatorType& allocator) {
  if (value.IsArray()) {
    for (Value& element : value.GetArray()) CloseOverPatterns(element, allocator);
    return;
  }
  if (!value.IsObject()) return;
  bool patterns = value.HasMember("patternProperties");
  for (rapidjson::SizeType i = 0; i < value.MemberCount(); ++i) {
    auto& member = value.MemberBegin()[i];
    std::string_view name(member.name.GetString(), member.name.GetStringLength());
    if (patterns && name == "additionalProperties" && member.value.IsFalse()) {
      member.value.SetObject();
      member.value.AddMember("not", Value(rapidjson::kObjectType), allocator);
    } else {
      CloseOverPatterns(member.value, allocator);
    }
  }
}

// Why `value`, within the schema document `root`, cannot be compiled safely, or nothing.
// Every object in it is compiled as a schema.
std::string CompileFault(const Value& value, const Value& root) {
  if (value.IsArray()) {
    for (const Value& element : value.GetArray()) {
      if (std::string why = CompileFault(element, root); !why.empty()) return why;
    }
    return {};
  }
  if (!value.IsObject()) return {};
  if (std::string why; !RefEnd(value, root, &why)) return why;
  for (const auto& member : value.GetObject()) {
    std::string_view name(member.name.GetString(), member.name.GetStringLength());
    std::string why = MemberFault(name, member.value);
    if (why.empty()) why = CompileFault(member.value, root);
    if (!why.empty()) return why;
  }
  return {};
}

// The schemas RapidJSON applies to the same value as `schema` (those of "allOf", "anyOf",
// "oneOf", "not" and schema "dependencies"), each followed to the end of its references.
std::vector<const Value*> SameValueSchemas(const Value& schema, const Value& root) {
  std::vector<const Value*> out;
  std::string unused;
  auto add = [&](const Value& v) {
    if (v.IsObject()) out.push_back(RefEnd(v, root, &unused));
  };
  for (const auto& member : schema.GetObject()) {
    std::string_view name(member.name.GetString(), member.name.GetStringLength());
    if ((name == "allOf" || name == "anyOf" || name == "oneOf") && member.value.IsArray()) {
      for (const Value& v : member.value.GetArray()) add(v);
    } else if (name == "not") {
      add(member.value);
    } else if (name == "dependencies" && member.value.IsObject()) {
      for (const auto& dependency : member.value.GetObject()) add(dependency.value);
    }
  }
  return out;
}

// Why validating with the schemas of a compilable document would nest validators without end
// or too deep, or nothing. RapidJSON starts a validator for every schema applied to the same
// value as soon as the value begins, and so on from each of those, recursively. Walks that
// graph from every object, keeping the longest chain below each schema.
std::string NestingFault(const Value& root) {
  std::unordered_map<const Value*, int> below;  // -1 while on the walk's path
  struct Frame {
    const Value* schema;
    std::vector<const Value*> next;
    size_t i = 0;
    int longest = 0;
  };
  std::vector<Frame> path;
  auto enter = [&](const Value* schema) {
    below[schema] = -1;
    path.push_back({schema, SameValueSchemas(*schema, root)});
  };
  std::vector<const Value*> objects{&root};
  while (!objects.empty()) {
    const Value* value = objects.back();
    objects.pop_back();
    if (value->IsArray()) {
      for (const Value& element : value->GetArray()) objects.push_back(&element);
      continue;
    }
    if (!value->IsObject()) continue;
    for (const auto& member : value->GetObject()) objects.push_back(&member.value);
    std::string unused;
    const Value* start = RefEnd(*value, root, &unused);
    if (below.count(start)) continue;
    enter(start);
    while (!path.empty()) {
      Frame& frame = path.back();
      if (frame.i < frame.next.size()) {
        const Value* next = frame.next[frame.i++];
        auto known = below.find(next);
        if (known == below.end()) {
          enter(next);
        } else if (known->second < 0) {
          return "a schema applied to the same value within itself";
        } else {
          frame.longest = std::max(frame.longest, known->second + 1);
        }
        continue;
      }
      int longest = frame.longest;
      below[frame.schema] = longest;
      path.pop_back();
      if (longest > kMaxDepth) {
        return fmt::format("schemas applied to the same value nested deeper than {}", kMaxDepth);
      }
      if (!path.empty()) path.back().longest = std::max(path.back().longest, longest + 1);
    }
  }
  return {};
}

// Why RapidJSON cannot compile the schema document `root` and validate with it safely, or
// nothing.
std::string SchemaFault(const Value& root) {
  std::string why = CompileFault(root, root);
  return why.empty() ? NestingFault(root) : why;
}

// SchemaDocument([doc | text | table]): the schema, compiled from a copy of its source; none,
// or text that is not valid JSON, gives the schema every value meets. Raises for a schema
// RapidJSON cannot compile safely.
int NewSchemaDocument(lua_State* L) {
  int type = lua_type(L, 1);
  Slot<Document>* source = TestSlot<Document>(L, 1);
  if (type != LUA_TNONE && type != LUA_TSTRING && type != LUA_TTABLE && !source) {
    return luaL_typeerror(L, 1, "string, table or rapidjson.Document");
  }
  const Document* from = source ? &Check<Document>(L, 1) : nullptr;
  Slot<SchemaDocument>& slot = NewSlot<SchemaDocument>(L);
  int self = lua_gettop(L);
  return Guarded(L, "rapidjson", "SchemaDocument", [&] {
    Document schema;
    if (from) {
      schema.CopyFrom(*from, schema.GetAllocator());
    } else if (type == LUA_TSTRING) {
      size_t len = 0;
      const char* text = lua_tolstring(L, 1, &len);
      ParseInto(schema, text, len);
    } else if (type == LUA_TTABLE) {
      FillDocument(L, 1, schema);
    }
    CloseOverPatterns(schema, schema.GetAllocator());
    if (std::string why = SchemaFault(schema); !why.empty()) {
      throw std::runtime_error(why);
    }
    slot.emplace(schema);
    lua_settop(L, self);
    return 1;
  });
}

// SchemaValidator(schema): a validator, which keeps its schema alive.
int NewSchemaValidator(lua_State* L) {
  SchemaDocument& schema = Check<SchemaDocument>(L, 1);
  Slot<SchemaValidator>& slot = NewSlot<SchemaValidator>(L, 1);
  lua_pushvalue(L, 1);
  lua_setiuservalue(L, -2, 1);
  return Guarded(L, "rapidjson", "SchemaValidator", [&] {
    slot.emplace(schema);
    return 1;
  });
}

// ---------------------------------------------------------------------------------------------
// Opening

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

// The stack slots of the module's upvalues while it opens.
constexpr int kModuleSlot = 1;
constexpr int kFirstUpvalueSlot = 2;

// Sets `functions` into the table on top, closed over the module's upvalues.
void SetFunctions(lua_State* L, const luaL_Reg* functions) {
  for (int i = 0; i < kUpvalueCount; ++i) lua_pushvalue(L, kFirstUpvalueSlot + i);
  luaL_setfuncs(L, functions, kUpvalueCount);
}

// Creates (or refreshes) the metatable of class T, its methods closed over the upvalues.
template <typename T>
void DefineClass(lua_State* L, const luaL_Reg* methods) {
  luaL_newmetatable(L, Class<T>::kName);
  lua_pushcfunction(L, Collect<T>);
  lua_setfield(L, -2, "__gc");
  lua_newtable(L);
  SetFunctions(L, methods);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
}

}  // namespace

int OpenRapidJson(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"encode", Encode},
      {"decode", Decode},
      {"load", Load},
      {"dump", Dump},
      {"object", Object},
      {"array", Array},
      {"isobject", IsObject},
      {"isarray", IsArray},
      {"Document", NewDocument},
      {"SchemaDocument", NewSchemaDocument},
      {"SchemaValidator", NewSchemaValidator},
      {nullptr, nullptr},
  };
  static const luaL_Reg kDocumentMethods[] = {
      {"parse", DocumentParse},
      {"parseFile", DocumentParseFile},
      {"get", DocumentGet},
      {"set", DocumentSet},
      {"stringify", DocumentStringify},
      {"save", DocumentSave},
      {"validate", DocumentValidate},
      {nullptr, nullptr},
  };
  static const luaL_Reg kValidatorMethods[] = {
      {"validate", ValidatorValidate},
      {nullptr, nullptr},
  };
  static const luaL_Reg kNoMethods[] = {{nullptr, nullptr}};
  luaL_checkversion(L);
  lua_settop(L, 0);
  lua_createtable(L, 0, 16);  // kModuleSlot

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

  DefineClass<Document>(L, kDocumentMethods);
  DefineClass<SchemaDocument>(L, kNoMethods);
  DefineClass<SchemaValidator>(L, kValidatorMethods);

  lua_pushvalue(L, kModuleSlot);
  SetFunctions(L, kFunctions);
  lua_pushvalue(L, kFirstUpvalueSlot + kNullUpvalue - 1);
  lua_setfield(L, -2, "null");
  lua_pushliteral(L, "rapidjson");
  lua_setfield(L, -2, "_NAME");
  lua_pushliteral(L, RAPIDJSON_VERSION_STRING);
  lua_setfield(L, -2, "_VERSION");
  return 1;
}

}  // namespace engine::lua
