#include "engine/render/command_buffer.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/render/compute.h"
#include "engine/render/texture.h"

namespace engine {

std::string RenderTargetIdentifier::ToString() const {
  switch (kind) {
    case Kind::None:
      return "none";
    case Kind::Builtin:
      switch (builtin) {
        case BuiltinRenderTextureType::CameraTarget:
          return "CameraTarget";
        case BuiltinRenderTextureType::CurrentActive:
          return "CurrentActive";
        case BuiltinRenderTextureType::Depth:
          return "Depth";
        default:
          return "none";
      }
    case Kind::Property:
      return fmt::format("#{}", PropertyName(nameId));
    case Kind::Texture:
      return texture ? texture->name() : "null";
  }
  return "?";
}

const char* CommandKindName(CommandKind kind) {
  switch (kind) {
    case CommandKind::SetRenderTarget:
      return "SetRenderTarget";
    case CommandKind::ClearRenderTarget:
      return "ClearRenderTarget";
    case CommandKind::SetViewProjectionMatrices:
      return "SetViewProjectionMatrices";
    case CommandKind::SetViewport:
      return "SetViewport";
    case CommandKind::SetInvertCulling:
      return "SetInvertCulling";
    case CommandKind::DrawRenderer:
      return "DrawRenderer";
    case CommandKind::DrawMesh:
      return "DrawMesh";
    case CommandKind::DrawProcedural:
      return "DrawProcedural";
    case CommandKind::DrawMeshInstancedIndirect:
      return "DrawMeshInstancedIndirect";
    case CommandKind::DrawRenderers:
      return "DrawRenderers";
    case CommandKind::Blit:
      return "Blit";
    case CommandKind::CopyTexture:
      return "CopyTexture";
    case CommandKind::GenerateMips:
      return "GenerateMips";
    case CommandKind::SetGlobal:
      return "SetGlobal";
    case CommandKind::EnableKeyword:
      return "EnableKeyword";
    case CommandKind::DisableKeyword:
      return "DisableKeyword";
    case CommandKind::GetTemporaryRT:
      return "GetTemporaryRT";
    case CommandKind::ReleaseTemporaryRT:
      return "ReleaseTemporaryRT";
    case CommandKind::SetComputeParam:
      return "SetComputeParam";
    case CommandKind::SetComputeBinding:
      return "SetComputeBinding";
    case CommandKind::DispatchCompute:
      return "DispatchCompute";
    case CommandKind::BeginSample:
      return "BeginSample";
    case CommandKind::EndSample:
      return "EndSample";
    case CommandKind::FrameBegin:
      return "FrameBegin";
    case CommandKind::FrameEnd:
      return "FrameEnd";
    case CommandKind::CameraBegin:
      return "CameraBegin";
    case CommandKind::CameraEnd:
      return "CameraEnd";
    case CommandKind::PassBegin:
      return "PassBegin";
    case CommandKind::TemporariesNotReturned:
      return "TemporariesNotReturned";
    case CommandKind::ImageEffect:
      return "ImageEffect";
  }
  return "?";
}

void RenderCommand::Reset(CommandKind newKind) {
  kind = newKind;
  for (auto& c : color) c = {};
  colorCount = 0;
  depth = {};
  hasDepth = false;
  colorLoad[0] = colorLoad[1] = RenderBufferLoadAction::Load;
  colorStore[0] = colorStore[1] = RenderBufferStoreAction::Store;
  depthLoad = RenderBufferLoadAction::Load;
  depthStore = RenderBufferStoreAction::Store;
  clearDepth = clearColor = false;
  backgroundColor = Color::clear();
  depthValue = 1.0f;
  view = projection = matrix = Matrix4x4::identity();
  viewport = {};
  flag = false;
  renderer.reset();
  mesh.reset();
  material.reset();
  subMesh = 0;
  pass = -1;
  topology = MeshTopology::Triangles;
  vertexCount = 0;
  instanceCount = 1;
  argsBuffer.reset();
  argsOffset = 0;
  hasBlock = false;
  block.Clear();
  passTags.clear();
  sorting = SortingCriteria::None;
  filtering = {};
  stateBlock.reset();
  overrideMaterial.reset();
  overrideMaterialPass = 0;
  source = {};
  value.id = -1;
  value.texture.reset();
  value.buffer.reset();
  value.array.clear();
  text.clear();
  nameId = -1;
  descriptor = {};
  filter = FilterMode::Point;
  compute.reset();
  kernel = -1;
  groups[0] = groups[1] = groups[2] = 0;
}

namespace {
// A property block is copied as the command is recorded: later changes to it are not seen.
void CopyBlock(RenderCommand& c, const MaterialPropertyBlock* block) {
  if (!block) return;
  c.hasBlock = true;
  c.block = block->sheet();
}
}  // namespace

RenderCommand& CommandBuffer::Add(CommandKind kind) {
  if (count_ == commands_.size()) commands_.emplace_back();
  RenderCommand& c = commands_[count_++];
  c.Reset(kind);
  return c;
}

void CommandBuffer::SetRenderTarget(const RenderTargetIdentifier& color) {
  SetRenderTarget(color, RenderBufferLoadAction::Load, RenderBufferStoreAction::Store);
}

void CommandBuffer::SetRenderTarget(const RenderTargetIdentifier& color,
                                    RenderBufferLoadAction load, RenderBufferStoreAction store) {
  SetRenderTarget(color, load, store, RenderBufferLoadAction::Load, RenderBufferStoreAction::Store);
}

void CommandBuffer::SetRenderTarget(const RenderTargetIdentifier& color,
                                    RenderBufferLoadAction colorLoad,
                                    RenderBufferStoreAction colorStore,
                                    RenderBufferLoadAction depthLoad,
                                    RenderBufferStoreAction depthStore) {
  SetTargets({&color, 1}, nullptr, {&colorLoad, 1}, {&colorStore, 1}, depthLoad, depthStore);
}

void CommandBuffer::SetRenderTarget(const RenderTargetIdentifier& color,
                                    const RenderTargetIdentifier& depth) {
  SetRenderTarget(color, RenderBufferLoadAction::Load, RenderBufferStoreAction::Store, depth,
                  RenderBufferLoadAction::Load, RenderBufferStoreAction::Store);
}

void CommandBuffer::SetRenderTarget(const RenderTargetIdentifier& color,
                                    RenderBufferLoadAction colorLoad,
                                    RenderBufferStoreAction colorStore,
                                    const RenderTargetIdentifier& depth,
                                    RenderBufferLoadAction depthLoad,
                                    RenderBufferStoreAction depthStore) {
  SetTargets({&color, 1}, &depth, {&colorLoad, 1}, {&colorStore, 1}, depthLoad, depthStore);
}

void CommandBuffer::SetRenderTarget(const RenderTargetIdentifier& color, int mipLevel,
                                    CubemapFace face, int depthSlice) {
  RenderTargetIdentifier target = color;
  target.mipLevel = mipLevel;
  target.face = face;
  target.depthSlice = depthSlice;
  SetTargets({&target, 1}, nullptr, {}, {}, RenderBufferLoadAction::Load,
             RenderBufferStoreAction::Store);
}

void CommandBuffer::SetRenderTarget(std::span<const RenderTargetIdentifier> colors,
                                    const RenderTargetIdentifier& depth,
                                    std::span<const RenderBufferLoadAction> colorLoads,
                                    std::span<const RenderBufferStoreAction> colorStores,
                                    RenderBufferLoadAction depthLoad,
                                    RenderBufferStoreAction depthStore) {
  SetTargets(colors, &depth, colorLoads, colorStores, depthLoad, depthStore);
}

void CommandBuffer::SetTargets(std::span<const RenderTargetIdentifier> colors,
                               const RenderTargetIdentifier* depth,
                               std::span<const RenderBufferLoadAction> colorLoads,
                               std::span<const RenderBufferStoreAction> colorStores,
                               RenderBufferLoadAction depthLoad,
                               RenderBufferStoreAction depthStore) {
  auto& c = Add(CommandKind::SetRenderTarget);
  c.colorCount = static_cast<int>(std::min<std::size_t>(colors.size(), 2));
  for (int i = 0; i < c.colorCount; ++i) {
    auto k = static_cast<std::size_t>(i);
    c.color[i] = colors[k];
    if (k < colorLoads.size()) c.colorLoad[i] = colorLoads[k];
    if (k < colorStores.size()) c.colorStore[i] = colorStores[k];
  }
  if (depth) {
    c.depth = *depth;
    c.hasDepth = true;
  }
  c.depthLoad = depthLoad;
  c.depthStore = depthStore;
}

void CommandBuffer::ClearRenderTarget(bool clearDepth, bool clearColor, const Color& background,
                                      float depth) {
  auto& c = Add(CommandKind::ClearRenderTarget);
  c.clearDepth = clearDepth;
  c.clearColor = clearColor;
  c.backgroundColor = background;
  c.depthValue = depth;
}

void CommandBuffer::SetViewProjectionMatrices(const Matrix4x4& view, const Matrix4x4& projection) {
  auto& c = Add(CommandKind::SetViewProjectionMatrices);
  c.view = view;
  c.projection = projection;
}

void CommandBuffer::SetViewport(const Rect& pixelRect) {
  Add(CommandKind::SetViewport).viewport = pixelRect;
}

void CommandBuffer::SetInvertCulling(bool invert) {
  Add(CommandKind::SetInvertCulling).flag = invert;
}

void CommandBuffer::DrawRenderer(const Ref<Renderer>& renderer, const Ref<Material>& material,
                                 int subMesh, int pass) {
  auto& c = Add(CommandKind::DrawRenderer);
  c.renderer = renderer;
  c.material = material;
  c.subMesh = subMesh;
  c.pass = pass;
}

void CommandBuffer::DrawMesh(const Ref<Mesh>& mesh, const Matrix4x4& matrix,
                             const Ref<Material>& material, int subMesh, int pass,
                             const MaterialPropertyBlock* block) {
  auto& c = Add(CommandKind::DrawMesh);
  c.mesh = mesh;
  c.matrix = matrix;
  c.material = material;
  c.subMesh = subMesh;
  c.pass = pass;
  CopyBlock(c, block);
}

void CommandBuffer::DrawProcedural(const Matrix4x4& matrix, const Ref<Material>& material, int pass,
                                   MeshTopology topology, int vertexCount, int instanceCount,
                                   const MaterialPropertyBlock* block) {
  auto& c = Add(CommandKind::DrawProcedural);
  c.matrix = matrix;
  c.material = material;
  c.pass = pass;
  c.topology = topology;
  c.vertexCount = vertexCount;
  c.instanceCount = instanceCount;
  CopyBlock(c, block);
}

void CommandBuffer::DrawMeshInstancedIndirect(const Ref<Mesh>& mesh, int subMesh,
                                              const Ref<Material>& material, int pass,
                                              const Ref<ComputeBuffer>& args, int argsOffset,
                                              const MaterialPropertyBlock* block) {
  auto& c = Add(CommandKind::DrawMeshInstancedIndirect);
  c.mesh = mesh;
  c.subMesh = subMesh;
  c.material = material;
  c.pass = pass;
  c.argsBuffer = args;
  c.argsOffset = argsOffset;
  CopyBlock(c, block);
}

void CommandBuffer::Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest) {
  Blit(source, dest, nullptr, -1);
}

