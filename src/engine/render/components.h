#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/particles.h"
#include "engine/render/properties.h"
#include "engine/render/sprite.h"

namespace engine {

enum class LightType { Spot, Directional, Point };

class Light final : public Behaviour {
  KRODU_OBJECT(Light, Behaviour)

 public:
  LightType type = LightType::Point;
  Color color = Color::white();
  float intensity = 1;
  float range = 10;
  float spotAngle = 30;          // degrees, the full outer cone
  float innerSpotAngle = 21.8f;  // degrees, the full inner cone
  uint32_t cullingMask = 0xffffffffu;
};

// The sky box a camera draws behind everything else.
class Skybox final : public Behaviour {
  KRODU_OBJECT(Skybox, Behaviour)

 public:
  Ref<Material> material;
};

enum class ShadowCastingMode { Off, On, TwoSided, ShadowsOnly };
enum class LightProbeUsage { Off, BlendProbes, UseProxyVolume, CustomProvided };
enum class ReflectionProbeUsage { Off, BlendProbes, BlendProbesAndSkybox, Simple };
enum class MotionVectorGenerationMode { Camera, Object, ForceNoMotion };

// Draws its object; the kinds differ in what they draw.
class Renderer : public Component {
  KRODU_OBJECT(Renderer, Component)

 public:
  ~Renderer() override;

  // One material per sub-mesh; slots may be empty. First: draws and the frame's writes
  // read it from every renderer.
  std::vector<Ref<Material>> sharedMaterials;

 private:
  // What a frame reads of every renderer besides its shared list, beside it.
  std::vector<Ref<Material>> ownMaterials_;
  std::optional<Bounds> localBounds_;
  // The first component of the kind the local bounds come from, found again whenever the
  // object's components change: bounds are read every frame.
  const Component* boundsSource_ = nullptr;

 public:
  // A disabled renderer draws nothing and is off the engine's list of renderers.
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  // Kept out of every draw (and off the list) while set, whatever `enabled` says.
  bool forceRenderingOff() const { return forceRenderingOff_; }
  void set_forceRenderingOff(bool off);
  int sortingOrder = 0;
  int sortingLayerID = 0;
  ShadowCastingMode shadowCastingMode = ShadowCastingMode::On;
  bool receiveShadows = true;
  // Lighting and culling switches the recording device keeps for whoever reads them.
  LightProbeUsage lightProbeUsage = LightProbeUsage::BlendProbes;
  ReflectionProbeUsage reflectionProbeUsage = ReflectionProbeUsage::BlendProbes;
  MotionVectorGenerationMode motionVectorGenerationMode = MotionVectorGenerationMode::Object;
  bool allowOcclusionWhenDynamic = true;
  // Which pipeline passes draw it (a pass draws renderers that share a bit with its own).
  uint32_t renderingLayerMask() const { return renderingLayerMask_; }
  void set_renderingLayerMask(uint32_t mask);

  // The first shared material; setting it keeps the other slots.
  Ref<Material> sharedMaterial() const;
  void set_sharedMaterial(Ref<Material> material);
  std::string sortingLayerName() const;
  void set_sortingLayerName(std::string_view name);
  // This renderer's own copy of its first shared material, made on first use (and then
  // shared by it); none without a shared material.
  Ref<Material> material();
  void set_material(Ref<Material> material);
  // Own copies of every shared material, made on first use: the shared list then holds them.
  const std::vector<Ref<Material>>& materials();
  void set_materials(std::vector<Ref<Material>> materials);
  // Asks for what materials() reads (see engine::Prefetch): the renderer's fields, then,
  // once those are in, the two lists.
  void PrefetchFields() const { PrefetchFieldsUpTo(&localBounds_); }
  void PrefetchMaterialLists() const;
  // Asks for what making its world bounds reads of the renderer itself.
  void PrefetchBoundsFields() const {
    Prefetch(this, static_cast<std::size_t>(reinterpret_cast<const char*>(&boundsSource_ + 1) -
                                            reinterpret_cast<const char*>(this)));
  }

  // Per-renderer overrides: Get copies them into `block` (emptied first).
  bool HasPropertyBlock() const { return !block_.isEmpty(); }
  void GetPropertyBlock(MaterialPropertyBlock& block) const { block = block_; }
  void SetPropertyBlock(const MaterialPropertyBlock* block);
  const MaterialPropertyBlock& propertyBlock() const { return block_; }

  // World-space bounds of what it draws: its local bounds carried into the world (the
  // box around the 8 moved corners).
  virtual Bounds bounds() const;
  // The box of what it draws in its own space (a skinned renderer: its root bone's);
  // the kind's own (from the mesh, sprite or particles) unless one was set.
  Bounds localBounds() const { return localBounds_ ? *localBounds_ : DefaultLocalBounds(); }
  void set_localBounds(const Bounds& bounds) { localBounds_ = bounds; }
  void ResetLocalBounds() { localBounds_.reset(); }
  // Whether any camera drew it in the last frame (the pipeline's culling sets it).
  bool isVisible() const;
  void set_isVisible(bool visible);
  // Whether a camera drew it in the frame before this one: what a frame's first
  // begin-camera handler can know, before any of that frame's culling has run.
  bool visibleLastFrame() const;
  // Marks every renderer invisible again (the frame's start), keeping that as the last
  // frame's visibility: visibility is kept as the frame it was last set in.
  static void ResetVisibility() { ++visibilityFrame_; }
  // Sets the visibility kept as those frames (the list's record keeps them while listed).
  static void MarkVisible(uint64_t& visibleIn, uint64_t& previousVisibleIn, bool visible);

