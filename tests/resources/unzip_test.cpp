// Packing and unpacking zip archives, checked against Info-ZIP zip and unzip as
// independent peers, with a corpus of hostile archives.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "engine/host/worker_thread.h"
#include "raw_zip.h"
#include "resources/unzip.h"
#include "resources/zip_archive.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::LogLevel;
using krodu::Unzip;
using krodu::ZipOutputStream;
using testing_support::RawEntry;
using testing_support::RawZip;

// One callback of an unpack, with its arguments in order. The counters are entries done and in
// all, then bytes written and in all. The defaulted comparison covers all seven fields, so the
// tests below pin the numbers as well as the names.
struct Event {
  std::string name, tips, type;
  int64_t cur = 0, total = 0, curSize = 0, totalSize = 0;
  bool operator==(const Event&) const = default;
};
// Lets a failed expectation print the event. The tips are cut to 60 characters because those of an
// error carry a whole stack trace.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.name << ", \"" << e.tips.substr(0, 60) << "\", " << e.type << ", " << e.cur
            << "/" << e.total << ", " << e.curSize << "/" << e.totalSize << "}";
}
using Events = std::vector<Event>;
using ZipEvents = std::vector<std::pair<std::string, std::string>>;
using Tree = std::map<std::string, std::string>;  // relative path -> content, "<dir>" or "-> link"

// Makes missing parent folders first, and replaces a file that is already there.
void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, just like an empty one, so callers that care must check
// for existence separately.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A snapshot that two folders can be compared by: names, contents and kinds, but no dates or
// modes. The entry `skip`, with all below it, is left out, which lets a test look at the
// surroundings of a target folder.
Tree TreeOf(const fs::path& root, const fs::path& skip = {}) {
  Tree tree;
  // An unpack that fails early may not have made its folder. That counts as an empty tree; the
  // iterator would throw.
  if (!fs::exists(root)) return tree;
  // A hand-written loop, because the iterator itself is needed to stop the descent into a skipped
  // folder.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // The descent has to be called off before moving on; a bare continue would drop the folder's
    // own line but still list its contents.
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string rel = it->path().lexically_relative(root).string();
    // Asked before is_directory, which follows links and would report a link to a folder as a
    // folder. The iterator does not descend into links, so nothing outside the root is listed.
    if (it->is_symlink())
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      tree[rel] = "<dir>";
    else
      tree[rel] = ReadFile(it->path());
  }
  return tree;
}

