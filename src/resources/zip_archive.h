#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "engine/core/date_time.h"
#include "engine/core/error.h"

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

namespace krodu {

// A failure of the archive reader or writer, or of the streams under them.
class ZipException : public engine::Exception {
 public:
  using engine::Exception::Exception;
};

// A readable stream an archive is read from. The reader needs random access: a stream
// that cannot seek is read whole into memory first. Failures raise.
class ArchiveInputStream {
 public:
  virtual ~ArchiveInputStream() = default;
  // Up to `count` bytes into `buffer`; 0 at the end.
  virtual int64_t Read(uint8_t* buffer, int64_t count) = 0;
  virtual bool CanSeek() const = 0;
  // Length and position in bytes; only asked of a stream that can seek.
  virtual int64_t Length() = 0;
  virtual int64_t Position() = 0;
  virtual void Seek(int64_t position) = 0;
  virtual void Close() = 0;
};

// A file opened for reading; raises ZipException when it cannot be opened.
class FileInputStream final : public ArchiveInputStream {
 public:
  explicit FileInputStream(const std::string& path);
  ~FileInputStream() override;
  int64_t Read(uint8_t* buffer, int64_t count) override;
  bool CanSeek() const override { return true; }
  int64_t Length() override { return length_; }
  int64_t Position() override { return position_; }
  void Seek(int64_t position) override { position_ = position; }
  void Close() override;

 private:
  std::string path_;
  int fd_ = -1;
  int64_t length_ = 0;
  int64_t position_ = 0;
};

// Bytes in memory: viewed (they must outlive the stream) or owned.
class MemoryInputStream final : public ArchiveInputStream {
 public:
  MemoryInputStream(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit MemoryInputStream(Bytes owned);
  int64_t Read(uint8_t* buffer, int64_t count) override;
  bool CanSeek() const override { return true; }
  int64_t Length() override { return static_cast<int64_t>(size_); }
  int64_t Position() override { return position_; }
  void Seek(int64_t position) override { position_ = position; }
  void Close() override {}

 private:
  Bytes owned_;
  const uint8_t* data_;
  std::size_t size_;
  int64_t position_ = 0;
};

class PackageInputStream;
// The package asset stream as an archive input; it is closed with the archive.
std::shared_ptr<ArchiveInputStream> ArchiveInputOf(std::shared_ptr<PackageInputStream> stream);

// The archive reader: one archive opened from a stream, read only. Closing it (or its
// end) closes the stream. Failures raise ZipException.
class ZipReader {
 public:
  struct Entry {
    std::string name;  // UTF-8 (names in the old DOS code page are converted)
    bool isDirectory = false;
    bool hasCrc = false;
    uint32_t crc = 0;
    uint64_t size = 0;          // uncompressed, as declared
    engine::DateTime dateTime;  // the stored date and time, read as local time
  };
  // One entry's data: reads give at most the declared size, and reading past it checks
  // the data's CRC and that the entry has nothing more.
  class EntryStream {
   public:
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;
    // Up to `count` bytes; 0 once the declared size has been read.
    int64_t Read(uint8_t* buffer, int64_t count);
    // Raises unless the data ended at the declared size with the right CRC.
    void Verify();

   private:
    friend class ZipReader;
    EntryStream(zip_file_t* file, std::string name, uint64_t size)
        : file_(file), name_(std::move(name)), size_(size) {}
    zip_file_t* file_;
    std::string name_;
    uint64_t size_;
    uint64_t read_ = 0;
  };

  explicit ZipReader(std::shared_ptr<ArchiveInputStream> stream);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Applies to the entries opened from now on; none or empty sets no password.
  void SetPassword(const std::optional<std::string>& password);
  int64_t EntryCount() const;
  Entry GetEntry(int64_t index) const;
  std::unique_ptr<EntryStream> OpenEntry(int64_t index) const;
  void Close();

 private:
  [[noreturn]] void Fail(const std::string& what) const;
  struct SourceState;
  zip_t* zip_ = nullptr;
  SourceState* source_ = nullptr;  // owned by libzip's source once the archive is open
};

// The archive writer: an archive built entry by entry over a created file. The archive
// library writes the whole file when it closes, so entries are kept in memory until
// Finish; a Close without Finish writes what was put so far. Failures raise ZipException.
class ZipOutputStream {
 public:
  // Creates (or empties) the file now, so that a path that cannot take a file fails here.
  explicit ZipOutputStream(const std::string& path);
  // Finishes an archive left open; a failure then is logged.
  ~ZipOutputStream();
  ZipOutputStream(const ZipOutputStream&) = delete;
  ZipOutputStream& operator=(const ZipOutputStream&) = delete;

  // 0 (stored) to 9; deflate at level 6 by default.
  void SetLevel(int level);
  // Traditional PKWARE encryption of every entry put from now on; none or empty: none.
  void SetPassword(const std::optional<std::string>& password);
  // Ends the entry before and begins one; a name ending in "/" is a directory, whose
  // size is 0. `size` is checked when the entry ends (-1: not declared).
  void PutNextEntry(const std::string& name, const engine::DateTime& dateTime, int64_t size);
  void Write(const uint8_t* data, std::size_t count);
  void Write(const Bytes& data) { Write(data.data(), data.size()); }
  // Entries reach the file only at Finish; nothing to flush before.
  void Flush() {}
  // Ends the current entry: its data must have the declared size.
  void CloseEntry();
  // Ends the last entry and writes the archive.
  void Finish();
  // Finish when still open; on a failure the file may hold an older state.
  void Close();
  bool IsFinished() const { return zip_ == nullptr; }
  int64_t EntryCount() const { return entries_; }
  const std::string& path() const { return path_; }

 private:
  void RequireOpen(const char* what) const;
  [[noreturn]] void Fail(const std::string& what);

  std::string path_;
  zip_t* zip_ = nullptr;
  int level_ = 6;
  std::string password_;
  // The entry being written.
  bool inEntry_ = false;
  std::string entryName_;
  engine::DateTime entryTime_;
  int64_t entrySize_ = -1;
  uint8_t* data_ = nullptr;  // malloc'd: the archive library frees it
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  int64_t entries_ = 0;
};

}  // namespace krodu
