#include "package_builder.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "boot/launch.h"
#include "engine/assets/bundle_file.h"
#include "engine/assets/value.h"
#include "resources/crypt_util.h"
#include "resources/text_codec.h"
#include "resources/xxtea.h"

namespace pack {

namespace fs = std::filesystem;
using engine::assets::AssetRef;
using engine::assets::NodeRef;
using engine::assets::Value;
using krodu::Bytes;

namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error(message);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path.string());
}

std::string Str(const rapidjson::Value& v, const char* what) {
  if (!v.IsString()) Fail(fmt::format("{}: a text expected", what));
  return std::string(v.GetString(), v.GetStringLength());
}

const rapidjson::Value* Opt(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string OptStr(const rapidjson::Value& object, const char* key, std::string fallback = "") {
  const rapidjson::Value* v = Opt(object, key);
  return v ? Str(*v, key) : fallback;
}

struct BundleDesc {
  std::string path;
  std::string storage = "none";  // "none", "obfuscate", "sign"
  int64_t offset = 0;
  std::string sign;
  bool catalogue = true;  // listed under "AllBundles" of the package-info file
  std::vector<std::string> dependencies;
  std::vector<std::pair<std::string, const rapidjson::Value*>> assets;  // path, objects
  bool isRoot = false;
};

class Builder {
 public:
  Builder(const fs::path& base, const fs::path& out) : base_(base), out_(out) {}

  std::vector<std::string> Build(const rapidjson::Document& doc) {
    if (!doc.IsObject()) Fail("the description must be a JSON object");
    if (const auto* list = Opt(doc, "bundles")) {
      if (!list->IsArray()) Fail("\"bundles\" must be a list");
      for (const auto& b : list->GetArray()) bundles_.push_back(ReadBundle(b));
    }
    std::set<std::string> paths;
    for (const auto& b : bundles_) {
      if (!paths.insert(b.path).second) Fail(fmt::format("the bundle {} is listed twice", b.path));
      std::set<std::string> own;
      for (const auto& [asset, objects] : b.assets) {
        // Bundles find assets by path without regard to letter case: so does the builder.
        if (!own.insert(Lower(asset)).second)
          Fail(fmt::format("the bundle {} holds the asset {} twice", b.path, asset));
        if (!owner_.emplace(Lower(asset), b.path).second)
          Fail(fmt::format("the asset {} is in two bundles", asset));
      }
    }

    std::vector<Bytes> made;
    std::map<std::string, std::set<std::string>> deps;
    for (auto& b : bundles_) {
      engine::assets::BundleWriter writer(b.path);
      current_ = &b;
      currentDeps_.clear();
      for (const auto& [asset, objects] : b.assets) writer.Add(asset, Convert(*objects, asset));
      for (const auto& d : b.dependencies) currentDeps_.insert(d);
      deps[b.path] = currentDeps_;
      made.push_back(writer.Finish());
    }
    if (const auto* root = Opt(doc, "root")) {
      BundleDesc r = ReadStorage(*root, "root");
      r.isRoot = true;
      engine::assets::BundleWriter writer(r.path);
      Value manifest = Value::Map();
      manifest.Set("kind", "manifest");
      Value all = Value::Map();
      for (const auto& b : bundles_) {
        Value list = Value::Array{};
        for (const auto& d : deps[b.path]) {
          if (!HasBundle(d))
            Fail(
                fmt::format("the bundle {} depends on {}, which the description lacks", b.path, d));
          list.Push(d);
        }
        all.Set(b.path, std::move(list));
      }
      manifest.Set("bundles", std::move(all));
      writer.Add("AssetBundleManifest", Value::Array{std::move(manifest)});
      bundles_.push_back(r);
      made.push_back(writer.Finish());
    }
    for (std::size_t i = 0; i < bundles_.size(); ++i) WriteBundle(bundles_[i], made[i], deps);
    if (const auto* info = Opt(doc, "packageInfo")) WritePackageInfo(*info);
    return written_;
  }

 private:
  bool HasBundle(const std::string& path) const {
    for (const auto& b : bundles_)
      if (b.path == path) return true;
    return false;
  }

  BundleDesc ReadStorage(const rapidjson::Value& v, const char* what) {
    if (!v.IsObject()) Fail(fmt::format("{}: a bundle must be an object", what));
    BundleDesc b;
    if (!v.HasMember("path")) Fail(fmt::format("{}: a bundle needs a path", what));
    b.path = Str(v["path"], "bundle path");
    b.storage = OptStr(v, "storage", "none");
    if (b.storage != "none" && b.storage != "obfuscate" && b.storage != "sign")
      Fail(fmt::format("{}: storage \"{}\" is none of none, obfuscate, sign", b.path, b.storage));
    if (const auto* o = Opt(v, "offset")) {
      // The package-info file keeps offsets as 32-bit numbers.
      if (!o->IsInt() || o->GetInt() < 0)
        Fail(b.path + ": offset must be a whole number from 0 to 2147483647");
      b.offset = o->GetInt64();
    }
    b.sign = OptStr(v, "sign");
    if (b.storage == "sign" && b.sign.empty()) Fail(b.path + ": the sign storage needs a sign");
    if (const auto* c = Opt(v, "catalogue")) {
      if (!c->IsBool()) Fail(b.path + ": catalogue must be a flag");
      b.catalogue = c->GetBool();
    }
    return b;
  }

  BundleDesc ReadBundle(const rapidjson::Value& v) {
    BundleDesc b = ReadStorage(v, "bundle");
    if (const auto* d = Opt(v, "dependencies")) {
      if (!d->IsArray()) Fail(b.path + ": dependencies must be a list");
      for (const auto& x : d->GetArray()) b.dependencies.push_back(Str(x, "dependency"));
    }
    if (const auto* a = Opt(v, "assets")) {
      if (!a->IsArray()) Fail(b.path + ": assets must be a list");
      for (const auto& asset : a->GetArray()) {
        if (!asset.IsObject() || !asset.HasMember("path"))
          Fail(b.path + ": each asset needs a path");
        b.assets.emplace_back(Str(asset["path"], "asset path"), &asset);
      }
    }
    return b;
  }

  // An asset is its list of objects ("objects"), or one object written in place.
  Value Convert(const rapidjson::Value& asset, const std::string& where) {
    const rapidjson::Value* objects = Opt(asset, "objects");
    if (!objects) return Value::Array{Record(asset, where)};
    if (!objects->IsArray() || objects->Empty())
      Fail(where + ": objects must be a list of objects");
    Value list = Value::Array{};
    for (const auto& x : objects->GetArray()) list.Push(Record(x, where));
    return list;
  }

  Value Record(const rapidjson::Value& v, const std::string& where) {
    if (!v.IsObject() || !v.HasMember("kind")) Fail(where + ": each object needs a kind");
    Value record = Value::Map();
    for (const auto& m : v.GetObject()) {
      std::string key(m.name.GetString(), m.name.GetStringLength());
      if (key == "path" || key == "objects") continue;
      record.Set(key, Data(m.value, where));
    }
    return record;
  }

  Value Data(const rapidjson::Value& v, const std::string& where) {
    if (v.IsNull()) return {};
    if (v.IsBool()) return v.GetBool();
    if (v.IsInt64()) return v.GetInt64();
    if (v.IsNumber()) return v.GetDouble();
    if (v.IsString()) return Str(v, "text");
    if (v.IsArray()) {
      Value list = Value::Array{};
      for (const auto& x : v.GetArray()) list.Push(Data(x, where));
      return list;
    }
    if (const auto* r = Opt(v, "$ref")) {
      AssetRef ref;
      ref.asset = Str(*r, "$ref");
      if (const auto* s = Opt(v, "sub")) {
        if (!s->IsInt()) Fail(where + ": sub must be a whole number");
        ref.sub = s->GetInt();
      }
      auto owner = owner_.find(Lower(ref.asset));
      std::string bundle = OptStr(v, "bundle", owner == owner_.end() ? "" : owner->second);
      if (bundle.empty())
        Fail(fmt::format("{}: the asset {} that it refers to is in no bundle", where, ref.asset));
      if (bundle != current_->path) {
        ref.bundle = bundle;
        currentDeps_.insert(bundle);
      }
      return ref;
    }
    if (const auto* n = Opt(v, "$node")) return NodeRef{Str(*n, "$node"), OptStr(v, "component")};
    if (const auto* f = Opt(v, "$file")) return engine::Bytes(ReadFile(base_ / Str(*f, "$file")));
    if (const auto* t = Opt(v, "$text")) {
      Bytes b = ReadFile(base_ / Str(*t, "$text"));
      return std::string(b.begin(), b.end());
    }
    if (const auto* b = Opt(v, "$base64")) {
      Bytes bytes;
      try {
        bytes = krodu::text_codec::Base64Decode(Str(*b, "$base64"));
      } catch (const std::exception& e) {
        Fail(where + ": " + e.what());
      }
      return engine::Bytes(bytes.begin(), bytes.end());
    }
    Value map = Value::Map();
    for (const auto& m : v.GetObject())
      map.Set(std::string(m.name.GetString(), m.name.GetStringLength()), Data(m.value, where));
    return map;
  }

  void WriteBundle(const BundleDesc& b, const Bytes& bundle,
                   const std::map<std::string, std::set<std::string>>& deps) {
    Bytes file;
    if (b.storage == "obfuscate") {
      // Other data before the bundle: any bytes do, so a fixed sequence keeps builds equal.
      uint32_t x = 2463534242u;
      for (int64_t i = 0; i < b.offset; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        file.push_back(static_cast<uint8_t>(x));
      }
      file.insert(file.end(), bundle.begin(), bundle.end());
    } else if (b.storage == "sign") {
      file = SignPrefixed(bundle, b.sign);
    } else {
      file = bundle;
    }
    Write(b.path, file);
    if (b.isRoot) return;
    std::string text = "ManifestFileVersion: 0\nAssets:\n";
    for (const auto& [asset, objects] : b.assets) text += "- " + asset + "\n";
    text += "Dependencies:\n";
    for (const auto& d : deps.at(b.path)) text += "- " + d + "\n";
    Write(b.path + ".manifest", Bytes(text.begin(), text.end()));
  }

  void WritePackageInfo(const rapidjson::Value& info) {
    if (!info.IsObject() || !info.HasMember("path")) Fail("packageInfo needs a path");
    std::string path = Str(info["path"], "packageInfo path");
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("AssetPath2BundlePath");
    w.StartObject();
    for (const auto& b : bundles_)
      for (const auto& [asset, objects] : b.assets) {
        w.Key(asset.c_str(), static_cast<rapidjson::SizeType>(asset.size()));
        w.String(b.path.c_str(), static_cast<rapidjson::SizeType>(b.path.size()));
      }
    w.EndObject();
    w.Key("AllBundles");
    w.StartObject();
    for (const auto& b : bundles_) {
      if (!b.catalogue) continue;
      w.Key(b.path.c_str(), static_cast<rapidjson::SizeType>(b.path.size()));
      w.StartObject();
      w.Key("encrypt");
      w.String(b.storage == "sign" ? "sign" : b.storage.c_str());
      w.Key("offset");
      w.Int64(b.storage == "obfuscate" ? b.offset : 0);
      w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    std::string text(buffer.GetString(), buffer.GetSize());
    Bytes bytes(text.begin(), text.end());
    std::string sign = OptStr(info, "sign");
    Write(path, sign.empty() ? bytes : SignPrefixed(bytes, sign));
  }

  void Write(const std::string& relative, const Bytes& bytes) {
    WriteFile(out_ / relative, bytes);
    written_.push_back(relative);
  }

  fs::path base_, out_;
  std::vector<BundleDesc> bundles_;
  std::map<std::string, std::string> owner_;  // asset path -> bundle path
  const BundleDesc* current_ = nullptr;
  std::set<std::string> currentDeps_;
  std::vector<std::string> written_;
};

}  // namespace

Bytes Encipher(const Bytes& plain, const std::string& sign) {
  krodu::Launch::InitCryptUtil();
  for (const auto& entry : krodu::CryptUtil::cxxteaSignKey()) {
    if (entry.sign != sign) continue;
    Bytes out = plain;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] ^= entry.keyBytes[i % entry.keyBytes.size()];
    return out;
  }
  for (const auto& entry : krodu::CryptUtil::xxteaSignKey())
    if (entry.sign == sign) return krodu::XXTEA::Encrypt(plain, entry.key);
  Fail("the sign \"" + sign + "\" is not in the sign-key table");
}

Bytes SignPrefixed(const Bytes& plain, const std::string& sign) {
  Bytes file(sign.begin(), sign.end());
  Bytes payload = Encipher(plain, sign);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

std::vector<std::string> BuildPackage(const std::string& descriptionJson, const fs::path& base,
                                      const fs::path& out) {
  rapidjson::Document doc;
  doc.Parse(descriptionJson.data(), descriptionJson.size());
  if (doc.HasParseError())
    Fail(fmt::format("the description is not JSON (offset {}): {}", doc.GetErrorOffset(),
                     rapidjson::GetParseError_En(doc.GetParseError())));
  return Builder(base, out).Build(doc);
}

}  // namespace pack
