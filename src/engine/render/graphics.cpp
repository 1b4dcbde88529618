#include "engine/render/graphics.h"

#include <algorithm>
#include <utility>

#include "engine/core/runtime.h"
#include "engine/core/screen.h"
#include "engine/render/components.h"
#include "engine/render/compute.h"
#include "engine/render/device.h"
#include "engine/render/shader.h"

namespace engine {

namespace {

struct DeviceState {
  FrameLog log;
  GlobalProperties globals;
  std::vector<QueuedDraw> queued;
  std::size_t queuedCount = 0;
  std::vector<Graphics::CameraScope> cameras;
  Ref<Texture> color[2];
  int colorCount = 0;
  Ref<Texture> depth;
  std::vector<std::pair<int, Ref<RenderTexture>>> temps;  // temporaries by property id
  Ref<Shader> replacement;
  std::string replacementTag;
  Ref<RenderTexture> backbuffer;
};

DeviceState& State() {
  static DeviceState state;
  static bool hooked = [] {
    Runtime::AddResetHook([] { Graphics::Reset(); });
    return true;
  }();
  (void)hooked;
  return state;
}

void MarkTargets(const FrameRecord& r) {
  TextureWrite w{r.sequence, static_cast<int>(r.command.kind)};
  for (int i = 0; i < r.colorTargetCount; ++i)
    if (r.colorTargets[i]) r.colorTargets[i]->MarkWritten(w);
  if (r.depthTarget && r.depthTarget != r.colorTargets[0]) r.depthTarget->MarkWritten(w);
}

// A clear writes only what it clears: a depth-only clear leaves the colour's last writer
// (the image it holds) as it was.
void MarkCleared(const FrameRecord& r) {
  TextureWrite w{r.sequence, static_cast<int>(r.command.kind)};
  if (r.command.clearColor)
    for (int i = 0; i < r.colorTargetCount; ++i)
      if (r.colorTargets[i]) r.colorTargets[i]->MarkWritten(w);
  if (!r.command.clearDepth || !r.depthTarget) return;
  // The colour target standing in for the depth has one only with depth bits.
  const auto* rt = dynamic_cast<const RenderTexture*>(r.depthTarget.get());
  if (r.depthTarget != r.colorTargets[0] || (rt && rt->depth() > 0)) r.depthTarget->MarkWritten(w);
}

void StampTargets(FrameRecord& r) {
  auto& s = State();
  r.colorTargetCount = s.colorCount;
  for (int i = 0; i < 2; ++i) r.colorTargets[i] = i < s.colorCount ? s.color[i] : nullptr;
  r.depthTarget = s.depth;
}

void SnapshotMaterial(FrameRecord& r, const Material& m) {
  r.materialState = m.properties();
  r.materialKeywords.assign(m.shaderKeywords().begin(), m.shaderKeywords().end());
}

void BindTargets(const RenderCommand& c) {
  auto& s = State();
  s.colorCount = c.colorCount;
  for (int i = 0; i < 2; ++i)
    s.color[i] = i < c.colorCount ? Graphics::Resolve(c.color[i]) : nullptr;
  s.depth = c.hasDepth ? Graphics::Resolve(c.depth) : s.color[0];
}

}  // namespace

void FrameRecord::Reset(CommandKind kind) {
  command.Reset(kind);
  ResetAllButCommand();
  materialKeywords.clear();
  globalKeywords.clear();
}

void FrameRecord::ResetAllButCommand() {
  buffer.clear();
  camera.reset();
  passEvent = -1;
  colorTargets[0].reset();
  colorTargets[1].reset();
  colorTargetCount = 0;
  depthTarget.reset();
  sourceTexture.reset();
  materialState.Clear();
  invertCulling = false;
  deviceProjection = Matrix4x4::identity();
  replacementShader.reset();
  replacementTag.clear();
  drawn.clear();
  textures.clear();
}

FrameRecord& FrameLog::Append(CommandKind kind) {
  if (size_ == records_.size()) records_.emplace_back();
  FrameRecord& r = records_[size_++];
  r.Reset(kind);
  r.sequence = nextSequence_++;
  return r;
}

FrameRecord& FrameLog::Append(const RenderCommand& command) {
  if (size_ == records_.size()) records_.emplace_back();
  FrameRecord& r = records_[size_++];
  r.ResetAllButCommand();
  r.command = command;
  r.sequence = nextSequence_++;
  return r;
}

const FrameRecord* FrameLog::Find(uint64_t sequence) const {
  if (size_ == 0 || sequence < records_[0].sequence) return nullptr;
  uint64_t i = sequence - records_[0].sequence;
  return i < size_ ? &records_[i] : nullptr;
}

std::size_t FrameLog::Count(CommandKind kind) const {
  return static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(size_),
                    [kind](const FrameRecord& r) { return r.command.kind == kind; }));
}

