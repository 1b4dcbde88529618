#pragma once

// Loaded protobuf descriptors for the "pb" script module.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

namespace engine::lua::pb {

// One generation of loaded files. Loading new files grows it; replacing a loaded file starts a
// new generation. Codec calls keep a shared_ptr to the generation they started with: a hook that
// reloads or clears cannot free descriptors still in use.
class Schema {
 public:
  Schema();
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  // Names are accepted with or without the leading dot.
  const google::protobuf::Descriptor* FindMessage(std::string_view name) const;
  const google::protobuf::EnumDescriptor* FindEnum(std::string_view name) const;
  const google::protobuf::Message* Prototype(const google::protobuf::Descriptor* type) const {
    return factory_->GetPrototype(type);
  }
  google::protobuf::MessageFactory* factory() const { return factory_.get(); }
  const google::protobuf::DescriptorPool& pool() const { return *pool_; }

  // The built files and their sources, in load order.
  const std::vector<const google::protobuf::FileDescriptor*>& files() const { return built_; }
  const std::vector<google::protobuf::FileDescriptorProto>& protos() const { return protos_; }

 private:
  friend struct Loader;

  std::vector<google::protobuf::FileDescriptorProto> protos_;   // load order
  std::vector<const google::protobuf::FileDescriptor*> built_;  // parallel to protos_
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
  // Declared after pool_ so that its prototypes go before the descriptors they point to.
  std::unique_ptr<google::protobuf::DynamicMessageFactory> factory_;
};

struct LoadError {
  size_t offset = 0;  // byte offset in the loaded data where the failing entry starts
  std::string message;
};

struct LoadResult {
  bool ok = false;
  std::shared_ptr<Schema> schema;  // the generation to use from now on; null: keep the old one
  LoadError error;                 // when !ok
};

// Adds the files of the serialized FileDescriptorSet `data` (their names go to `loaded`) to
// `schema`. Files with new names are added in place; a file loaded again with other contents
// makes a new generation built from scratch. On failure the loaded types are as they were.
LoadResult LoadDescriptorSet(const std::shared_ptr<Schema>& schema, std::string_view data,
                             std::vector<std::string>* loaded);

// Names every type a generation defines (messages, map entries, enums), in file order,
// nested types after their parent.
void ForEachType(const Schema& schema,
                 const std::function<void(const google::protobuf::Descriptor*,
                                          const google::protobuf::EnumDescriptor*)>& visit);

}  // namespace engine::lua::pb
