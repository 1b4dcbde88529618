// Deciphering whole files by sign, against copying them.
//
// Each run times two things per iteration on the same input buffer: DecryptToBytes,
// and memcpy of the buffer into a freshly allocated one (the copy every deciphering
// makes at least, allocation included). The `ratio` counter is decrypt time / memcpy
// time; the iteration time reported is the decrypt's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "engine/core/log.h"
#include "resources/crypt_util.h"
#include "resources/xxtea.h"

namespace {

using krodu::Bytes;
using krodu::CryptUtil;

constexpr const char* kXorSign = "d5EbZPog";
constexpr const char* kXxteaSign = "YUa0qpVb";
constexpr const char* kXxteaKey = "Fq3nZ8wd";

enum class Kind { Xor, Xxtea };

void RegisterSigns() {
  static bool done = [] {
    engine::Log::SetEnabled(false);
    CryptUtil::Clear();
    CryptUtil::AddXXTEASignKey(kXxteaSign, kXxteaKey);
    CryptUtil::AddCXXTSignKey(kXorSign, "Xk2pQm7v");
    return true;
  }();
  (void)done;
}

// A sign and `size` bytes of payload (the XXTEA payload enciphers size - 4 plain bytes).
Bytes SignedFile(Kind kind, size_t size) {
  Bytes plain(kind == Kind::Xxtea ? size - 4 : size);
  uint32_t seed = 12345;
  for (auto& b : plain) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  const char* sign = kind == Kind::Xor ? kXorSign : kXxteaSign;
  Bytes file(sign, sign + std::strlen(sign));
  Bytes payload = kind == Kind::Xor ? plain : krodu::XXTEA::Encrypt(plain, std::string(kXxteaKey));
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

void DecryptAgainstMemcpy(benchmark::State& state, Kind kind) {
  RegisterSigns();
  const size_t size = static_cast<size_t>(state.range(0));
  const Bytes file = SignedFile(kind, size);
  double decryptTotal = 0, copyTotal = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::optional<Bytes> out = CryptUtil::DecryptToBytes(file);
    benchmark::DoNotOptimize(out->data());
    auto t1 = std::chrono::steady_clock::now();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size()]);
    std::memcpy(copy.get(), file.data(), file.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    out.reset();
    copy.reset();
    double decrypt = std::chrono::duration<double>(t1 - t0).count();
    decryptTotal += decrypt;
    copyTotal += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(decrypt);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
  state.counters["memcpy_ms"] = copyTotal / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = decryptTotal / copyTotal;
}

void XorDecrypt(benchmark::State& state) {
  DecryptAgainstMemcpy(state, Kind::Xor);
}
void XxteaDecrypt(benchmark::State& state) {
  DecryptAgainstMemcpy(state, Kind::Xxtea);
}

BENCHMARK(XorDecrypt)->Arg(1 << 20)->Arg(64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(XxteaDecrypt)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
