#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/properties.h"
#include "engine/render/render_texture.h"

namespace engine {

class Camera;
class ComputeBuffer;
class ComputeShader;
class Material;
class Mesh;
class Renderer;

enum class RenderBufferLoadAction { Load, Clear, DontCare };
enum class RenderBufferStoreAction { Store, Resolve, StoreAndResolve, DontCare };
enum class MeshTopology { Triangles, Quads, Lines, LineStrip, Points };
enum class BuiltinRenderTextureType { None, CameraTarget, CurrentActive, Depth };
enum class CubemapFace {
  Unknown = -1,
  PositiveX,
  NegativeX,
  PositiveY,
  NegativeY,
  PositiveZ,
  NegativeZ
};

// Names a render target in a command: the camera's target, a temporary or global
// texture by property id, or a texture object. Resolved when the command executes.
struct RenderTargetIdentifier {
  enum class Kind : uint8_t { None, Builtin, Property, Texture };
  Kind kind = Kind::None;
  BuiltinRenderTextureType builtin = BuiltinRenderTextureType::None;
  int nameId = -1;
  Ref<Texture> texture;
  int mipLevel = 0;
  CubemapFace face = CubemapFace::Unknown;
  int depthSlice = -1;  // -1: all slices

  RenderTargetIdentifier() = default;
  RenderTargetIdentifier(BuiltinRenderTextureType type) : kind(Kind::Builtin), builtin(type) {}
  RenderTargetIdentifier(int propertyId) : kind(Kind::Property), nameId(propertyId) {}
  RenderTargetIdentifier(Ref<Texture> t) : kind(Kind::Texture), texture(std::move(t)) {}
  template <class T>
  RenderTargetIdentifier(const Ref<T>& t) : RenderTargetIdentifier(Ref<Texture>(t)) {}
  static RenderTargetIdentifier CameraTarget() { return {BuiltinRenderTextureType::CameraTarget}; }
  static RenderTargetIdentifier Named(std::string_view name) { return {PropertyToID(name)}; }

  bool operator==(const RenderTargetIdentifier& o) const {
    return kind == o.kind && builtin == o.builtin && nameId == o.nameId && texture == o.texture &&
           mipLevel == o.mipLevel && face == o.face && depthSlice == o.depthSlice;
  }
  std::string ToString() const;
};

enum class CommandKind : uint8_t {
  SetRenderTarget,
  ClearRenderTarget,
  SetViewProjectionMatrices,
  SetViewport,
  SetInvertCulling,
  DrawRenderer,
  DrawMesh,
  DrawProcedural,
  DrawMeshInstancedIndirect,
  DrawRenderers,  // the culled renderers, by pass tag (the render context's draw)
  Blit,
  CopyTexture,
  GenerateMips,
  SetGlobal,
  EnableKeyword,
  DisableKeyword,
  GetTemporaryRT,
  ReleaseTemporaryRT,
  SetComputeParam,
  SetComputeBinding,
  DispatchCompute,
  BeginSample,
  EndSample,
  // Markers the pipeline writes into the frame log around its work.
  FrameBegin,
  FrameEnd,
  CameraBegin,
  CameraEnd,
  PassBegin,
  TemporariesNotReturned,
  ImageEffect,
};
const char* CommandKindName(CommandKind kind);

// Which culled renderers a DrawRenderers command draws.
struct FilteringSettings {
  int renderQueueMin = 0;
  int renderQueueMax = 5000;
  uint32_t layerMask = 0xffffffffu;
  uint32_t renderingLayerMask = 0xffffffffu;
  bool excludeMotionVectorObjects = false;
  static FilteringSettings Opaque() { return {0, 2500}; }
  static FilteringSettings Transparent() { return {2501, 5000}; }
  static FilteringSettings All() { return {}; }
  bool operator==(const FilteringSettings&) const = default;
};

enum class SortingCriteria {
  None,
  CommonOpaque,
  CommonTransparent,
  BackToFront,
  QuantizedFrontToBack
};

// Overrides of the render state for a DrawRenderers command (the mask says which).
struct RenderStateBlock {
  uint32_t mask = 0;  // 0: nothing overridden
  bool depthWrite = true;
  int depthCompare = 4;  // less-equal
  int stencilReference = 0;
  bool operator==(const RenderStateBlock&) const = default;
};

// One recorded GPU command. A fat record on purpose: buffers keep their records and
// reuse them, so a buffer recorded the same way every frame allocates nothing.
struct RenderCommand {
  CommandKind kind = CommandKind::SetRenderTarget;
  // Targets: up to two colours and a depth, with their load and store actions.
  RenderTargetIdentifier color[2];
  int colorCount = 0;
  RenderTargetIdentifier depth;
  bool hasDepth = false;
  RenderBufferLoadAction colorLoad[2] = {RenderBufferLoadAction::Load,
                                         RenderBufferLoadAction::Load};
  RenderBufferStoreAction colorStore[2] = {RenderBufferStoreAction::Store,
                                           RenderBufferStoreAction::Store};
  RenderBufferLoadAction depthLoad = RenderBufferLoadAction::Load;
  RenderBufferStoreAction depthStore = RenderBufferStoreAction::Store;
  // Clear.
  bool clearDepth = false;
  bool clearColor = false;
  Color backgroundColor = Color::clear();
  float depthValue = 1.0f;
  // Matrices and viewport.
  Matrix4x4 view;
  Matrix4x4 projection;
  Rect viewport{};
  bool flag = false;  // SetInvertCulling: on; GenerateMips/ImageEffect: unused
  // Draws.
  Ref<Renderer> renderer;
  Ref<Mesh> mesh;
  Ref<Material> material;
  Matrix4x4 matrix;
  int subMesh = 0;
  int pass = -1;  // -1: every pass
  MeshTopology topology = MeshTopology::Triangles;
  int vertexCount = 0;
  int instanceCount = 1;
  Ref<ComputeBuffer> argsBuffer;
  int argsOffset = 0;
  bool hasBlock = false;
  PropertySheet block;  // copied when recorded
  // DrawRenderers.
  std::vector<std::string> passTags;
  SortingCriteria sorting = SortingCriteria::None;
  FilteringSettings filtering;
  std::optional<RenderStateBlock> stateBlock;
  Ref<Material> overrideMaterial;
  int overrideMaterialPass = 0;
  // Blit and copies: source to color[0].
  RenderTargetIdentifier source;
  // Global and compute values; temporaries; names (keywords, samples).
  PropertyValue value;
  std::string text;
  int nameId = -1;
  RenderTextureDescriptor descriptor;
  FilterMode filter = FilterMode::Point;
  Ref<ComputeShader> compute;
  int kernel = -1;
  int groups[3] = {0, 0, 0};

