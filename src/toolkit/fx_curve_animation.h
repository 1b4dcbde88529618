#pragma once

#include <memory>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/components.h"
#include "engine/render/material.h"

namespace krodu {

// A timed effect animation: waits `DelayTime` after its start, runs for `DurationTime`
// and, with `AutoDestory`, destroys its object when done. It starts on start and steps
// after all per-frame updates, so it sees the motion other components gave the object.
class FXCurveAnimation_Base : public engine::Behaviour {
  KRODU_OBJECT(FXCurveAnimation_Base, engine::Behaviour)

 public:
  float DurationTime = 1;
  float DelayTime = 0;
  bool AutoDestory = false;
  float _elapseTime = 0;
  float _startTime = 0;
  bool Hide = true;

  virtual void InitAnimation();
  // True while the animation ran this update.
  virtual bool UpdateAnimation(float deltaTime);
  virtual void Clear() {}

 protected:
  void Start() override;
  void LateUpdate() override;
  void OnDisable() override { Clear(); }
  bool Delayed() const;
};

// The renderers that show a sprite-sheet animation and the material they share. The
// renderers stay hidden from wake until a sprite group starts showing them.
class FXCurveAnimation_GroupProperty final : public engine::Behaviour {
  KRODU_OBJECT(FXCurveAnimation_GroupProperty, engine::Behaviour)

 public:
  std::vector<engine::Ref<engine::Renderer>> ShareObj;
  engine::Ref<engine::Material> MainMaterial;

 protected:
  void Awake() override;
  void Update() override;
};

// An animation of the material shared through the object's group property.
class FXCurveAnimation_GroupBase : public FXCurveAnimation_Base {
  KRODU_OBJECT(FXCurveAnimation_GroupBase, FXCurveAnimation_Base)

 public:
  engine::Ref<FXCurveAnimation_GroupProperty> property;
  engine::Ref<engine::Material> MainMaterial;

  // Raises when the object has no group property.
  void InitAnimation() override;
};

// Plays a sprite sheet of TilingX by TilingY frames (left to right, then top to bottom)
// over `DurationTime` by moving the main texture's offset, at most one frame per update.
class FXCurveAnimation_AnimationSpriteGroup final : public FXCurveAnimation_GroupBase {
  KRODU_OBJECT(FXCurveAnimation_AnimationSpriteGroup, FXCurveAnimation_GroupBase)

 public:
  int TilingX = 1;
  int TilingY = 1;
  int StartFrame = 0;
  bool Loop = false;
  float _tilingX = 1;
  float _tilingY = 1;
  int _nextFrameNum = 0;
  int _totalFrameCount = 1;
  float _frameTime = 1;

  void InitAnimation() override;
  bool UpdateAnimation(float deltaTime) override;
  // The main texture offset that shows frame `frame`.
  engine::Vector2 FrameOffset(int frame) const;
};

// Moves the object along `Toward` by a curve over the normalised duration, scaled by
// `ValueScale`. Only the change since the last update is applied, so other motion of the
// object adds up with it.
class FXCurveAnimation_Position final : public FXCurveAnimation_Base {
  KRODU_OBJECT(FXCurveAnimation_Position, FXCurveAnimation_Base)

 public:
  std::shared_ptr<engine::AnimationCurve> DisplacementCurve =
      std::make_shared<engine::AnimationCurve>();
  engine::Vector3 Toward{-1, 0, 0};
  // true : World Space; False : Local Space
  bool WorldSpace = true;
  float ValueScale = 1;
  bool Repeat = false;
  float _lastValue = 0;
  engine::Ref<engine::Renderer> _currentRender;
  engine::Vector3 _originalPos;

  void InitAnimation() override;
  bool UpdateAnimation(float deltaTime) override;
};

// Turns the object about `Axis` by a curve (degrees, times `ValueScale`) over the
// normalised duration, applied as steps about the object's own axes.
class FXCurveAnimation_Rotation final : public FXCurveAnimation_Base {
  KRODU_OBJECT(FXCurveAnimation_Rotation, FXCurveAnimation_Base)

 public:
  std::shared_ptr<engine::AnimationCurve> RotationCurve =
      std::make_shared<engine::AnimationCurve>();
  engine::Vector3 Axis{0, 1, 0};
  // true : World Space; False : Local Space
  bool WorldSpace = true;
  float ValueScale = 360;
  bool Repeat = false;
  float _lastValue = 0;
  engine::Ref<engine::Renderer> _currentRender;
  engine::Quaternion _originalRatation = engine::Quaternion::identity();

  void InitAnimation() override;
  bool UpdateAnimation(float deltaTime) override;
};

}  // namespace krodu
