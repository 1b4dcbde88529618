// Settings documents on disk, the engine's preference store, and saves that a crash
// cannot leave half written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <pugixml.hpp>

#include "engine/core/application.h"
#include "engine/core/atomic_file.h"
#include "engine/core/preferences.h"
#include "engine/host/android_host.h"
#include "resources/file_util.h"
#include "resources/preference_store_ext.h"
#include "resources/user_default.h"
#include "save_crash.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::LogLevel;
using krodu::UserDefault;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Settings : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Application::set_persistentDataPath(data_.string());
    fs::create_directories(data_);
    krodu::FileUtil::Init();
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  testing_support::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
};

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

TEST_F(Settings, KeysBecomeElementsInFirstSetOrderAndSaveIndented) {
  auto d = UserDefault::CreateFromFilePath(Path("s.xml"));
  d->SetIntegerForKey("1st", 5);
  d->SetStringForKey("name", "old");
  d->SetBoolForKey("sound", false);
  d->SetStringForKey("name", "鱼 & <chips>");
  EXPECT_EQ(d->GetIntegerForKey("1st"), 5);
  EXPECT_TRUE(d->HasKey("1st"));
  EXPECT_FALSE(fs::exists(Path("s.xml"))) << "nothing is written before Save";
  d->Save();
  EXPECT_EQ(ReadFile(Path("s.xml")), std::string(kHeader) +
                                         "<userDefaultRoot>\n"
                                         "  <_1st>5</_1st>\n"
                                         "  <name>鱼 &amp; &lt;chips&gt;</name>\n"
                                         "  <sound>false</sound>\n"
                                         "</userDefaultRoot>\n");
  EXPECT_EQ(d->GetAllKeyValues(), R"({"_1st":"5","name":"鱼 & <chips>","sound":"false"})");

  d->DeleteKey("name");
  EXPECT_FALSE(d->HasKey("name"));
  d->DeleteAllKeys();
  d->Save();
  EXPECT_EQ(ReadFile(Path("s.xml")), std::string(kHeader) + "<userDefaultRoot />\n");
}

TEST_F(Settings, StoredTextsReadAsEachGetterReadsThem) {
  struct Case {
    const char* text;
    bool flag;
    int integer;
    float single;
    double number;
  } cases[] = {
      {"abc", false, 0, 0, 0},
      {"True", false, 0, 0, 0},
      {"true", true, 0, 0, 0},
      {" 12 ", false, 12, 12, 12},
      {"+3", false, 3, 3, 3},
      {"-7", false, -7, -7, -7},
      {"2147483648", false, 0, 2147483648.0f, 2147483648.0},
      {"1.5", false, 0, 1.5f, 1.5},
      {"-2.5e3", false, 0, -2500, -2500},
      {"1E+20", false, 0, 1e20f, 1e20},
      {"Infinity", false, 0, std::numeric_limits<float>::infinity(),
       std::numeric_limits<double>::infinity()},
      {"5x", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto d = UserDefault::CreateFromContent(std::string("<userDefaultRoot><k>") + c.text +
                                            "</k></userDefaultRoot>");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetBoolForKey("k", true), c.flag) << c.text;
    EXPECT_EQ(d->GetIntegerForKey("k", 99), c.integer) << c.text;
    EXPECT_EQ(d->GetFloatForKey("k", 99), c.single) << c.text;
    EXPECT_EQ(d->GetDoubleForKey("k", 99), c.number) << c.text;
    EXPECT_EQ(d->GetStringForKey("k"), c.text);
  }
  // Missing keys, and an element without children, give the defaults.
  auto d = UserDefault::CreateFromContent("<userDefaultRoot><empty/></userDefaultRoot>");
  for (const char* key : {"empty", "absent"}) {
    EXPECT_EQ(d->GetStringForKey(key), "");
    EXPECT_EQ(d->GetStringForKey(key, std::string("d")), "d");
    EXPECT_EQ(d->GetStringForKey(key, std::nullopt), std::nullopt);
    EXPECT_TRUE(d->GetBoolForKey(key, true));
    EXPECT_EQ(d->GetIntegerForKey(key, 7), 7);
    EXPECT_EQ(d->GetFloatForKey(key), 0);
    EXPECT_EQ(d->GetDoubleForKey(key, 2.5), 2.5);
  }
  EXPECT_TRUE(d->HasKey("empty"));
  EXPECT_FALSE(d->HasKey("absent"));
}