// Runs a command of a peer in a shell; its exit status.
int Peer(const std::string& command) {
  // The C locale keeps a peer's behaviour independent of the machine's language, and its output is
  // thrown away since the status is all that is wanted.
  int rc = std::system(("LC_ALL=C " + command + " >/dev/null 2>&1").c_str());
  // A command that ended by a signal has no exit status and gives -1, which matches neither
  // success nor an ordinary failure code.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Standard output and error come back together, and the exit status is dropped, so a caller has to
// judge by the text. If the shell cannot be started the text is empty.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(("LC_ALL=C " + command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  // Appends exactly the n bytes read, since the buffer has no terminating zero, and goes on until
  // the peer closes its end.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// A newline at the end adds no empty line: "a\nb\n" gives two.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Single quotes keep spaces and dollar signs from the shell. The path must not contain a single
// quote itself.
std::string Quote(const fs::path& p) {
  return "'" + p.string() + "'";
}

class ZipTest : public testing_support::PlayerTest {
 protected:
  // The callback keeps a reference, so the vector must outlive each call that may still report.
  // The type of the vector picks between this overload and the one for packing.
  Unzip::UnzipCallback Record(Events& events) {
    return [&events](const std::string& name, const std::string& tips, const std::string& type,
                     int64_t cur, int64_t total, int64_t curSize, int64_t totalSize) {
      events.push_back({name, tips, type, cur, total, curSize, totalSize});
    };
  }
  Unzip::ZipCallback Record(ZipEvents& events) {
    return [&events](const std::string& name, const std::string& tips) {
      events.emplace_back(name, tips);
    };
  }
  // a.txt and dir with files, a subdirectory and a deeper one.
  void MakeInputs() {
    // Together 350017 bytes in five files: 6, 6, 300000, 5 and 50000. With the three folders an
    // archive of them has 8 entries.
    WriteFile(in_ / "a.txt", "alpha\n");
    WriteFile(in_ / "dir" / "x.txt", "x-ray\n");
    std::string binary;
    // A fixed seed and a generator whose sequence the standard defines, so the bytes are the same
    // on each run. They hardly compress, in contrast to the 50000 equal letters below.
    std::mt19937 random(7);
    for (int i = 0; i < 300000; ++i) binary += static_cast<char>(random());
    WriteFile(in_ / "dir" / "y.bin", binary);
    WriteFile(in_ / "dir" / "sub" / "z.txt", "zulu\n");
    WriteFile(in_ / "dir" / "sub" / "deeper" / "w.txt", std::string(50000, 'w'));
  }
  std::string Path(const std::string& rel) const { return (dir_.path() / rel).string(); }

  // Has to stay above in_, which is initialised from it; members are built in the order of their
  // declaration.
  testing_support::TempDir dir_;
  fs::path in_ = dir_.path() / "in";
};

// In the archive a folder's entry precedes its contents, and its files precede its subfolders. The
// events come in another order: a folder reports once all below it is packed, so the deepest is
// first.
TEST_F(ZipTest, ZipWritesTheLayoutAndEventsThatInfoZipReads) {
  MakeInputs();
  ZipEvents events;
  fs::path archive = dir_.path() / "out.zip";
  ASSERT_TRUE(Unzip::Zip(std::vector<std::string>{(in_ / "a.txt").string(), (in_ / "dir").string()},
                         archive.string(), std::nullopt, Record(events)));
  const std::string dir = (in_ / "dir").string();
  // File events carry the name inside the archive, folder events the full path on disk, and the
  // closing succ carries nothing.
  EXPECT_EQ(events, (ZipEvents{{"zip_file_succ", "a.txt"},
                               {"zip_file_succ", "dir/x.txt"},
                               {"zip_file_succ", "dir/y.bin"},
                               {"zip_file_succ", "dir/sub/z.txt"},
                               {"zip_file_succ", "dir/sub/deeper/w.txt"},
                               {"zip_dir_succ", dir + "/sub/deeper"},
                               {"zip_dir_succ", dir + "/sub"},
                               {"zip_dir_succ", dir},
                               {"succ", ""}}));
  // One name per line in the archive's own order. The three folders have entries of their own
  // although they sent no file event.
  EXPECT_EQ(Lines(Output("unzip -Z1 " + Quote(archive))),
            (std::vector<std::string>{"a.txt", "dir/", "dir/x.txt", "dir/y.bin", "dir/sub/",
                                      "dir/sub/z.txt", "dir/sub/deeper/", "dir/sub/deeper/w.txt"}));
  ASSERT_EQ(Peer("unzip -q -d " + Quote(dir_.path() / "peer") + " " + Quote(archive)), 0);
  EXPECT_EQ(TreeOf(dir_.path() / "peer"), TreeOf(in_));

  // Deflated, dated now (the peer shows local time), each with its size.
  char now[32];
  std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%Y%m%d", std::localtime(&t));
  // The -T option prints dates as year, month and day without separators, the same form as `now`,
  // so a plain search finds today's date.
  for (const std::string& line : Lines(Output("zipinfo -T " + Quote(archive)))) {
    if (line.find("x.txt") == std::string::npos && line.find("y.bin") == std::string::npos)
      continue;
    // zipinfo's mark for deflate at its normal level.
    EXPECT_NE(line.find("defN"), std::string::npos) << line;
    EXPECT_NE(line.find(now), std::string::npos) << line;
  }
}

// Whether every enciphered entry of the archive turns `password` away at once. The check
// is one byte of each entry's random header, so one entry in 256 lets a wrong password
// through to its data, where it fails later; tests that need the first kind of failure
// pick a password (or an archive) for which it holds, so that they are the same every run.
bool RejectsAtOnce(const std::string& zip, const std::string& password) {
  zip_error_t error;
  zip_error_init(&error);
  // The buffer is borrowed, not copied, and the 0 says that libzip must not free it. The string
  // outlives the archive, which is closed before the return.
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    // The archive takes over the source only when it opens, so after a failure the source is still
    // ours to free.
    if (source) zip_source_free(source);
    ADD_FAILURE() << "cannot read back the enciphered archive";
    // True although nothing was tried: callers loop until they see true, and with false they would
    // never end. The recorded failure still turns the test red.
    return true;
  }
  bool rejected = true;
  // Stops at the first entry that lets the password through, since one is enough to make the
  // answer no. Plain entries are passed over, so an archive without enciphered ones counts as
  // rejecting.
  for (zip_int64_t i = 0, n = zip_get_num_entries(archive, 0); i < n && rejected; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        stat.encryption_method == ZIP_EM_NONE)
      continue;
    zip_file_t* file =
        zip_fopen_index_encrypted(archive, static_cast<zip_uint64_t>(i), 0, password.c_str());
    // Refusal for another reason, such as damaged data, does not count: the error must be the
    // wrong password one.
    rejected = !file && zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_WRONGPASSWD;
    if (file) zip_fclose(file);
  }
  zip_close(archive);
  return rejected;
}

