#include "engine/lua/modules/pb_codec.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine::lua::pb {
namespace {

constexpr int kMaxDepth = 100;
constexpr size_t kDenseNumbers = 1024;  // field numbers found by table lookup below this

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

unsigned EffectiveType(const Field& field) {
  if (field.type_id != kTypeNone) return field.type_id;
  if (field.type != nullptr && field.type->defined) return field.type->is_enum ? kEnum : kMessage;
  return kTypeNone;
}

bool ParseNumber(const std::string& text, double* out) {
  if (text == "inf") {
    *out = HUGE_VAL;
  } else if (text == "-inf") {
    *out = -HUGE_VAL;
  } else if (text == "nan") {
    *out = NAN;
  } else {
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
  }
  return true;
}

const EnumValue* FindValue(const Type* type, std::string_view name) {
  if (type == nullptr) return nullptr;
  for (const EnumValue& value : type->values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

// The default of a singular scalar or enum field outside oneofs: the zero of its type in
// proto3 (when `proto3_zero`), the one the descriptor gives in proto2, if it reads as the type.
DefaultValue MakeDefault(const Field& field, unsigned type, bool proto3_zero) {
  DefaultValue d;
  if (field.repeated || field.oneof >= 0) return d;
  if (type == kTypeNone || type == kMessage || type == kGroup) return d;
  if (field.proto3) {
    d.present = proto3_zero;
    return d;
  }
  if (!field.has_default) return d;
  const std::string& text = field.default_value;
  switch (type) {
    case kBool:
      if (text != "true" && text != "false") return d;
      d.bits = text == "true";
      break;
    case kString:
    case kBytes:
      d.text = text;
      break;
    case kFloat:
    case kDouble:
      if (!ParseNumber(text, &d.number)) return d;
      break;
    case kEnum:
      if (const EnumValue* value = FindValue(field.type, text)) {
        d.bits = static_cast<uint64_t>(static_cast<int64_t>(value->number));
      } else if (!ParseInteger(text, &d.bits)) {
        return d;
      }
      break;
    default:
      if (!ParseInteger(text, &d.bits)) return d;
      break;
  }
  d.present = true;
  return d;
}

bool IsSigned64(unsigned type) {
  return type == kInt64 || type == kSInt64 || type == kSFixed64;
}

bool FitsInt32(uint64_t v) {
  const auto s = static_cast<int64_t>(v);
  return s >= INT32_MIN && s <= INT32_MAX;
}

}  // namespace

int Plan::FindSparse(uint32_t number) const {
  auto it =
      std::lower_bound(fields.begin(), fields.end(), number, [](const FieldPlan& f, uint32_t n) {
        return static_cast<int64_t>(f.number) < static_cast<int64_t>(n);
      });
  if (it == fields.end() || static_cast<int64_t>(it->number) != static_cast<int64_t>(number) ||
      it->dead) {
    return -1;
  }
  return static_cast<int>(it - fields.begin());
}

FieldPlan& Plan::Entry(int32_t number) {
  for (FieldPlan& f : fields) {
    if (f.number == number) return f;
  }
  return fields.front();  // map fields are made only of entries that have both
}

int EnumPlan::NameSlot(int64_t number) const {
  if (number < INT32_MIN || number > INT32_MAX) return 0;
  const auto n = static_cast<int32_t>(number);
  auto it =
      std::upper_bound(by_number.begin(), by_number.end(), n,
                       [](int32_t v, const std::pair<int32_t, int>& e) { return v < e.first; });
  if (it == by_number.begin() || (it - 1)->first != n) return 0;
  return (it - 1)->second;
}

EnumPlan* PlanSet::Enum(lua_State* L, int names, const Type* type) {
  auto it = enums_.find(type);
  if (it != enums_.end()) return it->second.get();
  auto plan = std::make_unique<EnumPlan>();
  plan->ref = next_ref_++;
  const size_t count = type != nullptr ? type->values.size() : 0;
  if (!lua_checkstack(L, 4)) throw Error("stack overflow");
  lua_createtable(L, static_cast<int>(count), static_cast<int>(count) + 1);
  if (type != nullptr) {
    lua_pushlstring(L, type->name.data(), type->name.size());
    lua_rawseti(L, -2, 0);
    for (size_t i = 0; i < count; ++i) {
      const EnumValue& value = type->values[i];
      const int slot = static_cast<int>(i) + 1;
      lua_pushlstring(L, value.name.data(), value.name.size());
      lua_pushvalue(L, -1);
      lua_rawseti(L, -3, slot);
      lua_pushinteger(L, value.number);
      lua_rawset(L, -3);
      plan->by_number.emplace_back(value.number, slot);
    }
  }
  lua_rawseti(L, names, plan->ref);
  std::sort(plan->by_number.begin(), plan->by_number.end());  // by number, then name slot
  EnumPlan* raw = plan.get();
  enums_.emplace(type, std::move(plan));
  return raw;
}

Plan* PlanSet::Message(lua_State* L, int names, const Type* type) {
  auto it = messages_.find(type);
  if (it != messages_.end()) return it->second.get();
  auto plan = std::make_unique<Plan>();
  Plan* raw = plan.get();
  messages_.emplace(type, std::move(plan));
  raw->ref = next_ref_++;
  const bool is_message = type != nullptr && !type->is_enum;
  raw->proto3 = is_message && type->proto3;
  const size_t count = is_message ? type->fields.size() : 0;
  const size_t oneofs = is_message ? type->oneofs.size() : 0;
  raw->slots = static_cast<int>(count + oneofs);
  raw->fields.resize(count);
  for (auto* mask : {&raw->default_mask, &raw->array_mask, &raw->message_mask}) {
    mask->assign((count + 63) / 64, 0);
  }
  int32_t max_number = 0;
  for (size_t i = 0; i < count; ++i) {
    const Field& field = type->fields[i];
    FieldPlan& f = raw->fields[i];
    const unsigned kind = EffectiveType(field);
    f.number = field.number;
    f.type = static_cast<uint8_t>(kind);
    f.wire = static_cast<uint8_t>(WireTypeOf(kind));
    f.ref = field.type;
    f.dead = field.type != nullptr && field.type->dead &&
             (kind == kMessage || kind == kGroup || kind == kEnum);
    const Type* entry = field.type;
    if (!field.repeated) {
      f.mode = FieldMode::kSingular;
    } else if (kind == kMessage && entry != nullptr && entry->visible() && entry->is_map &&
               entry->FindField(1) != nullptr && entry->FindField(2) != nullptr) {
      f.mode = FieldMode::kMap;
      const Type* value_type = entry->FindField(2)->type;
      f.dead = f.dead || (value_type != nullptr && value_type->dead);
    } else if (field.packed && IsPackable(kind)) {
      f.mode = FieldMode::kPacked;
    } else {
      f.mode = FieldMode::kRepeated;
    }
    f.skip_zero = field.proto3 && f.mode == FieldMode::kSingular && field.oneof < 0 &&
                  kind != kMessage && kind != kGroup;
    const unsigned tag_wire = f.mode == FieldMode::kPacked || f.mode == FieldMode::kMap
                                  ? static_cast<unsigned>(kWireBytes)
                                  : f.wire;
    f.tag_size = static_cast<uint8_t>(StoreVarint(
        f.tag, static_cast<uint32_t>(static_cast<uint32_t>(field.number) << 3 | tag_wire)));
    f.name = static_cast<int>(i) + 1;
    f.oneof = field.oneof >= 0 ? static_cast<int>(count) + field.oneof + 1 : 0;
    f.def = MakeDefault(field, kind, true);
    if (kind == kEnum) {
      f.enums = Enum(L, names, field.type);
      if (f.def.present) f.def.enum_slot = f.enums->NameSlot(static_cast<int64_t>(f.def.bits));
    }
    f.scalar = kind != kMessage && kind != kGroup && kind != kTypeNone;
    f.plain = f.scalar && f.mode == FieldMode::kSingular && field.oneof < 0;
    f.tag_value = static_cast<uint32_t>(field.number) << 3 | tag_wire;
    const auto mark = [i](std::vector<uint64_t>& mask) { mask[i / 64] |= uint64_t{1} << (i % 64); };
    if (f.def.present) {
      raw->defaults.push_back(static_cast<int>(i));
      mark(raw->default_mask);
    }
    if (f.mode != FieldMode::kSingular && !f.dead) mark(raw->array_mask);
    if (f.mode == FieldMode::kSingular && kind == kMessage && field.oneof < 0 && !f.dead) {
      mark(raw->message_mask);
    }
    if (field.number > max_number) max_number = field.number;
  }
  const size_t dense = std::min<size_t>(static_cast<size_t>(max_number) + 1, kDenseNumbers);
  raw->by_number.assign(count == 0 ? 0 : dense, 0);
  for (size_t i = 0; i < count; ++i) {
    const int32_t number = raw->fields[i].number;
    if (raw->fields[i].dead) continue;  // read as unknown
    if (number >= 0 && static_cast<size_t>(number) < raw->by_number.size()) {
      raw->by_number[static_cast<size_t>(number)] = static_cast<int32_t>(i + 1);
    }
  }
  if (!lua_checkstack(L, 4)) throw Error("stack overflow");
  lua_createtable(L, raw->slots, 1);
  if (type != nullptr) {
    lua_pushlstring(L, type->name.data(), type->name.size());
    lua_rawseti(L, -2, 0);
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = type->fields[i].name;
    lua_pushlstring(L, name.data(), name.size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
  for (size_t i = 0; i < oneofs; ++i) {
    const std::string& name = type->oneofs[i];
    lua_pushlstring(L, name.data(), name.size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(count + i) + 1);
  }
  lua_rawseti(L, names, raw->ref);
  for (size_t i = 0; i < count; ++i) {
    raw->fields[i].field_name = type->fields[i].name;
    if (type->fields[i].oneof >= 0) {
      raw->fields[i].oneof_name = type->oneofs[static_cast<size_t>(type->fields[i].oneof)];
    }
  }
  return raw;
}

// ---------------------------------------------------------------------------------------------

Codec::Codec(lua_State* L, Context* context, PlanSet* plans, const Tables& tables)
    : L_(L), context_(context), options_(context->options), plans_(plans), tables_(tables) {}

Plan* Codec::Nested(FieldPlan& field) {
  if (field.nested == nullptr) field.nested = plans_->Message(L_, tables_.names, field.ref);
  return field.nested;
}

EnumPlan* Codec::Enums(FieldPlan& field) {
  if (field.enums == nullptr) field.enums = plans_->Enum(L_, tables_.names, field.ref);
  return field.enums;
}

DefaultsMode Codec::ModeFor(const Plan& plan) const {
  if (options_.defaults != DefaultsMode::kAuto) return options_.defaults;
  return plan.proto3 ? DefaultsMode::kCopy : DefaultsMode::kNone;
}

void Codec::RunHook(int hooks, int names) {
  const int value = lua_gettop(L_);
  lua_rawgeti(L_, names, 0);
  if (lua_rawget(L_, hooks) != LUA_TFUNCTION) {
    lua_pop(L_, 1);
    return;
  }
  lua_pushvalue(L_, value);
  if (lua_pcall(L_, 1, 1, 0) != LUA_OK) throw LuaError{};
  if (lua_isnil(L_, -1)) {
    lua_pop(L_, 1);
  } else {
    lua_replace(L_, value);
  }
}

void Codec::PushDefault(FieldPlan& field) {
  const DefaultValue& d = field.def;
  switch (field.type) {
    case kInt32:
    case kSInt32:
    case kSFixed32:
      lua_pushinteger(L_, static_cast<int32_t>(d.bits));
      break;
    case kUInt32:
    case kFixed32:
      lua_pushinteger(L_, static_cast<uint32_t>(d.bits));
      break;
    case kInt64:
    case kSInt64:
    case kSFixed64:
    case kUInt64:
    case kFixed64:
      PushInt64(L_, d.bits, IsSigned64(field.type), options_.int64);
      break;
    case kBool:
      lua_pushboolean(L_, d.bits != 0);
      break;
    case kFloat:
    case kDouble:
      lua_pushnumber(L_, d.number);
      break;
    case kString:
    case kBytes:
      lua_pushlstring(L_, d.text.data(), d.text.size());
      break;
    case kEnum:
      if (!options_.enum_as_value && d.enum_slot != 0) {
        lua_rawgeti(L_, tables_.names, Enums(field)->ref);
        lua_rawgeti(L_, -1, d.enum_slot);
        lua_remove(L_, -2);
      } else {
        lua_pushinteger(L_, static_cast<lua_Integer>(d.bits));
      }
      break;
    default:
      lua_pushnil(L_);
      break;
  }
}

void Codec::PushDefaultTable(Plan* plan) {
  if (!lua_checkstack(L_, 6)) throw Error("stack overflow");
  lua_createtable(L_, 0, static_cast<int>(plan->defaults.size()) + 1);
  lua_rawgeti(L_, tables_.names, plan->ref);
  for (int i : plan->defaults) {
    FieldPlan& field = plan->fields[static_cast<size_t>(i)];
    lua_rawgeti(L_, -1, field.name);
    PushDefault(field);
    lua_rawset(L_, -4);
  }
  lua_pop(L_, 1);
  lua_pushvalue(L_, -1);
  lua_setfield(L_, -2, "__index");
}

void Codec::PushTypeDefaults(Plan* plan) {
  lua_rawgeti(L_, tables_.names, plan->ref);
  lua_rawgeti(L_, -1, 0);
  lua_remove(L_, -2);
  lua_pushvalue(L_, -1);
  if (lua_rawget(L_, tables_.defaults) == LUA_TTABLE) {
    lua_remove(L_, -2);
    return;
  }
  lua_pop(L_, 1);
  PushDefaultTable(plan);
  lua_pushvalue(L_, -1);
  lua_rotate(L_, -3, 1);
  lua_rawset(L_, tables_.defaults);
  if (tables_.default_tables != nullptr) *tables_.default_tables = true;
}

// ---------------------------------------------------------------------------------------------
// Encoding

class Codec::Writer {
 public:
  Writer(Codec& codec, WireBuffer& out)
      : c_(codec), L_(codec.L_), out_(out), write_zeros_(codec.options_.encode_default_values) {}

  // Appends the fields of the table at `table`. Values read stay on the stack until the
  // message is done: one pop for all.
  void Message(Plan* plan, int table, int depth) {
    if (depth > kMaxDepth) throw Error("message nested too deeply to encode");
    const int base = lua_gettop(L_);
    if (!lua_checkstack(L_, static_cast<int>(plan->fields.size()) + 16)) {
      throw Error("stack overflow");
    }
    // Fields are read raw. Without a metatable, reading by name is reading raw. Each read
    // leaves one value on the stack.
    int value = base;
    if (lua_getmetatable(L_, table) == 0) {
      for (FieldPlan& f : plan->fields) {
        if (lua_getfield(L_, table, f.field_name.c_str()) != LUA_TNIL && !f.dead) {
          Field(f, value + 1, depth);
        }
        ++value;
      }
    } else {
      lua_rawgeti(L_, c_.tables_.names, plan->ref);
      const int names = base + 2;
      value = names;
      for (FieldPlan& f : plan->fields) {
        lua_rawgeti(L_, names, f.name);
        if (lua_rawget(L_, table) != LUA_TNIL && !f.dead) Field(f, value + 1, depth);
        ++value;
      }
    }
    lua_settop(L_, base);
  }

  // The field with the (non-nil) value at `value`.
  void Field(FieldPlan& f, int value, int depth) {
    switch (f.mode) {
      case FieldMode::kSingular:
        if (f.type == kMessage || f.type == kGroup) {
          SubMessage(f, value, depth);
        } else {
          Scalar(f, value, f.skip_zero && !write_zeros_, true);
        }
        return;
      case FieldMode::kRepeated:
        Elements(f, value, depth, true);
        return;
      case FieldMode::kPacked: {
        out_.Append(f.tag, f.tag_size);
        const size_t body = Open();
        Elements(f, value, depth, false);
        Close(body);
        return;
      }
      case FieldMode::kMap:
        Map(f, value, depth);
        return;
    }
  }

 private:
  // The elements of the array at `value`, each with its tag when `tags`. Popped in batches.
  void Elements(FieldPlan& f, int value, int depth, bool tags) {
    CheckTable(f, value);
    constexpr int kBatch = 32;
    if (!lua_checkstack(L_, kBatch + 8)) throw Error("stack overflow");
    const int base = lua_gettop(L_);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L_, value));
    int element = base;
    for (lua_Integer i = 1; i <= n; ++i) {
      ++element;
      if (lua_rawgeti(L_, value, i) != LUA_TNIL) {
        if (f.type == kMessage || f.type == kGroup) {
          SubMessage(f, element, depth);
        } else {
          Scalar(f, element, false, tags);
        }
      }
      if (i % kBatch == 0) {
        lua_settop(L_, base);
        element = base;
      }
    }
    lua_settop(L_, base);
  }

  size_t Open() {
    out_.Reserve(1);
    out_.Commit(1);
    return out_.size();
  }

  // Writes the length of what follows `body` into the byte Open reserved before it.
  void Close(size_t body) {
    const size_t length = out_.size() - body;
    if (length < 0x80) {
      out_.data()[body - 1] = static_cast<uint8_t>(length);
      return;
    }
    const size_t extra = VarintSize(length) - 1;
    out_.Reserve(extra);
    std::memmove(out_.data() + body + extra, out_.data() + body, length);
    StoreVarint(out_.data() + body - 1, length);
    out_.Commit(extra);
  }

  [[noreturn]] void Expected(const FieldPlan& f, int value, const char* what, const char* how) {
    throw Error(Format("%s expected %s field '%s', got %s", what, how, f.field_name.c_str(),
                       TypeName(L_, value)));
  }

  void CheckTable(const FieldPlan& f, int value) {
    if (lua_type(L_, value) != LUA_TTABLE) Expected(f, value, "table", "at");
  }

  void SubMessage(FieldPlan& f, int value, int depth) {
    Plan* plan = c_.Nested(f);
    const int top = lua_gettop(L_);
    if (c_.options_.encode_hooks && c_.tables_.encode_hooks != 0) {
      lua_rawgeti(L_, c_.tables_.names, plan->ref);
      lua_pushvalue(L_, value);
      c_.RunHook(c_.tables_.encode_hooks, top + 1);
      value = top + 2;
    }
    CheckTable(f, value);
    out_.Append(f.tag, f.tag_size);
    if (f.type == kGroup) {
      Message(plan, value, depth + 1);
      out_.AppendVarint(static_cast<uint32_t>(f.number) << 3 | kWireGroupEnd);
    } else {
      const size_t body = Open();
      Message(plan, value, depth + 1);
      Close(body);
    }
    lua_settop(L_, top);
  }

  void Map(FieldPlan& f, int value, int depth) {
    CheckTable(f, value);
    Plan* entry = c_.Nested(f);
    FieldPlan& key = entry->Entry(1);
    FieldPlan& item = entry->Entry(2);
    const bool message = item.type == kMessage || item.type == kGroup;
    lua_pushnil(L_);
    while (lua_next(L_, value) != 0) {
      const int v = lua_gettop(L_);
      out_.Append(f.tag, f.tag_size);
      const size_t body = Open();
      Scalar(key, v - 1, false, true);
      if (message) {
        SubMessage(item, v, depth);
      } else {
        Scalar(item, v, false, true);
      }
      Close(body);
      lua_pop(L_, 1);
    }
  }

  int64_t EnumNumber(FieldPlan& f, int value) {
    const int type = lua_type(L_, value);
    if (type == LUA_TNUMBER) {
      int is_integer = 0;
      const lua_Integer n = lua_tointegerx(L_, value, &is_integer);
      if (is_integer) return n;
    } else if (type == LUA_TSTRING) {
      lua_rawgeti(L_, c_.tables_.names, c_.Enums(f)->ref);
      lua_pushvalue(L_, value);
      if (lua_rawget(L_, -2) == LUA_TNUMBER) {
        const lua_Integer n = lua_tointeger(L_, -1);
        lua_pop(L_, 2);
        return n;
      }
      lua_pop(L_, 2);
      uint64_t bits = 0;
      if (ToInteger(L_, value, &bits)) return static_cast<int64_t>(bits);
      throw Error(Format("can not encode unknown enum '%s' at field '%s'", lua_tostring(L_, value),
                         f.field_name.c_str()));
    } else {
      Expected(f, value, "number/string", "at enum");
    }
    throw Error(Format("can not encode unknown enum '%s' at field '%s'",
                       luaL_tolstring(L_, value, nullptr), f.field_name.c_str()));
  }

  // A value of f's wire type from its bits, after the tag when `tag`.
  void Emit(const FieldPlan& f, bool tag, uint64_t bits) {
    uint8_t* w = out_.Reserve(15);
    uint8_t* start = w;
    if (tag) {
      std::memcpy(w, f.tag, sizeof f.tag);
      w += f.tag_size;
    }
    if (f.wire == kWireVarint) {
      w += StoreVarint(w, bits);
    } else if (f.wire == kWire32) {
      const auto b32 = static_cast<uint32_t>(bits);
      std::memcpy(w, &b32, 4);
      w += 4;
    } else {
      std::memcpy(w, &bits, 8);
      w += 8;
    }
    out_.Commit(static_cast<size_t>(w - start));
  }

  // One scalar or enum value, with its tag when `tag`; nothing for a zero when `skip_zero`.
  void Scalar(FieldPlan& f, int value, bool skip_zero, bool tag) {
    uint64_t bits = 0;
    switch (f.type) {
      case kInt32:
      case kInt64:
      case kUInt32:
      case kUInt64:
      case kSInt32:
      case kSInt64:
      case kFixed32:
      case kFixed64:
      case kSFixed32:
      case kSFixed64: {
        uint64_t v = 0;
        if (!ToInteger(L_, value, &v)) Expected(f, value, "number/'#number'", "for");
        switch (f.type) {
          case kInt32:
            bits = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
            break;
          case kUInt32:
          case kFixed32:
          case kSFixed32:
            bits = static_cast<uint32_t>(v);
            break;
          case kSInt32:
            bits = ZigZag32(static_cast<int32_t>(v));
            break;
          case kSInt64:
            bits = ZigZag64(static_cast<int64_t>(v));
            break;
          default:
            bits = v;
            break;
        }
        if (skip_zero && bits == 0) return;
        Emit(f, tag, bits);
        return;
      }
      case kBool: {
        if (lua_type(L_, value) != LUA_TBOOLEAN) Expected(f, value, "boolean", "for");
        const bool b = lua_toboolean(L_, value);
        if (skip_zero && !b) return;
        Emit(f, tag, b ? 1 : 0);
        return;
      }
      case kFloat:
      case kDouble: {
        int is_number = 0;
        const lua_Number n = lua_tonumberx(L_, value, &is_number);
        if (!is_number) Expected(f, value, "number", "for");
        if (f.type == kFloat) {
          const float x = static_cast<float>(n);
          uint32_t b;
          std::memcpy(&b, &x, 4);
          bits = b;
        } else {
          std::memcpy(&bits, &n, 8);
        }
        if (skip_zero && bits == 0) return;
        Emit(f, tag, bits);
        return;
      }
      case kString:
      case kBytes: {
        if (lua_type(L_, value) != LUA_TSTRING) Expected(f, value, "string", "for");
        size_t length = 0;
        const char* s = lua_tolstring(L_, value, &length);
        if (skip_zero && length == 0) return;
        uint8_t* w = out_.Reserve(15 + length);
        uint8_t* start = w;
        if (tag) {
          std::memcpy(w, f.tag, sizeof f.tag);
          w += f.tag_size;
        }
        w += StoreVarint(w, length);
        if (length != 0) std::memcpy(w, s, length);
        out_.Commit(static_cast<size_t>(w - start) + length);
        return;
      }
      case kEnum: {
        const int top = lua_gettop(L_);
        if (c_.options_.encode_hooks && c_.tables_.encode_hooks != 0) {
          lua_rawgeti(L_, c_.tables_.names, c_.Enums(f)->ref);
          lua_pushvalue(L_, value);
          c_.RunHook(c_.tables_.encode_hooks, top + 1);
          value = top + 2;
        }
        const int64_t n = EnumNumber(f, value);
        lua_settop(L_, top);
        if (skip_zero && n == 0) return;
        Emit(f, tag, static_cast<uint64_t>(n));
        return;
      }
      default:
        throw Error(Format("unknown type %s (%d)", FieldTypeName(f.type), f.type));
    }
  }

  Codec& c_;
  lua_State* L_;
  WireBuffer& out_;
  bool write_zeros_;
};

void Codec::Encode(Plan* plan, int index, WireBuffer* out, bool hook) {
  Writer writer(*this, *out);
  const int top = lua_gettop(L_);
  if (hook && options_.encode_hooks && tables_.encode_hooks != 0) {
    lua_rawgeti(L_, tables_.names, plan->ref);
    lua_pushvalue(L_, index);
    RunHook(tables_.encode_hooks, top + 1);
    index = top + 2;
  }
  if (lua_type(L_, index) != LUA_TTABLE) {
    throw Error(Format("table expected, got %s", TypeName(L_, index)));
  }
  writer.Message(plan, index, 0);
  lua_settop(L_, top);
}

void Codec::EncodeArgs(Plan* plan, int first, int count, WireBuffer* out) {
  Writer writer(*this, *out);
  const size_t n = std::min(plan->fields.size(), static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < n; ++i) {
    FieldPlan& f = plan->fields[i];
    const int arg = first + static_cast<int>(i);
    if (lua_isnil(L_, arg) || f.dead) continue;
    try {
      writer.Field(f, arg, 0);
    } catch (Error& e) {
      if (e.arg == 0) e.arg = arg;
      throw;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding

class Codec::Reader {
 public:
  Reader(Codec& codec, const uint8_t* base)
      : c_(codec), L_(codec.L_), options_(codec.options_), base_(base) {}

  // Decodes [p, end) as `plan` and pushes the result; when `group` is nonzero the message is
  // that group's and ends at its end tag. Returns where reading stopped.
  const uint8_t* Message(Plan* plan, const uint8_t* p, const uint8_t* end, int target, bool top,
                         uint32_t group, int depth) {
    if (depth > kMaxDepth) throw Error(Format("message nested too deeply at offset %zu", At(p)));
    if (!lua_checkstack(L_, 16)) throw Error("stack overflow");
    const DefaultsMode mode = top ? c_.ModeFor(*plan) : DefaultsMode::kNone;
    int t;
    if (target != 0) {
      lua_pushvalue(L_, target);
      t = lua_gettop(L_);
    } else {
      lua_createtable(L_, 0, static_cast<int>(std::min<size_t>(plan->fields.size(), 64)));
      t = lua_gettop(L_);
    }
    const bool fresh = target == 0;
    lua_rawgeti(L_, c_.tables_.names, plan->ref);
    const int names = t + 1;
    bool copied = false;
    if (mode == DefaultsMode::kCopy && c_.tables_.default_tables != nullptr &&
        *c_.tables_.default_tables) {
      copied = CopyDefaults(names, t);
    }

    Seen seen(c_.context_->seen, depth, plan->fields.size());
    int open = -1;          // the field whose array is on top of the stack
    lua_Integer count = 0;  // its length
    bool ended = group == 0;
    while (p < end) {
      const uint8_t* tag_at = p;
      uint64_t tag64 = 0;
      const size_t n = ReadVarint(p, end, &tag64);
      if (n == 0) break;
      p += n;
      const auto tag = static_cast<uint32_t>(tag64);
      const uint32_t number = tag >> 3;
      const unsigned wire = tag & 7;
      const int i = plan->Find(number);
      if (i < 0) {
        if (wire == kWireGroupEnd && group != 0 && number == group) {
          ended = true;
          break;
        }
        p = Skip(p, end, tag, depth);
        continue;
      }
      FieldPlan& f = plan->fields[static_cast<size_t>(i)];
      const auto index = static_cast<size_t>(i);
      if (f.plain && tag == f.tag_value && fresh) {
        // The common case: a scalar outside oneofs into a table of ours, by name.
        if (open >= 0) {
          lua_settop(L_, names);
          open = -1;
        }
        seen.Set(index);
        lua_rawgeti(L_, names, f.name);
        p = Scalar(f, p, end);
        lua_rawset(L_, t);
        continue;
      }
      const bool again = !fresh || seen.Test(index);
      seen.Set(index);
      if (f.mode == FieldMode::kSingular) {
        if (wire != f.wire) {
          if (wire == kWireGroupEnd && group != 0 && number == group) {
            ended = true;
            break;
          }
          Mismatch(f, p, wire);
        }
        if (open >= 0) {
          lua_settop(L_, names);
          open = -1;
        }
        if (f.scalar) {
          p = Scalar(f, p, end);
        } else if (fresh && !again) {
          p = Value(f, p, end, 0, depth);
        } else {
          p = Merge(f, p, end, t, names, depth);
          continue;
        }
        // A table of ours with no metatable yet, or a value that is not merged: by name.
        if (fresh) {
          lua_setfield(L_, t, f.field_name.c_str());
        } else {
          lua_rawgeti(L_, names, f.name);
          lua_insert(L_, -2);
          lua_rawset(L_, t);
        }
        if (f.oneof != 0) SetOneof(f, t, names, fresh);
        continue;
      }
      if (f.mode == FieldMode::kMap) {
        if (wire != kWireBytes) Mismatch(f, p, wire);
        if (open != i) {
          lua_settop(L_, names);
          OpenArray(f, t, names, again, c_.tables_.map_meta,
                    again ? 0 : Repeats(tag_at, end, tag64), &count);
          open = i;
        }
        p = Entry(f, p, end, names + 1, depth);
        continue;
      }
      // Repeated: one value, or a packed run of them.
      const bool packed = wire == kWireBytes && IsPackable(f.type);
      if (wire != f.wire && !packed) Mismatch(f, p, wire);
      const uint8_t* run = p;
      const uint8_t* run_end = nullptr;
      int expected = 0;
      if (packed) {
        p = Bytes(p, end, &run, &run_end);
        expected = Count(f, run, run_end);
      } else if (open != i && !again) {
        expected = Repeats(tag_at, end, tag64);
      }
      if (open != i) {
        lua_settop(L_, names);
        OpenArray(f, t, names, again, c_.tables_.array_meta, expected, &count);
        open = i;
      }
      const int array = names + 1;
      if (packed) {
        while (run < run_end) {
          run = Scalar(f, run, run_end);
          lua_rawseti(L_, array, ++count);
        }
      } else {
        p = f.scalar ? Scalar(f, p, end) : Value(f, p, end, 0, depth);
        lua_rawseti(L_, array, ++count);
      }
    }
    if (!ended) throw Error(Format("invalid group value at offset %zu", At(p)));
    lua_settop(L_, names);
    if (top) Finish(plan, mode, t, names, fresh, copied, seen, end, depth);
    lua_settop(L_, t);
    return group != 0 ? p : end;
  }

 private:
  // Which fields of a message the data had: in place for up to 256 fields, else in the
  // context's buffer for the message's depth.
  class Seen {
   public:
    Seen(std::vector<std::vector<uint64_t>>& levels, int depth, size_t fields)
        : words_((fields + 63) / 64) {
      if (words_ <= std::size(local_)) {
        bits_ = local_;
      } else {
        if (levels.size() <= static_cast<size_t>(depth))
          levels.resize(static_cast<size_t>(depth) + 1);
        std::vector<uint64_t>& level = levels[static_cast<size_t>(depth)];
        if (level.size() < words_) level.resize(words_);
        bits_ = level.data();
      }
      std::fill(bits_, bits_ + words_, 0);
    }
    uint64_t Word(size_t w) const { return bits_[w]; }
    bool Test(size_t i) const { return (bits_[i / 64] >> (i % 64) & 1) != 0; }
    void Set(size_t i) { bits_[i / 64] |= uint64_t{1} << (i % 64); }

   private:
    size_t words_;
    uint64_t local_[4];
    uint64_t* bits_;
  };

  // Calls visit(i) for the fields in `mask` the data did not have.
  template <typename Visit>
  static void ForUnseen(Seen& seen, const std::vector<uint64_t>& mask, Visit&& visit) {
    for (size_t w = 0; w < mask.size(); ++w) {
      uint64_t unseen = mask[w] & ~seen.Word(w);
      while (unseen != 0) {
        visit(w * 64 + static_cast<size_t>(__builtin_ctzll(unseen)));
        unseen &= unseen - 1;
      }
    }
  }

  // Defaults, empty containers and default messages for what the data left out; the
  // metatable; the hook.
  void Finish(Plan* plan, DefaultsMode mode, int t, int names, bool fresh, bool copied, Seen& seen,
              const uint8_t* end, int depth) {
    if (mode == DefaultsMode::kCopy && !copied) {
      ForUnseen(seen, plan->default_mask, [&](size_t i) {
        FieldPlan& f = plan->fields[i];
        if (fresh) {
          c_.PushDefault(f);
          lua_setfield(L_, t, f.field_name.c_str());
        } else {
          lua_rawgeti(L_, names, f.name);
          c_.PushDefault(f);
          lua_rawset(L_, t);
        }
      });
    }
    if (mode == DefaultsMode::kCopy || mode == DefaultsMode::kMetatable ||
        options_.decode_default_array) {
      ForUnseen(seen, plan->array_mask, [&](size_t i) {
        FieldPlan& f = plan->fields[i];
        lua_Integer unused = 0;
        OpenArray(f, t, names, !fresh,
                  f.mode == FieldMode::kMap ? c_.tables_.map_meta : c_.tables_.array_meta, 0,
                  &unused);
        lua_pop(L_, 1);
      });
    }
    if (options_.decode_default_message) {
      ForUnseen(seen, plan->message_mask, [&](size_t i) {
        FieldPlan& f = plan->fields[i];
        Plan* nested = c_.Nested(f);
        if (std::find(defaulting_, defaulting_ + defaulting_count_, nested) !=
                defaulting_ + defaulting_count_ ||
            defaulting_count_ == kMaxDepth) {
          return;
        }
        defaulting_[defaulting_count_++] = nested;
        lua_rawgeti(L_, names, f.name);
        Message(nested, end, end, 0, true, 0, depth + 1);
        lua_rawset(L_, t);
        --defaulting_count_;
      });
    }
    if (mode == DefaultsMode::kMetatable && c_.tables_.defaults != 0) {
      c_.PushTypeDefaults(plan);
      lua_setmetatable(L_, t);
    }
    if (options_.decode_hooks && c_.tables_.decode_hooks != 0) {
      lua_pushvalue(L_, t);
      c_.RunHook(c_.tables_.decode_hooks, names);
      lua_replace(L_, t);
    }
  }

  void SetOneof(const FieldPlan& f, int t, int names, bool fresh) {
    if (fresh) {
      lua_rawgeti(L_, names, f.name);
      lua_setfield(L_, t, f.oneof_name.c_str());
    } else {
      lua_rawgeti(L_, names, f.oneof);
      lua_rawgeti(L_, names, f.name);
      lua_rawset(L_, t);
    }
  }

  // A singular message (merged into the table there), or any value into a table not ours.
  const uint8_t* Merge(FieldPlan& f, const uint8_t* p, const uint8_t* end, int t, int names,
                       int depth) {
    lua_rawgeti(L_, names, f.name);
    int existing = 0;
    if (f.type == kMessage || f.type == kGroup) {
      lua_pushvalue(L_, -1);
      if (lua_rawget(L_, t) == LUA_TTABLE) {
        existing = lua_gettop(L_);
      } else {
        lua_pop(L_, 1);
      }
    }
    p = Value(f, p, end, existing, depth);
    if (existing != 0) lua_remove(L_, existing);
    lua_rawset(L_, t);
    if (f.oneof != 0) SetOneof(f, t, names, false);
    return p;
  }

 private:
  size_t At(const uint8_t* p) const { return static_cast<size_t>(p - base_) + 1; }

  [[noreturn]] void Mismatch(const FieldPlan& f, const uint8_t* p, unsigned wire) {
    throw Error(
        Format("type mismatch for %sfield '%s' at offset %zu, %s expected for type %s, "
               "got %s",
               f.mode == FieldMode::kSingular ? "" : "repeated ", f.field_name.c_str(), At(p),
               WireTypeName(f.wire), FieldTypeName(f.type), WireTypeName(wire)));
  }

  // Copies the pairs of the type's default table, when it has one, into the table at `t`.
  bool CopyDefaults(int names, int t) {
    lua_rawgeti(L_, names, 0);
    if (lua_rawget(L_, c_.tables_.defaults) != LUA_TTABLE) {
      lua_pop(L_, 1);
      return false;
    }
    const int defaults = lua_gettop(L_);
    lua_pushnil(L_);
    while (lua_next(L_, defaults) != 0) {
      if (lua_type(L_, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L_, -2), "__index") == 0) {
        lua_pop(L_, 1);
        continue;
      }
      lua_pushvalue(L_, -2);
      lua_insert(L_, -2);
      lua_rawset(L_, t);
    }
    lua_pop(L_, 1);
    return true;
  }

  // Pushes the array (or map) of field f in the table at t: the one there when `may_exist`
  // finds one, else a new one with the metatable at `meta`.
  void OpenArray(FieldPlan& f, int t, int names, bool may_exist, int meta, int size,
                 lua_Integer* count) {
    *count = 0;
    if (may_exist) {
      lua_rawgeti(L_, names, f.name);
      lua_pushvalue(L_, -1);
      if (lua_rawget(L_, t) == LUA_TTABLE) {
        lua_remove(L_, -2);
        *count = static_cast<lua_Integer>(lua_rawlen(L_, -1));
        return;
      }
      lua_pop(L_, 2);
    }
    if (f.mode == FieldMode::kMap) {
      lua_createtable(L_, 0, size);
    } else {
      lua_createtable(L_, size, 0);
    }
    if (meta != 0 && !lua_isnil(L_, meta)) {
      lua_pushvalue(L_, meta);
      lua_setmetatable(L_, -2);
    }
    if (may_exist) {
      lua_rawgeti(L_, names, f.name);
      lua_pushvalue(L_, -2);
      lua_rawset(L_, t);
    } else {
      lua_pushvalue(L_, -1);
      lua_setfield(L_, t, f.field_name.c_str());
    }
  }

  // How many values tagged `tag` the rest of a message holds, from the one whose tag is at p
  // on: a size hint, so data that does not read only ends the count.
  static int Repeats(const uint8_t* p, const uint8_t* end, uint64_t tag) {
    int n = 0;
    while (p < end && n < (1 << 20)) {
      uint64_t t = 0;
      uint64_t v = 0;
      size_t k = ReadVarint(p, end, &t);
      if (k == 0) break;
      p += k;
      n += t == tag;
      switch (t & 7) {
        case kWireVarint:
          k = ReadVarint(p, end, &v);
          if (k == 0) return n;
          p += k;
          break;
        case kWire64:
        case kWire32: {
          const size_t width = (t & 7) == kWire64 ? 8 : 4;
          if (static_cast<size_t>(end - p) < width) return n;
          p += width;
          break;
        }
        case kWireBytes:
          k = ReadVarint(p, end, &v);
          if (k == 0 || v > static_cast<uint64_t>(end - p) - k) return n;
          p += k + v;
          break;
        default:
          return n;
      }
    }
    return n;
  }

  // How many values a packed run holds, as a size hint.
  static int Count(const FieldPlan& f, const uint8_t* p, const uint8_t* end) {
    const size_t bytes = static_cast<size_t>(end - p);
    if (f.wire == kWire32) return static_cast<int>(std::min<size_t>(bytes / 4, 1 << 20));
    if (f.wire == kWire64) return static_cast<int>(std::min<size_t>(bytes / 8, 1 << 20));
    size_t n = 0;  // the bytes that end a varint
    for (; end - p >= 8; p += 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t ends = (~word & 0x8080808080808080ull) >> 7;  // one per byte
      n += static_cast<size_t>((ends * 0x0101010101010101ull) >> 56);
    }
    for (; p < end; ++p) n += *p < 0x80;
    return static_cast<int>(std::min<size_t>(n, 1 << 20));
  }

  [[noreturn, gnu::noinline, gnu::cold]] void Fail(const char* what, const uint8_t* p) {
    throw Error(Format("invalid %s value at offset %zu", what, At(p)));
  }

  [[noreturn, gnu::noinline, gnu::cold]] void FailBytes(const uint8_t* p, uint64_t length,
                                                        bool unfinished) {
    if (!unfinished) throw Error(Format("invalid bytes length: 0 (at offset %zu)", At(p)));
    throw Error(Format("unfinished bytes (len %" PRIu64 " at offset %zu)", length, At(p)));
  }

  const uint8_t* Bytes(const uint8_t* p, const uint8_t* end, const uint8_t** data,
                       const uint8_t** data_end) {
    uint64_t length = 0;
    const size_t n = ReadVarint(p, end, &length);
    if (n == 0) FailBytes(p, 0, false);
    p += n;
    if (length > static_cast<uint64_t>(end - p)) FailBytes(p, length, true);
    *data = p;
    *data_end = p + length;
    return p + length;
  }

  [[gnu::always_inline]] const uint8_t* Varint(const uint8_t* p, const uint8_t* end, uint64_t* v) {
    const size_t n = ReadVarint(p, end, v);
    if (n == 0) Fail("varint", p);
    return p + n;
  }

  const uint8_t* Fixed(const uint8_t* p, const uint8_t* end, size_t width) {
    if (static_cast<size_t>(end - p) < width) Fail(width == 4 ? "fixed32" : "fixed64", p);
    return p + width;
  }

  void PushInteger64(uint64_t v, bool is_signed) {
    if (options_.int64 == Int64Mode::kNumber) {
      lua_pushinteger(L_, static_cast<lua_Integer>(v));
    } else {
      PushInt64(L_, v, is_signed, options_.int64);
    }
  }

  [[gnu::noinline]] void PushEnum(FieldPlan& f, uint64_t v) {
    EnumPlan* enums = c_.Enums(f);
    lua_rawgeti(L_, c_.tables_.names, enums->ref);
    const int table = lua_gettop(L_);
    const int slot = FitsInt32(v) ? enums->NameSlot(static_cast<int64_t>(v)) : 0;
    if (slot != 0 && !options_.enum_as_value) {
      lua_rawgeti(L_, table, slot);
    } else if (slot != 0) {
      lua_pushinteger(L_, static_cast<int32_t>(v));
    } else {
      PushInt64(L_, v, false, options_.int64);
    }
    if (options_.decode_hooks && c_.tables_.decode_hooks != 0) {
      c_.RunHook(c_.tables_.decode_hooks, table);
    }
    lua_remove(L_, table);
  }

  // Reads one value of a field of no nested message (its wire type checked) and pushes it.
  [[gnu::always_inline]] const uint8_t* Scalar(FieldPlan& f, const uint8_t* p, const uint8_t* end) {
    uint64_t v = 0;
    switch (f.type) {
      case kInt32:
        p = Varint(p, end, &v);
        lua_pushinteger(L_, static_cast<int32_t>(v));
        return p;
      case kUInt32:
        p = Varint(p, end, &v);
        lua_pushinteger(L_, static_cast<uint32_t>(v));
        return p;
      case kSInt32:
        p = Varint(p, end, &v);
        lua_pushinteger(L_, UnZigZag32(static_cast<uint32_t>(v)));
        return p;
      case kInt64:
        p = Varint(p, end, &v);
        PushInteger64(v, true);
        return p;
      case kUInt64:
        p = Varint(p, end, &v);
        PushInteger64(v, false);
        return p;
      case kSInt64:
        p = Varint(p, end, &v);
        PushInteger64(static_cast<uint64_t>(UnZigZag64(v)), true);
        return p;
      case kBool:
        p = Varint(p, end, &v);
        lua_pushboolean(L_, v != 0);
        return p;
      case kEnum:
        p = Varint(p, end, &v);
        PushEnum(f, v);
        return p;
      case kFixed32:
        p = Fixed(p, end, 4);
        lua_pushinteger(L_, LoadFixed32(p - 4));
        return p;
      case kSFixed32:
        p = Fixed(p, end, 4);
        lua_pushinteger(L_, static_cast<int32_t>(LoadFixed32(p - 4)));
        return p;
      case kFloat: {
        p = Fixed(p, end, 4);
        const uint32_t bits = LoadFixed32(p - 4);
        float x;
        std::memcpy(&x, &bits, 4);
        lua_pushnumber(L_, x);
        return p;
      }
      case kFixed64:
        p = Fixed(p, end, 8);
        PushInteger64(LoadFixed64(p - 8), false);
        return p;
      case kSFixed64:
        p = Fixed(p, end, 8);
        PushInteger64(LoadFixed64(p - 8), true);
        return p;
      case kDouble: {
        p = Fixed(p, end, 8);
        const uint64_t bits = LoadFixed64(p - 8);
        double x;
        std::memcpy(&x, &bits, 8);
        lua_pushnumber(L_, x);
        return p;
      }
      default: {  // string, bytes
        const uint8_t* data = nullptr;
        const uint8_t* data_end = nullptr;
        p = Bytes(p, end, &data, &data_end);
        lua_pushlstring(L_, reinterpret_cast<const char*>(data),
                        static_cast<size_t>(data_end - data));
        return p;
      }
    }
  }

  // Reads one value of field f (its wire type checked) and pushes it; a message is decoded
  // into the table at `target` when nonzero.
  const uint8_t* Value(FieldPlan& f, const uint8_t* p, const uint8_t* end, int target, int depth) {
    switch (f.type) {
      case kMessage: {
        const uint8_t* data = nullptr;
        const uint8_t* data_end = nullptr;
        p = Bytes(p, end, &data, &data_end);
        Message(c_.Nested(f), data, data_end, target, true, 0, depth + 1);
        return p;
      }
      case kGroup:
        return Message(c_.Nested(f), p, end, target, true, static_cast<uint32_t>(f.number),
                       depth + 1);
      case kTypeNone:
        throw Error(Format("unknown type %s (%d)", FieldTypeName(f.type), f.type));
      default:
        return Scalar(f, p, end);
    }
  }

  // Pushes the zero of a map entry's key or value type.
  void PushZero(FieldPlan& f, int depth) {
    switch (f.type) {
      case kBool:
        lua_pushboolean(L_, 0);
        return;
      case kFloat:
      case kDouble:
        lua_pushnumber(L_, 0);
        return;
      case kString:
      case kBytes:
        lua_pushliteral(L_, "");
        return;
      case kEnum:
        PushEnum(f, 0);
        return;
      case kMessage:
      case kGroup:
        Message(c_.Nested(f), base_, base_, 0, true, 0, depth + 1);
        return;
      case kTypeNone:
        lua_pushnil(L_);
        return;
      default:
        lua_pushinteger(L_, 0);
        return;
    }
  }

  // One map entry into the map at `map`.
  const uint8_t* Entry(FieldPlan& f, const uint8_t* p, const uint8_t* end, int map, int depth) {
    const uint8_t* q = nullptr;
    const uint8_t* q_end = nullptr;
    p = Bytes(p, end, &q, &q_end);
    Plan* entry = c_.Nested(f);
    FieldPlan& key = entry->Entry(1);
    FieldPlan& item = entry->Entry(2);
    const int base = lua_gettop(L_);
    // The usual entry is its key then its value, each once.
    const uint8_t tags[2] = {key.tag[0], item.tag[0]};
    if (key.tag_size == 1 && item.tag_size == 1 && q_end - q >= 2 && *q == tags[0]) {
      const uint8_t* r = Value(key, q + 1, q_end, 0, depth);
      if (r < q_end && *r == tags[1]) {
        r = Value(item, r + 1, q_end, 0, depth);
        if (r == q_end) {
          SetEntry(map, lua_gettop(L_) - 1);
          return p;
        }
      }
      lua_settop(L_, base);
    }
    const int slots = lua_gettop(L_);
    lua_pushnil(L_);
    lua_pushnil(L_);
    bool have_key = false;
    bool have_item = false;
    while (q < q_end) {
      uint64_t tag64 = 0;
      const size_t n = ReadVarint(q, q_end, &tag64);
      if (n == 0) break;
      q += n;
      const auto tag = static_cast<uint32_t>(tag64);
      const uint32_t number = tag >> 3;
      FieldPlan* which = number == 1 ? &key : number == 2 ? &item : nullptr;
      if (which == nullptr) {
        q = Skip(q, q_end, tag, depth);
        continue;
      }
      if ((tag & 7) != which->wire) Mismatch(*which, q, tag & 7);
      q = Value(*which, q, q_end, 0, depth);
      lua_replace(L_, slots + static_cast<int>(number));
      (number == 1 ? have_key : have_item) = true;
    }
    if (!have_key) {
      PushZero(key, depth);
      lua_replace(L_, slots + 1);
    }
    if (!have_item) {
      PushZero(item, depth);
      lua_replace(L_, slots + 2);
    }
    SetEntry(map, slots + 1);
    return p;
  }

  // Sets the key at `k` to the value above it in the map at `map`, and pops both.
  void SetEntry(int map, int k) {
    if (lua_isnil(L_, k) || (lua_type(L_, k) == LUA_TNUMBER && !lua_isinteger(L_, k) &&
                             std::isnan(lua_tonumber(L_, k)))) {
      lua_settop(L_, k - 1);  // no key a table can hold
    } else {
      lua_rawset(L_, map);
    }
  }

  // Steps over a value of no known field: past it, or back at p when it does not read.
  const uint8_t* Skip(const uint8_t* p, const uint8_t* end, uint32_t tag, int depth) {
    uint64_t v = 0;
    switch (tag & 7) {
      case kWireVarint: {
        const size_t n = ReadVarint(p, end, &v);
        return n != 0 ? p + n : p;
      }
      case kWire64:
        return end - p >= 8 ? p + 8 : p;
      case kWire32:
        return end - p >= 4 ? p + 4 : p;
      case kWireBytes: {
        const size_t n = ReadVarint(p, end, &v);
        if (n == 0 || v > static_cast<uint64_t>(end - p - n)) return p;
        return p + n + v;
      }
      case kWireGroupStart: {
        if (depth > kMaxDepth) return p;
        const uint8_t* q = p;
        while (q < end) {
          uint64_t inner = 0;
          const size_t n = ReadVarint(q, end, &inner);
          if (n == 0) return p;
          q += n;
          const auto inner_tag = static_cast<uint32_t>(inner);
          if ((inner_tag & 7) == kWireGroupEnd) return (inner_tag >> 3) == (tag >> 3) ? q : p;
          const uint8_t* next = Skip(q, end, inner_tag, depth + 1);
          if (next == q) return p;
          q = next;
        }
        return p;
      }
      default:
        return p;
    }
  }

  Codec& c_;
  lua_State* L_;
  const Options& options_;
  const uint8_t* base_;
  Plan* defaulting_[kMaxDepth + 1];  // types whose default messages are being made
  int defaulting_count_ = 0;
};

void Codec::Decode(Plan* plan, std::string_view data, int target, bool top) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  Reader reader(*this, p);
  reader.Message(plan, p, p + data.size(), target, top, 0, 0);
}

int Codec::PushFields(Plan* plan, int table) {
  const int count = static_cast<int>(plan->fields.size());
  if (!lua_checkstack(L_, count + 8)) throw Error("too many fields to unpack");
  const DefaultsMode mode = ModeFor(*plan);
  lua_rawgeti(L_, tables_.names, plan->ref);
  const int names = lua_gettop(L_);
  for (FieldPlan& f : plan->fields) {
    lua_rawgeti(L_, names, f.name);
    if (lua_rawget(L_, table) != LUA_TNIL || mode == DefaultsMode::kNone) continue;
    lua_pop(L_, 1);
    if (f.mode == FieldMode::kMap || f.type == kMessage || f.type == kGroup) {
      Reader reader(*this, nullptr);
      reader.Message(Nested(f), nullptr, nullptr, 0, true, 0, 1);
    } else if (f.mode != FieldMode::kSingular) {
      lua_newtable(L_);
      if (tables_.array_meta != 0 && !lua_isnil(L_, tables_.array_meta)) {
        lua_pushvalue(L_, tables_.array_meta);
        lua_setmetatable(L_, -2);
      }
    } else if (f.def.present) {
      PushDefault(f);
    } else {
      lua_pushnil(L_);
    }
  }
  lua_remove(L_, names);
  return count;
}

void PushFieldDefault(lua_State* L, const Options& options, const Field& field) {
  const unsigned type = EffectiveType(field);
  const DefaultValue d = MakeDefault(field, type, false);
  if (!d.present) {
    lua_pushnil(L);
    return;
  }
  switch (type) {
    case kInt32:
    case kSInt32:
    case kSFixed32:
      lua_pushinteger(L, static_cast<int32_t>(d.bits));
      return;
    case kUInt32:
    case kFixed32:
      lua_pushinteger(L, static_cast<uint32_t>(d.bits));
      return;
    case kBool:
      lua_pushboolean(L, d.bits != 0);
      return;
    case kFloat:
    case kDouble:
      lua_pushnumber(L, d.number);
      return;
    case kString:
    case kBytes:
      lua_pushlstring(L, d.text.data(), d.text.size());
      return;
    case kEnum: {
      const EnumValue* named = nullptr;
      if (!options.enum_as_value && field.type != nullptr) {
        for (const EnumValue& value : field.type->values) {
          if (static_cast<uint64_t>(static_cast<int64_t>(value.number)) == d.bits) named = &value;
        }
      }
      if (named != nullptr) {
        lua_pushlstring(L, named->name.data(), named->name.size());
      } else {
        lua_pushinteger(L, static_cast<lua_Integer>(d.bits));
      }
      return;
    }
    default:
      PushInt64(L, d.bits, IsSigned64(type), options.int64);
      return;
  }
}

}  // namespace engine::lua::pb
