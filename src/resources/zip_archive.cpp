#include "resources/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "engine/core/log.h"

namespace krodu {

namespace {

std::string Errno(int error) {
  return std::strerror(error);
}

// Entry names end a directory with "/"; the attributes of the system that made the
// archive may say so as well.
bool MarkedAsDirectory(zip_t* zip, zip_uint64_t index, const std::string& name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
  if (system == ZIP_OPSYS_UNIX) return ((attributes >> 16) & S_IFMT) == S_IFDIR;
  if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT)
    return (attributes & 0x10) != 0;
  return false;
}

}  // namespace

// --- input streams ---

FileInputStream::FileInputStream(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw ZipException(fmt::format("cannot open '{}': {}", path, Errno(errno)));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    Close();
    throw ZipException(fmt::format("cannot read '{}': {}", path, Errno(error)));
  }
  length_ = st.st_size;
}

FileInputStream::~FileInputStream() {
  Close();
}

int64_t FileInputStream::Read(uint8_t* buffer, int64_t count) {
  if (fd_ < 0) throw ZipException(fmt::format("'{}' is closed", path_));
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(count), position_);
    if (n >= 0) {
      position_ += n;
      return n;
    }
    if (errno != EINTR)
      throw ZipException(fmt::format("cannot read '{}': {}", path_, Errno(errno)));
  }
}

void FileInputStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

MemoryInputStream::MemoryInputStream(Bytes owned)
    : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}

int64_t MemoryInputStream::Read(uint8_t* buffer, int64_t count) {
  if (position_ < 0 || static_cast<std::size_t>(position_) >= size_) return 0;
  std::size_t n =
      std::min(static_cast<std::size_t>(count), size_ - static_cast<std::size_t>(position_));
  std::memcpy(buffer, data_ + position_, n);
  position_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

// --- the reader ---

// The archive library reads the stream through this; a stream's failure becomes a read
// error of the library, with the stream's message kept for the report.
struct ZipReader::SourceState {
  std::shared_ptr<ArchiveInputStream> stream;
  zip_error_t error;
  std::string failure;
  int64_t length = 0;
  int64_t position = 0;
  bool closed = false;

  SourceState() { zip_error_init(&error); }
  ~SourceState() {
    CloseStream();
    zip_error_fini(&error);
  }
  void CloseStream() noexcept {
    if (closed) return;
    closed = true;
    try {
      stream->Close();
    } catch (...) {
    }
  }

  static zip_int64_t Call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<SourceState*>(state);
    try {
      return s->Command(data, len, cmd);
    } catch (const std::exception& e) {
      s->failure = e.what();
      zip_error_set(&s->error, cmd == ZIP_SOURCE_SEEK ? ZIP_ER_SEEK : ZIP_ER_READ, 0);
      return -1;
    }
  }

  zip_int64_t Command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        stream->Seek(0);
        position = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        auto* out = static_cast<uint8_t*>(data);
        zip_uint64_t want = std::min<zip_uint64_t>(len, std::numeric_limits<int32_t>::max());
        int64_t n = stream->Read(out, static_cast<int64_t>(want));
        if (n < 0 || static_cast<zip_uint64_t>(n) > want)
          throw ZipException("the stream read more than it was asked for");
        position += n;
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(length);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t at =
            zip_source_seek_compute_offset(static_cast<zip_uint64_t>(position),
                                           static_cast<zip_uint64_t>(length), data, len, &error);
        if (at < 0) return -1;
        stream->Seek(at);
        position = at;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return position;
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;  // no bytes are no archive
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                              ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

ZipReader::ZipReader(std::shared_ptr<ArchiveInputStream> stream) {
  if (!stream) throw ZipException("no stream to read the archive from");
  auto state = std::make_unique<SourceState>();
  if (!stream->CanSeek()) {
    // Random access is needed: the central directory is at the end.
    Bytes all;
    uint8_t chunk[16384];
    try {
      for (int64_t n; (n = stream->Read(chunk, sizeof chunk)) > 0;)
        all.insert(all.end(), chunk, chunk + n);
    } catch (...) {
      stream->Close();
      throw;
    }
    stream->Close();
    stream = std::make_shared<MemoryInputStream>(std::move(all));
  }
  state->stream = std::move(stream);
  try {
    state->length = state->stream->Length();
  } catch (...) {
    state->CloseStream();
    throw;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&SourceState::Call, state.get(), &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ZipException("cannot read the archive: " + text);
  }
  SourceState* raw = state.release();  // the source frees it
  zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!zip_) {
    std::string text = zip_error_strerror(&error);
    if (!raw->failure.empty()) text += ": " + raw->failure;
    zip_error_fini(&error);
    zip_source_free(source);
    throw ZipException("cannot open the archive: " + text);
  }
  zip_error_fini(&error);
  source_ = raw;
}