std::vector<const FrameRecord*> FrameLog::Select(
    const std::function<bool(const FrameRecord&)>& keep) const {
  std::vector<const FrameRecord*> out;
  for (std::size_t i = 0; i < size_; ++i)
    if (keep(records_[i])) out.push_back(&records_[i]);
  return out;
}

// --- globals ---

void GlobalProperties::Logged(int id) {
  FrameRecord& r = Graphics::Record(CommandKind::SetGlobal);
  if (const PropertyValue* v = sheet_.Find(id)) {
    r.command.value.id = v->id;
    r.command.value.kind = v->kind;
    r.command.value.bits = v->bits;
    r.command.value.array.assign(v->array.begin(), v->array.end());
    r.command.value.texture = v->texture;
    r.command.value.buffer = v->buffer;
  }
}

void GlobalProperties::SetFloat(int id, float v) {
  sheet_.SetFloat(id, v);
  Logged(id);
}
void GlobalProperties::SetInt(int id, int32_t v) {
  sheet_.SetInt(id, v);
  Logged(id);
}
void GlobalProperties::SetVector(int id, const Vector4& v) {
  sheet_.SetVector(id, v);
  Logged(id);
}
void GlobalProperties::SetMatrix(int id, const Matrix4x4& v) {
  sheet_.SetMatrix(id, v);
  Logged(id);
}
void GlobalProperties::SetTexture(int id, Ref<Texture> v) {
  sheet_.SetTexture(id, std::move(v));
  Logged(id);
}
void GlobalProperties::SetFloatArray(int id, std::span<const float> v) {
  sheet_.SetFloatArray(id, v);
  Logged(id);
}
void GlobalProperties::SetVectorArray(int id, std::span<const Vector4> v) {
  sheet_.SetVectorArray(id, v);
  Logged(id);
}
void GlobalProperties::SetMatrixArray(int id, std::span<const Matrix4x4> v) {
  sheet_.SetMatrixArray(id, v);
  Logged(id);
}
void GlobalProperties::SetBuffer(int id, Ref<ComputeBuffer> v) {
  sheet_.SetBuffer(id, std::move(v));
  Logged(id);
}

void GlobalProperties::ApplyKeyword(std::string_view keyword, bool on) {
  auto it = std::lower_bound(keywords_.begin(), keywords_.end(), keyword);
  bool present = it != keywords_.end() && *it == keyword;
  if (on && !present) keywords_.insert(it, std::string(keyword));
  if (!on && present) keywords_.erase(it);
}

void GlobalProperties::SetKeyword(std::string_view keyword, bool on) {
  ApplyKeyword(keyword, on);
  Graphics::Record(on ? CommandKind::EnableKeyword : CommandKind::DisableKeyword)
      .command.text.assign(keyword);
}

bool GlobalProperties::IsKeywordEnabled(std::string_view keyword) const {
  return std::binary_search(keywords_.begin(), keywords_.end(), keyword);
}

void GlobalProperties::Reset() {
  sheet_ = PropertySheet();
  keywords_.clear();
}

// --- the device ---

