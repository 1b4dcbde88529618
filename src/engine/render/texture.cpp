#include "engine/render/texture.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/math/half.h"
#include "engine/math/whole.h"

namespace engine {

KRODU_DEFINE_TYPE(Texture, "Engine.Texture")
KRODU_DEFINE_TYPE(Texture2D, "Engine.Texture2D")

namespace {

struct FormatInfo {
  TextureFormat format;
  const char* name;
  int channels;
  int bytesPerChannel;  // 1 = 8-bit unorm, 2 = half, 4 = float
};

constexpr FormatInfo kFormats[] = {
    {TextureFormat::Alpha8, "Alpha8", 1, 1},     {TextureFormat::R8, "R8", 1, 1},
    {TextureFormat::RG16, "RG16", 2, 1},         {TextureFormat::RGB24, "RGB24", 3, 1},
    {TextureFormat::RGBA32, "RGBA32", 4, 1},     {TextureFormat::ARGB32, "ARGB32", 4, 1},
    {TextureFormat::RHalf, "RHalf", 1, 2},       {TextureFormat::RGHalf, "RGHalf", 2, 2},
    {TextureFormat::RGBAHalf, "RGBAHalf", 4, 2}, {TextureFormat::RFloat, "RFloat", 1, 4},
    {TextureFormat::RGFloat, "RGFloat", 2, 4},   {TextureFormat::RGBAFloat, "RGBAFloat", 4, 4},
};

const FormatInfo& Info(TextureFormat format) {
  for (const auto& f : kFormats)
    if (f.format == format) return f;
  return kFormats[4];
}

// The colour channel that each stored channel holds, in storage order.
int ChannelOf(TextureFormat format, int stored) {
  switch (format) {
    case TextureFormat::Alpha8:
      return 3;
    case TextureFormat::ARGB32:
      return (stored + 3) % 4;  // a r g b
    default:
      return stored;
  }
}

float ReadChannel(const uint8_t* p, int bytes) {
  if (bytes == 1) return static_cast<float>(*p) / 255.0f;
  if (bytes == 2) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return HalfToFloat(h);
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void WriteChannel(uint8_t* p, int bytes, float value) {
  if (bytes == 1) {
    // A NaN channel writes 0.
    const float scaled = std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f;
    *p = static_cast<uint8_t>(ToWhole(scaled, Rounding::TowardZero, {0, 255}));
  } else if (bytes == 2) {
    uint16_t h = FloatToHalf(value);
    std::memcpy(p, &h, 2);
  } else {
    std::memcpy(p, &value, 4);
  }
}

Ref<Texture2D> Solid(const Color& color, const char* name) {
  auto t = std::make_shared<Texture2D>(4, 4);
  t->set_name(name);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) t->SetPixel(x, y, color);
  t->Apply();
  return t;
}

}  // namespace

const char* TextureFormatName(TextureFormat format) {
  return Info(format).name;
}

std::optional<TextureFormat> TextureFormatFromName(std::string_view name) {
  for (const auto& f : kFormats)
    if (name == f.name) return f.format;
  return std::nullopt;
}

int BytesPerPixel(TextureFormat format) {
  const auto& f = Info(format);
  return f.channels * f.bytesPerChannel;
}

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain, bool linear)
    : Texture(std::max(width, 0), std::max(height, 0)),
      format_(format),
      mipChain_(mipChain),
      linear_(linear) {}

std::size_t Texture2D::byteSize() const {
  return static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()) *
         static_cast<std::size_t>(BytesPerPixel(format_));
}

std::vector<uint8_t>& Texture2D::Storage() const {
  // Sizes are ints, so the product fits 64 bits; what no device holds is refused.
  constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  if (data_.empty() && byteSize() > 0) {
    if (byteSize() > kMaxBytes)
      throw Exception(fmt::format("a {}x{} {} texture is too large for the device", width(),
                                  height(), TextureFormatName(format_)));
    data_.assign(byteSize(), 0);
  }
  return data_;
}

void Texture2D::SetPixel(int x, int y, const Color& color) {
  if (width() == 0 || height() == 0) return;
  if (!readable_) throw Exception(fmt::format("the texture \"{}\" is not readable", name()));
  x = std::clamp(x, 0, width() - 1);
  y = std::clamp(y, 0, height() - 1);
  const auto& f = Info(format_);
  uint8_t* p = Storage().data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width()) +
                                   static_cast<std::size_t>(x)) *
                                      static_cast<std::size_t>(BytesPerPixel(format_));
  for (int c = 0; c < f.channels; ++c)
    WriteChannel(p + c * f.bytesPerChannel, f.bytesPerChannel, color[ChannelOf(format_, c)]);
}

Color Texture2D::GetPixel(int x, int y) const {
  if (width() == 0 || height() == 0) return Color::clear();
  if (!readable_) throw Exception(fmt::format("the texture \"{}\" is not readable", name()));
  x = std::clamp(x, 0, width() - 1);
  y = std::clamp(y, 0, height() - 1);
  const auto& f = Info(format_);
  const uint8_t* p =
      Storage().data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width()) +
                          static_cast<std::size_t>(x)) *
                             static_cast<std::size_t>(BytesPerPixel(format_));
  // Channels a format lacks read 0 for colour and 1 for alpha.
  Color c{0, 0, 0, 1};
  if (format_ == TextureFormat::Alpha8) c = {0, 0, 0, 0};
  for (int i = 0; i < f.channels; ++i)
    c[ChannelOf(format_, i)] = ReadChannel(p + i * f.bytesPerChannel, f.bytesPerChannel);
  return c;
}

void Texture2D::SetPixels(std::span<const Color> colors) {
  std::size_t count = static_cast<std::size_t>(width()) * static_cast<std::size_t>(height());
  if (colors.size() != count)
    throw Exception(
        fmt::format("SetPixels: {} colours for a {}x{} texture", colors.size(), width(), height()));
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x)
      SetPixel(x, y, colors[static_cast<std::size_t>(y * width() + x)]);
}

std::vector<Color> Texture2D::GetPixels() const {
  std::vector<Color> out;
  out.reserve(static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()));
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x) out.push_back(GetPixel(x, y));
  return out;
}

void Texture2D::LoadRawTextureData(std::span<const uint8_t> bytes) {
  if (bytes.size() != byteSize())
    throw Exception(fmt::format("a {}x{} {} texture holds {} bytes, not {}", width(), height(),
                                TextureFormatName(format_), byteSize(), bytes.size()));
  data_.assign(bytes.begin(), bytes.end());
}

void Texture2D::Apply(bool, bool makeNoLongerReadable) {
  ++uploads_;
  if (makeNoLongerReadable) readable_ = false;
}

const Ref<Texture2D>& Texture2D::blackTexture() {
  static const Ref<Texture2D> t = Solid(Color::black(), "BlackTexture");
  return t;
}
const Ref<Texture2D>& Texture2D::whiteTexture() {
  static const Ref<Texture2D> t = Solid(Color::white(), "WhiteTexture");
  return t;
}
const Ref<Texture2D>& Texture2D::grayTexture() {
  static const Ref<Texture2D> t = Solid(Color::gray(), "GrayTexture");
  return t;
}

}  // namespace engine
