/*
 * Answers for a type by handing back a pointer to its engine::TypeInfo, with no instance of the
 * type involved. The methods take no arguments, hold no members and do not call one another, so
 * they can run in any order. They get the descriptor by one of three routes: from the class's own
 * StaticType, from the free template engine::StaticTypeOf, or, for three krodu classes, from a
 * descriptor built here on first use and kept in a local static. Callers receive a borrowed
 * pointer to const and have nothing to free.
 */
#include "bindings/types.h"

#include "script/lua_state_listener.h"

#include "engine/anim/animation.h"
#include "engine/assets/asset_bundle.h"
#include "engine/assets/text_asset.h"
#include "engine/audio/audio.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/ui/canvas.h"
#include "engine/ui/embedded_graphics.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/images.h"
#include "engine/ui/layout.h"
#include "engine/ui/mask.h"
#include "engine/ui/outline.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/sdf_font_asset.h"
#include "engine/ui/selectable.h"
#include "engine/ui/text.h"
#include "engine/ui/web_view.h"
#include "fish/cardinal_spline_to.h"
#include "fish/cs_fish.h"
#include "fish/cs_fish_mgr.h"
#include "resources/user_default.h"
#include "script/lua_behaviour.h"
#include "toolkit/animation_event_listener.h"
#include "toolkit/circular_scroll_view.h"
#include "toolkit/custom_data.h"
#include "toolkit/event_trigger_pointer.h"
#include "toolkit/expand_circular_scroll_view.h"
#include "toolkit/scene_object_extend.h"
#include "toolkit/screen_fit.h"
#include "toolkit/ui_touch_pass.h"

