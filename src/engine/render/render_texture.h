#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/texture.h"

namespace engine {

enum class RenderTextureFormat {
  ARGB32,
  Depth,
  ARGBHalf,
  Shadowmap,
  RGB565,
  ARGB4444,
  ARGB1555,
  Default,
  ARGB2101010,
  DefaultHDR,
  ARGB64,
  ARGBFloat,
  RGFloat,
  RGHalf,
  RFloat,
  RHalf,
  R8,
  ARGBInt,
  RGInt,
  RInt,
  BGRA32,
  RGB111110Float,
  RG32,
  RGBAUShort,
  RG16,
  BGRA10101010_XR,
  BGR101010_XR,
  R16,
};
const char* RenderTextureFormatName(RenderTextureFormat format);
int BytesPerPixel(RenderTextureFormat format);

// Whether a render texture's colour is stored as sRGB (read and written through the
// sRGB curve) or linear.
enum class RenderTextureReadWrite { Default, Linear, sRGB };

enum class TextureDimension { Tex2D, Tex3D, Cube, Tex2DArray };

// Everything a render texture is made from.
struct RenderTextureDescriptor {
  int width = 0;
  int height = 0;
  RenderTextureFormat colorFormat = RenderTextureFormat::ARGB32;
  int depthBufferBits = 0;
  int msaaSamples = 1;
  bool bindMS = false;
  bool useMipMap = false;
  bool autoGenerateMips = true;
  bool sRGB = false;
  bool enableRandomWrite = false;
  int volumeDepth = 1;
  TextureDimension dimension = TextureDimension::Tex2D;

  RenderTextureDescriptor() = default;
  RenderTextureDescriptor(int w, int h, RenderTextureFormat format = RenderTextureFormat::ARGB32,
                          int depthBits = 0)
      : width(w), height(h), colorFormat(format), depthBufferBits(depthBits) {}
  bool operator==(const RenderTextureDescriptor&) const = default;
};

// A texture that cameras and passes render into. It holds device memory only while
// created; the live registry counts those.
class RenderTexture final : public Texture {
  KRODU_OBJECT(RenderTexture, Texture)

 public:
  RenderTexture() = default;
  explicit RenderTexture(const RenderTextureDescriptor& descriptor);
  RenderTexture(int width, int height, int depth,
                RenderTextureFormat format = RenderTextureFormat::ARGB32,
                RenderTextureReadWrite readWrite = RenderTextureReadWrite::Default);
  ~RenderTexture() override;

  const RenderTextureDescriptor& descriptor() const { return descriptor_; }
  int depth() const { return descriptor_.depthBufferBits; }
  RenderTextureFormat format() const { return descriptor_.colorFormat; }
  bool sRGB() const { return descriptor_.sRGB; }
  bool useMipMap() const { return descriptor_.useMipMap; }
  bool autoGenerateMips() const { return descriptor_.autoGenerateMips; }
  bool enableRandomWrite() const { return descriptor_.enableRandomWrite; }
  int antiAliasing() const { return descriptor_.msaaSamples; }
  // Settings change only while the texture is not created (as on a device).
  void set_descriptor(const RenderTextureDescriptor& descriptor);
  void set_useMipMap(bool on);
  void set_autoGenerateMips(bool on);
  void set_enableRandomWrite(bool on);

  bool Create();
  void Release();
  bool IsCreated() const { return created_; }
  std::size_t byteSize() const;
  // True while lent out by the temporary pool.
  bool isTemporary() const { return temporary_; }

  // --- the temporary pool ---
  // A texture of that description from the pool (created), made when none is free.
  static Ref<RenderTexture> GetTemporary(const RenderTextureDescriptor& descriptor);
  static Ref<RenderTexture> GetTemporary(
      int width, int height, int depthBits = 0,
      RenderTextureFormat format = RenderTextureFormat::ARGB32,
      RenderTextureReadWrite readWrite = RenderTextureReadWrite::Default);
  static void ReleaseTemporary(const Ref<RenderTexture>& texture);

  // --- the live registry: created render textures ---
  static std::size_t liveCount();
  static std::size_t liveBytes();

 protected:
  void OnObjectDestroyed() override;

 private:
  friend class RenderTexturePool;
  RenderTextureDescriptor descriptor_;
  bool created_ = false;
  bool temporary_ = false;
};

// The pool behind GetTemporary. At the end of each camera the pipeline asks it for the
// temporaries lent out during that camera and not returned; a caller that keeps one
// across frames on purpose declares it held, and it is left out of that report.
class RenderTexturePool {
 public:
  static void DeclareHeld(const Ref<RenderTexture>& texture, bool held = true);
  // The temporaries lent out and not returned, without the held ones.
  static std::vector<Ref<RenderTexture>> Outstanding();
  // Cameras nest (one may be rendered from inside another's handlers), so each camera
  // opens a scope; its end reports the temporaries lent inside it and still out
  // (each is reported once).
  static uint64_t BeginCamera();
  static std::vector<Ref<RenderTexture>> EndCamera(uint64_t scope);
  static std::size_t lentCount();
  static std::size_t freeCount();
  // Drops every free texture.
  static void DropFree();
  // Forgets everything (engine reset).
  static void Reset();
};

}  // namespace engine
