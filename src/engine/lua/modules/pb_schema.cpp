#include "engine/lua/modules/pb_schema.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace engine::lua::pb {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::Message;
using google::protobuf::internal::WireFormatLite;

namespace {

std::string_view WithoutDot(std::string_view name) {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return name;
}

// Keeps the first error the pool reports; later ones are usually consequences of it.
class FirstError : public DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element, const Message*,
                ErrorLocation, const std::string& message) override {
    if (!text.empty()) return;
    text = element.empty() || element == filename
               ? fmt::format("{}: {}", filename, message)
               : fmt::format("{}: {}: {}", filename, element, message);
  }
  std::string text;
};

struct Parsed {
  FileDescriptorProto proto;
  size_t offset;
};

// Splits a serialized FileDescriptorSet into its files, remembering where each one starts so
// that a later failure can point at it.
bool ParseSet(std::string_view data, std::vector<Parsed>* out, LoadError* error) {
  if (data.size() > static_cast<size_t>(INT_MAX)) {
    *error = {0, "descriptor set larger than 2 GiB"};
    return false;
  }
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(data.data()),
                                            static_cast<int>(data.size()));
  for (;;) {
    const auto at = static_cast<size_t>(in.CurrentPosition());
    if (at == data.size()) return true;
    const uint32_t tag = in.ReadTag();
    if (tag == 0) {
      *error = {at, fmt::format("invalid tag at offset {}", at)};
      return false;
    }
    if (WireFormatLite::GetTagFieldNumber(tag) != 1 ||
        WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      if (!WireFormatLite::SkipField(&in, tag)) {
        *error = {at, fmt::format("malformed field at offset {}", at)};
        return false;
      }
      continue;
    }
    uint32_t length = 0;
    if (!in.ReadVarint32(&length)) {
      *error = {at, fmt::format("truncated file entry at offset {}", at)};
      return false;
    }
    const auto start = static_cast<size_t>(in.CurrentPosition());
    if (length > data.size() - start) {
      *error = {at, fmt::format("file entry at offset {} claims {} bytes, only {} remain", at,
                                length, data.size() - start)};
      return false;
    }
    Parsed parsed{FileDescriptorProto(), at};
    if (!parsed.proto.ParseFromArray(data.data() + start, static_cast<int>(length))) {
      *error = {at, fmt::format("malformed FileDescriptorProto at offset {}", at)};
      return false;
    }
    in.Skip(static_cast<int>(length));
    out->push_back(std::move(parsed));
  }
}

}  // namespace

struct Loader {
  // Builds `files` into `pool`, dependencies first whatever order they came in. A dependency
  // that is not among `files` must already be in the pool. Appends to `built` in build order,
  // with the index into `files` of each.
  static bool BuildAll(DescriptorPool* pool, const std::vector<const FileDescriptorProto*>& files,
                       const std::vector<std::optional<size_t>>& offsets, size_t data_size,
                       std::vector<std::pair<size_t, const FileDescriptor*>>* built,
                       LoadError* error) {
    std::unordered_map<std::string, size_t> by_name;
    for (size_t i = 0; i < files.size(); ++i) by_name.emplace(files[i]->name(), i);
    std::vector<const FileDescriptor*> done(files.size(), nullptr);
    std::vector<bool> visiting(files.size(), false);
    auto fail = [&](size_t i, std::string message) {
      *error = {offsets[i].value_or(data_size), std::move(message)};
      return false;
    };
    std::function<bool(size_t)> build = [&](size_t i) -> bool {
      if (done[i] != nullptr) return true;
      const FileDescriptorProto& proto = *files[i];
      if (visiting[i]) return fail(i, fmt::format("import cycle through '{}'", proto.name()));
      visiting[i] = true;
      for (const std::string& dependency : proto.dependency()) {
        auto it = by_name.find(dependency);
        if (it != by_name.end()) {
          if (!build(it->second)) return false;
        } else if (pool->FindFileByName(dependency) == nullptr) {
          return fail(
              i, fmt::format("'{}' imports '{}', which is not loaded", proto.name(), dependency));
        }
      }
      FirstError errors;
      done[i] = pool->BuildFileCollectingErrors(proto, &errors);
      if (done[i] == nullptr) {
        return fail(
            i, errors.text.empty() ? fmt::format("cannot build '{}'", proto.name()) : errors.text);
      }
      built->emplace_back(i, done[i]);
      return true;
    };
    for (size_t i = 0; i < files.size(); ++i) {
      if (!build(i)) return false;
    }
    return true;
  }

  // A new generation holding `protos`, built from scratch.
  static std::shared_ptr<Schema> Rebuild(std::vector<FileDescriptorProto> protos,
                                         const std::vector<std::optional<size_t>>& offsets,
                                         size_t data_size, LoadError* error) {
    auto schema = std::make_shared<Schema>();
    std::vector<const FileDescriptorProto*> files;
    for (const FileDescriptorProto& proto : protos) files.push_back(&proto);
    std::vector<std::pair<size_t, const FileDescriptor*>> built;
    if (!BuildAll(schema->pool_.get(), files, offsets, data_size, &built, error)) return nullptr;
    schema->built_.resize(protos.size());
    for (const auto& [i, file] : built) schema->built_[i] = file;
    schema->protos_ = std::move(protos);
    return schema;
  }