namespace krodu {

const engine::TypeInfo* Types::SceneObject() {
  // Taking the address works only because StaticType returns a reference; a descriptor returned by
  // value would not compile here. The pointer leads to the object StaticType refers to, not to a
  // copy, so it stays good only as long as that object does. The same holds for the other one-line
  // methods.
  return &engine::SceneObject::StaticType();
}

const engine::TypeInfo* Types::Transform() {
  return &engine::Transform::StaticType();
}

const engine::TypeInfo* Types::RectTransform() {
  // StaticType is found by ordinary member lookup. A class that declared none of its own but
  // inherited one would still compile in a line like this, and would quietly answer with its
  // base's descriptor, so a class added here needs its own StaticType.
  return &engine::RectTransform::StaticType();
}

const engine::TypeInfo* Types::Canvas() {
  return &engine::Canvas::StaticType();
}

const engine::TypeInfo* Types::CanvasRenderer() {
  return &engine::CanvasRenderer::StaticType();
}

const engine::TypeInfo* Types::CanvasScaler() {
  return &engine::CanvasScaler::StaticType();
}

const engine::TypeInfo* Types::CanvasUpdate() {
  // The type goes in as a template argument instead of being asked for a StaticType member. The
  // engine:: prefix matters inside the angle brackets: a bare CanvasUpdate would find this method
  // first, and a method is no type argument.
  return &engine::StaticTypeOf<engine::CanvasUpdate>();
}

const engine::TypeInfo* Types::CanvasGroup() {
  return &engine::CanvasGroup::StaticType();
}

const engine::TypeInfo* Types::EventTrigger() {
  return &engine::EventTrigger::StaticType();
}

const engine::TypeInfo* Types::EventTriggerPointer() {
  // Comes from krodu, while the similarly named EventTrigger comes from engine; the two answer
  // with different classes' descriptors.
  return &krodu::EventTriggerPointer::StaticType();
}

const engine::TypeInfo* Types::Camera() {
  return &engine::Camera::StaticType();
}

const engine::TypeInfo* Types::Animation() {
  return &engine::Animation::StaticType();
}

const engine::TypeInfo* Types::Animator() {
  return &engine::Animator::StaticType();
}

const engine::TypeInfo* Types::Collider() {
  return &engine::Collider::StaticType();
}

const engine::TypeInfo* Types::Collision() {
  // Uses the template route, unlike Collider, which asks its class. The names are close, so take
  // care which one a caller means.
  return &engine::StaticTypeOf<engine::Collision>();
}

const engine::TypeInfo* Types::Component() {
  return &engine::Component::StaticType();
}

const engine::TypeInfo* Types::Font() {
  return &engine::Font::StaticType();
}

const engine::TypeInfo* Types::Light() {
  return &engine::Light::StaticType();
}

const engine::TypeInfo* Types::Physics() {
  return &engine::Physics::StaticType();
}

const engine::TypeInfo* Types::Renderer() {
  return &engine::Renderer::StaticType();
}

const engine::TypeInfo* Types::MeshRenderer() {
  return &engine::MeshRenderer::StaticType();
}

const engine::TypeInfo* Types::RenderTexture() {
  return &engine::RenderTexture::StaticType();
}

const engine::TypeInfo* Types::SkinnedMeshRenderer() {
  return &engine::SkinnedMeshRenderer::StaticType();
}

const engine::TypeInfo* Types::Rigidbody() {
  return &engine::Rigidbody::StaticType();
}

const engine::TypeInfo* Types::Rigidbody2D() {
  return &engine::Rigidbody2D::StaticType();
}

const engine::TypeInfo* Types::RigidbodyConstraints() {
  // The last of the three types fetched through StaticTypeOf, after CanvasUpdate and Collision.
  return &engine::StaticTypeOf<engine::RigidbodyConstraints>();
}

const engine::TypeInfo* Types::ParticleSystem() {
  return &engine::ParticleSystem::StaticType();
}

const engine::TypeInfo* Types::ParticleSystemRenderer() {
  return &engine::ParticleSystemRenderer::StaticType();
}

const engine::TypeInfo* Types::Sprite() {
  return &engine::Sprite::StaticType();
}

const engine::TypeInfo* Types::Skybox() {
  return &engine::Skybox::StaticType();
}

const engine::TypeInfo* Types::SpriteRenderer() {
  return &engine::SpriteRenderer::StaticType();
}

const engine::TypeInfo* Types::Texture() {
  // Names engine::Texture itself. RenderTexture has its own method, and neither falls back to the
  // other.
  return &engine::Texture::StaticType();
}

const engine::TypeInfo* Types::TextMesh() {
  return &engine::TextMesh::StaticType();
}

const engine::TypeInfo* Types::AudioClip() {
  return &engine::AudioClip::StaticType();
}

const engine::TypeInfo* Types::AudioSource() {
  return &engine::AudioSource::StaticType();
}

const engine::TypeInfo* Types::BoxCollider() {
  return &engine::BoxCollider::StaticType();
}

const engine::TypeInfo* Types::MeshCollider() {
  return &engine::MeshCollider::StaticType();
}

const engine::TypeInfo* Types::AssetBundle() {
  return &engine::AssetBundle::StaticType();
}

const engine::TypeInfo* Types::BillboardAsset() {
  return &engine::BillboardAsset::StaticType();
}

const engine::TypeInfo* Types::LocalizationAsset() {
  return &engine::LocalizationAsset::StaticType();
}

const engine::TypeInfo* Types::Button() {
  return &engine::Button::StaticType();
}

const engine::TypeInfo* Types::Image() {
  return &engine::Image::StaticType();
}

const engine::TypeInfo* Types::Toggle() {
  return &engine::Toggle::StaticType();
}

const engine::TypeInfo* Types::Slider() {
  return &engine::Slider::StaticType();
}

const engine::TypeInfo* Types::Material() {
  return &engine::Material::StaticType();
}

const engine::TypeInfo* Types::ContentSizeFitter() {
  return &engine::ContentSizeFitter::StaticType();
}

const engine::TypeInfo* Types::HorizontalLayoutGroup() {
  return &engine::HorizontalLayoutGroup::StaticType();
}

const engine::TypeInfo* Types::TextAsset() {
  return &engine::TextAsset::StaticType();
}

const engine::TypeInfo* Types::Outline() {
  return &engine::Outline::StaticType();
}

const engine::TypeInfo* Types::ScrollRect() {
  return &engine::ScrollRect::StaticType();
}

const engine::TypeInfo* Types::VerticalLayoutGroup() {
  return &engine::VerticalLayoutGroup::StaticType();
}

const engine::TypeInfo* Types::Text() {
  return &engine::Text::StaticType();
}

const engine::TypeInfo* Types::InputField() {
  return &engine::InputField::StaticType();
}

const engine::TypeInfo* Types::FlipPageCircularScrollView() {
  // No include above carries this class's name; it arrives through one of the other headers. The
  // call needs the full class definition, so a forward declaration could not replace that include.
  return &krodu::FlipPageCircularScrollView::StaticType();
}

const engine::TypeInfo* Types::UICircularScrollView() {
  return &krodu::UICircularScrollView::StaticType();
}

const engine::TypeInfo* Types::ExpandCircularScrollView() {
  return &krodu::ExpandCircularScrollView::StaticType();
}

const engine::TypeInfo* Types::ExpandTipsCircularScrollView() {
  return &krodu::ExpandTipsCircularScrollView::StaticType();
}

const engine::TypeInfo* Types::PositionConstraint() {
  return &engine::PositionConstraint::StaticType();
}

const engine::TypeInfo* Types::SdfTextUI() {
  return &engine::SdfTextUI::StaticType();
}

const engine::TypeInfo* Types::SdfTextInputField() {
  return &engine::SdfTextInputField::StaticType();
}

const engine::TypeInfo* Types::SdfFontAsset() {
  return &engine::SdfFontAsset::StaticType();
}

const engine::TypeInfo* Types::LuaBehaviourCut1() {
  // Cut1, Cut2 and LuaBehaviour are three separate classes, each asked for its own descriptor.
  return &krodu::LuaBehaviourCut1::StaticType();
}

const engine::TypeInfo* Types::LuaBehaviourCut2() {
  return &krodu::LuaBehaviourCut2::StaticType();
}

const engine::TypeInfo* Types::LuaBehaviour() {
  return &krodu::LuaBehaviour::StaticType();
}

const engine::TypeInfo* Types::CardinalSplineTo() {
  return &krodu::CardinalSplineTo::StaticType();
}

// A plain record: its handle only names it.
const engine::TypeInfo* Types::CSFish() {
  // Being static, the descriptor is built on the first call only, and C++ makes other threads wait
  // until it is ready. Without static, the method would return the address of a dead local. The
  // krodu:: prefix is needed, since a bare CSFish here would mean the method.
  static const engine::TypeInfo type = engine::TypeInfo::Make<krodu::CSFish, void>("CSFish");
  // A second call skips Make and returns the same address, so Types::CSFish() == Types::CSFish()
  // holds and pointers can be compared.
  return &type;
}

const engine::TypeInfo* Types::CSFishMgr() {
  // Nothing is cached here, in contrast to CSFish: each call asks the class again, so a stable
  // pointer depends on StaticType referring to the same object each time.
  return &krodu::CSFishMgr::StaticType();
}

const engine::TypeInfo* Types::UITouchPass() {
  return &krodu::UITouchPass::StaticType();
}

const engine::TypeInfo* Types::SortingLayerGroup() {
  return &krodu::SortingLayerGroup::StaticType();
}

// A plain record, not an engine object: its handle only names it.
const engine::TypeInfo* Types::CustomData() {
  // The name is a plain string that the compiler does not check against the class; renaming
  // krodu::CustomData would leave the old text in place.
  static const engine::TypeInfo type =
      engine::TypeInfo::Make<krodu::CustomData, void>("CustomData");
  return &type;
}

const engine::TypeInfo* Types::CustomDataSet() {
  // Unlike CustomData, this class supplies its own descriptor, so no name is spelled out here.
  return &krodu::CustomDataSet::StaticType();
}

// A program class, not an engine object: its handle only names it.
const engine::TypeInfo* Types::UserDefault() {
  // Make receives only the types and the name; no UserDefault instance is passed in.
  static const engine::TypeInfo type =
      engine::TypeInfo::Make<krodu::UserDefault, void>("UserDefault");
  // The descriptor lives until static objects are destroyed at exit, so a caller may keep the
  // pointer but must not read it after that.
  return &type;
}

const engine::TypeInfo* Types::LuaFullBehaviour() {
  return &krodu::LuaFullBehaviour::StaticType();
}

const engine::TypeInfo* Types::SkeletalAnimation2D() {
  return &engine::SkeletalAnimation2D::StaticType();
}

const engine::TypeInfo* Types::Mask() {
  return &engine::Mask::StaticType();
}

const engine::TypeInfo* Types::SkeletalGraphic2D() {
  return &engine::SkeletalGraphic2D::StaticType();
}

const engine::TypeInfo* Types::ShaderVariantCollection() {
  return &engine::ShaderVariantCollection::StaticType();
}

const engine::TypeInfo* Types::PolygonCollider2D() {
  return &engine::PolygonCollider2D::StaticType();
}

const engine::TypeInfo* Types::BoxCollider2D() {
  return &engine::BoxCollider2D::StaticType();
}

const engine::TypeInfo* Types::MeshFilter() {
  return &engine::MeshFilter::StaticType();
}

const engine::TypeInfo* Types::UIShow3D() {
  // A krodu class among engine ones: the methods are not grouped by namespace, so check the prefix
  // when adding a neighbour.
  return &krodu::UIShow3D::StaticType();
}

const engine::TypeInfo* Types::RawImage() {
  return &engine::RawImage::StaticType();
}

const engine::TypeInfo* Types::ParticleInUI() {
  return &engine::ParticleInUI::StaticType();
}

const engine::TypeInfo* Types::InAppWebView() {
  return &engine::InAppWebView::StaticType();
}

const engine::TypeInfo* Types::LuaStateMachineBehavior() {
  // Spelled Behavior, whereas LuaBehaviour and LuaFullBehaviour have the u. Both the method and
  // the class use this spelling, and a search for one form misses the other.
  return &krodu::LuaStateMachineBehavior::StaticType();
}

const engine::TypeInfo* Types::LuaFullStateMachineBehavior() {
  return &krodu::LuaFullStateMachineBehavior::StaticType();
}

const engine::TypeInfo* Types::AnimationEventListener() {
  return &krodu::AnimationEventListener::StaticType();
}

}  // namespace krodu
