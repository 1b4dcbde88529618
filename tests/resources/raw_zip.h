#pragma once

// Zip archives written byte by byte, for the archives no honest writer makes: names that
// climb out, links, sizes that lie, entries that share their data. Entries are stored
// (not compressed); `Patch` edits an existing archive's central directory.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline uint32_t Crc32(const std::string& data) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

struct RawEntry {
  std::string name;
  std::string data;
  uint32_t unixMode = 0100644;           // the made-by system is Unix
  std::optional<uint32_t> declaredSize;  // the uncompressed size to claim
  int sharesDataOf = -1;  // an earlier entry whose local header and data this one points at
  int year = 2020, month = 1, day = 2, hour = 3, minute = 4, second = 6;
  std::optional<uint32_t> crc;  // the CRC to claim
};

class RawZip {
 public:
  RawZip& Add(RawEntry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  RawZip& Add(std::string name, std::string data) {
    return Add(RawEntry{std::move(name), std::move(data)});
  }

  std::string Bytes() const {
    std::string out, central;
    std::vector<uint32_t> offsets;
    for (const RawEntry& e : entries_) {
      uint32_t crc = e.crc.value_or(Crc32(e.data));
      auto size = static_cast<uint32_t>(e.data.size());
      uint32_t declared = e.declaredSize.value_or(size);
      uint16_t time = static_cast<uint16_t>((e.hour << 11) | (e.minute << 5) | (e.second / 2));
      uint16_t date = static_cast<uint16_t>(((e.year - 1980) << 9) | (e.month << 5) | e.day);
      uint32_t offset;
      if (e.sharesDataOf >= 0) {
        offset = offsets[static_cast<std::size_t>(e.sharesDataOf)];
      } else {
        offset = static_cast<uint32_t>(out.size());
        U32(out, 0x04034b50);
        U16(out, 20), U16(out, 0), U16(out, 0), U16(out, time), U16(out, date);
        U32(out, crc), U32(out, size), U32(out, declared);
        U16(out, static_cast<uint16_t>(e.name.size())), U16(out, 0);
        out += e.name;
        out += e.data;
      }
      offsets.push_back(offset);
      U32(central, 0x02014b50);
      U16(central, 0x0314), U16(central, 20), U16(central, 0), U16(central, 0);
      U16(central, time), U16(central, date);
      U32(central, crc), U32(central, size), U32(central, declared);
      U16(central, static_cast<uint16_t>(e.name.size())), U16(central, 0), U16(central, 0);
      U16(central, 0), U16(central, 0), U32(central, e.unixMode << 16), U32(central, offset);
      central += e.name;
    }
    auto at = static_cast<uint32_t>(out.size());
    out += central;
    U32(out, 0x06054b50);
    U16(out, 0), U16(out, 0);
    U16(out, static_cast<uint16_t>(entries_.size())),
        U16(out, static_cast<uint16_t>(entries_.size()));
    U32(out, static_cast<uint32_t>(central.size())), U32(out, at), U16(out, 0);
    return out;
  }

  // Claims another uncompressed size for entry `index` of an archive, in its central
  // directory and its local header.
  static void PatchDeclaredSize(std::string& zip, int index, uint32_t size) {
    std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    std::size_t at = Read32(zip, end + 16);
    for (int i = 0; i < index; ++i)
      at += 46 + Read16(zip, at + 28) + Read16(zip, at + 30) + Read16(zip, at + 32);
    Write32(zip, at + 24, size);
    std::size_t local = Read32(zip, at + 42);
    if (Read32(zip, local + 22) != 0) Write32(zip, local + 22, size);
  }
  // Where the central directory begins.
  static std::size_t CentralDirectoryOffset(const std::string& zip) {
    return Read32(zip, zip.rfind(std::string("PK\x05\x06", 4)) + 16);
  }

 private:
  static void U16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void U32(std::string& s, uint32_t v) {
    U16(s, static_cast<uint16_t>(v & 0xFFFF));
    U16(s, static_cast<uint16_t>(v >> 16));
  }
  static uint32_t Read16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
  }
  static uint32_t Read32(const std::string& s, std::size_t at) {
    return Read16(s, at) | Read16(s, at + 2) << 16;
  }
  static void Write32(std::string& s, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  std::vector<RawEntry> entries_;
};

}  // namespace testing_support