// A wrong password that every enciphered entry of the archive turns away at once.
std::string RejectedPassword(const std::string& zip) {
  // Tries wrong0, wrong1 and so on. For an archive of 7 enciphered entries a candidate holds with
  // (255/256)^7, about 97 in 100, so the loop rarely gets past its first round.
  for (int i = 0;; ++i) {
    std::string candidate = "wrong" + std::to_string(i);
    if (RejectsAtOnce(zip, candidate)) return candidate;
  }
}

// Works in both directions: the peer has to open our archive with the password and fail without
// it, and so does our own reader. The wrong password is chosen after packing, because whether it
// is refused at once depends on the headers of this very archive.
TEST_F(ZipTest, PasswordedArchivesOpenForInfoZipWithThePasswordOnly) {
  MakeInputs();
  fs::path archive = dir_.path() / "locked.zip";
  ASSERT_TRUE(Unzip::Zip(std::vector<std::string>{(in_ / "dir").string()}, archive.string(),
                         "s3cret", nullptr));
  std::string details = Output("zipinfo -v " + Quote(archive));
  std::size_t encrypted = 0;
  // Counts the entries whose status line reads exactly "encrypted" after its padding. The
  // comparison covers the whole rest of the line, so "not encrypted" adds 0.
  for (std::size_t at = 0; (at = details.find("file security status:", at)) != std::string::npos;
       ++at)
    encrypted += details.compare(details.find(':', at) + 1,
                                 details.find('\n', at) - details.find(':', at) - 1,
                                 std::string(27, ' ') + "encrypted") == 0;
  // Equal to the number of all names, so the folder entries are enciphered too, not just the
  // files.
  EXPECT_EQ(encrypted, Lines(Output("unzip -Z1 " + Quote(archive))).size()) << details;

  const std::string wrong = RejectedPassword(ReadFile(archive));
  EXPECT_NE(
      Peer("unzip -q -P " + wrong + " -d " + Quote(dir_.path() / "bad") + " " + Quote(archive)), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "bad" / "dir" / "x.txt"));
  ASSERT_EQ(Peer("unzip -q -P s3cret -d " + Quote(dir_.path() / "ok") + " " + Quote(archive)), 0);
  EXPECT_EQ(TreeOf(dir_.path() / "ok" / "dir"), TreeOf(in_ / "dir"));

  // And we read our own with the password, not without it.
  Events events;
  EXPECT_FALSE(
      Unzip::UnzipFile(archive.string(), Path("mine-bad"), wrong, Record(events), nullptr));
  // Earlier events are left open; what matters is that the run ends with the error and not with
  // succ.
  EXPECT_EQ(events.back().name, "unzip_file_error");
  ASSERT_TRUE(Unzip::UnzipFile(archive.string(), Path("mine"), "s3cret", nullptr, nullptr));
  EXPECT_EQ(TreeOf(dir_.path() / "mine" / "dir"), TreeOf(in_ / "dir"));
}

// The expected events are built from the peer's own listing, so the test does not rely on the
// order in which zip happens to walk a folder. The cases cover default, stored and strongest
// compression, and a password.
TEST_F(ZipTest, InfoZipArchivesUnpackWithCountsAndSizes) {
  MakeInputs();
  struct Case {
    const char* flags;
    std::optional<std::string> password;
  } cases[] = {
      {"-r", std::nullopt}, {"-r -0", std::nullopt}, {"-r -9", std::nullopt}, {"-r -P pw", "pw"}};
  int n = 0;
  for (const Case& c : cases) {
    fs::path archive = dir_.path() / ("peer" + std::to_string(n) + ".zip");
    // The number is raised here, after the archive's name has used it, so both names of a case
    // share it.
    fs::path out = dir_.path() / ("out" + std::to_string(n++));
    // Run from inside the input folder, so the stored names are relative and the unpacked tree can
    // be compared with the inputs directly.
    ASSERT_EQ(
        Peer("cd " + Quote(in_) + " && zip -q " + c.flags + " " + Quote(archive) + " a.txt dir"),
        0);
    Events events;
    ASSERT_TRUE(
        Unzip::UnzipFile(archive.string(), out.string(), c.password, Record(events), nullptr))
        << c.flags << ": " << events.back();
    EXPECT_EQ(TreeOf(out), TreeOf(in_)) << c.flags;

    std::vector<std::string> names = Lines(Output("unzip -Z1 " + Quote(archive)));
    // The sum of the file contents, 350017; folders add nothing to it.
    int64_t total = 0;
    for (const auto& [path, content] : TreeOf(in_))
      if (content != "<dir>") total += static_cast<int64_t>(content.size());
    // One event per entry and the closing succ: 9 for the 8 entries. Checked with ASSERT because
    // the loop below indexes by name.
    ASSERT_EQ(events.size(), names.size() + 1) << c.flags;
    int64_t written = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Event& e = events[i];
      bool directory = names[i].back() == '/';
      // Added before the comparison, since an event's size already includes the entry it reports.
      // A folder repeats the sum of the entry before it, while its entry counter still goes up.
      if (!directory) written += static_cast<int64_t>(fs::file_size(out / names[i]));
      EXPECT_EQ(e, (Event{"unzip_file_succ", names[i], directory ? "directory" : "file",
                          static_cast<int64_t>(i) + 1, static_cast<int64_t>(names.size()), written,
                          total}))
          << c.flags;
    }
    auto count = static_cast<int64_t>(names.size());
    // The last event names no entry and has both pairs of counters at their end.
    EXPECT_EQ(events.back(), (Event{"succ", "", "", count, count, total, total})) << c.flags;
    EXPECT_EQ(Unzip::GetZipEntryCount(archive.string()), count) << c.flags;
  }
}

