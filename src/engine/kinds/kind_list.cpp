#include "engine/kinds/kind_list.h"

#include "engine/anim/animation.h"
#include "engine/assets/asset_bundle.h"
#include "engine/assets/text_asset.h"
#include "engine/audio/audio.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/render/compute.h"
#include "engine/render/font.h"
#include "engine/render/lens_flare.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/render/volume.h"
#include "engine/ui/components.h"
#include "engine/ui/sdf_font_asset.h"

namespace engine {

namespace {
template <class... T>
void List() {
  (T::StaticType(), ...);
}
}  // namespace

void ListEngineKinds() {
  List<SceneObject, Transform, Component, Behaviour>();
  List<EventSystem, StandaloneInputModule, RectTransform, Canvas, CanvasRenderer, CanvasScaler, CanvasGroup, EventTrigger, Graphic,
       Image, RawImage, Text, SdfTextUI, SkeletalGraphic2D, ParticleInUI, Selectable, Button,
       Toggle, Slider, InputField, SdfTextInputField, Outline, Mask, ScrollRect, ContentSizeFitter,
       LayoutGroup, HorizontalLayoutGroup, VerticalLayoutGroup, InAppWebView>();
  List<Camera, Light, Skybox, Renderer, MeshRenderer, SkinnedMeshRenderer, SpriteRenderer,
       ParticleSystemRenderer, TrailRenderer, MeshFilter, TextMesh, ParticleSystem, Volume,
       LensFlareComponentSRP, UniversalCameraData>();
  List<RenderPipelineAsset, ScriptableRendererData, ScriptableRendererFeature>();
  List<Collider, BoxCollider, SphereCollider, MeshCollider, Collider2D, BoxCollider2D,
       CircleCollider2D, PolygonCollider2D, Rigidbody, Rigidbody2D, Physics, Physics2D>();
  List<Animation, StateMachineBehaviour, AnimatorController, Animator, PositionConstraint,
       SkeletalAnimation2D, AudioSource, AnimationClip, AnimationEvent>();
  List<Texture, Texture2D, RenderTexture, ComputeShader, ComputeBuffer, Sprite, Font, SdfFontAsset, Material, AudioClip, AssetBundle,
       AssetBundleManifest, Shader, Mesh, BillboardAsset, LocalizationAsset, TextAsset,
       ShaderVariantCollection, VolumeProfile, VolumeComponent, LensFlareDataSRP>();
}

}  // namespace engine
