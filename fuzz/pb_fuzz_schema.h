#pragma once

// The message types the pb fuzz targets decode as, written as FileDescriptorProto text.

#include <cstdlib>
#include <string>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>

namespace pb_fuzz {

// Scalars of every type, packed and unpacked repeated fields, maps with scalar, enum and
// message values, a recursive nested message, a oneof and a proto3 optional field.
constexpr const char* kProto3 = R"pb(
  name: "fuzz3.proto"
  package: "fuzz"
  syntax: "proto3"
  enum_type {
    name: "Kind"
    value { name: "KIND_ZERO" number: 0 }
    value { name: "KIND_ONE" number: 1 }
    value { name: "KIND_BIG" number: 1000000 }
  }
  message_type {
    name: "Node"
    field { name: "id" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "name" number: 2 label: LABEL_OPTIONAL type: TYPE_STRING }
    field {
      name: "next"
      number: 3
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
    }
  }
  message_type {
    name: "Record"
    field { name: "i32" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "i64" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 }
    field { name: "u32" number: 3 label: LABEL_OPTIONAL type: TYPE_UINT32 }
    field { name: "u64" number: 4 label: LABEL_OPTIONAL type: TYPE_UINT64 }
    field { name: "s32" number: 5 label: LABEL_OPTIONAL type: TYPE_SINT32 }
    field { name: "s64" number: 6 label: LABEL_OPTIONAL type: TYPE_SINT64 }
    field { name: "f32" number: 7 label: LABEL_OPTIONAL type: TYPE_FIXED32 }
    field { name: "f64" number: 8 label: LABEL_OPTIONAL type: TYPE_FIXED64 }
    field { name: "sf32" number: 9 label: LABEL_OPTIONAL type: TYPE_SFIXED32 }
    field { name: "sf64" number: 10 label: LABEL_OPTIONAL type: TYPE_SFIXED64 }
    field { name: "fl" number: 11 label: LABEL_OPTIONAL type: TYPE_FLOAT }
    field { name: "db" number: 12 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    field { name: "b" number: 13 label: LABEL_OPTIONAL type: TYPE_BOOL }
    field { name: "str" number: 14 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "raw" number: 15 label: LABEL_OPTIONAL type: TYPE_BYTES }
    field { name: "kind" number: 16 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".fuzz.Kind" }
    field { name: "packed" number: 17 label: LABEL_REPEATED type: TYPE_SINT64 }
    field {
      name: "unpacked"
      number: 18
      label: LABEL_REPEATED
      type: TYPE_UINT32
      options { packed: false }
    }
    field { name: "floats" number: 19 label: LABEL_REPEATED type: TYPE_FLOAT }
    field { name: "words" number: 20 label: LABEL_REPEATED type: TYPE_STRING }
    field { name: "kinds" number: 21 label: LABEL_REPEATED type: TYPE_ENUM type_name: ".fuzz.Kind" }
    field {
      name: "nodes"
      number: 22
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
    }
    field {
      name: "node"
      number: 23
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
    }
    field {
      name: "counts"
      number: 24
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record.CountsEntry"
    }
    field {
      name: "by_id"
      number: 25
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record.ByIdEntry"
    }
    field {
      name: "flags"
      number: 26
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record.FlagsEntry"
    }
    field { name: "num" number: 27 label: LABEL_OPTIONAL type: TYPE_UINT64 oneof_index: 0 }
    field { name: "text" number: 28 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 0 }
    field {
      name: "child"
      number: 29
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
      oneof_index: 0
    }
    field {
      name: "maybe"
      number: 30
      label: LABEL_OPTIONAL
      type: TYPE_SFIXED64
      oneof_index: 1
      proto3_optional: true
    }
    nested_type {
      name: "CountsEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 }
      options { map_entry: true }
    }
    nested_type {
      name: "ByIdEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_SINT32 }
      field {
        name: "value"
        number: 2
        label: LABEL_OPTIONAL
        type: TYPE_MESSAGE
        type_name: ".fuzz.Node"
      }
      options { map_entry: true }
    }
    nested_type {
      name: "FlagsEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_BOOL }
      field {
        name: "value"
        number: 2
        label: LABEL_OPTIONAL
        type: TYPE_ENUM
        type_name: ".fuzz.Kind"
      }
      options { map_entry: true }
    }
    oneof_decl { name: "choice" }
    oneof_decl { name: "_maybe" }
  }
)pb";

// proto2: explicit defaults, a closed enum, a group, a required field, and an imported type.
constexpr const char* kProto2 = R"pb(
  name: "fuzz2.proto"
  dependency: "fuzz3.proto"
  package: "fuzz"
  syntax: "proto2"
  enum_type {
    name: "Mode"
    value { name: "OFF" number: 0 }
    value { name: "ON" number: 1 }
  }
  message_type {
    name: "Legacy"
    field { name: "volume" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "7" }
    field {
      name: "mode"
      number: 2
      label: LABEL_OPTIONAL
      type: TYPE_ENUM
      type_name: ".fuzz.Mode"
      default_value: "ON"
    }
    field { name: "title" number: 3 label: LABEL_OPTIONAL type: TYPE_STRING default_value: "x" }
    field { name: "must" number: 4 label: LABEL_REQUIRED type: TYPE_UINT64 }
    field {
      name: "slot"
      number: 5
      label: LABEL_REPEATED
      type: TYPE_GROUP
      type_name: ".fuzz.Legacy.Slot"
    }
    field { name: "modes" number: 6 label: LABEL_REPEATED type: TYPE_ENUM type_name: ".fuzz.Mode" }
    field {
      name: "record"
      number: 7
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record"
    }
    nested_type {
      name: "Slot"
      field { name: "weight" number: 6 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    }
  }
)pb";

// The two files as one serialized FileDescriptorSet, fuzz3.proto first.
inline google::protobuf::FileDescriptorSet DescriptorSet() {
  google::protobuf::FileDescriptorSet set;
  for (const char* text : {kProto3, kProto2}) {
    if (!google::protobuf::TextFormat::ParseFromString(text, set.add_file())) std::abort();
  }
  return set;
}

constexpr const char* kTypes[] = {"fuzz.Record", "fuzz.Legacy", "fuzz.Node"};

}  // namespace pb_fuzz