  // Adds files with new names to `schema` in place: descriptors already handed out stay valid,
  // and loading one file at a time costs no more than loading them together.
  static LoadResult Grow(const std::shared_ptr<Schema>& schema, std::vector<Parsed> fresh,
                         size_t data_size) {
    LoadResult result;
    std::unordered_set<std::string> names;
    for (const Parsed& file : fresh) names.insert(file.proto.name());
    // Missing imports are the common failure; catch them before the pool changes.
    for (const Parsed& file : fresh) {
      for (const std::string& dependency : file.proto.dependency()) {
        if (names.count(dependency) == 0 && schema->pool_->FindFileByName(dependency) == nullptr) {
          result.error = {file.offset, fmt::format("'{}' imports '{}', which is not loaded",
                                                   file.proto.name(), dependency)};
          return result;
        }
      }
    }
    std::vector<const FileDescriptorProto*> files;
    std::vector<std::optional<size_t>> offsets;
    for (const Parsed& file : fresh) {
      files.push_back(&file.proto);
      offsets.push_back(file.offset);
    }
    std::vector<std::pair<size_t, const FileDescriptor*>> built;
    if (BuildAll(schema->pool_.get(), files, offsets, data_size, &built, &result.error)) {
      for (const auto& [i, file] : built) {
        schema->protos_.push_back(std::move(fresh[i].proto));
        schema->built_.push_back(file);
      }
      result.ok = true;
      result.schema = schema;
      return result;
    }
    // The files built before the failure are stuck in the pool; a clean generation without
    // them replaces it, and calls still using the old one are unaffected.
    LoadError ignored;
    result.schema = Rebuild(
        schema->protos_, std::vector<std::optional<size_t>>(schema->protos_.size()), 0, &ignored);
    return result;
  }
};

Schema::Schema()
    : pool_(std::make_unique<DescriptorPool>()),
      factory_(std::make_unique<DynamicMessageFactory>(pool_.get())) {}

const Descriptor* Schema::FindMessage(std::string_view name) const {
  return pool_->FindMessageTypeByName(std::string(WithoutDot(name)));
}

const EnumDescriptor* Schema::FindEnum(std::string_view name) const {
  return pool_->FindEnumTypeByName(std::string(WithoutDot(name)));
}

LoadResult LoadDescriptorSet(const std::shared_ptr<Schema>& schema, std::string_view data,
                             std::vector<std::string>* loaded) {
  LoadResult result;
  std::vector<Parsed> parsed;
  if (!ParseSet(data, &parsed, &result.error)) return result;

  std::unordered_map<std::string, size_t> by_name;
  const std::vector<FileDescriptorProto>& current = schema->protos();
  for (size_t i = 0; i < current.size(); ++i) by_name.emplace(current[i].name(), i);
  std::unordered_set<std::string> seen;
  std::vector<Parsed> fresh;
  std::vector<Parsed> changed;
  for (Parsed& file : parsed) {
    loaded->push_back(file.proto.name());
    if (!seen.insert(file.proto.name()).second) {
      result.error = {file.offset, fmt::format("file '{}' appears twice", file.proto.name())};
      return result;
    }
    auto it = by_name.find(file.proto.name());
    if (it == by_name.end()) {
      fresh.push_back(std::move(file));
    } else if (current[it->second].SerializeAsString() != file.proto.SerializeAsString()) {
      changed.push_back(std::move(file));
    }
  }
  if (changed.empty()) {
    if (fresh.empty()) {
      result.ok = true;
      result.schema = schema;
      return result;
    }
    return Loader::Grow(schema, std::move(fresh), data.size());
  }

  // A file loaded again with other contents replaces the old one; everything is rebuilt so
  // that the files importing it see the new version.
  std::vector<FileDescriptorProto> protos = current;
  std::vector<std::optional<size_t>> offsets(protos.size());
  for (Parsed& file : changed) {
    const size_t i = by_name.at(file.proto.name());
    protos[i] = std::move(file.proto);
    offsets[i] = file.offset;
  }
  for (Parsed& file : fresh) {
    protos.push_back(std::move(file.proto));
    offsets.push_back(file.offset);
  }
  result.schema = Loader::Rebuild(std::move(protos), offsets, data.size(), &result.error);
  if (result.schema != nullptr) result.ok = true;
  return result;
}

namespace {

void VisitMessage(const Descriptor* type,
                  const std::function<void(const Descriptor*, const EnumDescriptor*)>& visit) {
  visit(type, nullptr);
  for (int i = 0; i < type->enum_type_count(); ++i) visit(nullptr, type->enum_type(i));
  for (int i = 0; i < type->nested_type_count(); ++i) VisitMessage(type->nested_type(i), visit);
}

}  // namespace

void ForEachType(const Schema& schema,
                 const std::function<void(const Descriptor*, const EnumDescriptor*)>& visit) {
  for (const FileDescriptor* file : schema.files()) {
    for (int i = 0; i < file->message_type_count(); ++i) VisitMessage(file->message_type(i), visit);
    for (int i = 0; i < file->enum_type_count(); ++i) visit(nullptr, file->enum_type(i));
  }
}

}  // namespace engine::lua::pb
