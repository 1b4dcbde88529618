#include "toolkit/fx_curve_animation.h"

#include <algorithm>

#include "engine/core/error.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"

namespace krodu {

KRODU_DEFINE_TYPE(FXCurveAnimation_Base, "FXCurveAnimation_Base")
KRODU_DEFINE_TYPE(FXCurveAnimation_GroupProperty, "FXCurveAnimation_GroupProperty")
KRODU_DEFINE_TYPE(FXCurveAnimation_GroupBase, "FXCurveAnimation_GroupBase",
                  {.required = {&FXCurveAnimation_GroupProperty::StaticType}})
KRODU_DEFINE_TYPE(FXCurveAnimation_AnimationSpriteGroup, "FXCurveAnimation_AnimationSpriteGroup",
                  {.required = {&FXCurveAnimation_GroupProperty::StaticType}})
KRODU_DEFINE_TYPE(FXCurveAnimation_Position, "FXCurveAnimation_Position")
KRODU_DEFINE_TYPE(FXCurveAnimation_Rotation, "FXCurveAnimation_Rotation")

namespace {

void DestroyObjectOf(engine::Component& c) {
  engine::Object::Destroy(c.sceneObject());
}

// The shared head of the curve animations: the delay, the end (destroy or restart) and
// the first showing. False when the update stops here.
template <class Anim, class Restart>
bool CurveStepHead(Anim& a, Restart restart) {
  if (engine::Time::time() < a._startTime + a.DelayTime) return false;
  if (a._elapseTime > a.DurationTime) {
    if (!a.Repeat) {
      if (a.AutoDestory) DestroyObjectOf(a);
      return false;
    }
    restart();
    a._elapseTime = 0;
    a._lastValue = 0;
  }
  if (a.Hide) {
    if (a._currentRender) a._currentRender->set_enabled(true);
    a.Hide = false;
  }
  a.DurationTime = std::max(a.DurationTime, 0.01f);
  return true;
}

}  // namespace

// ---- base ----

void FXCurveAnimation_Base::Start() {
  InitAnimation();
  UpdateAnimation(0);
}

void FXCurveAnimation_Base::LateUpdate() {
  UpdateAnimation(engine::Time::deltaTime());
}

bool FXCurveAnimation_Base::Delayed() const {
  return engine::Time::time() < _startTime + DelayTime;
}

void FXCurveAnimation_Base::InitAnimation() {
  _startTime = engine::Time::time();
  _elapseTime = 0;
  Hide = true;
}

bool FXCurveAnimation_Base::UpdateAnimation(float deltaTime) {
  if (Delayed()) return false;
  if (_elapseTime > DurationTime) {
    if (AutoDestory) DestroyObjectOf(*this);
    return false;
  }
  _elapseTime += deltaTime;
  return true;
}

// ---- group property and group base ----

void FXCurveAnimation_GroupProperty::Awake() {
  for (const auto& r : ShareObj)
    if (engine::IsAlive(r)) r->set_enabled(false);
}

void FXCurveAnimation_GroupProperty::Update() {
  if (!engine::IsAlive(MainMaterial)) return;
  for (const auto& r : ShareObj)
    if (engine::IsAlive(r) && r->sharedMaterial() != MainMaterial)
      r->set_sharedMaterial(MainMaterial);
}

void FXCurveAnimation_GroupBase::InitAnimation() {
  FXCurveAnimation_Base::InitAnimation();
  property = sceneObject()->GetComponent<FXCurveAnimation_GroupProperty>();
  if (!property)
    throw engine::Exception(GetType().name + ": the object has no FXCurveAnimation_GroupProperty");
  MainMaterial = property->MainMaterial;
}

// ---- sprite sheet ----

engine::Vector2 FXCurveAnimation_AnimationSpriteGroup::FrameOffset(int frame) const {
  const int column = frame % TilingX, row = frame / TilingX;
  return {_tilingX * static_cast<float>(column),
          1.0f - _tilingY * static_cast<float>(row) - _tilingY};
}

void FXCurveAnimation_AnimationSpriteGroup::InitAnimation() {
  FXCurveAnimation_GroupBase::InitAnimation();
  TilingX = std::max(1, TilingX);
  TilingY = std::max(1, TilingY);
  _nextFrameNum = StartFrame;
  _totalFrameCount = TilingX * TilingY;
  _tilingX = 1.0f / static_cast<float>(TilingX);
  _tilingY = 1.0f / static_cast<float>(TilingY);
  _frameTime = DurationTime / static_cast<float>(_totalFrameCount);
  if (engine::IsAlive(MainMaterial)) {
    MainMaterial->set_mainTextureScale({_tilingX, _tilingY});
    MainMaterial->set_mainTextureOffset(FrameOffset(_nextFrameNum));
  }
}

bool FXCurveAnimation_AnimationSpriteGroup::UpdateAnimation(float deltaTime) {
  if (!engine::IsAlive(MainMaterial) || Delayed()) return false;
  if (Hide && property) {
    for (const auto& r : property->ShareObj)
      if (engine::IsAlive(r)) r->set_enabled(true);
    Hide = false;
  }
  if (_nextFrameNum >= _totalFrameCount) {
    if (!Loop) {
      if (AutoDestory) DestroyObjectOf(*this);
      return false;
    }
    _nextFrameNum = StartFrame;
    _elapseTime = 0;
  }
  if (_elapseTime > _frameTime) {
    _elapseTime = 0;
    MainMaterial->set_mainTextureOffset(FrameOffset(_nextFrameNum));
    ++_nextFrameNum;
  }
  _elapseTime += deltaTime;
  return true;
}

// ---- position ----

void FXCurveAnimation_Position::InitAnimation() {
  _currentRender = sceneObject()->GetComponent<engine::Renderer>();
  engine::Transform* t = transform();
  _originalPos = WorldSpace ? t->position() : t->localPosition();
  _startTime = engine::Time::time();
  _elapseTime = 0;
  Hide = true;
  if (_currentRender) _currentRender->set_enabled(false);
}

bool FXCurveAnimation_Position::UpdateAnimation(float deltaTime) {
  engine::Transform* t = transform();
  const bool run = CurveStepHead(*this, [&] {
    WorldSpace ? t->set_position(_originalPos) : t->set_localPosition(_originalPos);
  });
  if (!run) return false;
  const float time = _elapseTime / DurationTime;
  const float v = (DisplacementCurve ? DisplacementCurve->Evaluate(time) : 0.0f) * ValueScale;
  const engine::Vector3 move = Toward * (v - _lastValue);
  t->set_position(t->position() + (WorldSpace ? move : t->rotation() * move));
  _lastValue = v;
  _elapseTime += deltaTime;
  return true;
}

// ---- rotation ----

void FXCurveAnimation_Rotation::InitAnimation() {
  _currentRender = sceneObject()->GetComponent<engine::Renderer>();
  engine::Transform* t = transform();
  _originalRatation = WorldSpace ? t->rotation() : t->localRotation();
  _startTime = engine::Time::time();
  _elapseTime = 0;
  Hide = true;
  if (_currentRender) _currentRender->set_enabled(false);
}

bool FXCurveAnimation_Rotation::UpdateAnimation(float deltaTime) {
  engine::Transform* t = transform();
  const bool run = CurveStepHead(*this, [&] {
    WorldSpace ? t->set_rotation(_originalRatation) : t->set_localRotation(_originalRatation);
  });
  if (!run) return false;
  const float time = _elapseTime / DurationTime;
  const float v = (RotationCurve ? RotationCurve->Evaluate(time) : 0.0f) * ValueScale;
  const engine::Quaternion step = engine::Quaternion::AngleAxis(v - _lastValue, Axis);
  if (WorldSpace)
    t->set_rotation(t->rotation() * step);
  else
    t->set_localRotation(t->localRotation() * step);
  _lastValue = v;
  _elapseTime += deltaTime;
  return true;
}

}  // namespace krodu
