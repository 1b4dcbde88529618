// The file facade over a real temporary data folder and a fake Android host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/host/android_host.h"
#include "engine/host/package_folder_host.h"
#include "resources/crypt_util.h"
#include "resources/file_util.h"
#include "resources/package_input_stream.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::LogLevel;
using engine::host::AndroidHost;
using engine::host::AssetStream;
using engine::host::JavaValue;
using engine::host::PackageFolderHost;
using krodu::Bytes;
using krodu::CryptUtil;
using krodu::FileUtil;
using krodu::ToBytes;

// A package whose files are held in memory. It counts the existence questions by the
// path asked and the streams that are open.
class FakeHost : public AndroidHost {
 public:
  struct Asset {
    std::string content;
    bool failRead = false;       // read() raises
    bool failAvailable = false;  // available() raises
  };
  std::map<std::string, Asset> assets;  // by path inside the package
  std::map<std::string, int> asked;     // isAssetExist calls by argument
  std::vector<std::string> opened;      // OpenAsset arguments
  int openStreams = 0;

  bool present() const override { return true; }
  bool HasStaticMethod(const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  bool CallStatic(const std::string& cls, const std::string& method, const std::string& signature,
                  const std::vector<JavaValue>& args, JavaValue& result) override {
    result = std::monostate{};
    if (cls != "com.velmo.base.util.AppUtil" || method != "isAssetExist" ||
        signature != "(Ljava/lang/String;)Z" || args.size() != 1)
      return false;
    const std::string& path = std::get<std::string>(args[0]);
    ++asked[path];
    result = path.starts_with("/") && assets.contains(path.substr(1));
    return true;
  }
  std::unique_ptr<AssetStream> OpenAsset(const std::string& path) override {
    opened.push_back(path);
    auto it = assets.find(path);
    if (it == assets.end()) return nullptr;
    return std::make_unique<Stream>(*this, it->second);
  }

 private:
  // Hands out at most 7 bytes a read, so that readers must loop.
  class Stream : public AssetStream {
   public:
    Stream(FakeHost& host, const Asset& asset) : host_(host), asset_(asset) { ++host_.openStreams; }
    ~Stream() override {
      if (!closed_) --host_.openStreams;  // leaked open: counted until destroyed
    }
    int64_t available() override {
      if (asset_.failAvailable) throw std::runtime_error("stream broken");
      return static_cast<int64_t>(asset_.content.size() - at_);
    }
    void mark(int64_t) override {}
    void reset() override {}
    int64_t skip(int64_t) override { return 0; }
    int64_t read(uint8_t* buffer, int64_t count) override {
      if (asset_.failRead) throw std::runtime_error("stream broken");
      if (at_ >= asset_.content.size()) return -1;
      size_t n = std::min<size_t>({static_cast<size_t>(count), 7, asset_.content.size() - at_});
      std::copy_n(asset_.content.data() + at_, n, buffer);
      at_ += n;
      return static_cast<int64_t>(n);
    }
    void close() override {
      if (!closed_) --host_.openStreams;
      closed_ = true;
    }

   private:
    FakeHost& host_;
    const Asset& asset_;
    size_t at_ = 0;
    bool closed_ = false;
  };
};

class FileUtilTest : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    data_ = temp_ / "data";
    fs::create_directories(data_);
    engine::Application::set_persistentDataPath(data_);
    FileUtil::Init();
    host_ = std::make_shared<FakeHost>();
    AndroidHost::Install(host_);
    CryptUtil::Clear();
    // Confirmed package paths are remembered for the process: each test has its own.
    static int counter = 0;
    prefix_ = "assets/case" + std::to_string(++counter) + "/";
  }
  void TearDown() override {
    EXPECT_EQ(host_->openStreams, 0) << "a package stream was left open";
    AndroidHost::Install(nullptr);
    CryptUtil::Clear();
    FileUtil::Init();
    PlayerTest::TearDown();
  }

  // A file under the data folder, its directories made.
  std::string WriteExternal(const std::string& relative, const std::string& content) {
    fs::path path = fs::path(data_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Asset(const std::string& name) const { return prefix_ + name; }
  void AddAsset(const std::string& relative, std::string content) {
    host_->assets[relative].content = std::move(content);
  }

  testing_support::TempDir temp_;
  std::string data_;
  std::string prefix_;
  std::shared_ptr<FakeHost> host_;
};

TEST_F(FileUtilTest, FullPathRule) {
  struct Case {
    std::optional<std::string> path;
    bool full;
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {"/", true},
      {"/data/x", true},
      {"jar:file:///a.apk!/assets/x", true},
      {"Jar:file:x", false},
      {"assets/dev/x", false},
      {"./x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileUtil::IsFullPath(c.path), c.full) << c.path.value_or("none");

  EXPECT_EQ(FileUtil::ExternalFullPath("assets/dev/x"), data_ + "/assets/dev/x");
  EXPECT_EQ(FileUtil::InternalFullPath("assets/dev/x"), "/assets/dev/x");
  for (const char* full : {"/data/x", "jar:file:///a.apk!/assets/x"}) {
    EXPECT_EQ(FileUtil::ExternalFullPath(full), full);
    EXPECT_EQ(FileUtil::InternalFullPath(full), full);
  }
  FileUtil::ExternalPath = data_ + "/";
  EXPECT_EQ(FileUtil::ExternalFullPath("x"), data_ + "/x");
  // The editor root is never set: it holds nothing.
  WriteExternal("x", "");
  EXPECT_EQ(FileUtil::EditorFullPath("x"), "");
  EXPECT_FALSE(FileUtil::IsFileExistEditor("x"));
  FileUtil::SearchEditor = true;
  FileUtil::SearchExternal = false;
  EXPECT_EQ(FileUtil::FullPathForName("x", false), "");
  EXPECT_FALSE(FileUtil::IsFileExist("x"));
}

TEST_F(FileUtilTest, WritableFolderBeforePackage) {
  const std::string both = Asset("both.txt"), packaged = Asset("packaged.txt");
  WriteExternal(both, "downloaded");
  AddAsset(both, "packaged");
  AddAsset(packaged, "only packaged");

  EXPECT_EQ(FileUtil::GetStringFromFile(both), "downloaded");
  EXPECT_EQ(FileUtil::GetByteArrayFromFile(both), ToBytes("downloaded"));
  EXPECT_EQ(FileUtil::FullPathForName(both, false), data_ + "/" + both);
  EXPECT_EQ(FileUtil::GetStringFromFile(packaged), "only packaged");
  EXPECT_EQ(FileUtil::FullPathForName(packaged, false), "/" + packaged);
  // Found in the data folder first, the package is never asked.
  EXPECT_EQ(host_->asked.count("/" + both), 0u);

  FileUtil::SearchExternal = false;
  EXPECT_EQ(FileUtil::GetStringFromFile(both), "packaged");
  EXPECT_EQ(FileUtil::GetByteArrayFromFile(both), ToBytes("packaged"));
  EXPECT_EQ(FileUtil::FullPathForName(both, false), "/" + both);
  EXPECT_TRUE(FileUtil::IsFileExist(both));
  // The package is read by its path inside the package.
  EXPECT_EQ(host_->opened.back(), both);
}

TEST_F(FileUtilTest, MissingFiles) {
  const std::string missing = Asset("missing.txt");
  // The text reader gives the empty text while the package search is on.
  EXPECT_EQ(FileUtil::GetStringFromFile(missing), "");
  EXPECT_EQ(FileUtil::GetByteArrayFromFile(missing), std::nullopt);
  FileUtil::SearchInternal = false;
  EXPECT_EQ(FileUtil::GetStringFromFile(missing), std::nullopt);
  EXPECT_EQ(FileUtil::GetByteArrayFromFile(missing), std::nullopt);
  EXPECT_EQ(FileUtil::GetStringFromFilePath(data_ + "/" + missing), std::nullopt);
  EXPECT_EQ(FileUtil::GetByteArrayFromFileExternal(data_ + "/" + missing), std::nullopt);
  EXPECT_EQ(FileUtil::FullPathForName(missing, false), "");
  EXPECT_EQ(FileUtil::FileSize(missing), -1);
  EXPECT_TRUE(log_.messages(LogLevel::Info).empty());
}

TEST_F(FileUtilTest, FullPathForNameLowersForDataFolderAndPackage) {
  WriteExternal(prefix_ + "dev/a.txt", "a");
  AddAsset(prefix_ + "dev/b.txt", "b");
  std::string upper = prefix_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(FileUtil::FullPathForName(upper + "Dev/A.txt", true),
            data_ + "/" + prefix_ + "dev/a.txt");
  EXPECT_EQ(FileUtil::FullPathForName(upper + "Dev/B.txt", true), "/" + prefix_ + "dev/b.txt");
  EXPECT_EQ(host_->asked["/" + prefix_ + "dev/b.txt"], 1);
  EXPECT_EQ(FileUtil::FullPathForName(upper + "Dev/A.txt", false), "");
}

TEST_F(FileUtilTest, PackageAnswersAreCachedOnlyWhenTrue) {
  const std::string present = Asset("present.txt"), absent = Asset("absent.txt");
  AddAsset(present, "x");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(FileUtil::IsFileExistInternal(present));
    EXPECT_FALSE(FileUtil::IsFileExistInternal(absent));
  }
  // A relative path is asked in its package form.
  EXPECT_EQ(host_->asked["/" + present], 1);
  EXPECT_EQ(host_->asked["/" + absent], 3);
  EXPECT_TRUE(FileUtil::IsFullPathExistInternalAndroid("/" + present));
  EXPECT_EQ(host_->asked["/" + present], 1);
  EXPECT_FALSE(FileUtil::IsFileExistInternal(std::nullopt));

  // Without a host nothing is in the package, except what was confirmed before.
  AndroidHost::Install(nullptr);
  const std::string later = Asset("later.txt");
  AddAsset(later, "y");
  EXPECT_FALSE(FileUtil::IsFileExistInternal(later));
  EXPECT_TRUE(FileUtil::IsFileExistInternal(present));
  AndroidHost::Install(host_);
}

TEST_F(FileUtilTest, PackageReads) {
  const std::string empty = Asset("empty.txt"), long_ = Asset("long.bin"),
                    broken = Asset("broken.bin");
  AddAsset(empty, "");
  std::string content(1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  AddAsset(long_, content);
  AddAsset(broken, "abc");
  host_->assets[broken].failRead = true;

  // A stream of length 0 reads as an empty array, and as the empty text.
  EXPECT_EQ(FileUtil::GetByteArrayFromFileInternalAndroid(empty), Bytes());
  EXPECT_EQ(FileUtil::GetStringFromFile(empty), "");
  EXPECT_EQ(FileUtil::GetByteArrayFromFileInternalAndroid(long_), ToBytes(content));
  EXPECT_EQ(FileUtil::InternalFileSize(long_), 1000);
  EXPECT_EQ(FileUtil::FileSize(long_), 1000);

  // A failed host read is logged by the stream; the short read fails the whole read.
  EXPECT_EQ(FileUtil::GetByteArrayFromFileInternalAndroid(broken), std::nullopt);
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "read from inputstream fail stream broken"));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "GetByteArrayFromFile fail:/" + broken +
                                                "the package stream ended after 0 of 3 bytes"));
  // A host that cannot say how long the file is leaves its length unknown.
  host_->assets[broken].failAvailable = true;
  EXPECT_EQ(FileUtil::InternalFileSize(broken), -1);
  EXPECT_EQ(FileUtil::InternalFileSize(Asset("none")), -1);
  FileUtil::SearchInternal = false;
  EXPECT_EQ(FileUtil::FileSize(long_), -1);
}

