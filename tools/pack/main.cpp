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
#include "resources/crypt_util.h"
#include "resources/xxtea.h"

namespace {

namespace fs = std::filesystem;
using krodu::Bytes;
using krodu::CryptUtil;

const char* const kUsage = "usage: krodu-pack scripts SRC OUT --sign SIGN\n";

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

// The payload of `plain` under `sign`, by the list of the table that holds the sign.
Bytes Encipher(const Bytes& plain, const std::string& sign) {
  for (const auto& entry : CryptUtil::cxxteaSignKey()) {
    if (entry.sign != sign) continue;
    Bytes out = plain;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] ^= entry.keyBytes[i % entry.keyBytes.size()];
    return out;
  }
  for (const auto& entry : CryptUtil::xxteaSignKey())
    if (entry.sign == sign) return krodu::XXTEA::Encrypt(plain, entry.key);
  throw std::runtime_error("the sign \"" + sign + "\" is not in the sign-key table");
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
    Bytes plain = ReadFile(entry.path());
    Bytes file(sign.begin(), sign.end());
    Bytes payload = Encipher(plain, sign);
    file.insert(file.end(), payload.begin(), payload.end());
    WriteFile(out / fs::relative(entry.path(), src), file);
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
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "krodu-pack: %s\n", e.what());
    return 1;
  }
}
