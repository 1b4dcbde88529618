#include "engine/lua/modules/pb_schema.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "engine/lua/modules/pb_wire.h"

namespace engine::lua::pb {
namespace {

namespace gpb = google::protobuf;

std::atomic<uint64_t> next_generation{1};

std::string_view WithoutDot(std::string_view name) {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return name;
}

std::string Join(std::string_view scope, std::string_view name) {
  std::string full(scope);
  if (!full.empty()) full += '.';
  full += name;
  return full;
}

// The 1-based offset of the first value that does not read as `type` in [p, end), or 0 when
// all of it reads. libprotobuf's parser tells only that a set is malformed; this walk says
// where, as the loader reports it. A group ends at its end tag, which `*group_end` gets.
size_t FindFault(const gpb::Descriptor* type, const uint8_t* base, const uint8_t* p,
                 const uint8_t* end, int group, int depth, const uint8_t** group_end) {
  const auto at = [base](const uint8_t* q) { return static_cast<size_t>(q - base) + 1; };
  if (depth > 100) return at(p);
  while (p < end) {
    const uint8_t* tag_at = p;
    uint64_t tag = 0;
    size_t n = ReadVarint(p, end, &tag);
    const uint64_t number = tag >> 3;
    if (n == 0 || number == 0 || number > 0x1FFFFFFF) return at(tag_at);
    p += n;
    const gpb::FieldDescriptor* field =
        type != nullptr ? type->FindFieldByNumber(static_cast<int>(number)) : nullptr;
    const gpb::Descriptor* nested = field != nullptr ? field->message_type() : nullptr;
    uint64_t length = 0;
    switch (tag & 7) {
      case kWireVarint:
        n = ReadVarint(p, end, &length);
        if (n == 0) return at(p);
        p += n;
        break;
      case kWire64:
      case kWire32: {
        const size_t width = (tag & 7) == kWire64 ? 8 : 4;
        if (static_cast<size_t>(end - p) < width) return at(p);
        p += width;
        break;
      }
      case kWireBytes: {
        n = ReadVarint(p, end, &length);
        if (n == 0 || length > static_cast<uint64_t>(end - p - n)) return at(p);
        p += n;
        if (nested != nullptr && field->type() == gpb::FieldDescriptor::TYPE_MESSAGE) {
          if (size_t fault = FindFault(nested, base, p, p + length, -1, depth + 1, nullptr)) {
            return fault;
          }
        }
        p += length;
        break;
      }
      case kWireGroupStart: {
        const uint8_t* after = nullptr;
        if (size_t fault =
                FindFault(nested, base, p, end, static_cast<int>(number), depth + 1, &after)) {
          return fault;
        }
        p = after;
        break;
      }
      case kWireGroupEnd:
        if (static_cast<int>(number) != group) return at(tag_at);
        *group_end = p;
        return 0;
      default:
        return at(tag_at);
    }
  }
  return group >= 0 ? at(end) : 0;
}

// The 1-based offset just past the index-th file of a set that parsed.
size_t FileEnd(std::string_view data, int index) {
  const auto* base = reinterpret_cast<const uint8_t*>(data.data());
  const uint8_t* p = base;
  const uint8_t* end = base + data.size();
  int files = 0;
  while (p < end) {
    uint64_t tag = 0;
    uint64_t length = 0;
    size_t n = ReadVarint(p, end, &tag);
    if (n == 0) break;
    p += n;
    switch (tag & 7) {
      case kWireVarint:
        n = ReadVarint(p, end, &length);
        p += n;
        break;
      case kWire64:
        p += 8;
        break;
      case kWire32:
        p += 4;
        break;
      case kWireBytes:
        n = ReadVarint(p, end, &length);
        p += n + length;
        if (tag >> 3 == 1 && files++ == index) return static_cast<size_t>(p - base) + 1;
        break;
      default:
        return data.size() + 1;
    }
  }
  return data.size() + 1;
}

bool Named(const gpb::FieldDescriptorProto& field) {
  return !field.name().empty();
}

bool Named(const gpb::EnumDescriptorProto& type) {
  if (type.name().empty()) return false;
  return std::all_of(type.value().begin(), type.value().end(),
                     [](const gpb::EnumValueDescriptorProto& v) { return !v.name().empty(); });
}

bool Named(const gpb::DescriptorProto& type) {
  if (type.name().empty()) return false;
  const auto all = [](const auto& list) {
    return std::all_of(list.begin(), list.end(), [](const auto& item) { return Named(item); });
  };
  return all(type.field()) && all(type.extension()) && all(type.nested_type()) &&
         all(type.enum_type());
}

bool Named(const gpb::FileDescriptorProto& file) {
  const auto all = [](const auto& list) {
    return std::all_of(list.begin(), list.end(), [](const auto& item) { return Named(item); });
  };
  return all(file.message_type()) && all(file.enum_type()) && all(file.extension());
}

}  // namespace

const char* FieldTypeName(unsigned type) {
  static constexpr const char* kNames[] = {
      "<unknown>", "double",   "float",    "int64",  "uint64",  "int32", "fixed64",
      "fixed32",   "bool",     "string",   "group",  "message", "bytes", "uint32",
      "enum",      "sfixed32", "sfixed64", "sint32", "sint64",
  };
  return type < std::size(kNames) ? kNames[type] : kNames[0];
}

unsigned WireTypeOf(unsigned type) {
  switch (type) {
    case kInt64:
    case kUInt64:
    case kInt32:
    case kBool:
    case kUInt32:
    case kEnum:
    case kSInt32:
    case kSInt64:
      return kWireVarint;
    case kDouble:
    case kFixed64:
    case kSFixed64:
      return kWire64;
    case kFloat:
    case kFixed32:
    case kSFixed32:
      return kWire32;
    case kString:
    case kMessage:
    case kBytes:
      return kWireBytes;
    case kGroup:
      return kWireGroupStart;
    default:
      return kWireNone;
  }
}

bool IsPackable(unsigned type) {
  const unsigned wire = WireTypeOf(type);
  return wire == kWireVarint || wire == kWire64 || wire == kWire32;
}

const Field* Type::FindField(std::string_view field_name) const {
  for (const Field& field : fields) {
    if (field.name == field_name) return &field;
  }
  return nullptr;
}

const Field* Type::FindField(int32_t number) const {
  auto it = std::lower_bound(fields.begin(), fields.end(), number,
                             [](const Field& f, int32_t n) { return f.number < n; });
  return it != fields.end() && it->number == number ? &*it : nullptr;
}

// Applies the files of a set, in order, to a store.
struct Schema::Loader {
  Schema& schema;