TEST_F(FileUtilTest, TextReadersDecipherBySign) {
  const Bytes key = {0x21, 0x42};
  CryptUtil::AddCXXTSignKey("kkmwb9", key);
  CryptUtil::AddXXTEASignKey("YUa0qpVb", "8charKey");
  std::string enciphered = "kkmwb9";
  for (size_t i = 0; i < 5; ++i) enciphered += static_cast<char>("fish!"[i] ^ key[i % 2]);
  const std::string xorFile = Asset("x.lua.txt");
  std::string full = WriteExternal(xorFile, enciphered);
  AddAsset(Asset("p.lua.txt"), enciphered);

  EXPECT_EQ(FileUtil::GetStringFromFile(xorFile), "fish!");
  EXPECT_EQ(FileUtil::GetStringFromFile(Asset("p.lua.txt")), "fish!");
  EXPECT_EQ(FileUtil::GetStringFromFilePath(full), "fish!");
  EXPECT_EQ(FileUtil::GetStringFromFilePath("/" + Asset("p.lua.txt")), "fish!");
  // The byte readers hand the file over as it is.
  EXPECT_EQ(FileUtil::GetByteArrayFromFile(xorFile), ToBytes(enciphered));
  EXPECT_EQ(FileUtil::GetByteArrayFromFilePath(full), ToBytes(enciphered));
  EXPECT_EQ(FileUtil::GetByteArrayFromFileExternal(full), ToBytes(enciphered));

  // A payload that does not decipher is a failed read, not an empty file.
  const std::string bad = Asset("bad.lua.txt");
  std::string badFull = WriteExternal(bad, "YUa0qpVb0123456789abcdef");
  AddAsset(Asset("bad2.lua.txt"), "YUa0qpVb0123456789abcdef");
  EXPECT_EQ(FileUtil::GetStringFromFile(bad), std::nullopt);
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "GetStringFromFile fail:" + bad + "the enciphered"));
  EXPECT_EQ(FileUtil::GetStringFromFile(Asset("bad2.lua.txt")), std::nullopt);
  EXPECT_EQ(FileUtil::GetStringFromFilePath(badFull), std::nullopt);
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "GetStringFromFilePath fail:" + badFull));
}