// Refused entries send no event of their own, but they still count as dealt with, and their bytes
// stay in the total.
TEST_F(ZipTest, TheVetoIsAskedForEveryEntryAndSkipsWhatItRefuses) {
  std::string zip =
      RawZip()
          .Add(RawEntry{"docs/", "", 040755})
          .Add("docs/a.txt", "abc")
          .Add(RawEntry{"docs/b.txt", "hello", 0100644, {}, -1, 2021, 12, 31, 23, 59, 58})
          .Bytes();
  struct Asked {
    std::string type, name;
    int64_t crc;
    std::vector<int> when;
  };
  std::vector<Asked> asked;
  Events events;
  // The stream form of the call, fed from memory, so this test needs no archive on disk.
  auto bytes = std::make_shared<krodu::MemoryInputStream>(krodu::ToBytes(zip));
  ASSERT_TRUE(Unzip::UnzipFile(
      bytes, Path("out"), std::nullopt, Record(events),
      [&](const std::string& type, const std::string& name, int64_t crc,
          const engine::DateTime& d) {
        asked.push_back(
            {type, name, crc, {d.Year(), d.Month(), d.Day(), d.Hour(), d.Minute(), d.Second()}});
        // Accepts the folder and refuses both files, after noting what was asked.
        return type == "directory";
      }));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].type, "directory");
  EXPECT_EQ(asked[1].name, "docs/a.txt");
  // The checksum is known to the veto before anything is unpacked, so a script can compare it with
  // a file it already has.
  EXPECT_EQ(asked[1].crc, testing_support::Crc32("abc"));
  EXPECT_EQ(asked[2].type, "file");
  EXPECT_EQ(asked[2].when, (std::vector<int>{2021, 12, 31, 23, 59, 58}));
  // The total is 3 + 5 = 8 bytes and none were written: the folder is entry 1 of 3, and succ
  // reports 3 of 3 entries with 0 of 8 bytes.
  EXPECT_EQ(events, (Events{{"unzip_file_succ", "docs/", "directory", 1, 3, 0, 8},
                            {"succ", "", "", 3, 3, 0, 8}}));
  EXPECT_EQ(TreeOf(dir_.path() / "out"), (Tree{{"docs", "<dir>"}}));
}

// Packing an empty list is a success, not a bad argument, and leaves a well-formed archive without
// entries.
TEST_F(ZipTest, AnEmptyArchiveGivesOnlySucc) {
  fs::path archive = dir_.path() / "empty.zip";
  ZipEvents zipped;
  ASSERT_TRUE(
      Unzip::Zip(std::vector<std::string>{}, archive.string(), std::nullopt, Record(zipped)));
  EXPECT_EQ(zipped, (ZipEvents{{"succ", ""}}));
  // Judged by its message, as Output does not pass on the exit status.
  EXPECT_NE(Output("unzip -l " + Quote(archive)).find("zipfile is empty"), std::string::npos);
  Events events;
  ASSERT_TRUE(
      Unzip::UnzipFile(archive.string(), Path("out"), std::nullopt, Record(events), nullptr));
  EXPECT_EQ(events, (Events{{"succ", "", "", 0, 0, 0, 0}}));
  EXPECT_EQ(Unzip::GetZipEntryCount(archive.string()), 0);
}

