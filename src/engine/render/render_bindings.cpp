/*
 * Registers rendering classes with the Lua binding layer under "Engine." names. Each function
 * covers one group and does its work in a lambda that initialises a function-local static, so a
 * group is registered on the first call and later calls change nothing. The functions do not call
 * one another and share no state, so each group must be bound by its own call. Within a group, a
 * base that is registered here comes ahead of the classes that name it. Several classes register
 * only a name and a base, with no members of their own.
 */
#include "engine/core/screen.h"
#include "engine/lua/bind.h"
#include "engine/render/components.h"
#include "engine/render/font.h"
#include "engine/render/kinds.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/sorting_layer.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"

namespace engine::lua {

void BindRenderComponents() {
  // The lambda's result matters only as something to initialise the static with. Should a
  // registration throw, the static stays uninitialised and the next call runs the whole group
  // again.
  static const bool bound = [] {
    Class<Camera, Behaviour>("Engine.Camera")
        .StaticProperty("main", &Camera::main)
        .Field("depth", &Camera::depth)
        .Field("fieldOfView", &Camera::fieldOfView)
        .Field("orthographic", &Camera::orthographic)
        .Field("orthographicSize", &Camera::orthographicSize)
        .Field("nearClipPlane", &Camera::nearClipPlane)
        .Field("farClipPlane", &Camera::farClipPlane)
        .Field("rect", &Camera::rect)
        .Property("pixelRect", &Camera::pixelRect)
        .Method("WorldToScreenPoint", &Camera::WorldToScreenPoint)
        .Method("WorldToViewportPoint", &Camera::WorldToViewportPoint);
    Class<Light, Behaviour>("Engine.Light");
    Class<Skybox, Behaviour>("Engine.Skybox");
    // SetResolution forwards just the width and height. Further script arguments land in the
    // Varargs parameter and are dropped, so a call with 1280, 720, true acts like one with 1280,
    // 720.
    Class<Screen>("Engine.Screen")
        .StaticProperty("width", &Screen::width)
        .StaticProperty("height", &Screen::height)
        .Static("SetResolution",
                [](int w, int h, engine::lua::Varargs) { Screen::SetResolution(w, h); });
    Class<SortingLayer>("Engine.SortingLayer")
        .Static("NameToID", &SortingLayer::NameToID)
        .Static("IDToName", &SortingLayer::IDToName)
        .Static("IsValid", &SortingLayer::IsValid);
    // The cast on material picks the non-const overload without arguments. It is registered with a
    // getter alone, while sharedMaterial can also be assigned.
    Class<Renderer, Component>("Engine.Renderer")
        .Property("enabled", &Renderer::enabled, &Renderer::set_enabled)
        .Field("sortingOrder", &Renderer::sortingOrder)
        .Field("sortingLayerID", &Renderer::sortingLayerID)
        .Property("sortingLayerName", &Renderer::sortingLayerName,
                  [](Renderer& r, const std::string& name) { r.set_sortingLayerName(name); })
        .Property("sharedMaterial", &Renderer::sharedMaterial,
                  [](Renderer& r, Ref<Material> m) { r.set_sharedMaterial(std::move(m)); })
        .Property("material", static_cast<Ref<Material> (Renderer::*)()>(&Renderer::material));
    Class<MeshRenderer, Renderer>("Engine.MeshRenderer");
    Class<SkinnedMeshRenderer, Renderer>("Engine.SkinnedMeshRenderer");
    Class<SpriteRenderer, Renderer>("Engine.SpriteRenderer");
    Class<ParticleSystemRenderer, Renderer>("Engine.ParticleSystemRenderer");
    Class<MeshFilter, Component>("Engine.MeshFilter");
    Class<TextMesh, Component>("Engine.TextMesh");
    Class<ParticleSystem, Component>("Engine.ParticleSystem");
    return true;
  }();
  (void)bound;
}

void BindTextures() {
  static const bool bound = [] {
    Class<Texture, Object>("Engine.Texture");
    Class<RenderTexture, Texture>("Engine.RenderTexture");
    Class<Texture2D, Texture>("Engine.Texture2D");
    Class<Sprite, Object>("Engine.Sprite");
    Class<Font, Object>("Engine.Font");
    return true;
  }();
  (void)bound;
}

void BindMaterial() {
  static const bool bound = [] {
    // The casts choose the overloads that take a property name, not those taking an integer id.
    // HasInt is taken without a cast, so a second overload of it would make that line ambiguous.
    Class<Material, Object>("Engine.Material")
        .Method("HasInt", &Material::HasInt)
        .Method("GetInt",
                static_cast<int32_t (Material::*)(std::string_view) const>(&Material::GetInt))
        .Method("SetInt",
                static_cast<void (Material::*)(std::string_view, int32_t)>(&Material::SetInt));
    return true;
  }();
  (void)bound;
}

void BindShadersAndMeshes() {
  static const bool bound = [] {
    Class<Shader, Object>("Engine.Shader")
        .ReadOnlyField("isSupported", &Shader::isSupported)
        .ReadOnlyField("renderQueue", &Shader::renderQueue);
    Class<Mesh, Object>("Engine.Mesh");
    Class<BillboardAsset, Object>("Engine.BillboardAsset");
    return true;
  }();
  (void)bound;
}

void BindShaderVariantCollection() {
  static const bool bound = [] {
    Class<ShaderVariantCollection, Object>("Engine.ShaderVariantCollection");
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
