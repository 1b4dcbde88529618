#include "engine/assets/asset_kinds.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "engine/assets/asset_bundle.h"
#include "engine/assets/template_kind.h"
#include "engine/assets/text_asset.h"
#include "engine/audio/audio.h"
#include "engine/core/error.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/ui/sdf_font_asset.h"

namespace engine::assets {

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

Tags ReadTags(const Value& v, std::string_view what) {
  Tags tags;
  if (v.isNull()) return tags;
  for (const auto& [key, value] : v.asMap(what)) tags.emplace_back(key, value.asString(what));
  return tags;
}

float Number(const Value& record, std::string_view key, float fallback) {
  const Value* v = record.Find(key);
  return v ? static_cast<float>(v->asNumber(key)) : fallback;
}

bool Bool(const Value& record, std::string_view key, bool fallback) {
  const Value* v = record.Find(key);
  return v ? v->asBool(key) : fallback;
}

int Int(const Value& record, std::string_view key, int fallback) {
  const Value* v = record.Find(key);
  if (!v) return fallback;
  int64_t n = v->asInt(key);
  if (n < INT32_MIN || n > INT32_MAX)
    throw DataError(fmt::format("{}: {} is out of range", key, n));
  return static_cast<int>(n);
}

std::u32string Utf32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) throw DataError("characters: not UTF-8");
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

Ref<Object> DecodeText(const Value& r, LoadContext&) {
  return std::make_shared<TextAsset>(r.Get("text").asText("text"));
}

Ref<Object> DecodeBytes(const Value& r, LoadContext&) {
  const Value& b = r.Get("bytes");
  if (b.isBytes()) return std::make_shared<TextAsset>(b.asBytes());
  return std::make_shared<TextAsset>(b.asText("bytes"));
}

Ref<Object> DecodeTexture(const Value& r, LoadContext&) {
  int width = Int(r, "width", 0), height = Int(r, "height", 0);
  if (width < 0 || height < 0) throw DataError("a texture of negative size");
  TextureFormat format = TextureFormat::RGBA32;
  if (const Value* f = r.Find("format")) {
    auto known = TextureFormatFromName(f->asString("format"));
    if (!known)
      throw DataError(fmt::format("unknown texture format \"{}\"", f->asString("format")));
    format = *known;
  }
  auto t = std::make_shared<Texture2D>(width, height, format, false, Bool(r, "linear", false));
  if (const Value* p = r.Find("pixels")) {
    auto bytes = p->asBytes("pixels");
    if (bytes.size() != t->byteSize())
      throw DataError(fmt::format("a {}x{} {} texture holds {} bytes of pixels, not {}", width,
                                  height, TextureFormatName(format), t->byteSize(), bytes.size()));
    t->LoadRawTextureData(bytes);
  }
  t->Apply();
  return t;
}

Ref<Object> DecodeSprite(const Value& r, LoadContext& context) {
  auto texture = context.Resolve<Texture>(r["texture"], "texture");
  Vector4 rect = ReadVector4(r.Get("rect"), "rect");
  Vector2 pivot = r.Find("pivot") ? ReadVector2(r["pivot"], "pivot") : Vector2{0.5f, 0.5f};
  return std::make_shared<Sprite>(std::move(texture), Rect{rect.x, rect.y, rect.z, rect.w}, pivot,
                                  Number(r, "pixelsPerUnit", 100));
}

Ref<Object> DecodeFont(const Value& r, LoadContext& context) {
  auto font = std::make_shared<SdfFontAsset>();
  if (const Value* v = r.Find("familyName")) font->familyName = v->asString("familyName");
  font->pointSize = Number(r, "pointSize", 0);
  font->lineHeight = Number(r, "lineHeight", 0);
  font->atlas = context.Resolve<Texture>(r["atlas"], "atlas");
  font->material = context.Resolve<Material>(r["material"], "material");
  if (const Value* v = r.Find("characters")) font->characters = Utf32(v->asText("characters"));
  return font;
}

Ref<Object> DecodeAudio(const Value& r, LoadContext&) {
  float length = Number(r, "length", 0);
  if (!(length >= 0)) throw DataError("an audio clip of negative length");
  int channels = Int(r, "channels", 1), frequency = Int(r, "frequency", 44100);
  if (channels <= 0 || frequency <= 0)
    throw DataError("an audio clip needs channels and a frequency");
  return std::make_shared<AudioClip>(length, channels, frequency);
}