void CommandBuffer::Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest,
                         const Ref<Material>& material, int pass) {
  auto& c = Add(CommandKind::Blit);
  c.source = source;
  c.color[0] = dest;
  c.colorCount = 1;
  c.material = material;
  c.pass = pass;
}

void CommandBuffer::CopyTexture(const RenderTargetIdentifier& source,
                                const RenderTargetIdentifier& dest) {
  auto& c = Add(CommandKind::CopyTexture);
  c.source = source;
  c.color[0] = dest;
  c.colorCount = 1;
}

void CommandBuffer::GenerateMips(const RenderTargetIdentifier& texture) {
  auto& c = Add(CommandKind::GenerateMips);
  c.color[0] = texture;
  c.colorCount = 1;
}

namespace {
PropertyValue& Global(CommandBuffer& b, int id, PropertyKind kind) {
  auto& c = b.Add(CommandKind::SetGlobal);
  c.value.id = id;
  c.value.kind = kind;
  c.value.bits.fill(0);
  return c.value;
}
}  // namespace

void CommandBuffer::SetGlobalFloat(int id, float value) {
  Global(*this, id, PropertyKind::Float).bits[0] = std::bit_cast<uint32_t>(value);
}
void CommandBuffer::SetGlobalInt(int id, int32_t value) {
  Global(*this, id, PropertyKind::Int).bits[0] = static_cast<uint32_t>(value);
}
void CommandBuffer::SetGlobalVector(int id, const Vector4& value) {
  auto& v = Global(*this, id, PropertyKind::Vector);
  for (int i = 0; i < 4; ++i)
    v.bits[static_cast<std::size_t>(i)] = std::bit_cast<uint32_t>(value[i]);
}
void CommandBuffer::SetGlobalColor(int id, const Color& value) {
  SetGlobalVector(id, {value.r, value.g, value.b, value.a});
}
void CommandBuffer::SetGlobalMatrix(int id, const Matrix4x4& value) {
  auto& v = Global(*this, id, PropertyKind::Matrix);
  for (int i = 0; i < 16; ++i)
    v.bits[static_cast<std::size_t>(i)] = std::bit_cast<uint32_t>(value[i]);
}
void CommandBuffer::SetGlobalTexture(int id, const RenderTargetIdentifier& texture) {
  Global(*this, id, PropertyKind::Texture);
  commands_[count_ - 1].source = texture;
}
void CommandBuffer::SetGlobalFloatArray(int id, std::span<const float> values) {
  auto& v = Global(*this, id, PropertyKind::FloatArray);
  v.array.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) v.array[i] = std::bit_cast<uint32_t>(values[i]);
}
void CommandBuffer::SetGlobalVectorArray(int id, std::span<const Vector4> values) {
  auto& v = Global(*this, id, PropertyKind::VectorArray);
  v.array.resize(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int k = 0; k < 4; ++k)
      v.array[i * 4 + static_cast<std::size_t>(k)] = std::bit_cast<uint32_t>(values[i][k]);
}
void CommandBuffer::SetGlobalMatrixArray(int id, std::span<const Matrix4x4> values) {
  auto& v = Global(*this, id, PropertyKind::MatrixArray);
  v.array.resize(values.size() * 16);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int k = 0; k < 16; ++k)
      v.array[i * 16 + static_cast<std::size_t>(k)] = std::bit_cast<uint32_t>(values[i][k]);
}
void CommandBuffer::SetGlobalBuffer(int id, const Ref<ComputeBuffer>& buffer) {
  Global(*this, id, PropertyKind::Buffer).buffer = buffer;
}
void CommandBuffer::EnableShaderKeyword(std::string_view keyword) {
  Add(CommandKind::EnableKeyword).text.assign(keyword);
}
void CommandBuffer::DisableShaderKeyword(std::string_view keyword) {
  Add(CommandKind::DisableKeyword).text.assign(keyword);
}