ZipReader::~ZipReader() {
  Close();
}

void ZipReader::Close() {
  if (zip_) zip_discard(zip_);  // frees the source, which closes the stream
  zip_ = nullptr;
  source_ = nullptr;
}

void ZipReader::Fail(const std::string& what) const {
  std::string text = zip_ ? zip_strerror(zip_) : "the archive is closed";
  if (source_ && !source_->failure.empty()) text += ": " + source_->failure;
  throw ZipException(fmt::format("{}: {}", what, text));
}

void ZipReader::SetPassword(const std::optional<std::string>& password) {
  if (!zip_) Fail("cannot set the password");
  if (zip_set_default_password(zip_,
                               password && !password->empty() ? password->c_str() : nullptr) != 0)
    Fail("cannot set the password");
}

int64_t ZipReader::EntryCount() const {
  if (!zip_) Fail("cannot count the entries");
  return zip_get_num_entries(zip_, 0);
}

ZipReader::Entry ZipReader::GetEntry(int64_t index) const {
  if (!zip_) Fail("cannot read an entry");
  zip_stat_t st;
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_stat_index(zip_, i, 0, &st) != 0) Fail(fmt::format("cannot read entry {}", index));
  Entry e;
  if ((st.valid & ZIP_STAT_NAME) && st.name) e.name = st.name;
  e.isDirectory = MarkedAsDirectory(zip_, i, e.name);
  e.hasCrc = (st.valid & ZIP_STAT_CRC) != 0;
  e.crc = e.hasCrc ? st.crc : 0;
  e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  if (st.valid & ZIP_STAT_MTIME)
    e.dateTime = engine::DateTime(std::chrono::system_clock::from_time_t(st.mtime));
  return e;
}

std::unique_ptr<ZipReader::EntryStream> ZipReader::OpenEntry(int64_t index) const {
  if (!zip_) Fail("cannot open an entry");
  auto i = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  if (zip_stat_index(zip_, i, 0, &st) != 0) Fail(fmt::format("cannot read entry {}", index));
  std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
  zip_file_t* file = zip_fopen_index(zip_, i, 0);
  if (!file) Fail(fmt::format("cannot open entry '{}'", name));
  return std::unique_ptr<EntryStream>(new EntryStream(file, std::move(name), st.size));
}

ZipReader::EntryStream::~EntryStream() {
  if (file_) zip_fclose(file_);
}

int64_t ZipReader::EntryStream::Read(uint8_t* buffer, int64_t count) {
  uint64_t left = size_ - read_;
  if (left == 0 || count <= 0) return 0;
  zip_int64_t n = zip_fread(file_, buffer, std::min<uint64_t>(left, static_cast<uint64_t>(count)));
  if (n < 0)
    throw ZipException(fmt::format("cannot read entry '{}': {}", name_, zip_file_strerror(file_)));
  read_ += static_cast<uint64_t>(n);
  return n;
}

void ZipReader::EntryStream::Verify() {
  // The library checks the CRC and the size when a read reaches the data's end.
  uint8_t extra;
  zip_int64_t n = zip_fread(file_, &extra, 1);
  if (n < 0)
    throw ZipException(fmt::format("cannot read entry '{}': {}", name_, zip_file_strerror(file_)));
  if (n > 0)
    throw ZipException(
        fmt::format("entry '{}' holds more than its declared {} bytes", name_, size_));
}

// --- the writer ---

ZipOutputStream::ZipOutputStream(const std::string& path) : path_(path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw ZipException(fmt::format("cannot create '{}': {}", path, Errno(errno)));
  ::close(fd);
  int error = 0;
  zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip_) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw ZipException(fmt::format("cannot create the archive '{}': {}", path, text));
  }
}

ZipOutputStream::~ZipOutputStream() {
  if (zip_) {
    try {
      Finish();
    } catch (const std::exception& e) {
      engine::Log::Error(fmt::format("the archive '{}' was not written: {}", path_, e.what()));
    }
    if (zip_) zip_discard(zip_);
  }
  std::free(data_);
}

void ZipOutputStream::RequireOpen(const char* what) const {
  if (!zip_)
    throw ZipException(fmt::format("cannot {}: the archive '{}' is finished", what, path_));
}

void ZipOutputStream::Fail(const std::string& what) {
  throw ZipException(fmt::format("{}: {}", what, zip_ ? zip_strerror(zip_) : "finished"));
}

