#include "engine/kinds/kind_bindings.h"

#include "engine/core/scene_object.h"
#include "engine/kinds/animation.h"
#include "engine/assets/asset_bundle.h"
#include "engine/core/screen.h"
#include "engine/render/sorting_layer.h"
#include "engine/kinds/assets.h"
#include "engine/kinds/audio.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/ui/components.h"
#include "engine/lua/bind.h"

namespace engine::lua {

namespace {

void BindUi() {
  Class<EventSystem, Behaviour>("Engine.EventSystem");
  Class<RectTransform, Component>("Engine.RectTransform")
      .Field("anchorMin", &RectTransform::anchorMin)
      .Field("anchorMax", &RectTransform::anchorMax)
      .Field("anchoredPosition", &RectTransform::anchoredPosition)
      .Field("sizeDelta", &RectTransform::sizeDelta)
      .Field("pivot", &RectTransform::pivot)
      .Property("offsetMin", &RectTransform::offsetMin, &RectTransform::set_offsetMin)
      .Property("offsetMax", &RectTransform::offsetMax, &RectTransform::set_offsetMax)
      .Property("rect", &RectTransform::rect);
  Class<Canvas, Behaviour>("Engine.Canvas")
      .Field("sortingOrder", &Canvas::sortingOrder)
      .Field("sortingLayerID", &Canvas::sortingLayerID)
      .Property("sortingLayerName", &Canvas::sortingLayerName,
                [](Canvas& c, const std::string& name) { c.set_sortingLayerName(name); });
  Class<CanvasRenderer, Component>("Engine.CanvasRenderer");
  Class<CanvasScaler, Behaviour>("Engine.CanvasScaler");
  Class<CanvasGroup, Behaviour>("Engine.CanvasGroup");
  Class<EventTrigger, Behaviour>("Engine.EventTrigger");
  Enum<CanvasUpdate>("Engine.CanvasUpdate", {{"Prelayout", CanvasUpdate::Prelayout},
                                             {"Layout", CanvasUpdate::Layout},
                                             {"PostLayout", CanvasUpdate::PostLayout},
                                             {"PreRender", CanvasUpdate::PreRender},
                                             {"LatePreRender", CanvasUpdate::LatePreRender},
                                             {"MaxUpdateValue", CanvasUpdate::MaxUpdateValue}});

  Class<Graphic, Behaviour>("Engine.Graphic");
  Class<Image, Graphic>("Engine.Image").Field("sprite", &Image::sprite);
  Class<RawImage, Graphic>("Engine.RawImage");
  Class<Text, Graphic>("Engine.Text").Field("text", &Text::text);
  Class<SdfTextUI, Graphic>("Engine.SdfTextUI").Field("text", &SdfTextUI::text);
  Class<SkeletalGraphic2D, Graphic>("Engine.SkeletalGraphic2D");
  Class<ParticleInUI, Graphic>("Engine.ParticleInUI");

  Class<Selectable, Behaviour>("Engine.Selectable")
      .Field("interactable", &Selectable::interactable)
      .Field("targetGraphic", &Selectable::targetGraphic)
      .Property("image", &Selectable::image);
  Class<Button, Selectable>("Engine.Button");
  Class<Toggle, Selectable>("Engine.Toggle");
  Class<Slider, Selectable>("Engine.Slider");
  Class<InputField, Selectable>("Engine.InputField");
  Class<SdfTextInputField, Selectable>("Engine.SdfTextInputField");

  Class<Outline, Behaviour>("Engine.Outline");
  Class<Mask, Behaviour>("Engine.Mask");
  Class<ScrollRect, Behaviour>("Engine.ScrollRect");
  Class<ContentSizeFitter, Behaviour>("Engine.ContentSizeFitter");
  Class<LayoutGroup, Behaviour>("Engine.LayoutGroup");
  Class<HorizontalLayoutGroup, LayoutGroup>("Engine.HorizontalLayoutGroup");
  Class<VerticalLayoutGroup, LayoutGroup>("Engine.VerticalLayoutGroup");
  Class<InAppWebView, Behaviour>("Engine.InAppWebView");
}

void BindRender() {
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
  Class<Screen>("Engine.Screen")
      .StaticProperty("width", &Screen::width)
      .StaticProperty("height", &Screen::height)
      .Static("SetResolution", [](int w, int h, engine::lua::Varargs) { Screen::SetResolution(w, h); });
  Class<SortingLayer>("Engine.SortingLayer")
      .Static("NameToID", &SortingLayer::NameToID)
      .Static("IDToName", &SortingLayer::IDToName)
      .Static("IsValid", &SortingLayer::IsValid);
  Class<Renderer, Component>("Engine.Renderer")
      .Field("enabled", &Renderer::enabled)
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
}

void BindPhysics() {
  Class<Collider, Component>("Engine.Collider");
  Class<BoxCollider, Collider>("Engine.BoxCollider");
  Class<MeshCollider, Collider>("Engine.MeshCollider");
  Class<Collider2D, Component>("Engine.Collider2D");
  Class<BoxCollider2D, Collider2D>("Engine.BoxCollider2D").Field("size", &BoxCollider2D::size);
  Class<PolygonCollider2D, Collider2D>("Engine.PolygonCollider2D");
  Class<Rigidbody, Component>("Engine.Rigidbody");
  Class<Rigidbody2D, Component>("Engine.Rigidbody2D");
  using RC = RigidbodyConstraints;
  Enum<RC>("Engine.RigidbodyConstraints", {{"None", RC::None},
                                           {"FreezePositionX", RC::FreezePositionX},
                                           {"FreezePositionY", RC::FreezePositionY},
                                           {"FreezePositionZ", RC::FreezePositionZ},
                                           {"FreezeRotationX", RC::FreezeRotationX},
                                           {"FreezeRotationY", RC::FreezeRotationY},
                                           {"FreezeRotationZ", RC::FreezeRotationZ},
                                           {"FreezePosition", RC::FreezePosition},
                                           {"FreezeRotation", RC::FreezeRotation},
                                           {"FreezeAll", RC::FreezeAll}});
  // A record the scripts only read.
  Class<Collision>("Engine.Collision")
      .Property("collider", [](const Collision& c) { return c.collider; })
      .Property("rigidbody", [](const Collision& c) { return c.rigidbody; })
      .Property("gameObject", [](const Collision& c) { return c.sceneObject(); })
      .Property("relativeVelocity", [](const Collision& c) { return c.relativeVelocity; });
  Class<Physics, Object>("Engine.Physics")
      .StaticProperty("gravity", &Physics::gravity, &Physics::set_gravity)
      .Constant("IgnoreRaycastLayer", Physics::kIgnoreRaycastLayer)
      .Constant("DefaultRaycastLayers", Physics::kDefaultRaycastLayers);
}

void BindAnimationAndAudio() {
  Class<Animation, Behaviour>("Engine.Animation");
  Class<StateMachineBehaviour, Object>("Engine.StateMachineBehaviour");
  Class<AnimatorController, Object>("Engine.AnimatorController");
  Class<AnimatorStateInfo>("Engine.AnimatorStateInfo")
      .ReadOnlyField("fullPathHash", &AnimatorStateInfo::fullPathHash)
      .ReadOnlyField("shortNameHash", &AnimatorStateInfo::shortNameHash)
      .ReadOnlyField("tagHash", &AnimatorStateInfo::tagHash)
      .ReadOnlyField("normalizedTime", &AnimatorStateInfo::normalizedTime)
      .ReadOnlyField("length", &AnimatorStateInfo::length)
      .ReadOnlyField("speed", &AnimatorStateInfo::speed)
      .ReadOnlyField("loop", &AnimatorStateInfo::loop)
      .Method("IsName", [](const AnimatorStateInfo& i, std::string_view n) { return i.IsName(n); });
  Class<Animator, Behaviour>("Engine.Animator")
      .Field("speed", &Animator::speed)
      .Field("applyRootMotion", &Animator::applyRootMotion)
      .Method("Play", &Animator::Play)
      .Method("GetBehaviours",
              [](const Animator& a, const TypeInfo* type) {
                return type ? a.GetBehaviours(*type) : std::vector<Ref<StateMachineBehaviour>>{};
              })
      .Static("StringToHash", [](std::string_view name) { return StringToHash(name); });
  Class<PositionConstraint, Behaviour>("Engine.PositionConstraint");
  Class<SkeletalAnimation2D, Behaviour>("Engine.SkeletalAnimation2D");
  Class<AudioSource, Behaviour>("Engine.AudioSource");
}

void BindAssets() {
  Class<Texture, Object>("Engine.Texture");
  Class<RenderTexture, Texture>("Engine.RenderTexture");
  Class<Texture2D, Texture>("Engine.Texture2D");
  Class<Sprite, Object>("Engine.Sprite");
  Class<Font, Object>("Engine.Font");
  Class<SdfFontAsset, Object>("Engine.SdfFontAsset");
  Class<Material, Object>("Engine.Material")
      .Method("HasInt", &Material::HasInt)
      .Method("GetInt", static_cast<int32_t (Material::*)(std::string_view) const>(&Material::GetInt))
      .Method("SetInt", static_cast<void (Material::*)(std::string_view, int32_t)>(&Material::SetInt));
  Class<AudioClip, Object>("Engine.AudioClip")
      .Property("length", [](const AudioClip& c) { return c.length(); });
  Class<AssetBundle, Object>("Engine.AssetBundle")
      .Method("Contains", &AssetBundle::Contains)
      .Method("GetAllAssetNames", &AssetBundle::GetAllAssetNames)
      .Method("LoadAsset",
              [](AssetBundle& b, std::string_view name, const TypeInfo* type) {
                return b.LoadAsset(name, type ? *type : Object::StaticType());
              })
      .Method("LoadAsset",
              [](AssetBundle& b, std::string_view name) {
                return b.LoadAsset(name, Object::StaticType());
              })
      .Method("LoadAllAssets",
              [](AssetBundle& b, const TypeInfo* type) {
                return b.LoadAllAssets(type ? *type : Object::StaticType());
              })
      .Method("Unload", &AssetBundle::Unload)
      .Static("GetAllLoadedAssetBundles", &AssetBundle::GetAllLoadedAssetBundles)
      .Static("UnloadAllAssetBundles", &AssetBundle::UnloadAllAssetBundles);
  Class<AssetBundleManifest, Object>("Engine.AssetBundleManifest")
      .Method("GetAllAssetBundles", &AssetBundleManifest::GetAllAssetBundles)
      .Method("GetAllDependencies", &AssetBundleManifest::GetAllDependencies)
      .Method("GetDirectDependencies", &AssetBundleManifest::GetDirectDependencies);
  Class<Shader, Object>("Engine.Shader")
      .ReadOnlyField("isSupported", &Shader::isSupported)
      .ReadOnlyField("renderQueue", &Shader::renderQueue);
  Class<Mesh, Object>("Engine.Mesh");
  Class<BillboardAsset, Object>("Engine.BillboardAsset");
  Class<LocalizationAsset, Object>("Engine.LocalizationAsset");
  Class<TextAsset, Object>("Engine.TextAsset")
      .Property("text", [](const TextAsset& t) { return t.text(); })
      .Property("bytes", [](const TextAsset& t) { return t.bytes(); });
  Class<ShaderVariantCollection, Object>("Engine.ShaderVariantCollection");
}

}  // namespace

void BindEngineKinds() {
  static const bool bound = [] {
    EnsureEngineBindings();
    BindUi();
    BindRender();
    BindPhysics();
    BindAnimationAndAudio();
    BindAssets();
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
