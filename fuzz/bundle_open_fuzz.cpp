// Opens a bundle from arbitrary bytes and loads every asset it lists, then unloads it
// with its objects. A bad bundle or asset must fail by a log line, never otherwise;
// after the unload no object it gave may be alive and the bundle must be closed.
//
// A second bundle ("fuzz-shared") stays open throughout, so that references to another
// bundle resolve. Unless the command line names seed inputs, a few valid bundles made
// here are added as such (-seed_inputs), written under a temporary folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/assets/asset_bundle.h"
#include "engine/assets/bundle_file.h"
#include "engine/assets/value.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"

namespace {

namespace fs = std::filesystem;
using engine::AssetBundle;
using engine::Ref;
using engine::assets::AssetRef;
using engine::assets::BundleWriter;
using engine::assets::NodeRef;
using engine::assets::Value;

constexpr const char* kShared = "fuzz-shared";

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bundle_open_fuzz: %s\n", what);
  std::abort();
}

Value Record(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::Map();
  for (const auto& [k, x] : members) v.Set(k, x);
  return v;
}

Value List(std::initializer_list<Value> items) {
  return Value::Array(items);
}

std::vector<uint8_t> SharedBundle() {
  BundleWriter w(kShared);
  w.Add("Assets/shared/chime.wav",
        List({Record({{"kind", "audio"}, {"length", 1.5}, {"channels", 2}})}));
  w.Add("Assets/shared/atlas.png",
        List({Record({{"kind", "texture"}, {"width", 4}, {"height", 4}}),
              Record({{"kind", "sprite"},
                      {"name", "dot"},
                      {"texture", AssetRef{"", "Assets/shared/atlas.png", 0}},
                      {"rect", List({0, 0, 2, 2})}})}));
  return w.Finish();
}