TEST_F(Settings, ValuesReadBackAsTheyWereSet) {
  const float floats[] = {0.1f,  1e-45f, std::numeric_limits<float>::max(),
                          -0.0f, 3.0f,   -std::numeric_limits<float>::infinity()};
  const double doubles[] = {0.1, 5e-324, std::numeric_limits<double>::max(), 1.0 / 3.0, -1e300};
  const std::string texts[] = {
      "  padded  ", " ",          "line\nbreak\r\nand\rreturn", "tab\there", "quote \" ' >",
      "中文 🐟",     "]]> in text"};
  auto d = UserDefault::CreateFromFilePath(Path("v.xml"));
  for (std::size_t i = 0; i < std::size(floats); ++i)
    d->SetFloatForKey("f" + std::to_string(i), floats[i]);
  for (std::size_t i = 0; i < std::size(doubles); ++i)
    d->SetDoubleForKey("d" + std::to_string(i), doubles[i]);
  for (std::size_t i = 0; i < std::size(texts); ++i)
    d->SetStringForKey("t" + std::to_string(i), texts[i]);
  d->SetFloatForKey("nan", std::numeric_limits<float>::quiet_NaN());
  d->Save();
  auto back = UserDefault::CreateFromFilePath(Path("v.xml"));
  for (std::size_t i = 0; i < std::size(floats); ++i) {
    float got = back->GetFloatForKey("f" + std::to_string(i));
    EXPECT_EQ(got, floats[i]);
    EXPECT_EQ(std::signbit(got), std::signbit(floats[i]));
  }
  for (std::size_t i = 0; i < std::size(doubles); ++i)
    EXPECT_EQ(back->GetDoubleForKey("d" + std::to_string(i)), doubles[i]);
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(back->GetStringForKey("t" + std::to_string(i)), texts[i]);
  EXPECT_TRUE(std::isnan(back->GetFloatForKey("nan")));
}

TEST_F(Settings, KeysMustBePlainElementNames) {
  auto d = UserDefault::CreateFromFilePath(Path("k.xml"));
  d->SetStringForKey("kept", "1");
  for (const char* key : {"", "a b", "-x", ".x", "a:b", "x/y", "*", "a\x01", "é\xFF"}) {
    EXPECT_THROW(d->SetStringForKey(key, "v"), engine::Exception) << key;
    EXPECT_THROW(d->SetIntegerForKey(key, 1), engine::Exception) << key;
    EXPECT_FALSE(d->HasKey(key)) << key;
    EXPECT_EQ(d->GetStringForKey(key, std::string("default")), "default") << key;
  }
  // Digits, dots, hyphens and letters of any script are fine after the first character.
  for (const char* key : {"9lives", "a.b-c_d", "ñandú", "键"}) {
    d->SetStringForKey(key, key);
    EXPECT_EQ(d->GetStringForKey(key), key);
  }
  EXPECT_EQ(d->GetAllKeyValues(),
            R"({"kept":"1","_9lives":"9lives","a.b-c_d":"a.b-c_d","ñandú":"ñandú","键":"键"})");
}