// Two kinds of answer: the forms that take a path synchronously fail with empty tips, those that
// take bytes or a stream, and the async one, say "param error".
TEST_F(ZipTest, BadArgumentsAreReportedWithTheirStatusWords) {
  // A sound archive, so that in each case the argument under test is the one thing wrong.
  WriteFile(dir_.path() / "a.zip", RawZip().Add("a.txt", "a").Bytes());
  const std::string zip = Path("a.zip");
  const Event pathFail{"fail", "", "", 0, 0, 0, 0};
  const Event paramError{"fail", "param error", "", 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::function<bool(const Unzip::UnzipCallback&)> call;
    Event expected;
  } cases[] = {
      {"path, none",
       [&](auto& cb) {
         return Unzip::UnzipFile(std::optional<std::string>(), Path("o"), std::nullopt, cb,
                                 nullptr);
       },
       pathFail},
      {"path, empty output",
       [&](auto& cb) { return Unzip::UnzipFile(zip, "", std::nullopt, cb, nullptr); }, pathFail},
      {"bytes, none",
       [&](auto& cb) {
         return Unzip::UnzipFile(std::optional<krodu::Bytes>(), Path("o"), std::nullopt, cb);
       },
       paramError},
      {"bytes, empty output",
       [&](auto& cb) { return Unzip::UnzipFile(krodu::Bytes{1}, std::string(), std::nullopt, cb); },
       paramError},
      {"stream, none",
       [&](auto& cb) {
         return Unzip::UnzipFile(std::shared_ptr<krodu::ArchiveInputStream>(), Path("o"),
                                 std::nullopt, cb, nullptr);
       },
       paramError},
      {"async, empty output",
       [&](auto& cb) { return Unzip::AsyncUnzipFile(zip, "", std::nullopt, cb) != nullptr; },
       paramError},
  };
  for (const Case& c : cases) {
    Events events;
    EXPECT_FALSE(c.call(Record(events))) << c.what;
    // Exactly one event, so a refusal is neither reported twice nor followed by succ.
    EXPECT_EQ(events, Events{c.expected}) << c.what;
  }
  // None of the refused calls went as far as creating the output folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "o"));

  ZipEvents zipped;
  EXPECT_FALSE(Unzip::Zip(std::nullopt, Path("x.zip"), std::nullopt, Record(zipped)));
  EXPECT_FALSE(Unzip::Zip(std::vector<std::string>{zip}, "", std::nullopt, Record(zipped)));
  EXPECT_EQ(zipped, (ZipEvents{{"fail", ""}, {"fail", ""}}));
  // An empty path counts as no entries and throws nothing, so a count of 0 alone does not tell an
  // empty archive from an unusable one.
  EXPECT_EQ(Unzip::GetZipEntryCount(""), 0);
  // Creating the output file is not caught.
  EXPECT_THROW(
      Unzip::Zip(std::vector<std::string>{zip}, Path("no/such/dir/x.zip"), std::nullopt, nullptr),
      krodu::ZipException);
}

// The list is worked through in order and left at the first missing path, so b.txt is never
// packed. The archive is still finished properly, which is why the peer can list a.txt.
TEST_F(ZipTest, ZipStopsAtAMissingPathAndKeepsThePartialArchive) {
  WriteFile(dir_.path() / "a.txt", "A");
  WriteFile(dir_.path() / "b.txt", "B");
  ZipEvents events;
  fs::path archive = dir_.path() / "partial.zip";
  EXPECT_FALSE(Unzip::Zip(std::vector<std::string>{Path("a.txt"), Path("missing"), Path("b.txt")},
                          archive.string(), std::nullopt, Record(events)));
  EXPECT_EQ(events, (ZipEvents{{"zip_file_succ", "a.txt"}, {"fail", ""}}));
  EXPECT_EQ(Lines(Output("unzip -Z1 " + Quote(archive))), std::vector<std::string>{"a.txt"});
}