FrameLog& Graphics::log() {
  return State().log;
}
GlobalProperties& Graphics::globals() {
  return State().globals;
}

const Ref<RenderTexture>& Graphics::backbuffer() {
  auto& s = State();
  int w = std::max(Screen::width(), 1), h = std::max(Screen::height(), 1);
  if (!s.backbuffer || s.backbuffer->width() != w || s.backbuffer->height() != h) {
    s.backbuffer = std::make_shared<RenderTexture>(w, h, 24);
    s.backbuffer->set_name("Backbuffer");
    s.backbuffer->set_hideFlags(HideFlags::NotSavedAndHidden);
  }
  return s.backbuffer;
}

void Graphics::PushCamera(const Ref<Camera>& camera) {
  State().cameras.push_back({camera, -1});
}
void Graphics::PopCamera() {
  auto& s = State();
  if (!s.cameras.empty()) s.cameras.pop_back();
}
Ref<Camera> Graphics::currentCamera() {
  auto& s = State();
  return s.cameras.empty() ? nullptr : s.cameras.back().camera;
}
void Graphics::SetPassEvent(int event) {
  auto& s = State();
  if (!s.cameras.empty()) s.cameras.back().passEvent = event;
}
void Graphics::SetReplacementShader(const Ref<Shader>& shader, std::string_view tag) {
  State().replacement = shader;
  State().replacementTag.assign(tag);
}

Ref<RenderTexture> Graphics::FindTemporary(int nameId) {
  for (const auto& [id, t] : State().temps)
    if (id == nameId) return t;
  return nullptr;
}

Ref<Texture> Graphics::Resolve(const RenderTargetIdentifier& id) {
  switch (id.kind) {
    case RenderTargetIdentifier::Kind::None:
      return nullptr;
    case RenderTargetIdentifier::Kind::Texture:
      return id.texture;
    case RenderTargetIdentifier::Kind::Property:
      if (auto t = FindTemporary(id.nameId)) return t;
      return globals().sheet().GetTexture(id.nameId);
    case RenderTargetIdentifier::Kind::Builtin:
      if (id.builtin == BuiltinRenderTextureType::CurrentActive) return State().color[0];
      if (id.builtin == BuiltinRenderTextureType::CameraTarget) {
        auto camera = currentCamera();
        if (camera && camera->targetTexture) return camera->targetTexture;
        return backbuffer();
      }
      return nullptr;
  }
  return nullptr;
}

namespace {
// Stamps a new record with the camera and pass running.
FrameRecord& Stamped(FrameRecord& r) {
  auto& s = State();
  if (!s.cameras.empty()) {
    r.camera = s.cameras.back().camera;
    r.passEvent = s.cameras.back().passEvent;
  }
  return r;
}
}  // namespace

FrameRecord& Graphics::Record(CommandKind kind) {
  return Stamped(State().log.Append(kind));
}

FrameRecord& Graphics::RecordDraw(const RenderCommand& command, std::string_view buffer) {
  auto& s = State();
  FrameRecord& r = Stamped(s.log.Append(command));
  r.buffer.assign(buffer);
  StampTargets(r);
  if (command.material)
    SnapshotMaterial(r, *command.material);
  else
    r.materialKeywords.clear();
  r.globalKeywords.assign(s.globals.keywords().begin(), s.globals.keywords().end());
  r.invertCulling = GL::invertCulling;
  r.replacementShader = s.replacement;
  r.replacementTag.assign(s.replacementTag);
  MarkTargets(r);
  return r;
}

void Graphics::ExecuteCommandBuffer(const CommandBuffer& buffer) {
  for (const RenderCommand& c : buffer.commands()) Execute(c, buffer.name());
}

