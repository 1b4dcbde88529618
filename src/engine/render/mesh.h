#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/command_buffer.h"  // MeshTopology

namespace engine {

class SkinnedMeshRenderer;

// The per-vertex streams a mesh may carry.
enum class VertexAttribute {
  Position,
  Normal,
  Tangent,
  Color,
  TexCoord0,
  TexCoord1,
  TexCoord2,
  TexCoord3,
  TexCoord4,
  TexCoord5,
  TexCoord6,
  TexCoord7,
  BlendWeight,
  BlendIndices,
};

// One range of the index buffer drawn as a unit (with its own material slot). The
// indices are relative to `baseVertex`; `bounds` is the local box of the vertices it uses.
struct SubMeshDescriptor {
  int indexStart = 0;
  int indexCount = 0;
  int baseVertex = 0;
  MeshTopology topology = MeshTopology::Triangles;
  Bounds bounds;
};

// Up to four bones that move one vertex, strongest first by convention.
struct BoneWeight {
  float weight0 = 0, weight1 = 0, weight2 = 0, weight3 = 0;
  int boneIndex0 = 0, boneIndex1 = 0, boneIndex2 = 0, boneIndex3 = 0;
};

// Geometry: vertex streams (positions, normals, tangents, colours, texture coordinates in
// channels 0..7 of 2, 3 or 4 components, bone weights), one index buffer cut into
// sub-meshes, bind poses and local bounds.
//
// Once its data is uploaded with `markNoLongerReadable`, the device keeps the only copy:
// every CPU read or write of the streams and indices raises, while the counts, the
// sub-mesh descriptors and the bounds stay available and copies still work.
class Mesh final : public Object {
  KRODU_OBJECT(Mesh, Object)

 public:
  static constexpr int kMaxUVChannels = 8;

  Mesh() = default;
  explicit Mesh(std::string name) : Object(std::move(name)) {}

  int vertexCount() const { return static_cast<int>(vertices_.size()); }
  // A new count keeps the other streams at that count (cut, or padded with zeros); it
  // raises when the indices use vertices past it (Clear first to rebuild a mesh).
  const std::vector<Vector3>& vertices() const;
  void set_vertices(std::vector<Vector3> vertices);
  // The other streams hold one entry per vertex, or nothing (an empty list removes one).
  const std::vector<Vector3>& normals() const;
  void set_normals(std::vector<Vector3> normals);
  const std::vector<Vector4>& tangents() const;
  void set_tangents(std::vector<Vector4> tangents);
  const std::vector<Color>& colors() const;
  void set_colors(std::vector<Color> colors);

  // Texture coordinates of channel 0..7; the list's type sets the channel's dimension.
  void SetUVs(int channel, std::span<const Vector2> uvs);
  void SetUVs(int channel, std::span<const Vector3> uvs);
  void SetUVs(int channel, std::span<const Vector4> uvs);
  // Read as any dimension: missing components are 0, extra ones are dropped; an absent
  // channel gives an empty list.
  void GetUVs(int channel, std::vector<Vector2>& uvs) const;
  void GetUVs(int channel, std::vector<Vector3>& uvs) const;
  void GetUVs(int channel, std::vector<Vector4>& uvs) const;
  // Channel 0 as two components.
  std::vector<Vector2> uv() const;
  void set_uv(std::vector<Vector2> uv) { SetUVs(0, uv); }
  static VertexAttribute TexCoordAttribute(int channel);

  bool HasVertexAttribute(VertexAttribute attribute) const;
  // Components per vertex of the stream, 0 when absent (bone weights count 4 weights).
  int GetVertexAttributeDimension(VertexAttribute attribute) const;

  // Skinning data: one bind pose (mesh space to bone space) per bone of the renderer.
  const std::vector<BoneWeight>& boneWeights() const;
  void set_boneWeights(std::vector<BoneWeight> weights);
  const std::vector<Matrix4x4>& bindposes() const;
  void set_bindposes(std::vector<Matrix4x4> poses);

  // --- indices ---
  int subMeshCount() const { return static_cast<int>(subMeshes_.size()); }
  // Added sub-meshes are empty; dropped ones take their indices with them.
  void set_subMeshCount(int count);
  const SubMeshDescriptor& GetSubMesh(int index) const;
  // Points a sub-mesh at a range of the index buffer as it is; `calculateBounds` fills
  // the descriptor's bounds from the vertices it uses, else they are taken as given.
  void SetSubMesh(int index, const SubMeshDescriptor& descriptor, bool calculateBounds = true);
  // Replaces every descriptor at once.
  void SetSubMeshes(std::span<const SubMeshDescriptor> descriptors, bool calculateBounds = true);
  // The whole index buffer; the descriptors must then be set to fit it.
  void SetIndexBufferData(std::span<const int32_t> indices);
  std::vector<int32_t> GetIndexBufferData() const;

