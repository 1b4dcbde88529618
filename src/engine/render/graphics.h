#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/command_buffer.h"
#include "engine/render/material.h"

namespace engine {

class Camera;
class Shader;

// One executed command as the device saw it: the record, where it came from, and what
// it resolved to when it ran (targets, the material's values then, the keywords on).
struct FrameRecord {
  uint64_t sequence = 0;
  RenderCommand command;
  std::string buffer;  // the command buffer's name; "" for a direct call
  Ref<Camera> camera;  // the camera being rendered, if any
  int passEvent = -1;  // the render-pass event of the pass running, if any
  Ref<Texture> colorTargets[2];
  int colorTargetCount = 0;
  Ref<Texture> depthTarget;
  Ref<Texture> sourceTexture;
  PropertySheet materialState;
  std::vector<std::string> materialKeywords;
  std::vector<std::string> globalKeywords;
  bool invertCulling = false;
  Matrix4x4 deviceProjection;  // SetViewProjectionMatrices: the device form
  Ref<Shader> replacementShader;
  std::string replacementTag;
  // DrawRenderers: what it drew, in order; TemporariesNotReturned: the textures.
  std::vector<Ref<Renderer>> drawn;
  std::vector<Ref<Texture>> textures;

  void Reset(CommandKind kind);
  // All but the command and the keyword lists, which a draw's record copies over (so that
  // they keep their room).
  void ResetAllButCommand();
};

// Everything the device executed, in order, since the log was last cleared (the
// pipeline clears it as each frame's rendering begins).
class FrameLog {
 public:
  std::span<const FrameRecord> records() const { return {records_.data(), size_}; }
  std::size_t size() const { return size_; }
  void Clear() { size_ = 0; }
  FrameRecord& Append(CommandKind kind);
  // A record of a copy of `command`.
  FrameRecord& Append(const RenderCommand& command);
  // The record of a sequence number still in the log; null otherwise.
  const FrameRecord* Find(uint64_t sequence) const;
  std::size_t Count(CommandKind kind) const;
  std::vector<const FrameRecord*> Select(const std::function<bool(const FrameRecord&)>& keep) const;
  uint64_t lastSequence() const { return nextSequence_ - 1; }

 private:
  std::vector<FrameRecord> records_;  // entries past size_ are kept for reuse
  std::size_t size_ = 0;
  uint64_t nextSequence_ = 1;
};

// The device's global shader properties and keywords. Direct writes are logged as they
// happen; writes from command buffers are logged as those commands.
class GlobalProperties {
 public:
  void SetFloat(int id, float v);
  void SetInt(int id, int32_t v);
  void SetVector(int id, const Vector4& v);
  void SetMatrix(int id, const Matrix4x4& v);
  void SetTexture(int id, Ref<Texture> v);
  void SetFloatArray(int id, std::span<const float> v);
  void SetVectorArray(int id, std::span<const Vector4> v);
  void SetMatrixArray(int id, std::span<const Matrix4x4> v);
  void SetBuffer(int id, Ref<ComputeBuffer> v);
  void SetKeyword(std::string_view keyword, bool on);
  bool IsKeywordEnabled(std::string_view keyword) const;
  const std::vector<std::string>& keywords() const { return keywords_; }
  const PropertySheet& sheet() const { return sheet_; }

  // Without logging: the executor applying a command's effect.
  void Apply(const PropertyValue& value) { sheet_.Set(value); }
  void ApplyKeyword(std::string_view keyword, bool on);
  void Reset();

 private:
  void Logged(int id);
  PropertySheet sheet_;
  std::vector<std::string> keywords_;  // sorted
};

// A draw queued for the cameras of this frame, outside any command buffer.
struct QueuedDraw {
  CommandKind kind = CommandKind::DrawMesh;  // or DrawMeshInstancedIndirect
  Ref<Mesh> mesh;
  Matrix4x4 matrix;
  Ref<Material> material;
  int layer = 0;
  Ref<Camera> camera;  // null: every camera
  int subMesh = 0;
  bool hasBlock = false;
  PropertySheet block;
  bool castShadows = true;
  bool receiveShadows = true;
  Bounds bounds;
  Ref<ComputeBuffer> argsBuffer;
  int argsOffset = 0;
  bool lightProbes = true;
};

// The recording device: executes command buffers and direct calls into the frame log.
class Graphics {
 public:
  static FrameLog& log();
  static GlobalProperties& globals();

  static void ExecuteCommandBuffer(const CommandBuffer& buffer);
  // One command, as if from the named buffer ("" for a direct call).
  static void Execute(const RenderCommand& command, std::string_view buffer);
  // Immediate blits: source into dest (null: the camera target) through a material pass.
  static void Blit(const Ref<Texture>& source, const Ref<RenderTexture>& dest);
  static void Blit(const Ref<Texture>& source, const Ref<RenderTexture>& dest,
                   const Ref<Material>& material, int pass = -1);

  // Draws for the cameras that render this frame (all cameras when `camera` is null).
  static void DrawMesh(const Ref<Mesh>& mesh, const Matrix4x4& matrix,
                       const Ref<Material>& material, int layer,
                       const Ref<Camera>& camera = nullptr, int subMesh = 0,
                       const MaterialPropertyBlock* block = nullptr, bool castShadows = true,
                       bool receiveShadows = true);
  static void DrawMeshInstancedIndirect(const Ref<Mesh>& mesh, int subMesh,
                                        const Ref<Material>& material, const Bounds& bounds,
                                        const Ref<ComputeBuffer>& args, int argsOffset = 0,
                                        const MaterialPropertyBlock* block = nullptr,
                                        bool castShadows = true, bool receiveShadows = true,
                                        int layer = 0, const Ref<Camera>& camera = nullptr,
                                        bool lightProbes = true);
  static std::span<const QueuedDraw> queuedDraws();
  // The frame's end drops the frame's queued draws.
  static void ClearQueuedDraws();

  // The screen: what the camera target is for a camera without a target texture.
  static const Ref<RenderTexture>& backbuffer();

  // --- state the pipeline keeps while it renders ---
  struct CameraScope {
    Ref<Camera> camera;
    int passEvent = -1;
  };
  static void PushCamera(const Ref<Camera>& camera);
  static void PopCamera();
  static Ref<Camera> currentCamera();
  static void SetPassEvent(int event);
  static void SetReplacementShader(const Ref<Shader>& shader, std::string_view tag);
  // The texture an identifier names now; null when it names nothing.
  static Ref<Texture> Resolve(const RenderTargetIdentifier& id);
  // The texture bound to a temporary id, if any.
  static Ref<RenderTexture> FindTemporary(int nameId);
  // Appends a record of the pipeline's own (markers, culled draws) stamped like the rest.
  static FrameRecord& Record(CommandKind kind);
  // Records a draw of `material` with the state now in force (targets written, material
  // values, keywords); used by the executor and the pipeline's culled draws.
  static FrameRecord& RecordDraw(const RenderCommand& command, std::string_view buffer);

  // Everything back to a fresh device (engine reset).
  static void Reset();
};

}  // namespace engine