void Graphics::Execute(const RenderCommand& c, std::string_view buffer) {
  auto& s = State();
  {
    switch (c.kind) {
      case CommandKind::DrawRenderer:
      case CommandKind::DrawMesh:
      case CommandKind::DrawProcedural:
      case CommandKind::DrawMeshInstancedIndirect:
      case CommandKind::DrawRenderers:
        RecordDraw(c, buffer);
        return;
      default:
        break;
    }
    FrameRecord& r = Record(c.kind);
    r.command = c;
    r.buffer.assign(buffer);
    switch (c.kind) {
      case CommandKind::SetRenderTarget:
        BindTargets(c);
        StampTargets(r);
        break;
      case CommandKind::ClearRenderTarget:
        StampTargets(r);
        MarkCleared(r);
        break;
      case CommandKind::SetViewProjectionMatrices: {
        bool intoTexture = s.color[0] && s.color[0] != backbuffer();
        r.deviceProjection = GL::GetGPUProjectionMatrix(c.projection, intoTexture);
        StampTargets(r);
        break;
      }
      case CommandKind::SetInvertCulling:
        GL::invertCulling = c.flag;
        break;
      case CommandKind::Blit: {
        r.sourceTexture = Resolve(c.source);
        s.colorCount = 1;
        s.color[0] = Resolve(c.color[0]);
        s.color[1] = nullptr;
        s.depth = s.color[0];
        StampTargets(r);
        if (c.material) {
          SnapshotMaterial(r, *c.material);
          static const int mainTex = PropertyToID("_MainTex");
          r.materialState.SetTexture(mainTex, r.sourceTexture);
        }
        r.globalKeywords.assign(s.globals.keywords().begin(), s.globals.keywords().end());
        MarkTargets(r);
        break;
      }
      case CommandKind::CopyTexture:
      case CommandKind::GenerateMips:
        r.sourceTexture = Resolve(c.source);
        r.colorTargets[0] = Resolve(c.color[0]);
        r.colorTargetCount = 1;
        MarkTargets(r);
        break;
      case CommandKind::SetGlobal:
        if (c.value.kind == PropertyKind::Texture) {
          r.command.value.texture = Resolve(c.source);
          r.sourceTexture = r.command.value.texture;
        }
        s.globals.Apply(r.command.value);
        break;
      case CommandKind::EnableKeyword:
        s.globals.ApplyKeyword(c.text, true);
        break;
      case CommandKind::DisableKeyword:
        s.globals.ApplyKeyword(c.text, false);
        break;
      case CommandKind::GetTemporaryRT: {
        auto t = RenderTexture::GetTemporary(c.descriptor);
        t->filterMode = c.filter;
        auto it = std::find_if(s.temps.begin(), s.temps.end(),
                               [&](const auto& p) { return p.first == c.nameId; });
        if (it != s.temps.end()) {
          // The id names the newest temporary; the one it named goes back.
          RenderTexture::ReleaseTemporary(it->second);
          it->second = t;
        } else {
          s.temps.emplace_back(c.nameId, t);
        }
        // The temporary is also the global texture of its id.
        PropertyValue v;
        v.id = c.nameId;
        v.kind = PropertyKind::Texture;
        v.texture = t;
        s.globals.Apply(v);
        r.textures.push_back(t);
        break;
      }
      case CommandKind::ReleaseTemporaryRT: {
        auto it = std::find_if(s.temps.begin(), s.temps.end(),
                               [&](const auto& p) { return p.first == c.nameId; });
        if (it != s.temps.end()) {
          r.textures.push_back(it->second);
          RenderTexture::ReleaseTemporary(it->second);
          s.temps.erase(it);
        }
        break;
      }
      case CommandKind::SetComputeParam:
        if (c.compute) c.compute->parameters().Set(c.value);
        break;
      case CommandKind::SetComputeBinding:
        if (c.compute) {
          PropertyValue v = c.value;
          if (v.kind == PropertyKind::Texture) {
            v.texture = Resolve(c.source);
            r.sourceTexture = v.texture;
          }
          c.compute->bindings(c.kernel).Set(v);
        }
        break;
      case CommandKind::DispatchCompute:
        if (c.compute) {
          r.materialState = c.compute->parameters();
          if (const PropertySheet* b = std::as_const(*c.compute).bindings(c.kernel)) {
            for (const PropertyValue& v : b->values()) {
              r.materialState.Set(v);
              auto* rt = dynamic_cast<RenderTexture*>(v.texture.get());
              if (rt && rt->enableRandomWrite()) {
                rt->MarkWritten({r.sequence, static_cast<int>(c.kind)});
                r.textures.push_back(v.texture);
              }
            }
          }
        }
        break;
      default:
        break;
    }
  }
}