TEST_F(ZipTest, FailuresAreLoggedWithTheirPrefixAndReportedInFull) {
  WriteFile(dir_.path() / "not.zip", "this is no archive");
  // A working stream, so that the missing source file is the sole cause of the first failure.
  auto stream = std::make_shared<ZipOutputStream>(Path("s.zip"));
  ZipEvents zipped;
  EXPECT_FALSE(Unzip::ZipFile(Path("missing.txt"), std::string(), stream, Record(zipped)));
  // A null output stream is reported here as an error with an exception text, unlike a null input
  // stream, which gives "fail" and "param error".
  EXPECT_FALSE(Unzip::ZipDirectory(Path("in"), std::string(), nullptr, Record(zipped)));
  EXPECT_EQ(Unzip::GetZipEntryCount(Path("not.zip")), 0);
  Events events;
  EXPECT_FALSE(
      Unzip::UnzipFile(Path("not.zip"), Path("out"), std::nullopt, Record(events), nullptr));
  EXPECT_FALSE(
      Unzip::UnzipFile(Path("missing.zip"), Path("out"), std::nullopt, Record(events), nullptr));

  ASSERT_EQ(zipped.size(), 2u);
  EXPECT_EQ(zipped[0].first, "zip_file_error");
  EXPECT_EQ(zipped[1].first, "zip_dir_error");
  // The tips begin with the exception type and go on to a stack trace, so a script gets the same
  // detail that the log has.
  for (const auto& [name, tips] : zipped) {
    EXPECT_EQ(tips.rfind("krodu::ZipException: ", 0), 0u) << tips;
    EXPECT_NE(tips.find("\n  at "), std::string::npos) << "a stack trace: " << tips;
  }
  ASSERT_EQ(events.size(), 2u);
  for (const Event& e : events) {
    // The event's own tips are put into the expected value, so this line checks the other six
    // fields and the next one the text.
    EXPECT_EQ(e, (Event{"unzip_file_error", e.tips, "", 0, 0, 0, 0}));
    EXPECT_EQ(e.tips.rfind("krodu::ZipException: ", 0), 0u) << e.tips;
  }
  // Each entry point logs under its own prefix, which tells them apart when the exception is the
  // same.
  for (const char* prefix :
       {"[Zip.ZipFile]: krodu::ZipException", "[Zip.ZipDirectory]: krodu::ZipException",
        "[Zip.GetZipEntryCount]: krodu::ZipException", "[Zip.UnzipFile]: krodu::ZipException"})
    EXPECT_TRUE(log_.Contains(LogLevel::Error, prefix)) << prefix;
}

// The zone is moved 8 hours from UTC, so a stored time taken as local would show. It is
// process-wide, so it has to be put back for the tests that follow.
TEST_F(ZipTest, FilesTakeTheStoredDateAndTimeAsUtc) {
  const char* old = std::getenv("TZ");
  // A copy, because setenv may overwrite the text that getenv pointed to. From here on `old`
  // serves just to tell whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // The seconds are even because zip's basic time field counts in steps of two.
  std::string zip =
      RawZip().Add(RawEntry{"t.txt", "time", 0100644, {}, -1, 2020, 1, 2, 3, 4, 6}).Bytes();
  bool ok = Unzip::UnzipFile(krodu::ToBytes(zip), Path("out"), std::nullopt, nullptr);
  struct stat st {};
  ::stat(Path("out/t.txt").c_str(), &st);
  // Restored before the first ASSERT, which would leave the function on failure and keep the
  // foreign zone in force.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(ok);
  // Read as local time in that zone it would be 28800 less, 1577905446.
  EXPECT_EQ(st.st_mtime, 1577934246);  // 2020-01-02 03:04:06 UTC
}

// --- hostile archives ---

struct Hostile {
  const char* what;
  // A function rather than a string, so each archive is built when its turn comes in the loop.
  std::function<std::string()> archive;
  std::function<void(const fs::path& sandbox)> prepare;  // before the unpack into sandbox/d
  std::optional<std::string> password;
  // Either "succ", when bad entries are passed over, or "unzip_file_error", when the run stops at
  // one.
  const char* ends;  // the last event
  Tree inside;       // what sandbox/d holds afterwards
};

// Makes an archive of one entry with the program's own writer, for cases that need real deflate
// data or encryption, and returns its bytes. The file's name comes from a hash of the input; a
// repeat with the same input overwrites it.
std::string Deflated(const fs::path& scratch, const std::string& name, const std::string& data,
                     const std::optional<std::string>& password = std::nullopt) {
  fs::path path =
      scratch / ("made-" + std::to_string(std::hash<std::string>()(name + data)) + ".zip");
  {
    // The inner scope ends the stream's life before the file is read back, so nothing is left
    // unwritten.
    ZipOutputStream out(path.string());
    // Set before the entry is begun, as the entry is enciphered from its start. Without a value
    // the entry stays plain.
    out.SetPassword(password);
    out.PutNextEntry(name, engine::DateTime::Now(), static_cast<int64_t>(data.size()));
    out.Write(krodu::ToBytes(data));
    out.Finish();
  }
  return ReadFile(path);
}

