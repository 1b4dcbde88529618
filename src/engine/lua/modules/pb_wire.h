#pragma once

// The protobuf wire format: varints, zigzag, fixed-width values and an appendable byte
// buffer, shared by the "pb" codec and its buffer, slice and conv submodules.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace engine::lua::pb {

enum WireType : uint8_t {
  kWireVarint = 0,
  kWire64 = 1,
  kWireBytes = 2,
  kWireGroupStart = 3,
  kWireGroupEnd = 4,
  kWire32 = 5,
  kWireNone = 6,  // what a field of no known type expects
};

inline const char* WireTypeName(unsigned wire) {
  switch (wire) {
    case kWireVarint:
      return "varint";
    case kWire64:
      return "64bit";
    case kWireBytes:
      return "bytes";
    case kWireGroupStart:
      return "gstart";
    case kWireGroupEnd:
      return "gend";
    case kWire32:
      return "32bit";
    default:
      return "<unknown>";
  }
}

inline uint64_t ZigZag64(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t UnZigZag64(uint64_t v) {
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}
inline uint32_t ZigZag32(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
inline int32_t UnZigZag32(uint32_t v) {
  return static_cast<int32_t>(v >> 1) ^ -static_cast<int32_t>(v & 1);
}

// Reads a varint of at most ten bytes from [p, end): the number of bytes it took, or 0 when the
// bytes run out or go on past ten.
[[gnu::always_inline]] inline size_t ReadVarint(const uint8_t* p, const uint8_t* end,
                                                uint64_t* out) {
  if (p < end && *p < 0x80) {
    *out = *p;
    return 1;
  }
  if (end - p >= 2 && p[1] < 0x80) {
    *out = (p[0] & 0x7Fu) | static_cast<uint64_t>(p[1]) << 7;
    return 2;
  }
  const size_t avail = static_cast<size_t>(end - p);
  if (avail >= 10) {
    // Room for the longest: no bound checks byte by byte.
    uint64_t value = p[0] & 0x7F;
    for (size_t i = 1; i < 10; ++i) {
      value |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
      if (p[i] < 0x80) {
        *out = value;
        return i + 1;
      }
    }
    return 0;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < avail; ++i) {
    value |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
    if (p[i] < 0x80) {
      *out = value;
      return i + 1;
    }
  }
  return 0;
}

inline uint32_t LoadFixed32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian hosts only, as every target of this program is
}
inline uint64_t LoadFixed64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes v as a varint at p (room for ten bytes); returns the byte count.
inline size_t StoreVarint(uint8_t* p, uint64_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<uint8_t>(v);
  return n;
}

// A growable byte buffer: encoders write through Reserve/Commit, which keeps the hot paths
// free of per-byte checks. Its storage is kept across Clear, so a reused one stops allocating.
class WireBuffer {
 public:
  WireBuffer() = default;
  WireBuffer(const WireBuffer&) = delete;
  WireBuffer& operator=(const WireBuffer&) = delete;

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_.get(); }
  uint8_t* data() { return data_.get(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  void Clear() { size_ = 0; }
  void Resize(size_t n) {
    Reserve(n > size_ ? n - size_ : 0);
    size_ = n;
  }

  // Room for n more bytes at the end.
  uint8_t* Reserve(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  void Commit(size_t n) { size_ += n; }

  void Append(const void* p, size_t n) {
    if (n == 0) return;
    std::memcpy(Reserve(n), p, n);
    size_ += n;
  }
  void Append(std::string_view s) { Append(s.data(), s.size()); }
  void AppendVarint(uint64_t v) { size_ += StoreVarint(Reserve(10), v); }
  void AppendFixed32(uint32_t v) { Append(&v, 4); }
  void AppendFixed64(uint64_t v) { Append(&v, 8); }

  // Inserts a varint before the bytes from `at` on (the length prefix of what follows it).
  void InsertVarint(size_t at, uint64_t v) {
    uint8_t prefix[10];
    const size_t n = StoreVarint(prefix, v);
    Reserve(n);
    std::memmove(data_.get() + at + n, data_.get() + at, size_ - at);
    std::memcpy(data_.get() + at, prefix, n);
    size_ += n;
  }

 private:
  void Grow(size_t n) {
    size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    while (capacity - size_ < n) capacity *= 2;
    std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace engine::lua::pb
