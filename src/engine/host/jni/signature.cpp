#include "engine/host/jni/signature.h"

#include <algorithm>

namespace engine::host::jni {

namespace {

constexpr std::string_view kStringCode = "Ljava/lang/String;";

// Reads one type code at `pos`; none when it is not one of ours.
std::optional<Kind> ReadKind(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  switch (s[pos]) {
    case 'V':
      ++pos;
      return Kind::Void;
    case 'I':
      ++pos;
      return Kind::Int;
    case 'J':
      ++pos;
      return Kind::Long;
    case 'F':
      ++pos;
      return Kind::Float;
    case 'Z':
      ++pos;
      return Kind::Boolean;
    case 'L':
      if (s.substr(pos, kStringCode.size()) != kStringCode) return std::nullopt;
      pos += kStringCode.size();
      return Kind::String;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<CallSignature> ParseCallSignature(std::string_view signature) {
  if (signature.empty() || signature.front() != '(') return std::nullopt;
  CallSignature parsed;
  std::size_t pos = 1;
  while (pos < signature.size() && signature[pos] != ')') {
    std::optional<Kind> kind = ReadKind(signature, pos);
    if (!kind || *kind == Kind::Void) return std::nullopt;
    parsed.parameters.push_back(*kind);
  }
  if (pos >= signature.size()) return std::nullopt;
  ++pos;
  std::optional<Kind> result = ReadKind(signature, pos);
  if (!result || pos != signature.size()) return std::nullopt;
  parsed.result = *result;
  return parsed;
}

bool Fits(Kind kind, const JavaValue& value) {
  switch (kind) {
    case Kind::Int:
      return std::holds_alternative<int32_t>(value);
    case Kind::Long:
      return std::holds_alternative<int64_t>(value);
    case Kind::Float:
      return std::holds_alternative<float>(value);
    case Kind::Boolean:
      return std::holds_alternative<bool>(value);
    case Kind::String:
      return std::holds_alternative<std::string>(value);
    case Kind::Void:
      break;
  }
  return false;
}

std::string JniClassName(std::string_view className) {
  std::string name(className);
  std::replace(name.begin(), name.end(), '.', '/');
  return name;
}

}  // namespace engine::host::jni
