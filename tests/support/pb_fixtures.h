#pragma once

#include <fstream>
#include <sstream>
#include <string>

#ifndef PB_TEST_DATA_DIR
#error "PB_TEST_DATA_DIR must name the directory of the generated descriptor sets"
#endif

namespace testing_support {

// A file protoc made for the pb tests: descriptor sets and a reference encoding.
inline std::string ReadPbFixture(const std::string& name) {
  std::ifstream in(std::string(PB_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testing_support