// Each case unpacks into sandbox/d and then checks three things: the last event, the exact
// contents of d, and that all around d is as it was. Names that lead outside are passed over and
// the run goes on; broken data or a wrong password end it, and what was written before stays.
TEST_F(ZipTest, HostileArchivesEndAsSpecifiedAndWriteNothingOutside) {
  const fs::path scratch = dir_.path() / "scratch";
  fs::create_directories(scratch);
  // 8388608 bytes that deflate to very little.
  const std::string zeros(8 << 20, '\0');
  // Cut 30 bytes into its central directory for one of the cases. A header there has 46 fixed
  // bytes, so not even the first is whole and nothing is unpacked.
  const std::string good =
      RawZip().Add("one.txt", "1").Add("two.txt", "22").Add("three.txt", "333").Bytes();
  // Makes a link at `at` that points to `to`; note that create_symlink takes them the other way
  // round.
  auto link = [](const fs::path& at, const fs::path& to) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(to, at);
  };
  const Hostile cases[] = {
      {"path traversal",
       [] {
         // Both names end one level above the target: the second enters one folder and climbs two.
         // Not even the folder "ok" is left behind.
         return RawZip()
             .Add("../evil.txt", "x")
             .Add("ok/../../evil2.txt", "x")
             .Add("good.txt", "g")
             .Bytes();
       },
       nullptr,
       std::nullopt,
       "succ",
       {{"good.txt", "g"}}},
      {"absolute names",
       [] {
         // Leading slashes and backslashes are dropped, so the names count from the target folder.
         // These entries are unpacked, not refused.
         return RawZip()
             .Add("/abs.txt", "a")
             .Add("\\back.txt", "b")
             .Add("//deep/abs.txt", "c")
             .Bytes();
       },
       nullptr,
       std::nullopt,
       "succ",
       {{"abs.txt", "a"}, {"back.txt", "b"}, {"deep", "<dir>"}, {"deep/abs.txt", "c"}}},
      {"sibling with a common prefix",
       [] { return RawZip().Add("../dx/evil.txt", "x").Add("../d/in.txt", "i").Bytes(); },
       nullptr,
       std::nullopt,
       "succ",
       {{"in.txt", "i"}}},
      {"symlink entry, then a file through it",
       [] {
         // The mode marks a symbolic link whose content is its target. It is unpacked as an
         // ordinary file holding that text, so the next entry finds a file where it needs a folder
         // and the run fails without leaving the target.
         return RawZip()
             .Add(RawEntry{"link", "../outside", 0120777})
             .Add("link/escape.txt", "x")
             .Bytes();
       },
       nullptr,
       std::nullopt,
       "unzip_file_error",
       {{"link", "../outside"}}},
      {"a link already in the target",
       [] { return RawZip().Add("pre/escape.txt", "x").Add("good.txt", "g").Bytes(); },
       [&](const fs::path& s) { link(s / "d" / "pre", s / "outside"); },
       std::nullopt,
       "succ",
       {{"pre", "-> " + (dir_.path() / "case" / "outside").string()}, {"good.txt", "g"}}},
      {"a file entry over a link to a file outside",
       [] { return RawZip().Add("file-link", "new").Bytes(); },
       [&](const fs::path& s) { link(s / "d" / "file-link", s / "outside" / "keep.txt"); },
       std::nullopt,
       "succ",
       {{"file-link", "new"}}},
      {"zip bomb: 8 MiB that declare 1 KiB",
       [&] {
         std::string zip = Deflated(scratch, "bomb.bin", zeros);
         // The deflate data stay whole; just the declared size is changed. The unpack writes the
         // declared 1024 bytes and stops with an error at the surplus.
         RawZip::PatchDeclaredSize(zip, 0, 1024);
         return zip;
       },
       nullptr,
       std::nullopt,
       "unzip_file_error",
       {{"bomb.bin", std::string(1024, '\0')}}},
      {"entries sharing one data",
       [] {
         RawZip zip;
         zip.Add("shared0.bin", std::string(65536, 'A'));
         // Seven more names for the data of the first entry. Shared data are accepted, and each
         // name gets its own full file, 8 times 65536 or 524288 bytes in all.
         for (int i = 1; i < 8; ++i)
           zip.Add(RawEntry{
               "shared" + std::to_string(i) + ".bin", std::string(65536, 'A'), 0100644, {}, 0});
         return zip.Bytes();
       },
       nullptr, std::nullopt, "succ",
       [] {
         // The expected tree is built by a function called on the spot, since eight files of this
         // size do not fit an initialiser.
         Tree t;
         for (int i = 0; i < 8; ++i)
           t["shared" + std::to_string(i) + ".bin"] = std::string(65536, 'A');
         return t;
       }()},
      {"less data than declared",
       [] {
         // Ten bytes that claim to be 100. The ten are on disk by the time the shortage is
         // noticed, and they stay.
         return RawZip().Add(RawEntry{"short.txt", "0123456789", 0100644, 100}).Bytes();
       },
       nullptr,
       std::nullopt,
       "unzip_file_error",
       {{"short.txt", "0123456789"}}},
      {"data that fail their CRC",
       [] {
         RawEntry bad{"bad.txt", "damaged"};
         // The checksum of another text with the same 7 characters, so the size agrees and the
         // checksum alone gives the damage away. It is known after the data are written, hence
         // bad.txt remains.
         bad.crc = testing_support::Crc32("intact!");
         return RawZip().Add("fine.txt", "fine").Add(bad).Bytes();
       },
       nullptr,
       std::nullopt,
       "unzip_file_error",
       {{"fine.txt", "fine"}, {"bad.txt", "damaged"}}},
      {"truncated central directory",
       [&] { return good.substr(0, RawZip::CentralDirectoryOffset(good) + 30); },
       nullptr,
       std::nullopt,
       "unzip_file_error",
       {}},
      {"wrong password",
       [&] {
         std::string zip;
         // Each round enciphers anew with a fresh random header, until one turns "wrong" away at
         // once. Otherwise about one run in 256 would fail later, in the data, and leave a file
         // behind.
         do zip = Deflated(scratch, "secret.txt", "the secret", "right");
         while (!RejectsAtOnce(zip, "wrong"));
         return zip;
       },
       nullptr,
       "wrong",
       "unzip_file_error",
       {}},
      {"no password",
       [&] { return Deflated(scratch, "secret.txt", "the secret", "right"); },
       nullptr,
       std::nullopt,
       "unzip_file_error",
       {}},
      {"duplicate names",
       [] { return RawZip().Add("same.txt", "first").Add("same.txt", "second").Bytes(); },
       nullptr,
       std::nullopt,
       "succ",
       {{"same.txt", "second"}}},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path sandbox = dir_.path() / "case";
    // All cases share one folder name, which the expected link target of one case relies on, so
    // the remains of the previous case must go first.
    fs::remove_all(sandbox);
    WriteFile(sandbox / "outside" / "keep.txt", "keep");
    // The folder dx begins with the same letters as the target d. A check that compared the paths
    // as mere text would take "../dx/evil.txt" for a name inside; "../d/in.txt" does come back
    // inside and is unpacked.
    WriteFile(sandbox / "dx" / "sibling.txt", "sibling");
    // Plants links in the target. A link to a folder is left alone and the entry behind it passed
    // over; a link in the place of a file is replaced by a new file, so keep.txt keeps its text.
    if (c.prepare) c.prepare(sandbox);
    // Taken after the preparation, so what that made does not count as a change, and without d,
    // which is supposed to change.
    const Tree before = TreeOf(sandbox, sandbox / "d");
    const std::string zip = c.archive();

    Events events;
    Unzip::UnzipFile(krodu::ToBytes(zip), (sandbox / "d").string(), c.password, Record(events));
    // Stops here if nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, c.ends) << events.back();
    // Exactly: no file holds more than its entry declares (the bomb stops at 1 KiB).
    EXPECT_EQ(TreeOf(sandbox / "d"), c.inside);
    EXPECT_EQ(TreeOf(sandbox, sandbox / "d"), before) << "written outside the target";
  }
}