ShaderPropertyType ReadPropertyType(const Value& v) {
  static const std::pair<const char*, ShaderPropertyType> kTypes[] = {
      {"color", ShaderPropertyType::Color},     {"vector", ShaderPropertyType::Vector},
      {"float", ShaderPropertyType::Float},     {"range", ShaderPropertyType::Range},
      {"texture", ShaderPropertyType::Texture}, {"int", ShaderPropertyType::Int}};
  std::string name = v.asString("property type");
  for (const auto& [n, t] : kTypes)
    if (name == n) return t;
  throw DataError(fmt::format("unknown shader property type \"{}\"", name));
}

Ref<Object> DecodeShader(const Value& r, LoadContext&) {
  auto shader = std::make_shared<Shader>();
  if (const Value* passes = r.Find("passes"))
    for (const Value& p : passes->asArray("passes"))
      shader->passes.push_back({p["name"].isNull() ? "" : p["name"].asString("pass name"),
                                ReadTags(p["tags"], "pass tags")});
  shader->tags = ReadTags(r["tags"], "tags");
  shader->renderQueue = Int(r, "renderQueue", 2000);
  if (const Value* s = r.Find("supported")) shader->isSupported = s->asBool("supported");
  if (const Value* f = r.Find("fallback")) shader->fallback = f->asString("fallback");
  if (const Value* props = r.Find("properties"))
    for (const Value& p : props->asArray("properties")) {
      Shader::Property prop;
      prop.name = p.Get("name").asString("property name");
      prop.type = ReadPropertyType(p.Get("type"));
      if (const Value* d = p.Find("default")) {
        if (d->isString())
          prop.defaultTexture = d->asString("default");
        else if (d->isArray())
          prop.defaultValue = ReadVector4(*d, "default");
        else
          prop.defaultValue.x = static_cast<float>(d->asNumber("default"));
      }
      shader->properties.push_back(std::move(prop));
    }
  return shader;
}

Ref<Object> DecodeMaterial(const Value& r, LoadContext& context) {
  Ref<Material> m;
  const Value& s = r["shader"];
  if (s.isAssetRef())
    m = std::make_shared<Material>(context.Resolve<Shader>(s, "shader"));
  else if (!s.isNull())
    m = std::make_shared<Material>(s.asString("shader"));
  else
    m = std::make_shared<Material>();
  if (const Value* v = r.Find("ints"))
    for (const auto& [k, x] : v->asMap("ints")) m->SetInt(k, static_cast<int>(x.asInt(k)));
  if (const Value* v = r.Find("floats"))
    for (const auto& [k, x] : v->asMap("floats")) m->SetFloat(k, static_cast<float>(x.asNumber(k)));
  if (const Value* v = r.Find("vectors"))
    for (const auto& [k, x] : v->asMap("vectors")) m->SetVector(k, ReadVector4(x, k));
  if (const Value* v = r.Find("colors"))
    for (const auto& [k, x] : v->asMap("colors")) m->SetColor(k, ReadColor(x, k));
  if (const Value* v = r.Find("textures"))
    for (const auto& [k, x] : v->asMap("textures"))
      m->SetTexture(k, context.Resolve<Texture>(x, k));
  if (const Value* v = r.Find("keywords"))
    for (const Value& k : v->asArray("keywords")) m->EnableKeyword(k.asString("keyword"));
  m->set_renderQueue(Int(r, "renderQueue", -1));
  return m;
}

MeshTopology ReadTopology(const Value& v) {
  static const std::pair<const char*, MeshTopology> kTopologies[] = {
      {"triangles", MeshTopology::Triangles},
      {"quads", MeshTopology::Quads},
      {"lines", MeshTopology::Lines},
      {"lineStrip", MeshTopology::LineStrip},
      {"points", MeshTopology::Points}};
  std::string name = v.asString("topology");
  for (const auto& [n, t] : kTopologies)
    if (name == n) return t;
  throw DataError(fmt::format("unknown mesh topology \"{}\"", name));
}

// Member names of the texture-coordinate channels: "uv" for channel 0, then "uv1".."uv7".
std::string UVMember(int channel) {
  return channel == 0 ? std::string("uv") : fmt::format("uv{}", channel);
}

