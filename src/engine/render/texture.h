#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"

namespace engine {

enum class FilterMode { Point, Bilinear, Trilinear };
enum class TextureWrapMode { Repeat, Clamp, Mirror, MirrorOnce };

// What last wrote a texture on the device: the frame-log sequence number of that
// command and its kind (see FrameLog).
struct TextureWrite {
  uint64_t sequence = 0;
  int commandKind = 0;
};

// Anything a shader samples: loaded images and render targets.
class Texture : public Object {
  KRODU_OBJECT(Texture, Object)

 public:
  Texture() = default;
  Texture(int width, int height) : width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }
  FilterMode filterMode = FilterMode::Bilinear;
  TextureWrapMode wrapMode = TextureWrapMode::Repeat;
  int anisoLevel = 1;

  // The device command that last wrote this texture; none when nothing ever has.
  const std::optional<TextureWrite>& lastWrite() const { return lastWrite_; }
  void MarkWritten(const TextureWrite& write) { lastWrite_ = write; }

 protected:
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::optional<TextureWrite> lastWrite_;
};

enum class TextureFormat {
  Alpha8,
  R8,
  RG16,
  RGB24,
  RGBA32,
  ARGB32,
  RHalf,
  RGHalf,
  RGBAHalf,
  RFloat,
  RGFloat,
  RGBAFloat,
};
const char* TextureFormatName(TextureFormat format);
std::optional<TextureFormat> TextureFormatFromName(std::string_view name);
int BytesPerPixel(TextureFormat format);

// An image in memory: 8-bit, half or float texels, written and read as colours.
class Texture2D final : public Texture {
  KRODU_OBJECT(Texture2D, Texture)

 public:
  Texture2D() = default;
  Texture2D(int width, int height, TextureFormat format = TextureFormat::RGBA32,
            bool mipChain = false, bool linear = false);

  TextureFormat format() const { return format_; }
  bool mipChain() const { return mipChain_; }
  bool linear() const { return linear_; }
  bool isReadable() const { return readable_; }
  // How many times Apply has uploaded the texels.
  int uploadCount() const { return uploads_; }

  // Texels are addressed from the bottom-left; coordinates outside the image are clamped.
  void SetPixel(int x, int y, const Color& color);
  Color GetPixel(int x, int y) const;
  void SetPixels(std::span<const Color> colors);
  std::vector<Color> GetPixels() const;
  // The texels as stored, row by row from the bottom.
  std::span<const uint8_t> GetRawTextureData() const { return Storage(); }
  // The texels' size in bytes (width x height x the format's texel size).
  std::size_t byteSize() const;
  // Raises when the byte count is not the image's.
  void LoadRawTextureData(std::span<const uint8_t> bytes);
  void Apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);

  // Shared 4x4 textures of the engine.
  static const Ref<Texture2D>& blackTexture();
  static const Ref<Texture2D>& whiteTexture();
  static const Ref<Texture2D>& grayTexture();

 private:
  TextureFormat format_ = TextureFormat::RGBA32;
  bool mipChain_ = false;
  bool linear_ = false;
  bool readable_ = true;
  int uploads_ = 0;
  // Made on first use: a texture described by a bundle without pixels, or one that is
  // only ever a size, takes no memory.
  std::vector<uint8_t>& Storage() const;
  mutable std::vector<uint8_t> data_;
};

}  // namespace engine