  // Back to a fresh record, keeping the storage of its strings and lists.
  void Reset(CommandKind newKind);
};

// A list of GPU commands recorded now and executed later, through the render context
// or Graphics::ExecuteCommandBuffer. Named for profiling and the frame log.
class CommandBuffer {
 public:
  CommandBuffer() = default;
  explicit CommandBuffer(std::string name) : name_(std::move(name)) {}
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

  const std::string& name() const { return name_; }
  void set_name(std::string_view name) { name_.assign(name); }
  std::span<const RenderCommand> commands() const { return {commands_.data(), count_}; }
  std::size_t size() const { return count_; }
  void Clear() { count_ = 0; }
  // The buffer's resources end with it; nothing to do on a recording device.
  void Release() { Clear(); }

  // --- targets ---
  void SetRenderTarget(const RenderTargetIdentifier& color);
  void SetRenderTarget(const RenderTargetIdentifier& color, RenderBufferLoadAction load,
                       RenderBufferStoreAction store);
  void SetRenderTarget(const RenderTargetIdentifier& color, RenderBufferLoadAction colorLoad,
                       RenderBufferStoreAction colorStore, RenderBufferLoadAction depthLoad,
                       RenderBufferStoreAction depthStore);
  void SetRenderTarget(const RenderTargetIdentifier& color, const RenderTargetIdentifier& depth);
  void SetRenderTarget(const RenderTargetIdentifier& color, RenderBufferLoadAction colorLoad,
                       RenderBufferStoreAction colorStore, const RenderTargetIdentifier& depth,
                       RenderBufferLoadAction depthLoad, RenderBufferStoreAction depthStore);
  void SetRenderTarget(const RenderTargetIdentifier& color, int mipLevel, CubemapFace face,
                       int depthSlice);
  // Two colour targets with their own actions; `depth` with its own.
  void SetRenderTarget(std::span<const RenderTargetIdentifier> colors,
                       const RenderTargetIdentifier& depth,
                       std::span<const RenderBufferLoadAction> colorLoads,
                       std::span<const RenderBufferStoreAction> colorStores,
                       RenderBufferLoadAction depthLoad, RenderBufferStoreAction depthStore);
  void ClearRenderTarget(bool clearDepth, bool clearColor, const Color& background,
                         float depth = 1.0f);
  void SetViewProjectionMatrices(const Matrix4x4& view, const Matrix4x4& projection);
  void SetViewport(const Rect& pixelRect);
  void SetInvertCulling(bool invert);