Ref<Object> DecodeMesh(const Value& r, LoadContext&) {
  auto mesh = std::make_shared<Mesh>();
  auto groups = [&](std::string_view key, std::size_t n) {
    std::vector<float> f = r.Find(key) ? ReadFloats(r[key], key) : std::vector<float>{};
    if (f.size() % n) throw DataError(fmt::format("{}: not a whole number of {}-tuples", key, n));
    return f;
  };
  std::map<std::string, int, std::less<>> dimensions;
  if (const Value* d = r.Find("uvDimensions"))
    for (const auto& [key, value] : d->asMap("uvDimensions")) {
      bool known = false;
      for (int c = 0; c < Mesh::kMaxUVChannels; ++c) known = known || key == UVMember(c);
      int64_t n = value.asInt(key);
      if (!known || n < 2 || n > 4)
        throw DataError(
            fmt::format("uvDimensions: {} = {} (a channel uv, uv1..uv7 of 2, 3 or 4)", key, n));
      dimensions[key] = static_cast<int>(n);
    }

  // The mesh checks the streams against each other; its complaints are the data's.
  try {
    auto v = groups("vertices", 3);
    std::vector<Vector3> vertices;
    for (std::size_t i = 0; i < v.size(); i += 3) vertices.push_back({v[i], v[i + 1], v[i + 2]});
    mesh->set_vertices(std::move(vertices));
    auto n = groups("normals", 3);
    std::vector<Vector3> normals;
    for (std::size_t i = 0; i < n.size(); i += 3) normals.push_back({n[i], n[i + 1], n[i + 2]});
    mesh->set_normals(std::move(normals));
    auto t = groups("tangents", 4);
    std::vector<Vector4> tangents;
    for (std::size_t i = 0; i < t.size(); i += 4)
      tangents.push_back({t[i], t[i + 1], t[i + 2], t[i + 3]});
    mesh->set_tangents(std::move(tangents));
    auto c = groups("colors", 4);
    std::vector<Color> colors;
    for (std::size_t i = 0; i < c.size(); i += 4)
      colors.push_back({c[i], c[i + 1], c[i + 2], c[i + 3]});
    mesh->set_colors(std::move(colors));

    for (int channel = 0; channel < Mesh::kMaxUVChannels; ++channel) {
      const std::string key = UVMember(channel);
      auto found = dimensions.find(key);
      const int dimension = found == dimensions.end() ? 2 : found->second;
      auto f = groups(key, static_cast<std::size_t>(dimension));
      std::vector<Vector4> uvs;
      for (std::size_t i = 0; i < f.size(); i += static_cast<std::size_t>(dimension))
        uvs.push_back({f[i], f[i + 1], dimension > 2 ? f[i + 2] : 0, dimension > 3 ? f[i + 3] : 0});
      if (dimension == 2) {
        std::vector<Vector2> two;
        for (const Vector4& u : uvs) two.push_back(u.xy());
        mesh->SetUVs(channel, two);
      } else if (dimension == 3) {
        std::vector<Vector3> three;
        for (const Vector4& u : uvs) three.push_back(u.xyz());
        mesh->SetUVs(channel, three);
      } else {
        mesh->SetUVs(channel, uvs);
      }
    }

    auto w = groups("boneWeights", 8);
    std::vector<BoneWeight> weights;
    for (std::size_t i = 0; i < w.size(); i += 8) {
      int bone[4];
      for (int k = 0; k < 4; ++k) {
        float index = w[i + 4 + static_cast<std::size_t>(k)];
        if (!(index >= 0 && index < 65536 && index == std::floor(index)))
          throw DataError(
              fmt::format("boneWeights: bone index {} is not a whole number 0..65535", index));
        bone[k] = static_cast<int>(index);
      }
      weights.push_back({w[i], w[i + 1], w[i + 2], w[i + 3], bone[0], bone[1], bone[2], bone[3]});
    }
    mesh->set_boneWeights(std::move(weights));
    auto b = groups("bindposes", 16);
    std::vector<Matrix4x4> poses;
    for (std::size_t i = 0; i < b.size(); i += 16) {
      Matrix4x4 m;
      std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(i), 16, m.m);
      poses.push_back(m);
    }
    mesh->set_bindposes(std::move(poses));

    std::vector<int32_t> indices;
    if (const Value* list = r.Find("triangles"))
      for (const Value& i : list->asArray("triangles")) {
        int64_t index = i.asInt("triangle index");
        if (index < INT32_MIN || index > INT32_MAX)
          throw DataError(fmt::format("triangle index {} is out of range", index));
        indices.push_back(static_cast<int32_t>(index));
      }
    if (const Value* subs = r.Find("subMeshes")) {
      // "triangles" is then the whole index buffer, which the sub-meshes cut up.
      mesh->SetIndexBufferData(indices);
      std::vector<SubMeshDescriptor> descriptors;
      for (const Value& sub : subs->asArray("subMeshes")) {
        SubMeshDescriptor d;
        d.indexStart = Int(sub, "indexStart", 0);
        d.indexCount = Int(sub, "indexCount", 0);
        d.baseVertex = Int(sub, "baseVertex", 0);
        if (const Value* topology = sub.Find("topology")) d.topology = ReadTopology(*topology);
        descriptors.push_back(d);
      }
      mesh->SetSubMeshes(descriptors);
    } else {
      mesh->SetTriangles(indices, 0);
    }
  } catch (const Exception& e) {
    throw DataError(e.what());
  }
  if (!Bool(r, "readable", true)) mesh->UploadMeshData(true);
  return mesh;
}

