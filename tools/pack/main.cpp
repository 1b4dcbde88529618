// krodu-pack: builds the files of an app package.
//
//   krodu-pack scripts SRC OUT --sign SIGN
//     enciphers every *.lua.txt under SRC into OUT (same relative paths) as a
//     sign-prefixed file: SIGN followed by the payload, XOR or XXTEA by the list
//     of the sign-key table that holds SIGN. The table is the boot's own, with
//     this build's keys.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "boot/launch.h"
#include "common/bytes.h"
#include "package_builder.h"

namespace {

namespace fs = std::filesystem;
using krodu::Bytes;

const char* const kUsage =
    "usage: krodu-pack scripts SRC OUT --sign SIGN\n"
    "       krodu-pack package DESCRIPTION.json OUT\n";

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int PackScripts(const fs::path& src, const fs::path& out, const std::string& sign) {
  if (!fs::is_directory(src)) throw std::runtime_error(src.string() + " is no directory");
  krodu::Launch::InitCryptUtil();
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() < 8 ||
        name.compare(name.size() - 8, 8, ".lua.txt") != 0)
      continue;
    WriteFile(out / fs::relative(entry.path(), src),
              pack::SignPrefixed(ReadFile(entry.path()), sign));
    ++count;
  }
  std::printf("krodu-pack: %d script files enciphered under \"%s\" into %s\n", count, sign.c_str(),
              out.string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 5 && args[0] == "scripts" && args[3] == "--sign")
      return PackScripts(args[1], args[2], args[4]);
    if (args.size() == 3 && args[0] == "package") {
      fs::path description = args[1];
      Bytes text = ReadFile(description);
      auto written = pack::BuildPackage(std::string(text.begin(), text.end()),
                                        description.parent_path(), args[2]);
      std::printf("krodu-pack: %zu files of the package written into %s\n", written.size(),
                  args[2].c_str());
      return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "krodu-pack: %s\n", e.what());
    return 1;
  }
}