  // --- draws ---
  void DrawRenderer(const Ref<Renderer>& renderer, const Ref<Material>& material, int subMesh = 0,
                    int pass = -1);
  void DrawMesh(const Ref<Mesh>& mesh, const Matrix4x4& matrix, const Ref<Material>& material,
                int subMesh = 0, int pass = -1, const MaterialPropertyBlock* block = nullptr);
  void DrawProcedural(const Matrix4x4& matrix, const Ref<Material>& material, int pass,
                      MeshTopology topology, int vertexCount, int instanceCount = 1,
                      const MaterialPropertyBlock* block = nullptr);
  void DrawMeshInstancedIndirect(const Ref<Mesh>& mesh, int subMesh, const Ref<Material>& material,
                                 int pass, const Ref<ComputeBuffer>& args, int argsOffset = 0,
                                 const MaterialPropertyBlock* block = nullptr);
  void Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest);
  void Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest,
            const Ref<Material>& material, int pass = -1);
  void CopyTexture(const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest);
  void GenerateMips(const RenderTargetIdentifier& texture);

  // --- globals ---
  void SetGlobalFloat(int id, float value);
  void SetGlobalInt(int id, int32_t value);
  void SetGlobalInteger(int id, int32_t value) { SetGlobalInt(id, value); }
  void SetGlobalVector(int id, const Vector4& value);
  void SetGlobalColor(int id, const Color& value);
  void SetGlobalMatrix(int id, const Matrix4x4& value);
  void SetGlobalTexture(int id, const RenderTargetIdentifier& texture);
  void SetGlobalFloatArray(int id, std::span<const float> values);
  void SetGlobalVectorArray(int id, std::span<const Vector4> values);
  void SetGlobalMatrixArray(int id, std::span<const Matrix4x4> values);
  void SetGlobalBuffer(int id, const Ref<ComputeBuffer>& buffer);
  void EnableShaderKeyword(std::string_view keyword);
  void DisableShaderKeyword(std::string_view keyword);

  // --- temporaries, named by property id until released ---
  void GetTemporaryRT(int nameId, const RenderTextureDescriptor& descriptor,
                      FilterMode filter = FilterMode::Point);
  void GetTemporaryRT(int nameId, int width, int height, int depthBits = 0,
                      FilterMode filter = FilterMode::Point,
                      RenderTextureFormat format = RenderTextureFormat::ARGB32,
                      RenderTextureReadWrite readWrite = RenderTextureReadWrite::Default);
  void ReleaseTemporaryRT(int nameId);

  // --- compute ---
  void SetComputeFloatParam(const Ref<ComputeShader>& cs, int id, float value);
  void SetComputeIntParam(const Ref<ComputeShader>& cs, int id, int32_t value);
  void SetComputeVectorParam(const Ref<ComputeShader>& cs, int id, const Vector4& value);
  void SetComputeMatrixParam(const Ref<ComputeShader>& cs, int id, const Matrix4x4& value);
  void SetComputeTextureParam(const Ref<ComputeShader>& cs, int kernel, int id,
                              const RenderTargetIdentifier& texture);
  void SetComputeBufferParam(const Ref<ComputeShader>& cs, int kernel, int id,
                             const Ref<ComputeBuffer>& buffer);
  void DispatchCompute(const Ref<ComputeShader>& cs, int kernel, int x, int y, int z);

  // --- profiling ---
  void BeginSample(std::string_view name);
  void EndSample(std::string_view name);

  // Appends a record of any kind (the pipeline records its own commands this way).
  RenderCommand& Add(CommandKind kind);

 private:
  // What every form of SetRenderTarget records: up to two colours with their actions, and
  // the depth target when one is given.
  void SetTargets(std::span<const RenderTargetIdentifier> colors,
                  const RenderTargetIdentifier* depth,
                  std::span<const RenderBufferLoadAction> colorLoads,
                  std::span<const RenderBufferStoreAction> colorStores,
                  RenderBufferLoadAction depthLoad, RenderBufferStoreAction depthStore);

  std::string name_;
  std::vector<RenderCommand> commands_;  // entries past count_ are kept for reuse
  std::size_t count_ = 0;
};

// Buffers by name, kept for reuse: Get hands out a cleared buffer, Release takes it back.
class CommandBufferPool {
 public:
  static CommandBuffer* Get(std::string_view name = "");
  static void Release(CommandBuffer* buffer);
  static std::size_t freeCount();
};

}  // namespace engine
