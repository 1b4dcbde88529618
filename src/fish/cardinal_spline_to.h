#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/component.h"
#include "engine/lua/value.h"
#include "engine/math/math.h"

namespace krodu {

// Moves its object along a cardinal spline through control points (in the parent's
// space) in a given time, and reports path events to one script function. Outside moves
// of the object become an offset that rides along with the path. Single precision, as
// the fish scripts expect.
class CardinalSplineTo final : public engine::Behaviour {
  KRODU_OBJECT(CardinalSplineTo, engine::Behaviour)

 public:
  // One segment's cubic a t^3 + b t^2 + c t + d, t in 0..1.
  struct SegmentPolynomial {
    engine::Vector3 a, b, c, d;
  };
  using PointList = std::vector<engine::Vector3>;

  float ElapseTime = 0;
  float Duration = 1;
  float SegmentTime = 1;
  float SegmentPercentTime = 0;
  float Speed = 1;
  std::shared_ptr<PointList> Points;  // the scripts' list, shared
  std::optional<engine::lua::LuaTable> Events;
  bool Done = false;
  int16_t LastPointIndex = -1;
  int16_t CurrentPointIndex = 0;
  engine::Vector3 PreviousPosition{};

  float Tension() const { return tension_; }
  void SetTension(float value);
  void SetEvents(std::optional<engine::lua::LuaTable> events) { Events = std::move(events); }
  void SetEventHandler(std::optional<engine::lua::LuaFunction> handler,
                       bool eventCallbackEveryPoint);
  void SetLineData(float duration, std::shared_ptr<PointList> points);
  void Init() { UpdatePosition(0); }
  void ResetData();
  // Raises when the list holds no point.
  void GetPointAtIndex(int index, engine::Vector3& point) const;
  bool IsMoveToLastPoint() const { return CurrentPointIndex >= pointsCountMinus1_; }
  void Pause() { pause_ = true; }
  void Resume() { pause_ = false; }
  bool paused() const { return pause_; }
  void Step(float time);
  void UpdatePosition(float time);
  engine::Vector3 GetNextDeltaPosition(float deltaTime) const;
  engine::Vector3 GetPositionAfterTime(float deltaTime) const;
  void TangentRotate();

  // The frame's advance; the engine calls it after every update of the frame.
  void Advance(float deltaTime);
  int pointsCountMinus1() const { return pointsCountMinus1_; }
  // Asks for the coefficients of the current segment (see engine::Prefetch).
  void PrefetchSegment() const;
  const engine::Vector3& pp() const { return pp_; }

 protected:
  void LateUpdate() override;

 private:
  void BuildSegmentPolynomials();
  // The segment and the place in it at path fraction u (the end for u >= 1 or NaN).
  void SegmentAt(float u, int& index, float& percent) const;
  void EvaluateSegment(int pointIndex, float percent, engine::Vector3& point) const;
  void CheckEventHandler();
  std::size_t PointCount() const { return Points ? Points->size() : 0; }

  engine::Vector3 pp_{};
  engine::Vector3 accumulatedDiffPosition_{};
  std::vector<SegmentPolynomial> segmentPolynomials_;  // empty: none
  float invSegmentTime_ = 0;
  float tensionFactor_ = 0.5f;
  int pointsCount_ = 0;
  int pointsCountMinus1_ = 0;
  float tension_ = 0;
  bool pause_ = false;
  std::optional<engine::lua::LuaFunction> eventHandler_;
  bool eventCallbackEveryPoint_ = false;
};

// The same spline as a point function.
class FishLineUtil {
 public:
  static void CalculatePoint(const engine::Vector3& p0, const engine::Vector3& p1,
                             const engine::Vector3& p2, const engine::Vector3& p3, float time,
                             float tension, engine::Vector3& point);
};

}  // namespace krodu
