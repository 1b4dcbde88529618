#include "engine/kinds/kind_fields.h"

#include "engine/core/fields.h"
#include "engine/kinds/animation.h"
#include "engine/kinds/audio.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/ui/components.h"

namespace engine {

namespace {

void RegisterRender() {
  Fields::Register<Camera>()
      .Field("depth", &Camera::depth)
      .Field("fieldOfView", &Camera::fieldOfView)
      .Field("orthographic", &Camera::orthographic)
      .Field("orthographicSize", &Camera::orthographicSize)
      .Field("targetTexture", &Camera::targetTexture);
  Fields::Register<Light>().Field("color", &Light::color).Field("intensity", &Light::intensity);
  Fields::Register<Skybox>().Field("material", &Skybox::material);
  Fields::Register<Renderer>()
      .Field("enabled", &Renderer::enabled)
      .Field("sortingOrder", &Renderer::sortingOrder)
      .Field("sharedMaterial", [](const Renderer& r) { return r.sharedMaterial(); },
             [](Renderer& r, Ref<Material> m) { r.set_sharedMaterial(std::move(m)); })
      .Field("sharedMaterials", &Renderer::sharedMaterials);
  Fields::Register<SpriteRenderer>()
      .Field("sprite", &SpriteRenderer::sprite)
      .Field("color", &SpriteRenderer::color);
  Fields::Register<TextMesh>()
      .Field("text", &TextMesh::text)
      .Field("font", &TextMesh::font)
      .Field("characterSize", &TextMesh::characterSize);
}

void RegisterUi() {
  Fields::Register<RectTransform>()
      .Field("anchorMin", &RectTransform::anchorMin)
      .Field("anchorMax", &RectTransform::anchorMax)
      .Field("anchoredPosition", &RectTransform::anchoredPosition)
      .Field("sizeDelta", &RectTransform::sizeDelta)
      .Field("pivot", &RectTransform::pivot);
  Fields::Register<Canvas>().Field("sortingOrder", &Canvas::sortingOrder);
  Fields::Register<CanvasScaler>().Field("referenceResolution", &CanvasScaler::referenceResolution);
  Fields::Register<CanvasGroup>()
      .Field("alpha", &CanvasGroup::alpha)
      .Field("interactable", &CanvasGroup::interactable)
      .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
  Fields::Register<Graphic>()
      .Field("color", &Graphic::color)
      .Field("raycastTarget", &Graphic::raycastTarget);
  Fields::Register<Text>().Field("text", &Text::text);
  Fields::Register<SdfTextUI>().Field("text", &SdfTextUI::text);
  Fields::Register<Selectable>().Field("interactable", &Selectable::interactable);
  Fields::Register<Toggle>().Field("isOn", &Toggle::isOn);
  Fields::Register<Slider>()
      .Field("minValue", &Slider::minValue)
      .Field("maxValue", &Slider::maxValue)
      .Field("value", &Slider::value);
  Fields::Register<InputField>().Field("text", &InputField::text);
  Fields::Register<SdfTextInputField>().Field("text", &SdfTextInputField::text);
  Fields::Register<Outline>()
      .Field("effectColor", &Outline::effectColor)
      .Field("effectDistance", &Outline::effectDistance);
  Fields::Register<Mask>().Field("showMaskGraphic", &Mask::showMaskGraphic);
  Fields::Register<ScrollRect>()
      .Field("horizontal", &ScrollRect::horizontal)
      .Field("vertical", &ScrollRect::vertical);
  Fields::Register<LayoutGroup>().Field("spacing", &LayoutGroup::spacing);
  Fields::Register<InAppWebView>().Field("url", &InAppWebView::url);
}

void RegisterPhysics() {
  Fields::Register<Collider>()
      .Field("enabled", &Collider::enabled)
      .Field("isTrigger", &Collider::isTrigger);
  Fields::Register<BoxCollider>()
      .Field("center", &BoxCollider::center)
      .Field("size", &BoxCollider::size);
  Fields::Register<MeshCollider>().Field("convex", &MeshCollider::convex);
  Fields::Register<Collider2D>()
      .Field("enabled", &Collider2D::enabled)
      .Field("isTrigger", &Collider2D::isTrigger)
      .Field("offset", &Collider2D::offset);
  Fields::Register<BoxCollider2D>().Field("size", &BoxCollider2D::size);
  Fields::Register<Rigidbody>()
      .Field("mass", &Rigidbody::mass)
      .Field("useGravity", &Rigidbody::useGravity)
      .Field("isKinematic", &Rigidbody::isKinematic)
      .Field("velocity", &Rigidbody::velocity)
      .Field("constraints", &Rigidbody::constraints);
  Fields::Register<Rigidbody2D>()
      .Field("mass", &Rigidbody2D::mass)
      .Field("gravityScale", &Rigidbody2D::gravityScale)
      .Field("isKinematic", &Rigidbody2D::isKinematic)
      .Field("velocity", &Rigidbody2D::velocity);
}

void RegisterAnimationAndAudio() {
  Fields::Register<Animation>().Field("playAutomatically", &Animation::playAutomatically);
  Fields::Register<Animator>()
      .Field("speed", &Animator::speed)
      .Field("applyRootMotion", &Animator::applyRootMotion)
      .Field("runtimeAnimatorController", &Animator::runtimeAnimatorController);
  Fields::Register<PositionConstraint>()
      .Field("weight", &PositionConstraint::weight)
      .Field("translationOffset", &PositionConstraint::translationOffset);
  Fields::Register<SkeletalAnimation2D>()
      .Field("animationName", &SkeletalAnimation2D::animationName)
      .Field("loop", &SkeletalAnimation2D::loop)
      .Field("timeScale", &SkeletalAnimation2D::timeScale);
  Fields::Register<AudioSource>()
      .Field("clip", &AudioSource::clip)
      .Field("volume", &AudioSource::volume)
      .Field("loop", &AudioSource::loop)
      .Field("mute", &AudioSource::mute);
}

}  // namespace

void RegisterKindFields() {
  RegisterRender();
  RegisterUi();
  RegisterPhysics();
  RegisterAnimationAndAudio();
}

}  // namespace engine