// --- on a worker thread ---

TEST_F(ZipTest, AsyncEventsReachTheMainThreadInOrderThroughItsQueue) {
  MakeInputs();
  fs::path archive = dir_.path() / "async.zip";
  ASSERT_TRUE(Unzip::Zip(std::vector<std::string>{in_.string()}, archive.string(), "pw", nullptr));
  // The same archive unpacked on this thread first, as the measure for the order and numbers of
  // the async events.
  Events sync;
  ASSERT_TRUE(Unzip::UnzipFile(archive.string(), Path("sync"), "pw", Record(sync), nullptr));

  Events async;
  std::vector<std::thread::id> threads;
  // The callback writes to locals without a lock. That holds because it runs in Step on this
  // thread, and both vectors live until after it.
  auto thread = Unzip::AsyncUnzipFile(
      archive.string(), Path("async"), "pw",
      [&](const std::string& name, const std::string& tips, const std::string& type, int64_t cur,
          int64_t total, int64_t curSize, int64_t totalSize) {
        threads.push_back(std::this_thread::get_id());
        async.push_back({name, tips, type, cur, total, curSize, totalSize});
      });
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->Name(), "Unzip");
  // A time limit, so a worker that hangs fails the test instead of blocking the whole run.
  ASSERT_TRUE(thread->Join(60000));
  EXPECT_FALSE(thread->IsAlive());
  EXPECT_TRUE(async.empty()) << "the worker called back itself";
  // Runs the main thread's queue, where the worker left its events.
  Step();
  // Compares the whole sequence, including sizes and the final succ, so a lost, doubled or
  // reordered event shows.
  EXPECT_EQ(async, sync);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(TreeOf(dir_.path() / "async"), TreeOf(dir_.path() / "sync"));
}

}  // namespace
