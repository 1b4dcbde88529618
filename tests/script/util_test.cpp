// Util's buffer pool, alive test, file times and map helpers, and DllUtil.
#include "script/util.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/scene_object.h"
#include "script/lua_behaviour.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using krodu::Util;

class UtilTest : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    Util::BufferPool.clear();
    Util::BufferPoolKey = 0;
  }
};

TEST_F(UtilTest, BufferPoolKeysAndViews) {
  EXPECT_EQ(Util::CreateBuffer(1024), 1);
  EXPECT_EQ(Util::CreateBuffer(8), 2);
  Util::ReleaseBuffer(1);
  Util::ReleaseBuffer(99);                 // ignored
  EXPECT_EQ(Util::CreateBuffer(1024), 3);  // keys are never reused
  auto pooled = Util::BufferPool.at(3);
  EXPECT_EQ(Util::GetBuffer(3, 1024), pooled);
  EXPECT_EQ(Util::GetBuffer(3, 2000), pooled);
  auto start = Util::GetBuffer(3, 10);
  EXPECT_NE(start, pooled);
  EXPECT_EQ(start->size(), 10u);
  EXPECT_THROW(Util::GetBuffer(1, 10), engine::Exception);
  EXPECT_THROW(Util::CreateBuffer(-1), engine::Exception);
  EXPECT_THROW(Util::GetBuffer(3, -1), engine::Exception);
}

TEST_F(UtilTest, MapHelpers) {
  std::map<std::string, int> dic{{"b", 1}};
  std::vector<std::string> keys{"a", "b", "c"};
  try {
    Util::AddToKeysDirectory(&dic, &keys, 7, std::string("error"));
    ADD_FAILURE() << "no error";
  } catch (const engine::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "AddToKeysDirectory fail. key already exist! key= b");
  }
  EXPECT_EQ(dic, (std::map<std::string, int>{{"a", 7}, {"b", 1}}));
  Util::AddToKeysDirectory(&dic, &keys, 9, std::string("Replace"));  // skips: exact compare
  EXPECT_EQ(dic.at("b"), 1);
  Util::AddToKeysDirectory(&dic, &keys, 9, std::string("replace"));
  EXPECT_EQ(dic, (std::map<std::string, int>{{"a", 9}, {"b", 9}, {"c", 9}}));

  std::map<int, std::optional<int>> values{{1, std::nullopt}, {2, 5}, {3, std::nullopt}};
  EXPECT_EQ(Util::RemoveAllValueFromDirectory(&values, std::optional<int>()), 2);
  EXPECT_EQ(values.size(), 1u);
  std::set<std::optional<int>> gone{5};
  EXPECT_EQ(Util::RemoveAllValueFromDirectory(&values, &gone), 1);
  EXPECT_EQ((Util::RemoveAllValueFromDirectory<int, std::optional<int>>(nullptr, &gone)), 0);
}

TEST_F(UtilTest, AliveTestFileTimesAndTypesFromLua) {
  testing_support::TempDir dir;
  std::string file = (dir.path() / "f.txt").string();
  std::ofstream(file) << "x";
  krodu::LuaEnvUtil::Init();
  auto env = krodu::LuaEnvUtil::LuaEnv;
  env->Global().Set("file", file);
  try {
    env->DoString(R"(
      local go = Engine.SceneObject("alive")
      assert(Util.is_legal(go) and Util.is_legal(3) and Util.is_legal({}))
      assert(not Util.is_legal(nil))
      Engine.Object.DestroyImmediate(go)
      assert(not Util.is_legal(go))
      local t = Util.GetFileLastWriteTime(file)
      assert(t.Year >= 2024, t:ToString())
      assert(not pcall(Util.GetFileCreationTime, file .. ".missing"))
      assert(DllUtil.GetDllObj("LuaBehaviour", "krodu").Name == "LuaBehaviour")
      assert(DllUtil.GetDllObj("SceneObject", "engine").FullName == "Engine.SceneObject")
      assert(DllUtil.GetDllObj("LuaBehaviour", "/tmp/evil.so") == nil)
      assert(DllUtil.GetDllObj(nil, "krodu") == nil)
      local key = Util.CreateBuffer(4)
      assert(Util.GetBuffer(key, 4) == "\0\0\0\0")
    )",
                  "util");
  } catch (const engine::lua::LuaException& e) {
    ADD_FAILURE() << e.what();
  }
  krodu::LuaEnvUtil::Clear();
}

}  // namespace