void CommandBuffer::GetTemporaryRT(int nameId, const RenderTextureDescriptor& descriptor,
                                   FilterMode filter) {
  auto& c = Add(CommandKind::GetTemporaryRT);
  c.nameId = nameId;
  c.descriptor = descriptor;
  c.filter = filter;
}

void CommandBuffer::GetTemporaryRT(int nameId, int width, int height, int depthBits,
                                   FilterMode filter, RenderTextureFormat format,
                                   RenderTextureReadWrite readWrite) {
  RenderTextureDescriptor d(width, height, format, depthBits);
  d.sRGB = readWrite == RenderTextureReadWrite::sRGB;
  GetTemporaryRT(nameId, d, filter);
}

void CommandBuffer::ReleaseTemporaryRT(int nameId) {
  Add(CommandKind::ReleaseTemporaryRT).nameId = nameId;
}

namespace {
PropertyValue& ComputeParam(CommandBuffer& b, const Ref<ComputeShader>& cs, int id,
                            PropertyKind kind) {
  auto& c = b.Add(CommandKind::SetComputeParam);
  c.compute = cs;
  c.value.id = id;
  c.value.kind = kind;
  c.value.bits.fill(0);
  return c.value;
}
}  // namespace

void CommandBuffer::SetComputeFloatParam(const Ref<ComputeShader>& cs, int id, float value) {
  ComputeParam(*this, cs, id, PropertyKind::Float).bits[0] = std::bit_cast<uint32_t>(value);
}
void CommandBuffer::SetComputeIntParam(const Ref<ComputeShader>& cs, int id, int32_t value) {
  ComputeParam(*this, cs, id, PropertyKind::Int).bits[0] = static_cast<uint32_t>(value);
}
void CommandBuffer::SetComputeVectorParam(const Ref<ComputeShader>& cs, int id,
                                          const Vector4& value) {
  auto& v = ComputeParam(*this, cs, id, PropertyKind::Vector);
  for (int i = 0; i < 4; ++i)
    v.bits[static_cast<std::size_t>(i)] = std::bit_cast<uint32_t>(value[i]);
}
void CommandBuffer::SetComputeMatrixParam(const Ref<ComputeShader>& cs, int id,
                                          const Matrix4x4& value) {
  auto& v = ComputeParam(*this, cs, id, PropertyKind::Matrix);
  for (int i = 0; i < 16; ++i)
    v.bits[static_cast<std::size_t>(i)] = std::bit_cast<uint32_t>(value[i]);
}
void CommandBuffer::SetComputeTextureParam(const Ref<ComputeShader>& cs, int kernel, int id,
                                           const RenderTargetIdentifier& texture) {
  auto& c = Add(CommandKind::SetComputeBinding);
  c.compute = cs;
  c.kernel = kernel;
  c.value.id = id;
  c.value.kind = PropertyKind::Texture;
  c.source = texture;
}
void CommandBuffer::SetComputeBufferParam(const Ref<ComputeShader>& cs, int kernel, int id,
                                          const Ref<ComputeBuffer>& buffer) {
  auto& c = Add(CommandKind::SetComputeBinding);
  c.compute = cs;
  c.kernel = kernel;
  c.value.id = id;
  c.value.kind = PropertyKind::Buffer;
  c.value.buffer = buffer;
}
void CommandBuffer::DispatchCompute(const Ref<ComputeShader>& cs, int kernel, int x, int y, int z) {
  auto& c = Add(CommandKind::DispatchCompute);
  c.compute = cs;
  c.kernel = kernel;
  c.groups[0] = x;
  c.groups[1] = y;
  c.groups[2] = z;
}