 protected:
  Renderer() = default;
  virtual Bounds DefaultLocalBounds() const { return {}; }
  // The kind of the object's component that DefaultLocalBounds reads (a mesh holder, a
  // particle system), if any, and the first one the object has while the renderer is on it.
  virtual const TypeInfo* BoundsSourceType() const { return nullptr; }
  const Component* boundsSource() const { return sceneObject() ? boundsSource_ : nullptr; }
  void OnComponentsChanged() override;
  // The space the local bounds are in.
  virtual Matrix4x4 LocalBoundsToWorld() const;
  void OnPlacementChanged() override { Relist(); }
  void OnLayerChanged() override;
  void OnObjectDestroyed() override;

 private:
  friend class RendererList;
  // Joins or leaves the engine's list as it is now enabled on an active object or not; a
  // renderer that moved in the hierarchy joins again at its new place.
  void Relist();

  bool enabled_ = true;
  bool forceRenderingOff_ = false;
  uint32_t renderingLayerMask_ = 1;
  int32_t listSlot_ = -1;  // its slot in the engine's list; -1 while off it
  MaterialPropertyBlock block_;
  // The frames it was last found visible in (the one before that too); 0 for none. Its
  // record in the list keeps them while it is listed.
  uint64_t visibleIn_ = 0;
  uint64_t previousVisibleIn_ = 0;
  static uint64_t visibilityFrame_;
};

// Holds the mesh that a mesh renderer draws.
class MeshFilter final : public Component {
  KRODU_OBJECT(MeshFilter, Component)

 public:
  Ref<Mesh> sharedMesh;

  // This holder's own copy of its shared mesh, made on first use (and then shared by
  // it); none without a shared mesh.
  Ref<Mesh> mesh();
  void set_mesh(Ref<Mesh> mesh);

 private:
  Ref<Mesh> ownMesh_;
};

// Draws the mesh of the object's mesh holder.
class MeshRenderer final : public Renderer {
  KRODU_OBJECT(MeshRenderer, Renderer)

 protected:
  Bounds DefaultLocalBounds() const override;
  const TypeInfo* BoundsSourceType() const override { return &MeshFilter::StaticType(); }
};

// How many bones may move one vertex.
enum class SkinQuality { Auto = 0, Bone1 = 1, Bone2 = 2, Bone4 = 4 };

// Draws a mesh bent by a skeleton: each vertex follows up to four bones by its weights,
// through the bind pose of each bone.
class SkinnedMeshRenderer final : public Renderer {
  KRODU_OBJECT(SkinnedMeshRenderer, Renderer)

 public:
  Ref<Mesh> sharedMesh;
  std::vector<Ref<Transform>> bones;  // one per bind pose of the mesh
  Ref<Transform> rootBone;            // the space of the local bounds; none: the renderer's
  SkinQuality quality = SkinQuality::Auto;
  // The bounds follow the posed vertices instead of the local bounds.
  bool updateWhenOffscreen = false;

  Bounds bounds() const override;
  // The shared mesh as posed now, in this renderer's space, into `mesh` (which keeps its
  // name and loses any data it had): streams, sub-meshes and texture coordinates are
  // copied, positions, normals and tangents posed. Drawn with the renderer's
  // local-to-world matrix it shows the pose; with `useScale` false the renderer's own
  // scale is left in the vertices instead (drawn with its position and rotation only).
  // A mesh without bone weights or bind poses is only carried into that space.
  void BakeMesh(Mesh& mesh, bool useScale = false) const;

 protected:
  Bounds DefaultLocalBounds() const override;
  Matrix4x4 LocalBoundsToWorld() const override;

 private:
  // Positions, normals and tangents of the shared mesh as posed now, mapped by `space`
  // from the world.
  void Pose(const Matrix4x4& space, std::vector<Vector3>& vertices, std::vector<Vector3>& normals,
            std::vector<Vector4>& tangents) const;
};

class SpriteRenderer final : public Renderer {
  KRODU_OBJECT(SpriteRenderer, Renderer)

 public:
  Ref<Sprite> sprite;
  Color color = Color::white();

 protected:
  // The sprite's rectangle in world units around its pivot, flat in z.
  Bounds DefaultLocalBounds() const override;
};

// Draws the particles of the object's particle system.
class ParticleSystemRenderer final : public Renderer {
  KRODU_OBJECT(ParticleSystemRenderer, Renderer)

 protected:
  // Around the live particles, each as large as its start size.
  Bounds DefaultLocalBounds() const override;
  const TypeInfo* BoundsSourceType() const override;
};

// A ribbon left behind a moving object: points in world space that live `time` seconds.
class TrailRenderer final : public Renderer {
  KRODU_OBJECT(TrailRenderer, Renderer)

 public:
  float time = 5;
  float widthMultiplier = 1;
  // Whether moving adds points.
  bool emitting = true;

  int positionCount() const { return static_cast<int>(positions_.size()); }
  Vector3 GetPosition(int index) const;
  void AddPosition(const Vector3& position) { positions_.push_back(position); }
  // Drops every point.
  void Clear() { positions_.clear(); }
  // Around the points, widened by half the width; the object's position without points.
  Bounds bounds() const override;

 private:
  std::vector<Vector3> positions_;
};

// A text drawn in the scene as a mesh.
class TextMesh final : public Component {
  KRODU_OBJECT(TextMesh, Component)

 public:
  std::string text;
  Ref<Font> font;
  float characterSize = 1;
};

}  // namespace engine
