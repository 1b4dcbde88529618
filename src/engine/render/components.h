#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/kinds/assets.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/properties.h"

namespace engine {

class Light final : public Behaviour {
  KRODU_OBJECT(Light, Behaviour)

 public:
  Color color = Color::white();
  float intensity = 1;
};

// The sky box a camera draws behind everything else.
class Skybox final : public Behaviour {
  KRODU_OBJECT(Skybox, Behaviour)

 public:
  Ref<Material> material;
};

enum class ShadowCastingMode { Off, On, TwoSided, ShadowsOnly };

// Draws its object; the kinds differ in what they draw.
class Renderer : public Component {
  KRODU_OBJECT(Renderer, Component)

 public:
  bool enabled = true;
  // Kept out of every draw while set, whatever `enabled` says.
  bool forceRenderingOff = false;
  int sortingOrder = 0;
  int sortingLayerID = 0;
  ShadowCastingMode shadowCastingMode = ShadowCastingMode::On;
  bool receiveShadows = true;
  // Which pipeline passes draw it (a pass draws renderers that share a bit with its own).
  uint32_t renderingLayerMask = 1;
  // One material per sub-mesh; slots may be empty.
  std::vector<Ref<Material>> sharedMaterials;

  // The first shared material; setting it keeps the other slots.
  Ref<Material> sharedMaterial() const;
  void set_sharedMaterial(Ref<Material> material);
  std::string sortingLayerName() const;
  void set_sortingLayerName(std::string_view name);
  // This renderer's own copy of its first shared material, made on first use (and then
  // shared by it); none without a shared material.
  Ref<Material> material();
  void set_material(Ref<Material> material);
  // Own copies of every shared material, made on first use.
  std::vector<Ref<Material>> materials();
  void set_materials(std::vector<Ref<Material>> materials);

  // Per-renderer overrides: Get copies them into `block` (emptied first).
  bool HasPropertyBlock() const { return !block_.isEmpty(); }
  void GetPropertyBlock(MaterialPropertyBlock& block) const { block = block_; }
  void SetPropertyBlock(const MaterialPropertyBlock* block);
  const MaterialPropertyBlock& propertyBlock() const { return block_; }

  // World-space bounds of what it draws; the kinds compute them.
  virtual Bounds bounds() const;
  // Whether any camera drew it in the last frame (the pipeline's culling sets it).
  bool isVisible() const { return visible_; }
  void set_isVisible(bool visible) { visible_ = visible; }

 protected:
  Renderer() = default;

 private:
  std::vector<Ref<Material>> ownMaterials_;
  MaterialPropertyBlock block_;
  bool visible_ = false;
};

// Draws the mesh of the object's mesh holder.
class MeshRenderer final : public Renderer {
  KRODU_OBJECT(MeshRenderer, Renderer)
};

// Draws a mesh bent by a skeleton.
class SkinnedMeshRenderer final : public Renderer {
  KRODU_OBJECT(SkinnedMeshRenderer, Renderer)
};

class SpriteRenderer final : public Renderer {
  KRODU_OBJECT(SpriteRenderer, Renderer)

 public:
  Ref<Sprite> sprite;
  Color color = Color::white();
};

// Draws the particles of the object's particle system.
class ParticleSystemRenderer final : public Renderer {
  KRODU_OBJECT(ParticleSystemRenderer, Renderer)
};

// Holds the mesh that a mesh renderer draws.
class MeshFilter final : public Component {
  KRODU_OBJECT(MeshFilter, Component)
};

// A text drawn in the scene as a mesh.
class TextMesh final : public Component {
  KRODU_OBJECT(TextMesh, Component)

 public:
  std::string text;
  Ref<Font> font;
  float characterSize = 1;
};

class ParticleSystem final : public Component {
  KRODU_OBJECT(ParticleSystem, Component)

 public:
  bool isPlaying() const { return playing_; }
  void Play() { playing_ = true; }
  void Stop() { playing_ = false; }

 private:
  bool playing_ = false;
};

}  // namespace engine