TEST_F(FileUtilTest, ReadFailuresAreLoggedWithTheirPrefix) {
  // Too large to read whole (sparse: it takes no space).
  const std::string huge = Asset("huge.bin");
  std::string full = WriteExternal(huge, "");
  fs::resize_file(full, uint64_t{1} << 31);
  struct Case {
    std::function<bool()> read;
    std::string logged;
  } cases[] = {
      {[&] { return FileUtil::GetByteArrayFromFile(huge).has_value(); },
       "GetByteArrayFromFile fail:" + huge + "the file is too large"},
      {[&] { return FileUtil::GetStringFromFile(huge).has_value(); },
       "GetStringFromFile fail:" + huge + "the file is too large"},
      {[&] { return FileUtil::GetByteArrayFromFilePath(full).has_value(); },
       "GetByteArrayFromFilePath fail:" + full + "the file is too large"},
      {[&] { return FileUtil::GetStringFromFilePath(full).has_value(); },
       "GetStringFromFilePath fail:" + full + "the file is too large"},
      {[&] { return FileUtil::GetByteArrayFromFileExternal(full).has_value(); },
       "GetByteArrayFromFileExternal fail:" + full + "the file is too large"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.read()) << c.logged;
    EXPECT_TRUE(log_.Contains(LogLevel::Info, c.logged)) << c.logged;
  }
  // The package is not tried after a failed read in the data folder.
  EXPECT_EQ(host_->asked.count("/" + huge), 0u);
  EXPECT_EQ(FileUtil::ExternalFileSize(huge), int64_t{1} << 31);
}

