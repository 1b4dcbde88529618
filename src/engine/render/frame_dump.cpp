#include "engine/render/frame_dump.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>

#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/compute.h"
#include "engine/render/texture.h"

namespace engine {

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::OStreamWrapper>;

struct Pass {
  int event = -1;
  std::string name;
  std::vector<const FrameRecord*> records;
};

struct CameraEntry {
  Ref<Camera> camera;
  std::vector<Pass> passes;
  std::vector<Ref<Texture>> notReturned;
};

struct Frame {
  std::vector<CameraEntry> cameras;
  std::vector<const FrameRecord*> outside;
};

void AddToPasses(CameraEntry& entry, const FrameRecord& r) {
  bool starts = r.command.kind == CommandKind::PassBegin;
  if (entry.passes.empty() || starts || entry.passes.back().event != r.passEvent) {
    entry.passes.push_back({r.passEvent, starts ? r.command.text : std::string(), {}});
  }
  entry.passes.back().records.push_back(&r);
}

Frame Group(const FrameLog& log) {
  Frame frame;
  for (const FrameRecord& r : log.records()) {
    if (!r.camera) {
      frame.outside.push_back(&r);
      continue;
    }
    // A camera's records go to its latest entry: a nested camera's records carry their
    // own camera, and a camera rendered again begins a new entry.
    std::size_t at = frame.cameras.size();
    if (r.command.kind != CommandKind::CameraBegin) {
      for (std::size_t i = frame.cameras.size(); i-- > 0;) {
        if (frame.cameras[i].camera == r.camera) {
          at = i;
          break;
        }
      }
    }
    if (at == frame.cameras.size()) frame.cameras.push_back({r.camera, {}, {}});
    CameraEntry& entry = frame.cameras[at];
    AddToPasses(entry, r);
    if (r.command.kind == CommandKind::TemporariesNotReturned)
      entry.notReturned.insert(entry.notReturned.end(), r.textures.begin(), r.textures.end());
  }
  return frame;
}

void String(Writer& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

void Key(Writer& w, std::string_view s) {
  w.Key(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// The shortest text that reads back as the same float.
void Float(Writer& w, float f) {
  if (!std::isfinite(f)) {
    w.Null();
    return;
  }
  std::string text = fmt::format("{}", f);
  w.RawValue(text.data(), text.size(), rapidjson::kNumberType);
}

void Floats(Writer& w, const float* f, int n) {
  w.StartArray();
  for (int i = 0; i < n; ++i) Float(w, f[i]);
  w.EndArray();
}

void Vector(Writer& w, const Vector4& v) {
  const float f[4] = {v.x, v.y, v.z, v.w};
  Floats(w, f, 4);
}

bool IsBackbuffer(const Texture& t) {
  // The device's screen texture: the only one it names so and hides.
  return t.name() == "Backbuffer" && t.hideFlags() == HideFlags::NotSavedAndHidden;
}

void TextureValue(Writer& w, const Texture* t) {
  if (!t) {
    w.Null();
  } else if (IsBackbuffer(*t)) {
    String(w, "Backbuffer");
  } else {
    w.StartObject();
    Key(w, "name");
    String(w, t->name());
    Key(w, "width");
    w.Int(t->width());
    Key(w, "height");
    w.Int(t->height());
    w.EndObject();
  }
}

void Textures(Writer& w, const std::vector<Ref<Texture>>& textures) {
  w.StartArray();
  for (const auto& t : textures) TextureValue(w, t.get());
  w.EndArray();
}

std::string NameOf(int id) {
  const std::string& name = PropertyName(id);
  return name.empty() ? fmt::format("#{}", id) : name;
}

void Value(Writer& w, const PropertyValue& v) {
  switch (v.kind) {
    case PropertyKind::Float:
      Float(w, v.asFloat());
      break;
    case PropertyKind::Int:
      w.Int(v.asInt());
      break;
    case PropertyKind::Vector:
      Vector(w, v.asVector());
      break;
    case PropertyKind::Matrix:
      Floats(w, v.asMatrix().m, 16);
      break;
    case PropertyKind::Texture:
      TextureValue(w, v.texture.get());
      break;
    case PropertyKind::FloatArray:
      w.StartArray();
      for (std::size_t i = 0; i < v.arrayLength(); ++i) Float(w, v.arrayFloat(i));
      w.EndArray();
      break;
    case PropertyKind::VectorArray:
      w.StartArray();
      for (std::size_t i = 0; i < v.arrayLength(); ++i) Vector(w, v.arrayVector(i));
      w.EndArray();
      break;
    case PropertyKind::MatrixArray:
      w.StartArray();
      for (std::size_t i = 0; i < v.arrayLength(); ++i) Floats(w, v.arrayMatrix(i).m, 16);
      w.EndArray();
      break;
    case PropertyKind::Buffer:
      if (v.buffer)
        String(w, v.buffer->name());
      else
        w.Null();
      break;
  }
}

void Sheet(Writer& w, const PropertySheet& sheet) {
  w.StartObject();
  for (const PropertyValue& v : sheet.values()) {
    Key(w, NameOf(v.id));
    Value(w, v);
  }
  w.EndObject();
}

void Strings(Writer& w, const std::vector<std::string>& list) {
  w.StartArray();
  for (const auto& s : list) String(w, s);
  w.EndArray();
}

bool IsDraw(CommandKind kind) {
  switch (kind) {
    case CommandKind::DrawRenderer:
    case CommandKind::DrawMesh:
    case CommandKind::DrawProcedural:
    case CommandKind::DrawMeshInstancedIndirect:
    case CommandKind::DrawRenderers:
    case CommandKind::Blit:
      return true;
    default:
      return false;
  }
}

void Command(Writer& w, const FrameRecord& r) {
  const RenderCommand& c = r.command;
  w.StartObject();
  Key(w, "sequence");
  w.Uint64(r.sequence);
  Key(w, "kind");
  String(w, CommandKindName(c.kind));
  Key(w, "buffer");
  String(w, r.buffer);
  if (r.colorTargetCount > 0 || r.depthTarget) {
    Key(w, "targets");
    w.StartObject();
    Key(w, "color");
    w.StartArray();
    for (int i = 0; i < r.colorTargetCount && i < 2; ++i) TextureValue(w, r.colorTargets[i].get());
    w.EndArray();
    Key(w, "depth");
    TextureValue(w, r.depthTarget.get());
    w.EndObject();
  }
  if (c.renderer) {
    Key(w, "renderer");
    String(w, c.renderer->name());
  }
  if (c.mesh) {
    Key(w, "mesh");
    String(w, c.mesh->name());
  }
  if (c.material) {
    Key(w, "material");
    String(w, c.material->name());
    Key(w, "shader");
    String(w, c.material->shaderName());
  }
  if (IsDraw(c.kind)) {
    Key(w, "pass");
    w.Int(c.pass);
  }
  switch (c.kind) {
    case CommandKind::DrawRenderer:
    case CommandKind::DrawMesh:
    case CommandKind::DrawMeshInstancedIndirect:
      Key(w, "subMesh");
      w.Int(c.subMesh);
      break;
    case CommandKind::DrawProcedural:
      Key(w, "vertexCount");
      w.Int(c.vertexCount);
      Key(w, "instanceCount");
      w.Int(c.instanceCount);
      break;
    case CommandKind::DrawRenderers:
      Key(w, "passTags");
      Strings(w, c.passTags);
      Key(w, "drawn");
      w.StartArray();
      for (const auto& renderer : r.drawn) {
        if (renderer)
          String(w, renderer->name());
        else
          w.Null();
      }
      w.EndArray();
      break;
    default:
      break;
  }
  if (c.hasBlock) {
    Key(w, "block");
    Sheet(w, c.block);
  }
  if (!r.materialState.empty()) {
    Key(w, c.kind == CommandKind::DispatchCompute ? "computeValues" : "materialValues");
    Sheet(w, r.materialState);
  }
  if (c.material) {
    Key(w, "materialKeywords");
    Strings(w, r.materialKeywords);
  }
  if (IsDraw(c.kind)) {
    Key(w, "globalKeywords");
    Strings(w, r.globalKeywords);
  }
  if (r.sourceTexture) {
    Key(w, "source");
    TextureValue(w, r.sourceTexture.get());
  }
  switch (c.kind) {
    case CommandKind::SetGlobal:
    case CommandKind::SetComputeParam:
    case CommandKind::SetComputeBinding:
      Key(w, "value");
      w.StartObject();
      Key(w, NameOf(r.command.value.id));
      Value(w, r.command.value);
      w.EndObject();
      break;
    case CommandKind::GetTemporaryRT:
    case CommandKind::ReleaseTemporaryRT:
      Key(w, "temporary");
      w.StartObject();
      Key(w, "name");
      String(w, NameOf(c.nameId));
      Key(w, "texture");
      TextureValue(w, r.textures.empty() ? nullptr : r.textures.front().get());
      w.EndObject();
      break;
    case CommandKind::TemporariesNotReturned:
      Key(w, "textures");
      Textures(w, r.textures);
      break;
    case CommandKind::DispatchCompute:
      Key(w, "compute");
      w.StartObject();
      Key(w, "shader");
      if (c.compute)
        String(w, c.compute->name());
      else
        w.Null();
      Key(w, "kernel");
      if (c.compute && c.kernel >= 0 &&
          static_cast<std::size_t>(c.kernel) < c.compute->kernels.size())
        String(w, c.compute->kernels[static_cast<std::size_t>(c.kernel)].name);
      else
        w.Null();
      Key(w, "threadGroups");
      w.StartArray();
      for (int g : c.groups) w.Int(g);
      w.EndArray();
      w.EndObject();
      break;
    default:
      break;
  }
  if (!c.text.empty()) {
    Key(w, "text");
    String(w, c.text);
  }
  w.EndObject();
}

void Commands(Writer& w, const std::vector<const FrameRecord*>& records) {
  w.StartArray();
  for (const FrameRecord* r : records) Command(w, *r);
  w.EndArray();
}

}  // namespace

void WriteFrameJson(const FrameLog& log, std::ostream& out) {
  Frame frame = Group(log);
  rapidjson::OStreamWrapper stream(out);
  Writer w(stream);
  w.SetIndent(' ', 1);
  w.StartObject();
  Key(w, "records");
  w.Uint64(log.size());
  Key(w, "cameras");
  w.StartArray();
  for (const CameraEntry& entry : frame.cameras) {
    const Camera& camera = *entry.camera;
    w.StartObject();
    Key(w, "name");
    String(w, camera.name());
    Key(w, "instanceId");
    w.Int(camera.GetInstanceID());
    Key(w, "target");
    if (camera.targetTexture)
      TextureValue(w, camera.targetTexture.get());
    else
      String(w, "Backbuffer");
    Key(w, "passes");
    w.StartArray();
    for (const Pass& pass : entry.passes) {
      w.StartObject();
      Key(w, "event");
      w.Int(pass.event);
      Key(w, "name");
      String(w, pass.name);
      Key(w, "commands");
      Commands(w, pass.records);
      w.EndObject();
    }
    w.EndArray();
    Key(w, "temporariesNotReturned");
    Textures(w, entry.notReturned);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "outside");
  Commands(w, frame.outside);
  w.EndObject();
  stream.Flush();
}

}  // namespace engine
