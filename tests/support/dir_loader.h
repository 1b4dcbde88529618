#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "engine/lua/env.h"

namespace testing_support {

// A module loader for tests: module "a.b" is the file DIR/a/b.lua, read as plain text.
// It stands beside the program's loaders, so the scripts' own search stays as it is.
inline engine::lua::LuaEnv::Loader DirLoader(std::string dir) {
  return [dir = std::move(dir)](std::string& name) -> std::optional<engine::Bytes> {
    std::string path = name;
    for (char& c : path)
      if (c == '.') c = '/';
    path = dir + "/" + path + ".lua";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    name = path;
    return engine::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
}

}  // namespace testing_support