void CommandBuffer::BeginSample(std::string_view name) {
  Add(CommandKind::BeginSample).text.assign(name);
}
void CommandBuffer::EndSample(std::string_view name) {
  Add(CommandKind::EndSample).text.assign(name);
}

namespace {
struct BufferPool {
  std::vector<std::unique_ptr<CommandBuffer>> free;
  std::vector<std::unique_ptr<CommandBuffer>> lent;
};
BufferPool& Buffers() {
  static BufferPool pool;
  return pool;
}
}  // namespace

CommandBuffer* CommandBufferPool::Get(std::string_view name) {
  auto& pool = Buffers();
  std::unique_ptr<CommandBuffer> b;
  if (!pool.free.empty()) {
    b = std::move(pool.free.back());
    pool.free.pop_back();
  } else {
    b = std::make_unique<CommandBuffer>();
  }
  b->set_name(name);
  b->Clear();
  pool.lent.push_back(std::move(b));
  return pool.lent.back().get();
}

void CommandBufferPool::Release(CommandBuffer* buffer) {
  auto& pool = Buffers();
  auto it = std::find_if(pool.lent.begin(), pool.lent.end(),
                         [&](const auto& b) { return b.get() == buffer; });
  if (it == pool.lent.end()) return;
  (*it)->Clear();
  pool.free.push_back(std::move(*it));
  pool.lent.erase(it);
}

std::size_t CommandBufferPool::freeCount() {
  return Buffers().free.size();
}

}  // namespace engine