  void File(const gpb::FileDescriptorProto& file) {
    const bool proto3 = file.syntax() == "proto3";
    for (const auto& message : file.message_type()) Message(file.package(), message, proto3);
    for (const auto& type : file.enum_type()) Enum(file.package(), type);
    for (const auto& field : file.extension()) Extension(field, proto3);
  }

  Type* Define(const std::string& full_name) {
    Type* type = schema.Intern(full_name);
    if (!type->defined) {
      type->defined = true;
      type->order = schema.order_.size();
      schema.order_.push_back(type);
    }
    type->dead = false;
    return type;
  }

  void Message(std::string_view scope, const gpb::DescriptorProto& message, bool proto3) {
    const std::string full_name = Join(scope, message.name());
    Type* type = Define(full_name);
    type->is_enum = false;
    type->values.clear();
    type->is_map = message.options().map_entry();
    type->proto3 = proto3;
    std::erase_if(type->fields, [](const Field& f) { return !f.extension; });
    type->oneofs.clear();
    for (const auto& oneof : message.oneof_decl()) type->oneofs.push_back(oneof.name());
    for (const auto& field : message.field()) Add(type, field, proto3, false);
    for (const auto& nested : message.nested_type()) Message(full_name, nested, proto3);
    for (const auto& nested : message.enum_type()) Enum(full_name, nested);
    for (const auto& field : message.extension()) Extension(field, proto3);
  }

