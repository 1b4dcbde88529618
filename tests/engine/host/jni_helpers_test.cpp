// What the JNI host does without a JVM: text conversion, call signatures, the search
// for the JVM's library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/error.h"
#include "engine/host/jni/jvm_library.h"
#include "engine/host/jni/signature.h"
#include "engine/host/jni/text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using engine::host::JavaValue;
using engine::host::jni::CallSignature;
using engine::host::jni::Kind;

// --- text ---

TEST(JniText, RoundTripsEveryPlane) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"fish", u"fish"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF0\xA0\x80\x80", u"\U00020000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(engine::host::jni::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(engine::host::jni::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(JniText, BadUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"stray continuation", "\x80", u"\uFFFD"},
      {"byte never in UTF-8", "a\xFF"s + "b", u"a\uFFFDb"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "\xE4\xB8", u"\uFFFD"},
      {"cut short before ASCII", "\xE4\xB8"s + "A", u"\uFFFDA"},
      {"cut short four bytes", "\xF0\x9F\x98", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::host::jni::Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(JniText, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"lone high", std::u16string{0xD83D}, "\xEF\xBF\xBD"},
      {"lone low", std::u16string{0xDE00}, "\xEF\xBF\xBD"},
      {"high then letter", std::u16string{0xD83D, u'A'}, "\xEF\xBF\xBD"s + "A"},
      {"pair reversed", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::host::jni::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

// --- signatures ---

TEST(JniSignature, ParsesTheKindsAHostCallPasses) {
  struct Case {
    const char* signature;
    std::vector<Kind> parameters;
    Kind result;
  };
  const Case cases[] = {
      {"()V", {}, Kind::Void},
      {"()Ljava/lang/String;", {}, Kind::String},
      {"(Ljava/lang/String;I)Z", {Kind::String, Kind::Int}, Kind::Boolean},
      {"(IJFZLjava/lang/String;)J",
       {Kind::Int, Kind::Long, Kind::Float, Kind::Boolean, Kind::String},
       Kind::Long},
      {"(F)F", {Kind::Float}, Kind::Float},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    std::optional<CallSignature> parsed = engine::host::jni::ParseCallSignature(c.signature);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->parameters, c.parameters);
    EXPECT_EQ(parsed->result, c.result);
  }
}

TEST(JniSignature, RefusesOtherTypesAndMalformedText) {
  for (const char* signature :
       {"", "V", "()", "(", "(I", "I)V", "(V)V", "(D)V", "(I)D", "(B)V", "(C)V", "(S)V",
        "(Ljava/lang/Object;)V", "([I)V", "()[Ljava/lang/String;", "(Ljava/lang/String)V",
        "(Ljava/lang/StringBuilder;)V", "()VV", "()Ljava/lang/String;X"}) {
    EXPECT_FALSE(engine::host::jni::ParseCallSignature(signature)) << signature;
  }
}

TEST(JniSignature, ArgumentsFitOnlyTheirOwnKind) {
  const JavaValue values[] = {std::monostate{}, true, int32_t{1}, int64_t{1}, 1.0f, std::string()};
  // The index into `values` each kind takes.
  const std::pair<Kind, int> kinds[] = {
      {Kind::Boolean, 1}, {Kind::Int, 2}, {Kind::Long, 3}, {Kind::Float, 4}, {Kind::String, 5}};
  for (auto [kind, fits] : kinds) {
    for (int i = 0; i < static_cast<int>(std::size(values)); ++i)
      EXPECT_EQ(engine::host::jni::Fits(kind, values[i]), i == fits)
          << "kind " << static_cast<int>(kind) << ", value " << i;
  }
  EXPECT_FALSE(engine::host::jni::Fits(Kind::Void, std::monostate{}));
}

TEST(JniSignature, ClassNamesTakeSlashes) {
  EXPECT_EQ(engine::host::jni::JniClassName("com.velmo.base.util.AppUtil"),
            "com/velmo/base/util/AppUtil");
  EXPECT_EQ(engine::host::jni::JniClassName("com/velmo/GameActivity"), "com/velmo/GameActivity");
  EXPECT_EQ(engine::host::jni::JniClassName("a.Outer$Inner"), "a/Outer$Inner");
}

// --- the JVM's library ---

class JvmLibrarySearch : public ::testing::Test {
 protected:
  // A Java home under the scratch folder with a (fake) library at `library`.
  fs::path MakeHome(const std::string& name, const std::string& library) {
    fs::path home = dir_.path() / name;
    fs::create_directories((home / library).parent_path());
    std::ofstream(home / library) << "not really a JVM";
    return home;
  }
  // A bin folder whose `java` links to `target`.
  fs::path MakeBin(const std::string& name, const fs::path& target) {
    fs::path bin = dir_.path() / name;
    fs::create_directories(bin);
    fs::create_symlink(target, bin / "java");
    return bin;
  }
  static fs::path MakeJava(const fs::path& home) {
    fs::create_directories(home / "bin");
    std::ofstream(home / "bin/java") << "#!/bin/sh\n";
    fs::permissions(home / "bin/java", fs::perms::owner_all);
    return home / "bin/java";
  }

  testing_support::TempDir dir_;
};

TEST_F(JvmLibrarySearch, LooksInJavaHomeThenPathThenTheBuiltInPath) {
  fs::path jdk17 = MakeHome("jdk17", "lib/server/libjvm.so");
  fs::path jdk8 = MakeHome("jdk8", "jre/lib/amd64/server/libjvm.so");
  fs::path onPath = MakeHome("on-path", "lib/server/libjvm.so");
  fs::path bin = MakeBin("bin", MakeJava(onPath));
  fs::path emptyBin = dir_.path() / "empty-bin";
  fs::create_directories(emptyBin);
  fs::path builtIn = MakeHome("built-in", "libjvm.so") / "libjvm.so";

  struct Case {
    const char* name;
    engine::host::jni::JvmSearch search;
    fs::path expected;
  };
  std::vector<Case> cases = {
      {"JAVA_HOME first",
       {jdk17.string(), bin.string(), builtIn.string()},
       jdk17 / "lib/server/libjvm.so"},
      {"then the java on PATH, links followed",
       {"", emptyBin.string() + ":" + bin.string(), builtIn.string()},
       onPath / "lib/server/libjvm.so"},
      {"then the built-in path", {"", emptyBin.string(), builtIn.string()}, builtIn},
  };
#if defined(__x86_64__)
  cases.push_back(
      {"a JDK 8 home", {jdk8.string(), "", ""}, jdk8 / "jre/lib/amd64/server/libjvm.so"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string found = engine::host::jni::FindJvmLibrary(c.search);
    EXPECT_TRUE(fs::equivalent(found, c.expected)) << found;
  }
}

TEST_F(JvmLibrarySearch, FailsNamingWhereItLooked) {
  fs::path bare = dir_.path() / "bare";
  fs::create_directories(bare);
  fs::path onPath = MakeHome("on-path", "lib/server/libjvm.so");
  fs::path bin = MakeBin("bin", MakeJava(onPath));
  fs::path noLibrary = dir_.path() / "no-library";
  fs::path lonelyBin = MakeBin("lonely-bin", MakeJava(noLibrary));

  struct Case {
    const char* name;
    engine::host::jni::JvmSearch search;
    std::string mentions;
  };
  const Case cases[] = {
      // JAVA_HOME, once set, is the only place looked in.
      {"JAVA_HOME without a library", {bare.string(), bin.string(), ""}, bare.string()},
      {"no java and no built-in path", {"", bare.string(), ""}, "java on PATH"},
      {"a java whose home has no library",
       {"", lonelyBin.string(), ""},
       (fs::canonical(noLibrary) / "lib/server/libjvm.so").string()},
      {"a built-in path that is gone",
       {"", "", (bare / "libjvm.so").string()},
       (bare / "libjvm.so").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::string found = engine::host::jni::FindJvmLibrary(c.search);
      ADD_FAILURE() << "found " << found;
    } catch (const engine::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

}  // namespace
