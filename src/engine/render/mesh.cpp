#include "engine/render/mesh.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/error.h"

namespace engine {

KRODU_DEFINE_TYPE(Mesh, "Engine.Mesh")
KRODU_DEFINE_TYPE(BillboardAsset, "Engine.BillboardAsset")

namespace {

// Indices per primitive; 1 for the kinds that take any count.
int IndicesPerPrimitive(MeshTopology topology) {
  switch (topology) {
    case MeshTopology::Triangles:
      return 3;
    case MeshTopology::Quads:
      return 4;
    case MeshTopology::Lines:
      return 2;
    case MeshTopology::LineStrip:
    case MeshTopology::Points:
      return 1;
  }
  return 1;
}

template <class T>
void Resize(std::vector<T>& stream, std::size_t count) {
  if (!stream.empty()) stream.resize(count, T{});
}

Vector4 Widen(const Vector2& v) {
  return {v.x, v.y, 0, 0};
}
Vector4 Widen(const Vector3& v) {
  return {v.x, v.y, v.z, 0};
}
Vector4 Widen(const Vector4& v) {
  return v;
}

template <class V>
V Narrow(const Vector4& v);
template <>
Vector2 Narrow<Vector2>(const Vector4& v) {
  return v.xy();
}
template <>
Vector3 Narrow<Vector3>(const Vector4& v) {
  return v.xyz();
}
template <>
Vector4 Narrow<Vector4>(const Vector4& v) {
  return v;
}

}  // namespace

std::string Mesh::Describe() const {
  return name().empty() ? std::string("a mesh") : fmt::format("mesh '{}'", name());
}

void Mesh::RequireReadable(const char* what) const {
  if (!readable_)
    throw Exception(fmt::format(
        "Not allowed to access {} of {}: it is not readable (its data was uploaded to the device "
        "and released on the CPU)",
        what, Describe()));
}

void Mesh::CheckStreamSize(std::size_t size, const char* what) const {
  if (size != 0 && size != vertices_.size())
    throw Exception(fmt::format("{}: {} has {} entries for {} vertices", Describe(), what, size,
                                vertices_.size()));
}

void Mesh::CheckSubMeshIndex(int index, const char* what) const {
  if (index < 0 || index >= subMeshCount())
    throw Exception(fmt::format("{}: {} of sub-mesh {}, but it has {} sub-meshes", Describe(), what,
                                index, subMeshCount()));
}

void Mesh::CheckDescriptor(const SubMeshDescriptor& d) const {
  if (d.indexStart < 0 || d.indexCount < 0 ||
      static_cast<std::size_t>(d.indexStart) + static_cast<std::size_t>(d.indexCount) >
          indices_.size())
    throw Exception(fmt::format("{}: a sub-mesh of indices {}..{} past an index buffer of {}",
                                Describe(), d.indexStart, d.indexStart + d.indexCount,
                                indices_.size()));
  if (d.indexCount % IndicesPerPrimitive(d.topology))
    throw Exception(
        fmt::format("{}: {} indices do not make whole primitives", Describe(), d.indexCount));
  for (int i = d.indexStart; i < d.indexStart + d.indexCount; ++i) {
    int64_t vertex = int64_t{indices_[static_cast<std::size_t>(i)]} + d.baseVertex;
    if (vertex < 0 || vertex >= vertexCount())
      throw Exception(fmt::format("{}: index {} (vertex {}) is out of its {} vertices", Describe(),
                                  i, vertex, vertexCount()));
  }
}

Bounds Mesh::BoundsOf(const SubMeshDescriptor& d) const {
  Bounds b;
  bool first = true;
  for (int i = d.indexStart; i < d.indexStart + d.indexCount; ++i) {
    const Vector3& v =
        vertices_[static_cast<std::size_t>(indices_[static_cast<std::size_t>(i)] + d.baseVertex)];
    if (first)
      b.SetMinMax(v, v);
    else
      b.Encapsulate(v);
    first = false;
  }
  return b;
}

// --- vertex streams ---

const std::vector<Vector3>& Mesh::vertices() const {
  RequireReadable("vertices");
  return vertices_;
}

void Mesh::set_vertices(std::vector<Vector3> vertices) {
  RequireReadable("vertices");
  for (const SubMeshDescriptor& d : subMeshes_)
    for (int i = d.indexStart; i < d.indexStart + d.indexCount; ++i)
      if (int64_t{indices_[static_cast<std::size_t>(i)]} + d.baseVertex >=
          static_cast<int64_t>(vertices.size()))
        throw Exception(
            fmt::format("{}: {} vertices are too few for its indices (clear the mesh first)",
                        Describe(), vertices.size()));
  const std::size_t n = vertices.size();
  vertices_ = std::move(vertices);
  Resize(normals_, n);
  Resize(tangents_, n);
  Resize(colors_, n);
  Resize(boneWeights_, n);
  for (UVChannel& c : uvs_) Resize(c.values, n);
  RecalculateBounds();
}

const std::vector<Vector3>& Mesh::normals() const {
  RequireReadable("normals");
  return normals_;
}

void Mesh::set_normals(std::vector<Vector3> normals) {
  RequireReadable("normals");
  CheckStreamSize(normals.size(), "normals");
  normals_ = std::move(normals);
}

const std::vector<Vector4>& Mesh::tangents() const {
  RequireReadable("tangents");
  return tangents_;
}

void Mesh::set_tangents(std::vector<Vector4> tangents) {
  RequireReadable("tangents");
  CheckStreamSize(tangents.size(), "tangents");
  tangents_ = std::move(tangents);
}

const std::vector<Color>& Mesh::colors() const {
  RequireReadable("colors");
  return colors_;
}

void Mesh::set_colors(std::vector<Color> colors) {
  RequireReadable("colors");
  CheckStreamSize(colors.size(), "colors");
  colors_ = std::move(colors);
}

VertexAttribute Mesh::TexCoordAttribute(int channel) {
  if (channel < 0 || channel >= kMaxUVChannels)
    throw Exception(fmt::format("texture coordinate channel {} is not 0..7", channel));
  return static_cast<VertexAttribute>(static_cast<int>(VertexAttribute::TexCoord0) + channel);
}

template <class V>
void Mesh::StoreUVs(int channel, std::span<const V> uvs, int dimension) {
  TexCoordAttribute(channel);
  RequireReadable("uv");
  CheckStreamSize(uvs.size(), "uv");
  UVChannel& c = uvs_[static_cast<std::size_t>(channel)];
  c.values.clear();
  c.dimension = uvs.empty() ? 0 : dimension;
  for (const V& v : uvs) c.values.push_back(Widen(v));
}

template <class V>
void Mesh::LoadUVs(int channel, std::vector<V>& uvs) const {
  TexCoordAttribute(channel);
  RequireReadable("uv");
  uvs.clear();
  for (const Vector4& v : uvs_[static_cast<std::size_t>(channel)].values)
    uvs.push_back(Narrow<V>(v));
}

void Mesh::SetUVs(int channel, std::span<const Vector2> uvs) {
  StoreUVs(channel, uvs, 2);
}
void Mesh::SetUVs(int channel, std::span<const Vector3> uvs) {
  StoreUVs(channel, uvs, 3);
}
void Mesh::SetUVs(int channel, std::span<const Vector4> uvs) {
  StoreUVs(channel, uvs, 4);
}
void Mesh::GetUVs(int channel, std::vector<Vector2>& uvs) const {
  LoadUVs(channel, uvs);
}
void Mesh::GetUVs(int channel, std::vector<Vector3>& uvs) const {
  LoadUVs(channel, uvs);
}
void Mesh::GetUVs(int channel, std::vector<Vector4>& uvs) const {
  LoadUVs(channel, uvs);
}

std::vector<Vector2> Mesh::uv() const {
  std::vector<Vector2> out;
  GetUVs(0, out);
  return out;
}

bool Mesh::HasVertexAttribute(VertexAttribute attribute) const {
  return GetVertexAttributeDimension(attribute) > 0;
}

int Mesh::GetVertexAttributeDimension(VertexAttribute attribute) const {
  switch (attribute) {
    case VertexAttribute::Position:
      return vertices_.empty() ? 0 : 3;
    case VertexAttribute::Normal:
      return normals_.empty() ? 0 : 3;
    case VertexAttribute::Tangent:
      return tangents_.empty() ? 0 : 4;
    case VertexAttribute::Color:
      return colors_.empty() ? 0 : 4;
    case VertexAttribute::BlendWeight:
    case VertexAttribute::BlendIndices:
      return boneWeights_.empty() ? 0 : 4;
    default:
      break;
  }
  int channel = static_cast<int>(attribute) - static_cast<int>(VertexAttribute::TexCoord0);
  return uvs_[static_cast<std::size_t>(channel)].dimension;
}

const std::vector<BoneWeight>& Mesh::boneWeights() const {
  RequireReadable("boneWeights");
  return boneWeights_;
}

void Mesh::set_boneWeights(std::vector<BoneWeight> weights) {
  RequireReadable("boneWeights");
  CheckStreamSize(weights.size(), "boneWeights");
  boneWeights_ = std::move(weights);
}

const std::vector<Matrix4x4>& Mesh::bindposes() const {
  RequireReadable("bindposes");
  return bindposes_;
}

void Mesh::set_bindposes(std::vector<Matrix4x4> poses) {
  RequireReadable("bindposes");
  bindposes_ = std::move(poses);
}

// --- indices ---

void Mesh::set_subMeshCount(int count) {
  if (count < 0) throw Exception(fmt::format("{}: a sub-mesh count of {}", Describe(), count));
  if (count < subMeshCount()) {
    // Keep only the indices the remaining sub-meshes use, laid out again in order.
    std::vector<std::vector<int32_t>> kept;
    for (int i = 0; i < count; ++i) kept.push_back(GetIndices(i, false));
    subMeshes_.resize(static_cast<std::size_t>(count));
    indices_.clear();
    for (int i = 0; i < count; ++i) {
      subMeshes_[static_cast<std::size_t>(i)].indexStart = static_cast<int>(indices_.size());
      indices_.insert(indices_.end(), kept[static_cast<std::size_t>(i)].begin(),
                      kept[static_cast<std::size_t>(i)].end());
    }
    return;
  }
  SubMeshDescriptor empty;
  empty.indexStart = static_cast<int>(indices_.size());
  subMeshes_.resize(static_cast<std::size_t>(count), empty);
}

const SubMeshDescriptor& Mesh::GetSubMesh(int index) const {
  CheckSubMeshIndex(index, "the descriptor");
  return subMeshes_[static_cast<std::size_t>(index)];
}

void Mesh::SetSubMesh(int index, const SubMeshDescriptor& descriptor, bool calculateBounds) {
  CheckSubMeshIndex(index, "a descriptor");
  CheckDescriptor(descriptor);
  SubMeshDescriptor& d = subMeshes_[static_cast<std::size_t>(index)];
  d = descriptor;
  if (calculateBounds) d.bounds = BoundsOf(d);
}

void Mesh::SetSubMeshes(std::span<const SubMeshDescriptor> descriptors, bool calculateBounds) {
  for (const SubMeshDescriptor& d : descriptors) CheckDescriptor(d);
  subMeshes_.assign(descriptors.begin(), descriptors.end());
  if (calculateBounds)
    for (SubMeshDescriptor& d : subMeshes_) d.bounds = BoundsOf(d);
}

void Mesh::SetIndexBufferData(std::span<const int32_t> indices) {
  RequireReadable("the index buffer");
  indices_.assign(indices.begin(), indices.end());
  // Descriptors past the new end would read outside it: they are cut to fit.
  for (SubMeshDescriptor& d : subMeshes_) {
    d.indexStart = std::min(d.indexStart, static_cast<int>(indices_.size()));
    d.indexCount = std::min(d.indexCount, static_cast<int>(indices_.size()) - d.indexStart);
  }
}

std::vector<int32_t> Mesh::GetIndexBufferData() const {
  RequireReadable("the index buffer");
  return indices_;
}

void Mesh::SetIndices(std::span<const int32_t> indices, MeshTopology topology, int subMesh,
                      bool calculateBounds, int baseVertex) {
  RequireReadable("indices");
  CheckSubMeshIndex(subMesh, "indices");
  if (indices.size() % static_cast<std::size_t>(IndicesPerPrimitive(topology)))
    throw Exception(
        fmt::format("{}: {} indices do not make whole primitives", Describe(), indices.size()));
  for (int32_t i : indices)
    if (i < 0 || int64_t{i} + baseVertex >= vertexCount() || int64_t{i} + baseVertex < 0)
      throw Exception(fmt::format("{}: index {} with base vertex {} is out of its {} vertices",
                                  Describe(), i, baseVertex, vertexCount()));
  // The buffer is laid out again sub-mesh by sub-mesh, with the new indices in place.
  std::vector<std::vector<int32_t>> parts;
  for (int s = 0; s < subMeshCount(); ++s)
    parts.push_back(s == subMesh ? std::vector<int32_t>(indices.begin(), indices.end())
                                 : GetIndices(s, false));
  indices_.clear();
  for (int s = 0; s < subMeshCount(); ++s) {
    SubMeshDescriptor& d = subMeshes_[static_cast<std::size_t>(s)];
    d.indexStart = static_cast<int>(indices_.size());
    d.indexCount = static_cast<int>(parts[static_cast<std::size_t>(s)].size());
    indices_.insert(indices_.end(), parts[static_cast<std::size_t>(s)].begin(),
                    parts[static_cast<std::size_t>(s)].end());
  }
  SubMeshDescriptor& d = subMeshes_[static_cast<std::size_t>(subMesh)];
  d.topology = topology;
  d.baseVertex = baseVertex;
  if (calculateBounds) {
    d.bounds = BoundsOf(d);
    RecalculateBounds();
  }
}

std::vector<int32_t> Mesh::GetIndices(int subMesh, bool applyBaseVertex) const {
  RequireReadable("indices");
  const SubMeshDescriptor& d = GetSubMesh(subMesh);
  std::vector<int32_t> out(indices_.begin() + d.indexStart,
                           indices_.begin() + d.indexStart + d.indexCount);
  if (applyBaseVertex && d.baseVertex != 0)
    for (int32_t& i : out) i += d.baseVertex;
  return out;
}

std::vector<int32_t> Mesh::GetTriangles(int subMesh, bool applyBaseVertex) const {
  if (GetTopology(subMesh) != MeshTopology::Triangles) {
    RequireReadable("triangles");
    return {};
  }
  return GetIndices(subMesh, applyBaseVertex);
}

std::vector<int32_t> Mesh::triangles() const {
  RequireReadable("triangles");
  std::vector<int32_t> out;
  for (int s = 0; s < subMeshCount(); ++s) {
    auto part = GetTriangles(s);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void Mesh::set_triangles(std::vector<int32_t> triangles) {
  RequireReadable("triangles");
  set_subMeshCount(1);
  SetTriangles(triangles, 0);
}

uint32_t Mesh::GetIndexStart(int subMesh) const {
  return static_cast<uint32_t>(GetSubMesh(subMesh).indexStart);
}

uint32_t Mesh::GetIndexCount(int subMesh) const {
  return static_cast<uint32_t>(GetSubMesh(subMesh).indexCount);
}

int Mesh::GetBaseVertex(int subMesh) const {
  return GetSubMesh(subMesh).baseVertex;
}

MeshTopology Mesh::GetTopology(int subMesh) const {
  return GetSubMesh(subMesh).topology;
}

// --- bounds, readability, copies ---

void Mesh::RecalculateBounds() {
  RequireReadable("vertices");
  bounds_ = {};
  if (!vertices_.empty()) {
    bounds_.SetMinMax(vertices_.front(), vertices_.front());
    for (const Vector3& v : vertices_) bounds_.Encapsulate(v);
  }
  for (SubMeshDescriptor& d : subMeshes_) d.bounds = BoundsOf(d);
}

void Mesh::Clear() {
  vertices_.clear();
  normals_.clear();
  tangents_.clear();
  colors_.clear();
  uvs_ = {};
  boneWeights_.clear();
  bindposes_.clear();
  indices_.clear();
  subMeshes_.assign(1, SubMeshDescriptor{});
  bounds_ = {};
  readable_ = true;
}

void Mesh::CopyDataFrom(const Mesh& other) {
  vertices_ = other.vertices_;
  normals_ = other.normals_;
  tangents_ = other.tangents_;
  colors_ = other.colors_;
  uvs_ = other.uvs_;
  boneWeights_ = other.boneWeights_;
  bindposes_ = other.bindposes_;
  indices_ = other.indices_;
  subMeshes_ = other.subMeshes_;
  bounds_ = other.bounds_;
  readable_ = other.readable_;
}

Ref<Mesh> Mesh::Copy() const {
  auto copy = std::make_shared<Mesh>(name());
  copy->CopyDataFrom(*this);
  return copy;
}

std::span<const Vector4> Mesh::deviceUVs(int channel) const {
  if (channel < 0 || channel >= kMaxUVChannels) return {};
  return uvs_[static_cast<std::size_t>(channel)].values;
}

}  // namespace engine
