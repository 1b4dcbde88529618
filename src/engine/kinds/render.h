#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/kinds/assets.h"
#include "engine/math/math.h"

namespace engine {

class Camera final : public Behaviour {
  KRODU_OBJECT(Camera, Behaviour)

 public:
  float depth = 0;
  float fieldOfView = 60;
  bool orthographic = false;
  float orthographicSize = 5;
  Ref<RenderTexture> targetTexture;
};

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
  Ref<Material> sharedMaterial;

 protected:
  Renderer() = default;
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
