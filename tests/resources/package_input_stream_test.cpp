// The package asset stream over a stand-in host stream that behaves as the
// platform's asset stream does (available is what is left; mark and reset work).
#include "resources/package_input_stream.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/core/error.h"
#include "support/log_capture.h"

namespace {

using engine::host::AssetStream;
using krodu::Bytes;
using krodu::PackageInputStream;
using Origin = PackageInputStream::SeekOrigin;

class MemoryAsset : public AssetStream {
 public:
  explicit MemoryAsset(std::string data, int* closes) : data_(std::move(data)), closes_(closes) {}
  int64_t available() override { return static_cast<int64_t>(data_.size() - pos_); }
  void mark(int64_t) override { mark_ = pos_; }
  void reset() override { pos_ = mark_; }
  int64_t skip(int64_t n) override {
    size_t step =
        std::min<size_t>(static_cast<size_t>(std::max<int64_t>(n, 0)), data_.size() - pos_);
    pos_ += step;
    return static_cast<int64_t>(step);
  }
  int64_t read(uint8_t* buffer, int64_t count) override {
    if (pos_ >= data_.size()) return -1;
    size_t n = std::min<size_t>(static_cast<size_t>(count), data_.size() - pos_);
    std::copy_n(data_.begin() + static_cast<long>(pos_), n, buffer);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  void close() override { ++*closes_; }

 private:
  std::string data_;
  size_t pos_ = 0, mark_ = 0;
  int* closes_;
};

class Package : public engine::host::AbsentAndroidHost {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;
  int closes = 0;
  std::unique_ptr<AssetStream> OpenAsset(const std::string& path) override {
    asked.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return std::make_unique<MemoryAsset>(it->second, &closes);
  }
};

class PackageStream : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = std::make_shared<Package>();
    package_->files["assets/dev/a.txt"] = "0123456789abcdefghijklmnopqrstuvwxyz";
    engine::host::AndroidHost::Install(package_);
  }
  void TearDown() override { engine::host::AndroidHost::Install(nullptr); }
  std::shared_ptr<Package> package_;
};

TEST_F(PackageStream, OpensByPackagePathAndReadsSeeksAndCloses) {
  PackageInputStream a("/assets/dev/a.txt");
  PackageInputStream b("assets/dev/a.txt");
  PackageInputStream c("//assets/dev/a.txt");  // only one "/" is dropped
  EXPECT_EQ(package_->asked, (std::vector<std::string>{"assets/dev/a.txt", "assets/dev/a.txt",
                                                       "/assets/dev/a.txt"}));
  ASSERT_TRUE(a);
  EXPECT_FALSE(c);
  EXPECT_EQ(c.Length(), -1);
  EXPECT_EQ(c.Position(), -1);
  EXPECT_EQ(a.Length(), 36);
  EXPECT_EQ(a.Position(), 0);

  Bytes buffer(32, '.');
  EXPECT_EQ(a.Read(buffer, 8, 16), 16);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "........0123456789abcdef........");
  EXPECT_EQ(a.Position(), 16);

  struct Case {
    int64_t offset;
    Origin origin;
    int64_t position;
  };
  for (const Case& s : std::vector<Case>{{-5, Origin::Begin, 0},
                                         {10, Origin::End, 36},
                                         {-6, Origin::End, 30},
                                         {4, Origin::Begin, 4},
                                         {3, Origin::Current, 7}}) {
    EXPECT_EQ(a.Seek(s.offset, s.origin), s.position);
    EXPECT_EQ(a.Position(), s.position);
  }
  a.Seek(0, Origin::End);
  EXPECT_EQ(a.Read(buffer, 0, 4), 0);                      // the end reads as 0, not -1
  EXPECT_THROW(a.Read(buffer, 30, 4), engine::Exception);  // does not fit the buffer
  EXPECT_THROW(a.Write(buffer, 0, 1), engine::Exception);

  a.close();
  a.close();
  EXPECT_FALSE(a);
  EXPECT_EQ(a.Read(buffer, 0, 4), 0);
  EXPECT_EQ(package_->closes, 1);
}

}  // namespace
