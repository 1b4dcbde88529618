#include "engine/kinds/kind_bindings.h"
#include "engine/lua/bind.h"
#include "script/types.h"

namespace krodu {

// The properties in the order of the catalogue.
void BindTypes() {
  static const bool bound = [] {
    engine::lua::BindEngineKinds();
    engine::lua::Class<Types>("Types")
        .StaticProperty("SceneObject", &Types::SceneObject)
        .StaticProperty("Transform", &Types::Transform)
        .StaticProperty("RectTransform", &Types::RectTransform)
        .StaticProperty("Canvas", &Types::Canvas)
        .StaticProperty("CanvasRenderer", &Types::CanvasRenderer)
        .StaticProperty("CanvasScaler", &Types::CanvasScaler)
        .StaticProperty("CanvasUpdate", &Types::CanvasUpdate)
        .StaticProperty("CanvasGroup", &Types::CanvasGroup)
        .StaticProperty("EventTrigger", &Types::EventTrigger)
        .StaticProperty("Camera", &Types::Camera)
        .StaticProperty("Animation", &Types::Animation)
        .StaticProperty("Animator", &Types::Animator)
        .StaticProperty("Collider", &Types::Collider)
        .StaticProperty("Collision", &Types::Collision)
        .StaticProperty("Component", &Types::Component)
        .StaticProperty("Font", &Types::Font)
        .StaticProperty("Light", &Types::Light)
        .StaticProperty("Physics", &Types::Physics)
        .StaticProperty("Renderer", &Types::Renderer)
        .StaticProperty("MeshRenderer", &Types::MeshRenderer)
        .StaticProperty("RenderTexture", &Types::RenderTexture)
        .StaticProperty("SkinnedMeshRenderer", &Types::SkinnedMeshRenderer)
        .StaticProperty("Rigidbody", &Types::Rigidbody)
        .StaticProperty("Rigidbody2D", &Types::Rigidbody2D)
        .StaticProperty("RigidbodyConstraints", &Types::RigidbodyConstraints)
        .StaticProperty("ParticleSystem", &Types::ParticleSystem)
        .StaticProperty("ParticleSystemRenderer", &Types::ParticleSystemRenderer)
        .StaticProperty("Sprite", &Types::Sprite)
        .StaticProperty("Skybox", &Types::Skybox)
        .StaticProperty("SpriteRenderer", &Types::SpriteRenderer)
        .StaticProperty("Texture", &Types::Texture)
        .StaticProperty("TextMesh", &Types::TextMesh)
        .StaticProperty("AudioClip", &Types::AudioClip)
        .StaticProperty("AudioSource", &Types::AudioSource)
        .StaticProperty("BoxCollider", &Types::BoxCollider)
        .StaticProperty("MeshCollider", &Types::MeshCollider)
        .StaticProperty("AssetBundle", &Types::AssetBundle)
        .StaticProperty("BillboardAsset", &Types::BillboardAsset)
        .StaticProperty("LocalizationAsset", &Types::LocalizationAsset)
        .StaticProperty("Button", &Types::Button)
        .StaticProperty("Image", &Types::Image)
        .StaticProperty("Toggle", &Types::Toggle)
        .StaticProperty("Slider", &Types::Slider)
        .StaticProperty("Material", &Types::Material)
        .StaticProperty("ContentSizeFitter", &Types::ContentSizeFitter)
        .StaticProperty("HorizontalLayoutGroup", &Types::HorizontalLayoutGroup)
        .StaticProperty("TextAsset", &Types::TextAsset)
        .StaticProperty("Outline", &Types::Outline)
        .StaticProperty("ScrollRect", &Types::ScrollRect)
        .StaticProperty("VerticalLayoutGroup", &Types::VerticalLayoutGroup)
        .StaticProperty("Text", &Types::Text)
        .StaticProperty("InputField", &Types::InputField)
        .StaticProperty("PositionConstraint", &Types::PositionConstraint)
        .StaticProperty("SdfTextUI", &Types::SdfTextUI)
        .StaticProperty("SdfTextInputField", &Types::SdfTextInputField)
        .StaticProperty("SdfFontAsset", &Types::SdfFontAsset)
        .StaticProperty("LuaBehaviourCut1", &Types::LuaBehaviourCut1)
        .StaticProperty("LuaBehaviourCut2", &Types::LuaBehaviourCut2)
        .StaticProperty("LuaBehaviour", &Types::LuaBehaviour)
        .StaticProperty("LuaFullBehaviour", &Types::LuaFullBehaviour)
        .StaticProperty("SkeletalAnimation2D", &Types::SkeletalAnimation2D)
        .StaticProperty("Mask", &Types::Mask)
        .StaticProperty("SkeletalGraphic2D", &Types::SkeletalGraphic2D)
        .StaticProperty("ShaderVariantCollection", &Types::ShaderVariantCollection)
        .StaticProperty("PolygonCollider2D", &Types::PolygonCollider2D)
        .StaticProperty("BoxCollider2D", &Types::BoxCollider2D)
        .StaticProperty("MeshFilter", &Types::MeshFilter)
        .StaticProperty("RawImage", &Types::RawImage)
        .StaticProperty("ParticleInUI", &Types::ParticleInUI)
        .StaticProperty("InAppWebView", &Types::InAppWebView)
        .StaticProperty("LuaStateMachineBehavior", &Types::LuaStateMachineBehavior)
        .StaticProperty("LuaFullStateMachineBehavior", &Types::LuaFullStateMachineBehavior);
    return true;
  }();
  (void)bound;
}

}  // namespace krodu