TEST_F(Settings, DocumentsFromTextAndFromFiles) {
  EXPECT_FALSE(UserDefault::CreateFromContent("<settings><a>1</a></settings>"));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "failed to get root 'userDefaultRoot'"));
  for (const char* broken : {"<userDefaultRoot><a>1</userDefaultRoot>", "", "<a/><b/>"}) {
    log_.Clear();
    EXPECT_FALSE(UserDefault::CreateFromContent(std::string(broken))) << broken;
    auto errors = log_.messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u) << broken;
    EXPECT_EQ(errors[0].rfind("parse xml error:krodu::XmlException: ", 0), 0u) << errors[0];
  }
  auto text =
      UserDefault::CreateFromContent("<userDefaultRoot><a>x</a><_2b>y</_2b></userDefaultRoot>");
  EXPECT_EQ(text->GetAllKeyValues(), R"({"a":"x","_2b":"y"})");
  EXPECT_EQ(text->GetStringForKey("2b"), "y");
  text->Save();  // no path: not written

  // A broken file gives an empty document for its path; the first Save replaces it.
  Write("broken.xml", "<userDefaultRoot><a>");
  auto d = UserDefault::CreateFromFilePath(Path("broken.xml"));
  EXPECT_EQ(d->GetAllKeyValues(), "{}");
  d->SetStringForKey("a", "fixed");
  d->Save();
  EXPECT_EQ(UserDefault::CreateFromFilePath(Path("broken.xml"))->GetStringForKey("a"), "fixed");

  // FileUtil finds a relative path under the data folder, but the file is read as given.
  std::ofstream(data_ / "rel.xml") << "<userDefaultRoot/>";
  EXPECT_THROW(UserDefault::CreateFromFilePath(std::string("rel.xml")), engine::Exception);
}

