#include "engine/render/render_texture.h"

#include <algorithm>

#include "engine/core/runtime.h"

namespace engine {

KRODU_DEFINE_TYPE(RenderTexture, "Engine.RenderTexture")

namespace {

struct Registry {
  std::size_t liveCount = 0;
  std::size_t liveBytes = 0;
};
Registry& Live() {
  static Registry r;
  return r;
}

struct LentTexture {
  Ref<RenderTexture> texture;
  bool held = false;
  uint64_t scope = 0;  // the camera scope it was lent in; 0 once reported
};
struct Pool {
  std::vector<Ref<RenderTexture>> free;
  std::vector<LentTexture> lent;
  std::vector<uint64_t> scopes;  // open camera scopes, innermost last
  uint64_t nextScope = 1;
  bool hooked = false;
};
Pool& ThePool() {
  static Pool p;
  if (!p.hooked) {
    p.hooked = true;
    Runtime::AddResetHook([] { RenderTexturePool::Reset(); });
  }
  return p;
}

struct FormatSize {
  RenderTextureFormat format;
  const char* name;
  int bytes;
};
constexpr FormatSize kFormats[] = {
    {RenderTextureFormat::ARGB32, "ARGB32", 4},
    {RenderTextureFormat::Depth, "Depth", 4},
    {RenderTextureFormat::ARGBHalf, "ARGBHalf", 8},
    {RenderTextureFormat::Shadowmap, "Shadowmap", 4},
    {RenderTextureFormat::RGB565, "RGB565", 2},
    {RenderTextureFormat::ARGB4444, "ARGB4444", 2},
    {RenderTextureFormat::ARGB1555, "ARGB1555", 2},
    {RenderTextureFormat::Default, "Default", 4},
    {RenderTextureFormat::ARGB2101010, "ARGB2101010", 4},
    {RenderTextureFormat::DefaultHDR, "DefaultHDR", 8},
    {RenderTextureFormat::ARGB64, "ARGB64", 8},
    {RenderTextureFormat::ARGBFloat, "ARGBFloat", 16},
    {RenderTextureFormat::RGFloat, "RGFloat", 8},
    {RenderTextureFormat::RGHalf, "RGHalf", 4},
    {RenderTextureFormat::RFloat, "RFloat", 4},
    {RenderTextureFormat::RHalf, "RHalf", 2},
    {RenderTextureFormat::R8, "R8", 1},
    {RenderTextureFormat::ARGBInt, "ARGBInt", 16},
    {RenderTextureFormat::RGInt, "RGInt", 8},
    {RenderTextureFormat::RInt, "RInt", 4},
    {RenderTextureFormat::BGRA32, "BGRA32", 4},
    {RenderTextureFormat::RGB111110Float, "RGB111110Float", 4},
    {RenderTextureFormat::RG32, "RG32", 4},
    {RenderTextureFormat::RGBAUShort, "RGBAUShort", 8},
    {RenderTextureFormat::RG16, "RG16", 2},
    {RenderTextureFormat::BGRA10101010_XR, "BGRA10101010_XR", 8},
    {RenderTextureFormat::BGR101010_XR, "BGR101010_XR", 4},
    {RenderTextureFormat::R16, "R16", 2},
};

RenderTextureDescriptor Describe(int width, int height, int depthBits, RenderTextureFormat format,
                                 RenderTextureReadWrite readWrite) {
  RenderTextureDescriptor d(width, height, format, depthBits);
  d.sRGB = readWrite == RenderTextureReadWrite::sRGB;
  return d;
}

}  // namespace

const char* RenderTextureFormatName(RenderTextureFormat format) {
  for (const auto& f : kFormats)
    if (f.format == format) return f.name;
  return "?";
}

int BytesPerPixel(RenderTextureFormat format) {
  for (const auto& f : kFormats)
    if (f.format == format) return f.bytes;
  return 4;
}

RenderTexture::RenderTexture(const RenderTextureDescriptor& descriptor)
    : Texture(descriptor.width, descriptor.height), descriptor_(descriptor) {}

RenderTexture::RenderTexture(int width, int height, int depth, RenderTextureFormat format,
                             RenderTextureReadWrite readWrite)
    : RenderTexture(Describe(width, height, depth, format, readWrite)) {}

RenderTexture::~RenderTexture() {
  if (created_) {
    Live().liveCount -= 1;
    Live().liveBytes -= byteSize();
  }
}

void RenderTexture::set_descriptor(const RenderTextureDescriptor& descriptor) {
  if (created_) return;
  descriptor_ = descriptor;
  SetSize(descriptor.width, descriptor.height);
}
void RenderTexture::set_useMipMap(bool on) {
  if (!created_) descriptor_.useMipMap = on;
}
void RenderTexture::set_autoGenerateMips(bool on) {
  if (!created_) descriptor_.autoGenerateMips = on;
}
void RenderTexture::set_enableRandomWrite(bool on) {
  if (!created_) descriptor_.enableRandomWrite = on;
}

std::size_t RenderTexture::byteSize() const {
  std::size_t texels = static_cast<std::size_t>(std::max(width(), 0)) *
                       static_cast<std::size_t>(std::max(height(), 0)) *
                       static_cast<std::size_t>(std::max(descriptor_.volumeDepth, 1));
  std::size_t colour = texels * static_cast<std::size_t>(BytesPerPixel(descriptor_.colorFormat)) *
                       static_cast<std::size_t>(std::max(descriptor_.msaaSamples, 1));
  if (descriptor_.useMipMap) colour += colour / 3;
  std::size_t depth = descriptor_.depthBufferBits > 0 ? texels * 4 : 0;
  return colour + depth;
}

bool RenderTexture::Create() {
  if (destroyed() || width() <= 0 || height() <= 0) return false;
  if (!created_) {
    created_ = true;
    Live().liveCount += 1;
    Live().liveBytes += byteSize();
  }
  return true;
}

void RenderTexture::Release() {
  if (!created_) return;
  created_ = false;
  Live().liveCount -= 1;
  Live().liveBytes -= byteSize();
}

void RenderTexture::OnObjectDestroyed() {
  Release();
}

std::size_t RenderTexture::liveCount() {
  return Live().liveCount;
}
std::size_t RenderTexture::liveBytes() {
  return Live().liveBytes;
}

Ref<RenderTexture> RenderTexture::GetTemporary(const RenderTextureDescriptor& descriptor) {
  auto& pool = ThePool();
  Ref<RenderTexture> texture;
  auto it = std::find_if(pool.free.begin(), pool.free.end(), [&](const Ref<RenderTexture>& t) {
    return t->descriptor_ == descriptor && !t->destroyed();
  });
  if (it != pool.free.end()) {
    texture = *it;
    pool.free.erase(it);
  } else {
    texture = std::make_shared<RenderTexture>(descriptor);
    texture->set_name("TempBuffer");
    texture->set_hideFlags(HideFlags::NotSavedAndHidden);
  }
  texture->filterMode = FilterMode::Bilinear;
  texture->wrapMode = TextureWrapMode::Clamp;
  texture->temporary_ = true;
  texture->Create();
  pool.lent.push_back({texture, false, pool.scopes.empty() ? 0 : pool.scopes.back()});
  return texture;
}

Ref<RenderTexture> RenderTexture::GetTemporary(int width, int height, int depthBits,
                                               RenderTextureFormat format,
                                               RenderTextureReadWrite readWrite) {
  return GetTemporary(Describe(width, height, depthBits, format, readWrite));
}

void RenderTexture::ReleaseTemporary(const Ref<RenderTexture>& texture) {
  if (!texture) return;
  auto& pool = ThePool();
  auto it = std::find_if(pool.lent.begin(), pool.lent.end(),
                         [&](const LentTexture& l) { return l.texture == texture; });
  if (it == pool.lent.end()) return;  // not lent (or returned twice): nothing to do
  pool.lent.erase(it);
  texture->temporary_ = false;
  if (!texture->destroyed()) pool.free.push_back(texture);
}

void RenderTexturePool::DeclareHeld(const Ref<RenderTexture>& texture, bool held) {
  for (auto& l : ThePool().lent)
    if (l.texture == texture) l.held = held;
}

std::vector<Ref<RenderTexture>> RenderTexturePool::Outstanding() {
  std::vector<Ref<RenderTexture>> out;
  for (const auto& l : ThePool().lent)
    if (!l.held) out.push_back(l.texture);
  return out;
}

uint64_t RenderTexturePool::BeginCamera() {
  auto& pool = ThePool();
  uint64_t scope = pool.nextScope++;
  pool.scopes.push_back(scope);
  return scope;
}

std::vector<Ref<RenderTexture>> RenderTexturePool::EndCamera(uint64_t scope) {
  auto& pool = ThePool();
  std::erase(pool.scopes, scope);
  std::vector<Ref<RenderTexture>> out;
  for (auto& l : pool.lent)
    if (l.scope == scope && !l.held) {
      out.push_back(l.texture);
      l.scope = 0;
    }
  return out;
}

std::size_t RenderTexturePool::lentCount() {
  return ThePool().lent.size();
}
std::size_t RenderTexturePool::freeCount() {
  return ThePool().free.size();
}
void RenderTexturePool::DropFree() {
  auto& pool = ThePool();
  for (auto& t : pool.free) t->Release();
  pool.free.clear();
}
void RenderTexturePool::Reset() {
  auto& pool = ThePool();
  for (auto& t : pool.free) t->Release();
  for (auto& l : pool.lent) l.texture->Release();
  pool.free.clear();
  pool.lent.clear();
  pool.scopes.clear();
}

}  // namespace engine
