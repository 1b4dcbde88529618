#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/kinds/assets.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"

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

// Draws its object; the kinds differ in what they draw.
class Renderer : public Component {
  KRODU_OBJECT(Renderer, Component)

 public:
  bool enabled = true;
  int sortingOrder = 0;
  int sortingLayerID = 0;
  Ref<Material> sharedMaterial;

  std::string sortingLayerName() const;
  void set_sortingLayerName(std::string_view name);
  // This renderer's own copy of its shared material, made on first use (and then shared
  // by it); none without a shared material.
  Ref<Material> material();

 protected:
  Renderer() = default;

 private:
  Ref<Material> ownMaterial_;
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
