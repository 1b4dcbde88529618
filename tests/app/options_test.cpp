#include "app/options.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(Options, PlayerOptionsAreTakenOutAndTheGameKeepsTheRest) {
  auto o = app::ParseOptions({"krodu", "-launchParam", "e30=", "--data", "/d", "--frames=3",
                              "-parentPID", "--package", "/p", "--fps", "30", "--log-level",
                              "warning", "--dump-frame", "/tmp/frame.json", "--", "--data", "x"});
  EXPECT_EQ(o.dataPath, "/d");
  EXPECT_EQ(o.packagePath, "/p");
  EXPECT_EQ(o.frames, 3);
  EXPECT_FLOAT_EQ(o.fps, 30);
  EXPECT_EQ(o.logLevel, engine::LogLevel::Warning);
  EXPECT_EQ(o.dumpFramePath, "/tmp/frame.json");
  EXPECT_EQ(o.gameArgs, (Args{"krodu", "-launchParam", "e30=", "-parentPID", "--data", "x"}));
  EXPECT_TRUE(app::ParseOptions({"krodu", "--log-level=off"}).logOff);
}

TEST(Options, BadValuesAreClearErrors) {
  struct Case {
    Args argv;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{
           {{"krodu", "--frames", "x"}, "--frames needs a whole number"},
           {{"krodu", "--frames", "-1"}, "--frames needs a whole number"},
           {{"krodu", "--frames", "3x"}, "--frames needs a whole number"},
           {{"krodu", "--fps", "0"}, "--fps needs a number"},
           {{"krodu", "--fps", "nan"}, "--fps needs a number"},
           {{"krodu", "--data"}, "--data needs a value"},
           {{"krodu", "--dump-frame"}, "--dump-frame needs a value"},
           {{"krodu", "--dump-frame="}, "--dump-frame needs a file name"},
           {{"krodu", "--log-level", "loud"}, "--log-level needs one of"},
           {{"krodu", "--verbose"}, "unknown option --verbose"},
       }) {
    try {
      app::ParseOptions(c.argv);
      ADD_FAILURE() << c.message;
    } catch (const app::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
