#pragma once

#include "engine/core/type_info.h"

namespace krodu {

// The type handles the scripts ask for by name (to add a component, to find the
// components of a kind, to load an asset of a kind), in place of naming the kinds. In
// the catalogue's order.
class Types {
 public:
  static const engine::TypeInfo* SceneObject();
  static const engine::TypeInfo* Transform();
  static const engine::TypeInfo* RectTransform();
  static const engine::TypeInfo* Canvas();
  static const engine::TypeInfo* CanvasRenderer();
  static const engine::TypeInfo* CanvasScaler();
  static const engine::TypeInfo* CanvasUpdate();
  static const engine::TypeInfo* CanvasGroup();
  static const engine::TypeInfo* EventTrigger();
  static const engine::TypeInfo* EventTriggerPointer();
  static const engine::TypeInfo* Camera();
  static const engine::TypeInfo* Animation();
  static const engine::TypeInfo* Animator();
  static const engine::TypeInfo* Collider();
  static const engine::TypeInfo* Collision();
  static const engine::TypeInfo* Component();
  static const engine::TypeInfo* Font();
  static const engine::TypeInfo* Light();
  static const engine::TypeInfo* Physics();
  static const engine::TypeInfo* Renderer();
  static const engine::TypeInfo* MeshRenderer();
  static const engine::TypeInfo* RenderTexture();
  static const engine::TypeInfo* SkinnedMeshRenderer();
  static const engine::TypeInfo* Rigidbody();
  static const engine::TypeInfo* Rigidbody2D();
  static const engine::TypeInfo* RigidbodyConstraints();
  static const engine::TypeInfo* ParticleSystem();
  static const engine::TypeInfo* ParticleSystemRenderer();
  static const engine::TypeInfo* Sprite();
  static const engine::TypeInfo* Skybox();
  static const engine::TypeInfo* SpriteRenderer();
  static const engine::TypeInfo* Texture();
  static const engine::TypeInfo* TextMesh();
  static const engine::TypeInfo* AudioClip();
  static const engine::TypeInfo* AudioSource();
  static const engine::TypeInfo* BoxCollider();
  static const engine::TypeInfo* MeshCollider();
  static const engine::TypeInfo* AssetBundle();
  static const engine::TypeInfo* BillboardAsset();
  static const engine::TypeInfo* LocalizationAsset();
  static const engine::TypeInfo* Button();
  static const engine::TypeInfo* Image();
  static const engine::TypeInfo* Toggle();
  static const engine::TypeInfo* Slider();
  static const engine::TypeInfo* Material();
  static const engine::TypeInfo* ContentSizeFitter();
  static const engine::TypeInfo* HorizontalLayoutGroup();
  static const engine::TypeInfo* TextAsset();
  static const engine::TypeInfo* Outline();
  static const engine::TypeInfo* ScrollRect();
  static const engine::TypeInfo* VerticalLayoutGroup();
  static const engine::TypeInfo* Text();
  static const engine::TypeInfo* InputField();
  static const engine::TypeInfo* FlipPageCircularScrollView();
  static const engine::TypeInfo* UICircularScrollView();
  static const engine::TypeInfo* ExpandCircularScrollView();
  static const engine::TypeInfo* ExpandTipsCircularScrollView();
  static const engine::TypeInfo* PositionConstraint();
  static const engine::TypeInfo* SdfTextUI();
  static const engine::TypeInfo* SdfTextInputField();
  static const engine::TypeInfo* SdfFontAsset();
  static const engine::TypeInfo* LuaBehaviourCut1();
  static const engine::TypeInfo* LuaBehaviourCut2();
  static const engine::TypeInfo* LuaBehaviour();
  static const engine::TypeInfo* LuaFullBehaviour();
  static const engine::TypeInfo* CardinalSplineTo();
  static const engine::TypeInfo* CSFish();
  static const engine::TypeInfo* CSFishMgr();
  static const engine::TypeInfo* UITouchPass();
  static const engine::TypeInfo* AnimationEventListener();
  static const engine::TypeInfo* SkeletalAnimation2D();
  static const engine::TypeInfo* Mask();
  static const engine::TypeInfo* SkeletalGraphic2D();
  static const engine::TypeInfo* ShaderVariantCollection();
  static const engine::TypeInfo* SortingLayerGroup();
  static const engine::TypeInfo* PolygonCollider2D();
  static const engine::TypeInfo* BoxCollider2D();
  static const engine::TypeInfo* MeshFilter();
  static const engine::TypeInfo* UIShow3D();
  static const engine::TypeInfo* RawImage();
  static const engine::TypeInfo* ParticleInUI();
  static const engine::TypeInfo* InAppWebView();
  static const engine::TypeInfo* LuaStateMachineBehavior();
  static const engine::TypeInfo* LuaFullStateMachineBehavior();
  static const engine::TypeInfo* CustomData();
  static const engine::TypeInfo* CustomDataSet();
  static const engine::TypeInfo* UserDefault();
};

// Binds `Types` and the engine kinds it names. Runs once; call it before the first
// Lua environment that should see them is made.
void BindTypes();

}  // namespace krodu