  void Enum(std::string_view scope, const gpb::EnumDescriptorProto& enumeration) {
    Type* type = Define(Join(scope, enumeration.name()));
    type->is_enum = true;
    type->is_map = false;
    type->fields.clear();
    type->oneofs.clear();
    type->values.clear();
    for (const auto& value : enumeration.value()) {
      type->values.push_back({value.name(), value.number()});
    }
  }

  void Extension(const gpb::FieldDescriptorProto& field, bool proto3) {
    if (field.extendee().empty()) return;
    Add(schema.Intern(WithoutDot(field.extendee())), field, proto3, true);
  }

  void Add(Type* type, const gpb::FieldDescriptorProto& proto, bool proto3, bool extension) {
    Field field;
    field.name = proto.name();
    field.number = proto.number();
    field.type_id = proto.has_type() ? static_cast<uint8_t>(proto.type()) : uint8_t{kTypeNone};
    if (!proto.type_name().empty()) field.type = schema.Intern(WithoutDot(proto.type_name()));
    field.repeated = proto.label() == gpb::FieldDescriptorProto::LABEL_REPEATED;
    // A named type of no type id may be an enum, the only packable named type.
    const unsigned kind = field.type_id != kTypeNone ? unsigned{field.type_id}
                          : field.type != nullptr    ? unsigned{kEnum}
                                                     : unsigned{kTypeNone};
    field.packed = field.repeated && IsPackable(kind) &&
                   (proto.options().has_packed() ? proto.options().packed() : proto3);
    field.proto3 = proto3;
    field.extension = extension;
    field.has_default = proto.has_default_value();
    field.default_value = proto.default_value();
    if (!extension && proto.has_oneof_index() && proto.oneof_index() >= 0 &&
        static_cast<size_t>(proto.oneof_index()) < type->oneofs.size()) {
      field.oneof = proto.oneof_index();
    }
    auto& fields = type->fields;
    std::erase_if(fields,
                  [&](const Field& f) { return f.name == field.name || f.number == field.number; });
    auto at = std::lower_bound(fields.begin(), fields.end(), field.number,
                               [](const Field& f, int32_t n) { return f.number < n; });
    fields.insert(at, std::move(field));
  }
};

Schema::Schema() : generation_(next_generation++) {}

void Schema::Touch() {
  generation_ = next_generation++;
}

Type* Schema::Intern(std::string_view name) {
  auto it = types_.find(name);
  if (it != types_.end()) return it->second.get();
  auto type = std::make_unique<Type>();
  type->name = "." + std::string(name);
  const size_t dot = name.rfind('.');
  type->basename = std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
  Type* raw = type.get();
  types_.emplace(std::string(name), std::move(type));
  return raw;
}

Type* Schema::FindAny(std::string_view name) const {
  auto it = types_.find(WithoutDot(name));
  return it != types_.end() ? it->second.get() : nullptr;
}

Type* Schema::Find(std::string_view name) const {
  Type* type = FindAny(name);
  return type != nullptr && type->visible() ? type : nullptr;
}

LoadResult Schema::Load(std::string_view data) {
  gpb::FileDescriptorSet set;
  if (data.size() > INT_MAX) return {false, 1};
  if (!set.ParsePartialFromArray(data.data(), static_cast<int>(data.size()))) {
    const auto* base = reinterpret_cast<const uint8_t*>(data.data());
    const size_t fault = FindFault(gpb::FileDescriptorSet::descriptor(), base, base,
                                   base + data.size(), -1, 0, nullptr);
    return {false, fault != 0 ? fault : data.size() + 1};
  }
  for (int i = 0; i < set.file_size(); ++i) {
    if (!Named(set.file(i))) return {false, FileEnd(data, i)};
  }
  Loader loader{*this};
  for (const auto& file : set.file()) loader.File(file);
  Touch();
  return {true, data.size() + 1};
}

void Schema::Clear(Type* type) {
  type->dead = true;
  type->fields.clear();
  type->oneofs.clear();
  type->values.clear();
  Touch();
}

bool Schema::ClearField(Type* type, std::string_view field_name) {
  const size_t before = type->fields.size();
  std::erase_if(type->fields, [&](const Field& f) { return f.name == field_name; });
  if (type->fields.size() == before) return false;
  Touch();
  return true;
}

}  // namespace engine::lua::pb
