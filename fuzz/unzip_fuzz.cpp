// Unzips arbitrary bytes into a scratch directory and checks that nothing lands outside
// it and that no file holds more than its entry declares. Input that begins with "PK" is
// taken as an archive as it is; any other input is a recipe for an archive of hostile
// entries (climbing names, absolute names, a sibling with the same prefix, links, sizes
// and CRCs that lie, entries sharing data, a cut-off end), so that the extraction loop
// is reached without the archive library's own comparisons guiding the fuzzer.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "resources/raw_zip.h"
#include "resources/unzip.h"
#include "resources/zip_archive.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RawEntry;
using testing_support::RawZip;

// root/1/.../8/out: climbing up to nine steps stays below root, where every level is
// listed after each run.
fs::path root, out;
std::vector<fs::path> levels;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "unzip_fuzz: %s\n", what);
  std::abort();
}

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string bytes(size_t n) {
    n = std::min(n, size - at);
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
};

std::string Recipe(const uint8_t* data, size_t size) {
  Reader r{data, size};
  RawZip zip;
  int count = 0;
  while (r.more() && count < 24) {
    uint8_t kind = r.byte(), flags = r.byte();
    std::string n = std::to_string(count);
    static const char* const kNames[] = {"f",   "../f",      "/abs/f",    "d/",
                                         "d/f", "../outx/f", "d/../../f", "\\f"};
    std::string name = kind % 9 == 8 ? r.bytes(r.byte() % 24) : kNames[kind % 9] + n;
    RawEntry e{name, r.bytes(r.byte() % 64)};
    if (flags & 1) e.unixMode = 0120777;  // a link
    if (flags & 2) e.unixMode = 040755;   // a directory by its attributes
    if (flags & 4) e.declaredSize = static_cast<uint32_t>(e.data.size() / 2);
    if (flags & 8) e.declaredSize = static_cast<uint32_t>(e.data.size() * 2 + 1);
    if (flags & 16) e.crc = 0xDEADBEEF;
    if ((flags & 32) && count > 0) e.sharesDataOf = r.byte() % count;
    zip.Add(std::move(e));
    ++count;
  }
  std::string bytes = zip.Bytes();
  if (size > 0 && (data[0] & 0x80))
    bytes.resize(bytes.size() - data[size - 1] % (bytes.size() + 1));
  return bytes;
}

// Where an entry would land, without any of the unpack's own rules but the stripping.
std::optional<fs::path> Landing(const std::string& name) {
  std::size_t start = name.find_first_not_of("/\\");
  if (start == std::string::npos) return std::nullopt;
  fs::path p = (out / name.substr(start)).lexically_normal();
  return p.has_filename() ? p : p.parent_path();  // "x/." and "x/" name x
}

struct Mark {
  bool exists;
  struct stat st;
};

Mark MarkOf(const fs::path& p) {
  Mark m{};
  m.exists = ::lstat(p.c_str(), &m.st) == 0;
  return m;
}

bool Same(const Mark& a, const Mark& b) {
  return a.exists == b.exists &&
         (!a.exists || (a.st.st_ino == b.st.st_ino && a.st.st_size == b.st.st_size &&
                        a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec &&
                        a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Log::SetEnabled(false);
  char pattern[] = "/tmp/unzip-fuzz-XXXXXX";
  Check(::mkdtemp(pattern) != nullptr, "mkdtemp");
  root = pattern;
  fs::path at = root;
  for (int i = 1; i <= 8; ++i) {
    levels.push_back(at);
    at /= std::to_string(i);
  }
  levels.push_back(at);
  out = at / "out";
  fs::create_directories(out);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string zip = size >= 2 && data[0] == 'P' && data[1] == 'K'
                        ? std::string(reinterpret_cast<const char*>(data), size)
                        : Recipe(data, size);

  // The entries as the archive library lists them, and what lies where they could land
  // outside the scratch directory.
  std::map<fs::path, uint64_t> declared;
  std::map<fs::path, Mark> outside;
  uint64_t total = 0;
  try {
    krodu::ZipReader reader(std::make_shared<krodu::MemoryInputStream>(
        reinterpret_cast<const uint8_t*>(zip.data()), zip.size()));
    for (int64_t i = 0, n = reader.EntryCount(); i < n; ++i) {
      krodu::ZipReader::Entry e = reader.GetEntry(i);
      total += e.size;
      std::optional<fs::path> p = Landing(e.name);
      if (!p) continue;
      declared[*p] = std::max(declared[*p], e.size);
      auto rel = p->lexically_relative(out);
      if (rel.empty() || *rel.begin() == "..") outside.emplace(*p, MarkOf(*p));
    }
  } catch (const krodu::ZipException&) {
  }
  if (total > (uint64_t{64} << 20)) return 0;  // bombs are the tests' business, not the disk's

  krodu::Unzip::UnzipFile(krodu::Bytes(zip.begin(), zip.end()), out.string(),
                          size % 3 == 0 ? std::optional<std::string>("pw") : std::nullopt, nullptr);

  // Each level holds only the next one.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    std::string expected = i + 1 < levels.size() ? std::to_string(i + 1) : "out";
    for (const auto& entry : fs::directory_iterator(levels[i]))
      Check(entry.path().filename() == expected, "a file landed beside the scratch directory");
  }
  for (const auto& [path, mark] : outside)
    Check(Same(mark, MarkOf(path)), "a file outside was written");
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
       ++it) {
    Check(!it->is_symlink(), "the unpack made a link");
    if (!it->is_regular_file()) continue;
    auto d = declared.find(it->path());
    Check(d != declared.end(), "a file that no entry names");
    Check(it->file_size() <= d->second, "a file holds more than its entry declares");
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  return 0;
}