void ZipOutputStream::SetLevel(int level) {
  if (level < 0 || level > 9)
    throw ZipException(fmt::format("compression level {} is not 0 to 9", level));
  level_ = level;
}

void ZipOutputStream::SetPassword(const std::optional<std::string>& password) {
  password_ = password.value_or("");
}

void ZipOutputStream::PutNextEntry(const std::string& name, const engine::DateTime& dateTime,
                                   int64_t size) {
  RequireOpen("add an entry");
  CloseEntry();
  if (name.empty() || name == "/") throw ZipException("an entry needs a name");
  inEntry_ = true;
  entryName_ = name;
  entryTime_ = dateTime;
  entrySize_ = size;
  used_ = 0;
  if (size > 0 && !data_) {
    // Room for what is declared, within reason: more grows as it comes.
    capacity_ = static_cast<std::size_t>(std::min<int64_t>(size, int64_t{64} << 20));
    data_ = static_cast<uint8_t*>(std::malloc(capacity_));
    if (!data_) capacity_ = 0;
  }
}

void ZipOutputStream::Write(const uint8_t* data, std::size_t count) {
  RequireOpen("write");
  if (!inEntry_) throw ZipException("no entry to write to: put one first");
  if (count == 0) return;
  if (entryName_.back() == '/')
    throw ZipException(fmt::format("directory entry '{}' takes no data", entryName_));
  if (used_ + count > capacity_) {
    std::size_t grown = std::max(used_ + count, capacity_ * 2);
    auto* more = static_cast<uint8_t*>(std::realloc(data_, grown));
    if (!more) throw ZipException(fmt::format("no memory for entry '{}'", entryName_));
    data_ = more;
    capacity_ = grown;
  }
  std::memcpy(data_ + used_, data, count);
  used_ += count;
}

void ZipOutputStream::CloseEntry() {
  if (!inEntry_) return;
  inEntry_ = false;
  bool directory = entryName_.back() == '/';
  if (entrySize_ >= 0 && static_cast<std::size_t>(entrySize_) != used_)
    throw ZipException(fmt::format("entry '{}' was declared with {} bytes but {} were written",
                                   entryName_, entrySize_, used_));
  zip_int64_t index;
  if (directory) {
    index = zip_name_locate(zip_, entryName_.c_str(), 0);
    if (index < 0) index = zip_dir_add(zip_, entryName_.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) Fail(fmt::format("cannot add directory '{}'", entryName_));
  } else {
    zip_source_t* source = zip_source_buffer(zip_, used_ ? data_ : nullptr, used_, used_ ? 1 : 0);
    if (!source) Fail(fmt::format("cannot add '{}'", entryName_));
    if (used_) {
      data_ = nullptr;  // the source owns it now
      capacity_ = 0;
    }
    index = zip_file_add(zip_, entryName_.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      Fail(fmt::format("cannot add '{}'", entryName_));
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip_, i, level_ ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 static_cast<zip_uint32_t>(level_)) != 0)
      Fail(fmt::format("cannot compress '{}'", entryName_));
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_file_set_mtime(zip_, i, std::chrono::system_clock::to_time_t(entryTime_.timePoint()),
                         0) != 0)
    Fail(fmt::format("cannot date '{}'", entryName_));
  if (!password_.empty() &&
      zip_file_set_encryption(zip_, i, ZIP_EM_TRAD_PKWARE, password_.c_str()) != 0)
    Fail(fmt::format("cannot encrypt '{}'", entryName_));
  entries_ = zip_get_num_entries(zip_, 0);
}

void ZipOutputStream::Finish() {
  if (!zip_) return;
  CloseEntry();
  zip_int64_t count = zip_get_num_entries(zip_, 0);
  if (zip_close(zip_) != 0) {
    std::string text = zip_strerror(zip_);
    zip_discard(zip_);
    zip_ = nullptr;
    throw ZipException(fmt::format("cannot write the archive '{}': {}", path_, text));
  }
  zip_ = nullptr;
  if (count == 0) {
    // The library removes an archive without entries; an empty one is its end record.
    static const uint8_t kEmpty[22] = {'P', 'K', 5, 6};
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, kEmpty, sizeof kEmpty) != static_cast<ssize_t>(sizeof kEmpty)) {
      int error = errno;
      if (fd >= 0) ::close(fd);
      throw ZipException(fmt::format("cannot write the archive '{}': {}", path_, Errno(error)));
    }
    ::close(fd);
  }
}

void ZipOutputStream::Close() {
  Finish();
}

}  // namespace krodu