TEST_F(Settings, SaveRaisesAndKeepsTheOldFile) {
  auto d = UserDefault::CreateFromFilePath(Path("keep.xml"));
  d->SetStringForKey("a", "1");
  d->Save();
  const std::string saved = ReadFile(Path("keep.xml"));

  // A value that XML cannot hold, set directly or read from a character reference.
  d->SetStringForKey("bad", std::string("bell\x07"));
  EXPECT_THROW(d->Save(), engine::Exception);
  d->SetStringForKey("bad", "fine");
  d->SetStringForKey("worse", "\xC3\x28");  // no UTF-8
  EXPECT_THROW(d->Save(), engine::Exception);
  EXPECT_THROW(d->SetStringForKey("nul", std::string("a\0b", 3)), engine::Exception);
  auto fromRef = UserDefault::CreateFromContent("<userDefaultRoot><a>&#1;</a></userDefaultRoot>");
  ASSERT_TRUE(fromRef);
  EXPECT_EQ(fromRef->GetStringForKey("a"), "\x01");
  EXPECT_EQ(ReadFile(Path("keep.xml")), saved);

  // No folder, no access.
  auto lost = UserDefault::CreateFromFilePath(Path("none/here.xml"));
  lost->SetStringForKey("a", "1");
  EXPECT_THROW(lost->Save(), engine::Exception);
  fs::create_directories(dir_.path() / "locked");
  auto locked = UserDefault::CreateFromFilePath(Path("locked/s.xml"));
  fs::permissions(dir_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    EXPECT_THROW(locked->Save(), engine::Exception);
  }
  fs::permissions(dir_.path() / "locked", fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
      << "no temporary file is left behind";
}

TEST_F(Settings, SaveKeepsTheModeAndFollowsLinks) {
  auto d = UserDefault::CreateFromFilePath(Path("m.xml"));
  d->SetStringForKey("a", "1");
  d->Save();
  fs::permissions(Path("m.xml"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  d->SetStringForKey("a", "2");
  d->Save();
  EXPECT_EQ(fs::status(Path("m.xml")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  fs::create_symlink(Path("m.xml"), Path("link.xml"));
  auto viaLink = UserDefault::CreateFromFilePath(Path("link.xml"));
  viaLink->SetStringForKey("a", "3");
  viaLink->Save();
  EXPECT_TRUE(fs::is_symlink(Path("link.xml")));
  EXPECT_EQ(UserDefault::CreateFromFilePath(Path("m.xml"))->GetStringForKey("a"), "3");
}

// Saves in a child killed at random points always leave a document that parses, holding
// one of the versions the child writes. (bench/settings_reliability runs 1,000 kills.)
TEST_F(Settings, SavesKilledAtRandomPointsLeaveAWholeDocument) {
  auto f = testing_support::KillSavesAtRandom(Path("crash.xml"), 200, 2024);
  EXPECT_EQ(f.kills, 200);
  EXPECT_EQ(f.unparsable, 0);
  EXPECT_EQ(f.wrongVersion, 0);
  EXPECT_GT(f.childSaves, 0) << "the children never got a save through";
}

// --- the engine's preference store and its script facade ---

class KeyListHost : public engine::host::AbsentAndroidHost {
 public:
  bool present() const override { return true; }
  bool HasStaticMethod(const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  bool CallStatic(const std::string& cls, const std::string& method, const std::string& signature,
                  const std::vector<engine::host::JavaValue>& args,
                  engine::host::JavaValue& result) override {
    result = std::monostate{};
    if (cls != "com.velmo.base.util.AppUtil" || method != "getAllPlayerPrefsKeys" ||
        signature != "()Ljava/lang/String;" || !args.empty())
      return false;
    result = std::string("[\"music\", \"sound\"] as the host writes it");
    return true;
  }
};

TEST_F(Settings, PreferencesPersistPerDataFolder) {
  using P = krodu::PreferenceStoreExt;
  P::DeleteAllExt();
  P::SetIntExt("level", 3);
  P::SetFloatExt("volume", 0.1f);
  P::SetStringExt("name", "渔夫");
  EXPECT_EQ(P::GetIntExt("level"), 3);
  EXPECT_EQ(P::GetFloatExt("volume", 1), 0.1f);
  EXPECT_EQ(P::GetStringExt("name", "x"), "渔夫");
  // Another kind under the key, or none, gives the default.
  EXPECT_EQ(P::GetIntExt("volume", 9), 9);
  EXPECT_EQ(P::GetStringExt("level"), "");
  EXPECT_EQ(P::GetFloatExt("none"), 0);
  P::SaveExt();
  EXPECT_TRUE(fs::exists(data_ / engine::Preferences::kFileName));

  // Another data folder has its own; back in this one the saved values are read again.
  engine::Application::set_persistentDataPath(Path("other"));
  EXPECT_FALSE(P::HasKeyExt("level"));
  P::SetIntExt("level", 8);
  P::SaveExt();
  engine::Application::set_persistentDataPath(data_.string());
  EXPECT_EQ(P::GetIntExt("level"), 3);
  EXPECT_EQ(P::GetStringExt("name"), "渔夫");
  P::DeleteKeyExt("name");
  EXPECT_FALSE(P::HasKeyExt("name"));
  P::DeleteAllExt();
  EXPECT_FALSE(P::HasKeyExt("level"));

  std::ofstream(data_ / engine::Preferences::kFileName) << "{damaged";
  engine::Application::set_persistentDataPath(Path("other"));
  EXPECT_EQ(P::GetIntExt("level"), 8);
  engine::Application::set_persistentDataPath(data_.string());
  EXPECT_FALSE(P::HasKeyExt("level"));
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "is damaged"));
}

TEST_F(Settings, TheKeyListIsTheHostsTextUnchanged) {
  engine::host::AndroidHost::Install(std::make_shared<engine::host::AbsentAndroidHost>());
  EXPECT_EQ(krodu::PreferenceStoreExt::GetAllKeys(), std::nullopt);
  engine::host::AndroidHost::Install(std::make_shared<KeyListHost>());
  EXPECT_EQ(krodu::PreferenceStoreExt::GetAllKeys(),
            "[\"music\", \"sound\"] as the host writes it");
  engine::host::AndroidHost::Install(std::make_shared<engine::host::AbsentAndroidHost>());
}

}  // namespace