TEST_F(FileUtilTest, WriteStringToExternalFile) {
  // A new file in missing nested directories: every level is made.
  EXPECT_TRUE(FileUtil::WriteStringToExternalFile("a/b/c/new.txt", "鱼 fish"));
  EXPECT_EQ(ReadFile(data_ + "/a/b/c/new.txt"), "鱼 fish");  // UTF-8, no byte-order mark
  // An existing file is replaced whole.
  EXPECT_TRUE(FileUtil::WriteStringToExternalFile("a/b/c/new.txt", "x"));
  EXPECT_EQ(ReadFile(data_ + "/a/b/c/new.txt"), "x");
  // A full path is used as it is.
  std::string elsewhere = temp_ / "elsewhere/out.txt";
  EXPECT_TRUE(FileUtil::WriteStringToExternalFile(elsewhere, ""));
  EXPECT_TRUE(fs::is_regular_file(elsewhere));

  EXPECT_FALSE(FileUtil::WriteStringToExternalFile(std::nullopt, "x"));
  EXPECT_FALSE(FileUtil::WriteStringToExternalFile("y.txt", std::nullopt));
  // Its directory cannot be made under a file.
  EXPECT_FALSE(FileUtil::WriteStringToExternalFile("a/b/c/new.txt/inner/z.txt", "x"));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "CreateDirectory Error:"));
  // The path is a directory.
  EXPECT_FALSE(FileUtil::WriteStringToExternalFile("a/b", "x"));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "WriteStringToExternalFile Exception:"));
}