Ref<Object> DecodeManifest(const Value& r, LoadContext&) {
  auto manifest = std::make_shared<AssetBundleManifest>();
  for (const auto& [bundle, deps] : r.Get("bundles").asMap("bundles")) {
    std::vector<std::string> list;
    for (const Value& d : deps.asArray(bundle)) list.push_back(d.asString(bundle));
    manifest->Add(bundle, std::move(list));
  }
  return manifest;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, Decoder, std::less<>> decoders;
};

Registry& Kinds() {
  static Registry& registry = *[] {
    auto* r = new Registry;
    r->decoders = {
        {"text", DecodeText},         {"bytes", DecodeBytes},       {"texture", DecodeTexture},
        {"sprite", DecodeSprite},     {"font", DecodeFont},         {"audio", DecodeAudio},
        {"shader", DecodeShader},     {"material", DecodeMaterial}, {"mesh", DecodeMesh},
        {"manifest", DecodeManifest}, {"template", DecodeTemplate}};
    return r;
  }();
  return registry;
}

}  // namespace

Ref<Object> LoadContext::Resolve(const Value& value, std::string_view what) {
  if (value.isNull()) return nullptr;
  return bundle_.Resolve(value.asAssetRef(what), path_);
}

void LoadContext::WrongKind(std::string_view what, const Ref<Object>& object) {
  throw DataError(fmt::format("{}: refers to {} '{}' of the wrong kind", what,
                              object->GetType().name, object->name()));
}

void RegisterKind(std::string kind, Decoder decoder) {
  auto& r = Kinds();
  std::lock_guard lock(r.mutex);
  r.decoders[std::move(kind)] = std::move(decoder);
}

Ref<Object> DecodeObject(const Value& record, LoadContext& context,
                         const std::string& defaultName) {
  const std::string& kind = record.Get("kind").asString("kind");
  Decoder decoder;
  {
    auto& r = Kinds();
    std::lock_guard lock(r.mutex);
    auto it = r.decoders.find(kind);
    if (it == r.decoders.end()) throw DataError(fmt::format("unknown asset kind \"{}\"", kind));
    decoder = it->second;
  }
  Ref<Object> object = decoder(record, context);
  const Value* name = record.Find("name");
  object->set_name(name ? name->asString("name") : defaultName);
  // Shaders are found by name once loaded ("name" gives names like "Hidden/Show/Uber").
  if (auto shader = std::dynamic_pointer_cast<Shader>(object)) Shader::Register(shader);
  return object;
}

std::vector<float> ReadFloats(const Value& v, std::string_view what) {
  std::vector<float> out;
  for (const Value& x : v.asArray(what)) out.push_back(static_cast<float>(x.asNumber(what)));
  return out;
}

namespace {
std::vector<float> Fixed(const Value& v, std::string_view what, std::size_t lo, std::size_t hi) {
  auto f = ReadFloats(v, what);
  if (f.size() < lo || f.size() > hi)
    throw DataError(fmt::format("{}: {} numbers expected, found {}", what, lo, f.size()));
  return f;
}
}  // namespace

Vector2 ReadVector2(const Value& v, std::string_view what) {
  auto f = Fixed(v, what, 2, 2);
  return {f[0], f[1]};
}
Vector3 ReadVector3(const Value& v, std::string_view what) {
  auto f = Fixed(v, what, 3, 3);
  return {f[0], f[1], f[2]};
}
Vector4 ReadVector4(const Value& v, std::string_view what) {
  auto f = Fixed(v, what, 4, 4);
  return {f[0], f[1], f[2], f[3]};
}
Quaternion ReadQuaternion(const Value& v, std::string_view what) {
  auto f = Fixed(v, what, 4, 4);
  return {f[0], f[1], f[2], f[3]};
}
Color ReadColor(const Value& v, std::string_view what) {
  auto f = Fixed(v, what, 3, 4);
  return {f[0], f[1], f[2], f.size() == 4 ? f[3] : 1.0f};
}

}  // namespace engine::assets
