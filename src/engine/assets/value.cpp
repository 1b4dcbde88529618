#include "engine/assets/value.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace engine::assets {

namespace {

enum Tag : uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kDouble = 4,
  kString = 5,
  kBytes = 6,
  kArray = 7,
  kMap = 8,
  kAssetRef = 9,
  kNodeRef = 10,
};

// Deeper trees than this are refused, so that hostile data cannot exhaust the stack.
constexpr int kMaxDepth = 64;

[[noreturn]] void WrongType(const Value& v, std::string_view what, const char* wanted) {
  throw DataError(fmt::format("{}: {} expected, found {}", what, wanted, v.typeName()));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(std::vector<uint8_t>& out, std::string_view s) {
  if (s.size() > UINT32_MAX) throw DataError("text too long for a bundle");
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  Value Read(int depth) {
    if (depth > kMaxDepth) throw DataError("bundle data nested too deeply");
    switch (Byte()) {
      case kNull:
        return {};
      case kFalse:
        return false;
      case kTrue:
        return true;
      case kInt:
        return static_cast<int64_t>(U64());
      case kDouble:
        return std::bit_cast<double>(U64());
      case kString:
        return Text();
      case kBytes: {
        auto n = Count(1);
        Bytes b(data_.begin() + pos_, data_.begin() + pos_ + n);
        pos_ += n;
        return b;
      }
      case kArray: {
        // Every value takes at least one byte, which bounds the count by what is left.
        auto n = Count(1);
        Value::Array a;
        a.reserve(n);
        for (std::size_t i = 0; i < n; ++i) a.push_back(Read(depth + 1));
        return a;
      }
      case kMap: {
        auto n = Count(5);
        Value::Members m;
        m.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          std::string key = Text();
          m.emplace_back(std::move(key), Read(depth + 1));
        }
        return m;
      }
      case kAssetRef: {
        AssetRef r;
        r.bundle = Text();
        r.asset = Text();
        r.sub = static_cast<int32_t>(U32());
        return r;
      }
      case kNodeRef: {
        NodeRef r;
        r.node = Text();
        r.component = Text();
        return r;
      }
      default:
        throw DataError(fmt::format("unknown value tag {} at byte {}", data_[pos_ - 1], pos_ - 1));
    }
  }

  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  void Need(std::size_t n) const {
    if (data_.size() - pos_ < n) throw DataError("bundle data ends inside a value");
  }
  uint8_t Byte() {
    Need(1);
    return data_[pos_++];
  }
  uint32_t U32() {
    Need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
  }
  uint64_t U64() {
    Need(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
  }
  // A count of elements of at least `unit` bytes each, checked against what is left.
  std::size_t Count(std::size_t unit) {
    std::size_t n = U32();
    if (n > (data_.size() - pos_) / unit) throw DataError("bundle data: a length past the end");
    return n;
  }
  std::string Text() {
    auto n = Count(1);
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace

bool Value::asBool(std::string_view what) const {
  if (!isBool()) WrongType(*this, what, "a flag");
  return std::get<bool>(data_);
}

int64_t Value::asInt(std::string_view what) const {
  if (isInt()) return std::get<int64_t>(data_);
  if (holds<double>()) {
    // A whole number in range only: the cast of any other double is undefined.
    double d = std::get<double>(data_);
    if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d)) return static_cast<int64_t>(d);
  }
  WrongType(*this, what, "an integer");
}

double Value::asNumber(std::string_view what) const {
  if (isInt()) return static_cast<double>(std::get<int64_t>(data_));
  if (holds<double>()) return std::get<double>(data_);
  WrongType(*this, what, "a number");
}

const std::string& Value::asString(std::string_view what) const {
  if (!isString()) WrongType(*this, what, "a text");
  return std::get<std::string>(data_);
}

const Bytes& Value::asBytes(std::string_view what) const {
  if (!isBytes()) WrongType(*this, what, "bytes");
  return std::get<Bytes>(data_);
}

const Value::Array& Value::asArray(std::string_view what) const {
  if (!isArray()) WrongType(*this, what, "a list");
  return std::get<Array>(data_);
}

const Value::Members& Value::asMap(std::string_view what) const {
  if (!isMap()) WrongType(*this, what, "a map");
  return std::get<Members>(data_);
}

const AssetRef& Value::asAssetRef(std::string_view what) const {
  if (!isAssetRef()) WrongType(*this, what, "an asset reference");
  return std::get<AssetRef>(data_);
}

const NodeRef& Value::asNodeRef(std::string_view what) const {
  if (!isNodeRef()) WrongType(*this, what, "a node reference");
  return std::get<NodeRef>(data_);
}

std::string Value::asText(std::string_view what) const {
  if (isString()) return std::get<std::string>(data_);
  if (isBytes()) {
    const auto& b = std::get<Bytes>(data_);
    return std::string(b.begin(), b.end());
  }
  WrongType(*this, what, "a text");
}

const Value* Value::Find(std::string_view key) const {
  if (!isMap()) return nullptr;
  for (const auto& [k, v] : std::get<Members>(data_))
    if (k == key) return &v;
  return nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  static const Value kNone;
  const Value* v = Find(key);
  return v ? *v : kNone;
}

const Value& Value::Get(std::string_view key) const {
  const Value* v = Find(key);
  if (!v) throw DataError(fmt::format("the member \"{}\" is missing", key));
  return *v;
}

Value& Value::Set(std::string key, Value value) {
  if (!isMap()) data_ = Members{};
  auto& members = std::get<Members>(data_);
  for (auto& [k, v] : members)
    if (k == key) return v = std::move(value);
  members.emplace_back(std::move(key), std::move(value));
  return members.back().second;
}

void Value::Push(Value value) {
  if (!isArray()) data_ = Array{};
  std::get<Array>(data_).push_back(std::move(value));
}

const char* Value::typeName() const {
  static const char* const kNames[] = {
      "none",  "a flag", "an integer", "a number",           "a text",
      "bytes", "a list", "a map",      "an asset reference", "a node reference"};
  return kNames[data_.index()];
}

void Encode(const Value& value, std::vector<uint8_t>& out) {
  if (value.isNull()) {
    out.push_back(kNull);
  } else if (value.isBool()) {
    out.push_back(value.asBool() ? kTrue : kFalse);
  } else if (value.isInt()) {
    out.push_back(kInt);
    PutU64(out, static_cast<uint64_t>(value.asInt()));
  } else if (value.isNumber()) {
    out.push_back(kDouble);
    PutU64(out, std::bit_cast<uint64_t>(value.asNumber()));
  } else if (value.isString()) {
    out.push_back(kString);
    PutText(out, value.asString());
  } else if (value.isBytes()) {
    const auto& b = value.asBytes();
    out.push_back(kBytes);
    PutText(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  } else if (value.isArray()) {
    out.push_back(kArray);
    PutU32(out, static_cast<uint32_t>(value.asArray().size()));
    for (const auto& v : value.asArray()) Encode(v, out);
  } else if (value.isMap()) {
    out.push_back(kMap);
    PutU32(out, static_cast<uint32_t>(value.asMap().size()));
    for (const auto& [k, v] : value.asMap()) {
      PutText(out, k);
      Encode(v, out);
    }
  } else if (value.isAssetRef()) {
    const auto& r = value.asAssetRef();
    out.push_back(kAssetRef);
    PutText(out, r.bundle);
    PutText(out, r.asset);
    PutU32(out, static_cast<uint32_t>(r.sub));
  } else {
    const auto& r = value.asNodeRef();
    out.push_back(kNodeRef);
    PutText(out, r.node);
    PutText(out, r.component);
  }
}

std::vector<uint8_t> Encode(const Value& value) {
  std::vector<uint8_t> out;
  Encode(value, out);
  return out;
}

Value Decode(std::span<const uint8_t> data) {
  Reader reader(data);
  Value v = reader.Read(0);
  if (!reader.AtEnd()) throw DataError("bundle data: bytes left after the value");
  return v;
}

}  // namespace engine::assets