TEST_F(FileUtilTest, CreateDirectories) {
  std::optional<std::string> info = "stale";
  std::string msg = "stale";
  EXPECT_TRUE(FileUtil::CreateDirectory(temp_ / "x/y/z", info, msg));
  EXPECT_EQ(info, temp_ / "x/y/z");
  EXPECT_EQ(msg, "");
  EXPECT_TRUE(FileUtil::CreateDirectory(temp_ / "x/y", info, msg));  // it exists already

  std::ofstream(temp_ / "file") << "f";
  for (const std::string& bad : {temp_ / "file", temp_ / "file/sub", std::string()}) {
    EXPECT_FALSE(FileUtil::CreateDirectory(bad, info, msg)) << bad;
    EXPECT_EQ(info, std::nullopt);
    EXPECT_NE(msg, "");
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "CreateDirectory Error:" + msg));
  }

  std::string base = temp_ / "base";
  fs::create_directories(base);
  FileUtil::CreateDirRecusive(base, "/a//b/c/");
  EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
  std::ofstream(base + "/a/b/blocker") << "f";
  FileUtil::CreateDirRecusive(base, "a/b/blocker/d");
  EXPECT_TRUE(log_.Contains(
      LogLevel::Warning, "CreateDirRecusive path:" + base + "/a/b/blockera/b/blocker/d, error:"));
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
}

TEST_F(FileUtilTest, ListFilesFromExternal) {
  WriteExternal("list/one.txt", "1");
  WriteExternal("list/two.txt", "2");
  WriteExternal("list/sub/three.txt", "3");
  std::vector<std::string> expected = {data_ + "/list/one.txt", data_ + "/list/two.txt"};
  for (const char* dir : {"list", "list/"}) {
    std::vector<std::string> files = FileUtil::ListFilesFromExternal(dir);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected) << dir;
  }
  EXPECT_TRUE(FileUtil::ListFilesFromExternal("missing").empty());
  EXPECT_EQ(log_.Count(LogLevel::Warning), 0);
  // The empty path names no folder: it never lists the file system's root.
  EXPECT_TRUE(FileUtil::ListFilesFromExternal("").empty());
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "ListFilesFromExternal path:, error:"));
  FileUtil::SearchExternal = false;
  EXPECT_TRUE(FileUtil::ListFilesFromExternal("list").empty());
}