  // Replaces one sub-mesh's indices (the following sub-meshes move along the buffer).
  void SetIndices(std::span<const int32_t> indices, MeshTopology topology, int subMesh,
                  bool calculateBounds = true, int baseVertex = 0);
  void SetTriangles(std::span<const int32_t> triangles, int subMesh, bool calculateBounds = true,
                    int baseVertex = 0) {
    SetIndices(triangles, MeshTopology::Triangles, subMesh, calculateBounds, baseVertex);
  }
  std::vector<int32_t> GetIndices(int subMesh, bool applyBaseVertex = true) const;
  // Empty for a sub-mesh that is not made of triangles.
  std::vector<int32_t> GetTriangles(int subMesh, bool applyBaseVertex = true) const;
  // Every triangle sub-mesh in order; setting makes one sub-mesh of them.
  std::vector<int32_t> triangles() const;
  void set_triangles(std::vector<int32_t> triangles);
  uint32_t GetIndexStart(int subMesh) const;
  uint32_t GetIndexCount(int subMesh) const;
  int GetBaseVertex(int subMesh) const;
  MeshTopology GetTopology(int subMesh) const;

  // --- bounds, readability, copies ---
  // Local box of the vertices; follows the vertices when they are set.
  const Bounds& bounds() const { return bounds_; }
  void set_bounds(const Bounds& bounds) { bounds_ = bounds; }
  // The whole box and every sub-mesh's box from the vertices as they are.
  void RecalculateBounds();

  bool isReadable() const { return readable_; }
  // Sends the data to the device; with `markNoLongerReadable` the CPU may no longer
  // read or write it.
  void UploadMeshData(bool markNoLongerReadable) {
    if (markNoLongerReadable) readable_ = false;
  }
  // What the device holds, readable or not (as a graphics debugger shows it): the
  // positions, one texture-coordinate channel as 4-vectors, and the index buffer.
  std::span<const Vector3> deviceVertices() const { return vertices_; }
  std::span<const Vector4> deviceUVs(int channel) const;
  std::span<const int32_t> deviceIndices() const { return indices_; }
  // Every stream and index gone, one empty sub-mesh left; the name stays and the mesh is
  // readable again.
  void Clear();
  // A new mesh with every stream, the indices, the descriptors, the bounds, the
  // readability and the name of this one.
  Ref<Mesh> Copy() const;

 private:
  // The bake replaces a mesh's data whatever its readability.
  friend class SkinnedMeshRenderer;

  struct UVChannel {
    int dimension = 0;  // 0: absent
    std::vector<Vector4> values;
  };

  std::string Describe() const;  // for error texts
  void RequireReadable(const char* what) const;
  void CheckStreamSize(std::size_t size, const char* what) const;
  void CheckSubMeshIndex(int index, const char* what) const;
  // The descriptor fits the index buffer and names only existing vertices.
  void CheckDescriptor(const SubMeshDescriptor& d) const;
  Bounds BoundsOf(const SubMeshDescriptor& d) const;
  template <class V>
  void StoreUVs(int channel, std::span<const V> uvs, int dimension);
  template <class V>
  void LoadUVs(int channel, std::vector<V>& uvs) const;
  void CopyDataFrom(const Mesh& other);

  std::vector<Vector3> vertices_;
  std::vector<Vector3> normals_;
  std::vector<Vector4> tangents_;
  std::vector<Color> colors_;
  std::array<UVChannel, kMaxUVChannels> uvs_;
  std::vector<BoneWeight> boneWeights_;
  std::vector<Matrix4x4> bindposes_;
  std::vector<int32_t> indices_;
  std::vector<SubMeshDescriptor> subMeshes_ = std::vector<SubMeshDescriptor>(1);  // one, empty
  Bounds bounds_;
  bool readable_ = true;
};

// The pictures and geometry of a flat stand-in for a far-away object.
class BillboardAsset final : public Object {
  KRODU_OBJECT(BillboardAsset, Object)

 public:
  BillboardAsset() = default;
};

}  // namespace engine