void Graphics::Blit(const Ref<Texture>& source, const Ref<RenderTexture>& dest) {
  Blit(source, dest, nullptr, -1);
}

void Graphics::Blit(const Ref<Texture>& source, const Ref<RenderTexture>& dest,
                    const Ref<Material>& material, int pass) {
  static RenderCommand blit;
  blit.Reset(CommandKind::Blit);
  blit.source = RenderTargetIdentifier(source);
  blit.color[0] = dest ? RenderTargetIdentifier(dest) : RenderTargetIdentifier::CameraTarget();
  blit.colorCount = 1;
  blit.material = material;
  blit.pass = pass;
  Execute(blit, "");
  blit.Reset(CommandKind::Blit);  // hold no references
}

namespace {
QueuedDraw& NextQueued(CommandKind kind, const MaterialPropertyBlock* block) {
  auto& s = State();
  if (s.queuedCount == s.queued.size()) s.queued.emplace_back();
  QueuedDraw& d = s.queued[s.queuedCount++];
  d = QueuedDraw{};
  d.kind = kind;
  if (block) {
    d.hasBlock = true;
    d.block = block->sheet();
  }
  return d;
}
}  // namespace

void Graphics::DrawMesh(const Ref<Mesh>& mesh, const Matrix4x4& matrix,
                        const Ref<Material>& material, int layer, const Ref<Camera>& camera,
                        int subMesh, const MaterialPropertyBlock* block, bool castShadows,
                        bool receiveShadows) {
  QueuedDraw& d = NextQueued(CommandKind::DrawMesh, block);
  d.mesh = mesh;
  d.matrix = matrix;
  d.material = material;
  d.layer = layer;
  d.camera = camera;
  d.subMesh = subMesh;
  d.castShadows = castShadows;
  d.receiveShadows = receiveShadows;
}

void Graphics::DrawMeshInstancedIndirect(const Ref<Mesh>& mesh, int subMesh,
                                         const Ref<Material>& material, const Bounds& bounds,
                                         const Ref<ComputeBuffer>& args, int argsOffset,
                                         const MaterialPropertyBlock* block, bool castShadows,
                                         bool receiveShadows, int layer, const Ref<Camera>& camera,
                                         bool lightProbes) {
  QueuedDraw& d = NextQueued(CommandKind::DrawMeshInstancedIndirect, block);
  d.mesh = mesh;
  d.subMesh = subMesh;
  d.material = material;
  d.bounds = bounds;
  d.argsBuffer = args;
  d.argsOffset = argsOffset;
  d.castShadows = castShadows;
  d.receiveShadows = receiveShadows;
  d.layer = layer;
  d.camera = camera;
  d.lightProbes = lightProbes;
}

std::span<const QueuedDraw> Graphics::queuedDraws() {
  auto& s = State();
  return {s.queued.data(), s.queuedCount};
}

void Graphics::ClearQueuedDraws() {
  auto& s = State();
  for (std::size_t i = 0; i < s.queuedCount; ++i) s.queued[i] = QueuedDraw{};
  s.queuedCount = 0;
}

void Graphics::Reset() {
  auto& s = State();
  s.log.Clear();
  s.globals.Reset();
  ClearQueuedDraws();
  s.cameras.clear();
  s.color[0] = s.color[1] = nullptr;
  s.colorCount = 0;
  s.depth.reset();
  s.temps.clear();
  s.replacement.reset();
  s.replacementTag.clear();
  s.backbuffer.reset();
}

}  // namespace engine