TEST_F(FileUtilTest, MoveRemoveCopy) {
  std::string msg;
  const std::string a = temp_ / "a", b = temp_ / "b", f = temp_ / "f.txt", g = temp_ / "g.txt";
  fs::create_directories(a + "/inner");
  std::ofstream(a + "/inner/x") << "x";
  std::ofstream(f) << "file";
  std::ofstream(g) << "other";

  struct Case {
    const char* name;
    std::function<bool(std::string&)> run;
    bool ok;
  } cases[] = {
      {"copy onto an existing file",
       [&](std::string& m) { return FileUtil::CopyFile(f, g, m, false); }, false},
      {"copy with overrite", [&](std::string& m) { return FileUtil::CopyFile(f, g, m, true); },
       true},
      {"copy a missing file",
       [&](std::string& m) { return FileUtil::CopyFile(f + "-", g, m, true); }, false},
      {"rename onto an existing file",
       [&](std::string& m) { return FileUtil::RenameFile(f, g, m); }, false},
      {"rename a file", [&](std::string& m) { return FileUtil::RenameFile(g, g + "2", m); }, true},
      {"rename a directory as a file",
       [&](std::string& m) { return FileUtil::RenameFile(a, b, m); }, false},
      {"rename a directory onto a file",
       [&](std::string& m) { return FileUtil::RenameDirectory(a, f, m); }, false},
      {"rename a directory", [&](std::string& m) { return FileUtil::RenameDirectory(a, b, m); },
       true},
      {"rename a missing directory",
       [&](std::string& m) { return FileUtil::RenameDirectory(a, b + "2", m); }, false},
      {"remove a non-empty directory",
       [&](std::string& m) { return FileUtil::RemoveDirectory(b, m, false); }, false},
      {"remove it recursively",
       [&](std::string& m) { return FileUtil::RemoveDirectory(b, m, true); }, true},
      {"remove a missing directory",
       [&](std::string& m) { return FileUtil::RemoveDirectory(b, m, false); }, true},
      {"remove a directory as a file",
       [&](std::string& m) {
         fs::create_directory(b);
         return FileUtil::RemoveFile(b, m);
       },
       false},
      {"remove a file", [&](std::string& m) { return FileUtil::RemoveFile(f, m); }, true},
  };
  for (const Case& c : cases) {
    msg = "stale";
    EXPECT_EQ(c.run(msg), c.ok) << c.name << ": " << msg;
    EXPECT_EQ(msg.empty(), c.ok) << c.name << ": " << msg;
  }
  EXPECT_EQ(ReadFile(g + "2"), "file");
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(fs::is_directory(b));  // only the file form refused it
  // These log nothing.
  EXPECT_TRUE(log_.entries().empty());
}

// The desktop player's package: a folder of the file system standing in for the app
// package, asked the same package test and read through the same package stream.
class PackageFolder : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    data_ = temp_.path() / "data";
    package_ = temp_.path() / "package";
    fs::create_directories(data_);
    fs::create_directories(package_);
    engine::Application::set_persistentDataPath(data_.string());
    FileUtil::Init();
    CryptUtil::Clear();
    host_ = std::make_shared<PackageFolderHost>(package_);
    AndroidHost::Install(host_);
  }
  void TearDown() override {
    AndroidHost::Install(nullptr);
    FileUtil::Init();
    PlayerTest::TearDown();
  }
  static void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  testing_support::TempDir temp_;
  fs::path data_, package_;
  std::shared_ptr<PackageFolderHost> host_;
};

TEST_F(PackageFolder, TheDataFolderShadowsItAndItsFilesReadAsPackageStreams) {
  std::string binary(300, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 13);
  Write(package_ / "assets/pf1/both.txt", "packaged");
  Write(data_ / "assets/pf1/both.txt", "downloaded");
  Write(package_ / "assets/pf1/only.bin", binary);

  EXPECT_EQ(FileUtil::GetStringFromFile("assets/pf1/both.txt"), "downloaded");
  EXPECT_EQ(FileUtil::FullPathForName("assets/pf1/both.txt", false),
            (data_ / "assets/pf1/both.txt").string());
  EXPECT_EQ(FileUtil::GetByteArrayFromFile("assets/pf1/only.bin"), ToBytes(binary));
  EXPECT_EQ(FileUtil::FullPathForName("assets/pf1/only.bin", false), "/assets/pf1/only.bin");
  EXPECT_EQ(FileUtil::FileSize("assets/pf1/only.bin"), 300);
  FileUtil::SearchExternal = false;
  EXPECT_EQ(FileUtil::GetStringFromFile("assets/pf1/both.txt"), "packaged");
  // The host's true answers are kept: a confirmed file stays confirmed.
  fs::remove(package_ / "assets/pf1/both.txt");
  EXPECT_TRUE(FileUtil::IsFileExistInternal("assets/pf1/both.txt"));
  EXPECT_FALSE(host_->FileOf("assets/pf1/both.txt"));

  // The stream: length, reads, seeks back and to the end, close.
  krodu::PackageInputStream stream("/assets/pf1/only.bin");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream.Length(), 300);
  Bytes buffer(120, 0);
  EXPECT_EQ(stream.Read(buffer, 20, 100), 100);
  EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.end()), ToBytes(binary.substr(0, 100)));
  EXPECT_EQ(stream.Position(), 100);
  EXPECT_EQ(stream.Seek(-5, krodu::PackageInputStream::SeekOrigin::Begin), 0);
  EXPECT_EQ(stream.Seek(250, krodu::PackageInputStream::SeekOrigin::Current), 250);
  EXPECT_EQ(stream.Read(buffer, 0, 120), 50);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 50), ToBytes(binary.substr(250)));
  EXPECT_EQ(stream.Read(buffer, 0, 10), 0);  // the end
  EXPECT_EQ(stream.Seek(10, krodu::PackageInputStream::SeekOrigin::End), 300);
  stream.close();
  EXPECT_FALSE(stream);

  // The host's own stream, as the asset manager hands it out.
  auto raw = host_->OpenAsset("assets/pf1/only.bin");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->skip(290), 290);
  EXPECT_EQ(raw->skip(20), 10);
  EXPECT_EQ(raw->available(), 0);
  EXPECT_EQ(raw->read(buffer.data(), 1), -1);
  raw->close();
  raw->close();
  EXPECT_THROW(raw->available(), engine::Exception);
  EXPECT_THROW(raw->read(buffer.data(), 1), engine::Exception);
}

