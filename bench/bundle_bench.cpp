// Opening bundles from disk, against reading the same files whole.
//
// OpenAndLoadOne/SIZE: a bundle of 1,000 text assets of SIZE bytes each (1 KiB, and
// 16 KiB to show what the open costs per asset rather than per byte). Each iteration
// times AssetBundle::LoadFromFile and the load of one asset (the open reads the header
// and the table of contents only), then times reading the whole file into memory.
//
// OpenWithDependencies: a bundle with 50 dependencies (51 small bundle files; each
// dependency but the first also depends on the one before it). Each iteration times the
// walk of an AssetBundleManifest for the dependency order and the 51 LoadFromFile calls,
// dependencies first, then times reading the 51 files whole.
//
// Everything is unloaded between iterations, outside the timings. The `ratio` counter
// is bundle time / raw time; the iteration time reported is the bundle's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/assets/asset_bundle.h"
#include "engine/assets/bundle_file.h"
#include "engine/assets/text_asset.h"
#include "engine/assets/value.h"
#include "engine/core/log.h"
#include "engine/player/player.h"

namespace {

namespace fs = std::filesystem;
using engine::AssetBundle;
using engine::AssetBundleManifest;
using engine::Ref;
using engine::assets::BundleWriter;
using engine::assets::Value;
using Clock = std::chrono::steady_clock;

constexpr int kTextAssets = 1000;
constexpr int kDependencies = 50;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

Value TextAsset(const std::string& text) {
  Value record = Value::Map();
  record.Set("kind", "text");
  record.Set("text", text);
  return Value::Array{std::move(record)};
}

// `size` bytes of text that differ from asset to asset.
std::string Paragraph(int i, std::size_t size) {
  std::string text = "asset " + std::to_string(i) + ":";
  while (text.size() < size) text += " word" + std::to_string((text.size() * 31 + i) % 997);
  text.resize(size);
  return text;
}

std::string TextAssetPath(int i) {
  return "Assets/dev/platform/hall/texts/t" + std::to_string(i) + ".txt";
}

std::string DependencyName(int i) {
  return "assets/dev/platform/deps/dep" + std::to_string(i) + ".bundle";
}

constexpr const char* kMainBundle = "assets/dev/platform/hall/main.bundle";

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// The bundle files under a temporary folder, removed at exit, with the manifest of the
// dependency set.
class Files {
 public:
  static Files& Get() {
    static Files files;
    return files;
  }

  // The file of 1,000 text assets of that size, made when first asked for.
  const std::string& TextBundle(std::size_t size) {
    auto& file = textBundles_[size];
    if (file.empty()) {
      BundleWriter texts("assets/dev/platform/hall/texts.bundle");
      for (int i = 0; i < kTextAssets; ++i)
        texts.Add(TextAssetPath(i), TextAsset(Paragraph(i, size)));
      file = (root_ / ("texts" + std::to_string(size) + ".bundle")).string();
      WriteFile(file, texts.Finish());
    }
    return file;
  }
  static constexpr int kWanted = kTextAssets / 2;  // the one asset OpenAndLoadOne loads

  std::string mainBundle;
  std::map<std::string, std::string> fileOf;  // bundle name -> file
  Ref<AssetBundleManifest> manifest = std::make_shared<AssetBundleManifest>();

  ~Files() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  Files() {
    std::string pattern = (fs::temp_directory_path() / "krodu_bundle_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    root_ = pattern;

    // Small bundles of a few assets each, as a hall's dependencies are.
    auto small = [&](const std::string& name, const std::string& file) {
      BundleWriter w(name);
      for (int k = 0; k < 4; ++k)
        w.Add(name + "/a" + std::to_string(k) + ".txt", TextAsset(Paragraph(k, 256)));
      fileOf[name] = (root_ / file).string();
      WriteFile(fileOf[name], w.Finish());
    };
    std::vector<std::string> direct;
    for (int i = 0; i < kDependencies; ++i) {
      std::string name = DependencyName(i);
      small(name, "deps/dep" + std::to_string(i) + ".bundle");
      manifest->Add(name, i == 0 ? std::vector<std::string>{} : std::vector{DependencyName(i - 1)});
      direct.push_back(name);
    }
    mainBundle = kMainBundle;
    small(mainBundle, "main.bundle");
    manifest->Add(mainBundle, direct);
  }

  fs::path root_;
  std::map<std::size_t, std::string> textBundles_;
};

// The bundle's dependencies in an order that opens each after its own, then the bundle.
std::vector<std::string> OpenOrder(const AssetBundleManifest& manifest, const std::string& bundle) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  std::function<void(const std::string&)> visit = [&](const std::string& name) {
    if (!seen.insert(name).second) return;
    for (const auto& dep : manifest.GetDirectDependencies(name)) visit(dep);
    order.push_back(name);
  };
  visit(bundle);
  return order;
}

void Quiet() {
  static bool done = [] {
    engine::Log::SetConsoleEnabled(false);
    return true;
  }();
  (void)done;
}

void Report(benchmark::State& state, double bundleTotal, double rawTotal) {
  if (state.iterations() == 0 || rawTotal <= 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["bundle_ms"] = bundleTotal / n * 1e3;
  state.counters["raw_ms"] = rawTotal / n * 1e3;
  state.counters["ratio"] = bundleTotal / rawTotal;
}

void OpenAndLoadOne(benchmark::State& state) {
  Quiet();
  engine::Player player;
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string& file = Files::Get().TextBundle(size);
  const std::string wantedAsset = TextAssetPath(Files::kWanted);
  const std::string wantedText = Paragraph(Files::kWanted, size);
  double bundleTotal = 0, rawTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Ref<AssetBundle> bundle = AssetBundle::LoadFromFile(file);
    auto text = bundle ? bundle->LoadAsset<engine::TextAsset>(wantedAsset) : nullptr;
    double opened = Seconds(start);
    if (!text || text->text() != wantedText) {
      state.SkipWithError("the asset did not load");
      break;
    }
    text.reset();
    bundle.reset();
    AssetBundle::UnloadAllAssetBundles(true);

    start = Clock::now();
    std::vector<uint8_t> raw = ReadWhole(file);
    benchmark::DoNotOptimize(raw.data());
    double read = Seconds(start);

    bundleTotal += opened;
    rawTotal += read;
    state.SetIterationTime(opened);
  }
  Report(state, bundleTotal, rawTotal);
}

void OpenWithDependencies(benchmark::State& state) {
  Quiet();
  engine::Player player;
  const Files& files = Files::Get();
  std::vector<std::string> paths;
  for (const auto& name : OpenOrder(*files.manifest, files.mainBundle))
    paths.push_back(files.fileOf.at(name));
  double bundleTotal = 0, rawTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::size_t opened = 0;
    for (const auto& name : OpenOrder(*files.manifest, files.mainBundle))
      if (AssetBundle::LoadFromFile(files.fileOf.at(name))) ++opened;
    double seconds = Seconds(start);
    if (opened != kDependencies + 1) {
      state.SkipWithError("a bundle did not open");
      break;
    }
    AssetBundle::UnloadAllAssetBundles(true);

    start = Clock::now();
    for (const auto& path : paths) {
      std::vector<uint8_t> raw = ReadWhole(path);
      benchmark::DoNotOptimize(raw.data());
    }
    double read = Seconds(start);

    bundleTotal += seconds;
    rawTotal += read;
    state.SetIterationTime(seconds);
  }
  Report(state, bundleTotal, rawTotal);
}

BENCHMARK(OpenAndLoadOne)
    ->Arg(1 << 10)
    ->Arg(16 << 10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenWithDependencies)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