// Every built-in kind, with references within an asset, across assets and to the
// shared bundle.
std::vector<uint8_t> KindsSeed() {
  BundleWriter w("fuzz-kinds");
  w.Add("Assets/a/readme.txt", List({Record({{"kind", "text"}, {"text", "hello"}})}));
  w.Add("Assets/a/blob.bytes",
        List({Record({{"kind", "bytes"}, {"bytes", engine::Bytes{0, 1, 2, 255}}})}));
  w.Add("Assets/a/atlas.png", List({Record({{"kind", "texture"},
                                            {"width", 2},
                                            {"height", 1.0},  // a whole number written as a number
                                            {"format", "RGBA32"},
                                            {"pixels", engine::Bytes(8, 7)}}),
                                    Record({{"kind", "sprite"},
                                            {"name", "left"},
                                            {"texture", AssetRef{"", "Assets/a/atlas.png", 0}},
                                            {"rect", List({0, 0, 1, 1})},
                                            {"pivot", List({0.5, 0})},
                                            {"pixelsPerUnit", 50}})}));
  w.Add("Assets/a/ui.shader",
        List({Record({{"kind", "shader"},
                      {"passes", List({Record({{"name", "Base"},
                                               {"tags", Record({{"LightMode", "Always"}})}})})},
                      {"tags", Record({{"Queue", "Transparent"}})},
                      {"renderQueue", 3000},
                      {"supported", true}})}));
  w.Add("Assets/a/ui.mat",
        List({Record({{"kind", "material"},
                      {"shader", AssetRef{"", "Assets/a/ui.shader", 0}},
                      {"floats", Record({{"_Cutoff", 0.5}})},
                      {"vectors", Record({{"_Offset", List({1, 2, 3, 4})}})},
                      {"colors", Record({{"_Color", List({1, 0.5, 0.25})}})},
                      {"textures",
                       Record({{"_MainTex", AssetRef{"", "Assets/a/atlas.png", 0}},
                               {"_Mask", AssetRef{kShared, "Assets/shared/atlas.png", 0}}})}})}));
  w.Add(
      "Assets/a/Title SDF.asset",
      List({Record({{"kind", "font"},
                    {"familyName", "Title"},
                    {"pointSize", 32},
                    {"lineHeight", 40.5},
                    {"characters", "0123 abc \xE6\x96\x87"},
                    {"atlas", AssetRef{"", "Assets/a/Title SDF.asset", 1}},
                    {"material", AssetRef{"", "Assets/a/ui.mat", 0}}}),
            Record({{"kind", "texture"}, {"name", "Title Atlas"}, {"width", 8}, {"height", 8}})}));
  w.Add(
      "Assets/a/chime.wav",
      List({Record({{"kind", "audio"}, {"length", 0.25}, {"channels", 1}, {"frequency", 22050}})}));
  w.Add("Assets/a/quad.mesh",
        List({Record({{"kind", "mesh"},
                      {"vertices", List({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})},
                      {"normals", List({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1})},
                      {"uv", List({0, 0, 1, 0, 1, 1, 0, 1})},
                      {"colors", List({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
                      {"triangles", List({0, 1, 2, 0, 2, 3})}})}));
  w.Add("AssetBundleManifest",
        List({Record(
            {{"kind", "manifest"},
             {"bundles", Record({{"fuzz-kinds", List({kShared})}, {kShared, List({})}})}})}));
  return w.Finish();
}

// Templates: components with fields, children, node references and asset references.
std::vector<uint8_t> TemplateSeed() {
  BundleWriter w("fuzz-templates");
  w.Add("Assets/t/clip.wav", List({Record({{"kind", "audio"}, {"length", 2}})}));
  w.Add(
      "Assets/t/Panel.prefab",
      List({Record(
          {{"kind", "template"},
           {"tag", "Panel"},
           {"layer", 5},
           {"active", true},
           {"position", List({1, 2, 3})},
           {"rotation", List({0, 0, 0, 1})},
           {"scale", List({1, 1, 1})},
           {"components",
            List({Record({{"type", "Engine.AudioSource"},
                          {"enabled", false},
                          {"fields", Record({{"clip", AssetRef{"", "Assets/t/clip.wav", 0}},
                                             {"volume", 0.5},
                                             {"loop", true}})}}),
                  Record({{"type", "Engine.SpriteRenderer"},
                          {"fields",
                           Record({{"sprite", AssetRef{kShared, "Assets/shared/atlas.png", 1}},
                                   {"color", List({1, 1, 1, 0.5})}})}}),
                  Record({{"type", "Engine.Unknown"}})})},
           {"children",
            List({Record({{"name", "Label"},
                          {"euler", List({0, 90, 0})},
                          {"components", List({Record({{"type", "Engine.Canvas"}}),
                                               Record({{"type", "Engine.SdfTextUI"},
                                                       {"fields", Record({{"text", "hi"}})}})})},
                          {"children", List({Record({{"name", "Icon"}, {"active", false}})})}}),
                  Record(
                      {{"name", "Camera"},
                       {"components",
                        List({Record({{"type", "Engine.Camera"},
                                      {"fields", Record({{"depth", 2}, {"orthographic", true}})}}),
                              Record({{"type", "Engine.Transform"},
                                      {"fields",
                                       Record({{"localScale", List({2, 2, 2})}})}})})}})})}})}));
  w.Add("Assets/t/Links.prefab",
        List({Record({{"kind", "template"},
                      {"name", "Links"},
                      {"children", List({Record({{"name", "A"}}), Record({{"name", "B"}})})},
                      {"components",
                       List({Record(
                           {{"type", "Engine.AudioSource"},
                            {"fields", Record({{"clip", AssetRef{"", "Assets/t/Links.prefab", 1}},
                                               {"mute", NodeRef{"B", ""}}})}})})}}),
              Record({{"kind", "audio"}, {"name", "inner"}, {"length", 1}})}));
  return w.Finish();
}

const char* SeedInputsFlag() {
  static std::string flag = [] {
    std::string pattern = (fs::temp_directory_path() / "bundle_open_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::string();
    static fs::path folder = pattern;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder, ec);
    });
    std::string list;
    int n = 0;
    for (const auto& bytes : {KindsSeed(), TemplateSeed(), SharedBundle()}) {
      fs::path file = folder / ("seed" + std::to_string(n++) + ".bundle");
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      list += (list.empty() ? "" : ",") + file.string();
    }
    return "-seed_inputs=" + list;
  }();
  return flag.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  engine::Log::SetEnabled(false);
  engine::Runtime::Reset();  // what a Player does on its making; the frame loop is not needed
  Check(AssetBundle::LoadFromMemory(SharedBundle()) != nullptr, "the shared bundle does not open");

  bool seeded = false;
  for (int i = 1; i < *argc; ++i)
    if (std::string((*argv)[i]).rfind("-seed_inputs=", 0) == 0) seeded = true;
  if (!seeded && *SeedInputsFlag()) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(const_cast<char*>(SeedInputsFlag()));
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ref<AssetBundle> bundle = AssetBundle::LoadFromMemory(std::vector<uint8_t>(data, data + size));
  if (!bundle) return 0;
  const std::string name = bundle->name();
  std::vector<Ref<engine::Object>> loaded;
  for (const std::string& asset : bundle->GetAllAssetNames())
    for (auto& o : bundle->LoadAssetWithSubAssets(asset, engine::Object::StaticType()))
      loaded.push_back(std::move(o));
  bundle->Unload(true);

  for (const auto& o : loaded) Check(!engine::IsAlive(o), "an object outlived its bundle's unload");
  Check(!engine::IsAlive(bundle), "the bundle is alive after its unload");
  Check(!AssetBundle::FindLoaded(name), "the bundle is still listed as open");
  Check(AssetBundle::FindLoaded(kShared) != nullptr, "the shared bundle was closed");
  return 0;
}