TEST_F(PackageFolder, APathThatLeavesTheFolderNamesNoFile) {
  Write(temp_.path() / "outside.txt", "secret");
  Write(package_ / "assets/pf2/inside.txt", "inside");
  fs::create_symlink(temp_.path() / "outside.txt", package_ / "assets/pf2/out-link");
  fs::create_directory_symlink(temp_.path(), package_ / "assets/pf2/dir-out");
  fs::create_symlink(package_ / "assets/pf2/inside.txt", package_ / "assets/pf2/in-link");
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {"assets/pf2/inside.txt", true},
      {"assets/pf2/in-link", true},            // a link that stays inside
      {"assets/pf2/../pf2/inside.txt", true},  // so does this ".."
      {"../outside.txt", false},
      {"assets/pf2/../../../outside.txt", false},
      {"assets/pf2/out-link", false},
      {"assets/pf2/dir-out/outside.txt", false},
      {"assets/pf2/dir-out/package/assets/pf2/inside.txt", true},  // back inside
      {"assets/pf2", false},                                       // a folder is no file
      {"assets/pf2/missing.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtil::IsFileExistInternal(c.path), c.found) << c.path;
    EXPECT_EQ(FileUtil::GetByteArrayFromFileInternalAndroid(c.path).has_value(), c.found) << c.path;
    EXPECT_EQ(host_->OpenAsset(c.path) != nullptr, c.found) << c.path;
  }
  // The package test takes full package paths only; no other host call is answered.
  JavaValue result;
  std::string util = PackageFolderHost::kUtilClass, exist = PackageFolderHost::kAssetExist,
              signature = PackageFolderHost::kAssetExistSignature;
  for (std::string asked : {"assets/pf2/inside.txt", "//assets/pf2/inside.txt",
                            "jar:file:///a.apk!/assets/pf2/inside.txt"}) {
    EXPECT_TRUE(host_->CallStatic(util, exist, signature, {asked}, result)) << asked;
    EXPECT_EQ(result, JavaValue(false)) << asked;
  }
  EXPECT_TRUE(host_->HasStaticMethod(util, exist, signature));
  EXPECT_FALSE(host_->HasStaticMethod(util, "getChannelName", "()Ljava/lang/String;"));
  EXPECT_FALSE(host_->CallStatic(util, "getChannelName", "()Ljava/lang/String;", {}, result));
  EXPECT_EQ(result, JavaValue());
  // A folder that is not there holds nothing.
  PackageFolderHost missing(temp_.path() / "no-such-folder");
  EXPECT_FALSE(missing.FileOf("assets/pf2/inside.txt"));
}

}  // namespace
