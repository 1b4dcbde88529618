// lua-rapidjson's own test files, run against our "rapidjson" module in one of our environments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/lua/env.h"
#include "engine/lua/modules/modules.h"
#include "support/dir_loader.h"
#include "support/temp_dir.h"

#ifndef LUA_RAPIDJSON_DIR
#error "LUA_RAPIDJSON_DIR must name the folder of lua-rapidjson's tests"
#endif
#ifndef TEST_LUA_DIR
#error "TEST_LUA_DIR must name the folder of the tests' Lua support files"
#endif

namespace {

namespace fs = std::filesystem;
using engine::lua::LuaEnv;

// Every "<name>_spec.lua" of the suite's folder, by name.
std::vector<std::string> SuiteFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(LUA_RAPIDJSON_DIR) / "spec", ec)) {
    std::string name = entry.path().filename().string();
    const std::string suffix = "_spec.lua";
    if (name.size() > suffix.size() && name.ends_with(suffix))
      names.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files read their data by paths relative to the suite's folder and write scratch files
// beside them: they run in a scratch folder that links the data folders in.
class ScratchCwd {
 public:
  explicit ScratchCwd(const fs::path& dir) : saved_(fs::current_path()) {
    for (const char* data : {"spec", "rapidjson"})
      fs::create_directory_symlink(fs::path(LUA_RAPIDJSON_DIR) / data, dir / data);
    fs::current_path(dir);
  }
  ~ScratchCwd() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The file's `require 'busted.runner'()` would start a runner; ours runs the cases after the
// file is read, so it opens to a function that does nothing.
int OpenStandaloneRunner(lua_State* L) {
  lua_pushcfunction(L, [](lua_State*) { return 0; });
  return 1;
}

class RapidJsonSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(RapidJsonSuite, EveryCasePasses) {
  testing_support::TempDir scratch;
  ScratchCwd cwd(scratch.path());
  auto env = LuaEnv::Create();
  env->AddBuiltin("rapidjson", engine::lua::OpenRapidJson);
  env->AddBuiltin("lua-utf8", luaopen_utf8);  // the files need only utf8.char
  env->AddBuiltin("busted.runner", OpenStandaloneRunner);
  env->AddLoader(testing_support::DirLoader(TEST_LUA_DIR));
  env->AddLoader(testing_support::DirLoader(LUA_RAPIDJSON_DIR));

  auto results = env->DoString("return require('describe').run(function() require('spec." +
                               GetParam() + "') end)");
  ASSERT_EQ(results.size(), 2u);
  auto failures = results[1].AsTable();
  for (int64_t i = 1; i <= failures.Length(); ++i) ADD_FAILURE() << failures.Get(i).AsString();
  EXPECT_GT(results[0].AsInteger(), 0) << "no case ran";
  std::printf("%s: %lld cases passed, %lld failed\n", GetParam().c_str(),
              static_cast<long long>(results[0].AsInteger()),
              static_cast<long long>(failures.Length()));
}

INSTANTIATE_TEST_SUITE_P(LuaRapidJson, RapidJsonSuite, ::testing::ValuesIn(SuiteFiles()),
                         [](const auto& info) { return info.param; });

// The runner fails what it must and runs the hooks in order; one that passed everything would
// pass any module.
TEST(DescribeRunner, FailsEachBrokenCaseAndRunsTheHooksAroundIt) {
  auto env = LuaEnv::Create();
  env->AddLoader(testing_support::DirLoader(TEST_LUA_DIR));
  auto results = env->DoString(R"(
    local log = {}
    local function note(what) return function() log[#log + 1] = what end end
    local passed, failures = require('describe').run(function()
      describe('outer', function()
        setup(note('setup'))
        teardown(note('teardown'))
        before_each(note('before'))
        after_each(note('after'))
        it('holds', function()
          assert.are.equal(1, 1.0)
          assert.are.same({a = {1, 'x'}}, setmetatable({a = {1, 'x'}}, {}))
          assert.are_not.equal({}, {})
          assert.has_error(function() error('x') end)
          assert.has.errors(function() error('the message') end, 'the message')
          assert.is_nil(nil)
          assert.is_not_nil(false)
          assert.is_true(true)
          assert.is_false(false)
          assert.truthy(0)
          assert.falsy(nil)
          assert(true)
        end)
        describe('inner', function()
          before_each(note('inner before'))
          it('unequal', function() assert.are.equal(1, 2) end)
          it('not same', function() assert.are.same({1}, {1, 2}) end)
          it('no error', function() assert.has_error(function() end) end)
          it('other message', function() assert.has_error(function() error('a') end, 'b') end)
          it('false is no nil', function() assert.is_nil(false) end)
          it('negated', function() assert.are_not.same({}, {}) end)
          it('raises', function() error('boom') end)
          it('plain assert', function() assert(false, 'plain') end)
        end)
      end)
    end)
    local names = {}
    for i, failure in ipairs(failures) do names[i] = failure:match('^(.-): ') end
    return passed, table.concat(names, ','), table.concat(log, ',')
  )");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].AsInteger(), 1);
  EXPECT_EQ(results[1].AsString(),
            "outer inner unequal,outer inner not same,outer inner no error,"
            "outer inner other message,outer inner false is no nil,outer inner negated,"
            "outer inner raises,outer inner plain assert");
  std::string inner;
  for (int i = 0; i < 8; ++i) inner += "before,inner before,after,";
  EXPECT_EQ(results[2].AsString(), "setup,before,after," + inner + "teardown");
}

}  // namespace
