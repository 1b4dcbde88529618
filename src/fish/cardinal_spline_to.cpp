/*
 * Moves a transform along cached cubic segments and raises script events when the current point
 * changes or the path ends. SetLineData and SetTension build the cubics; Advance adds time,
 * UpdatePosition takes it as a path fraction, SegmentAt splits that into a segment and a place in
 * it, and EvaluateSegment gives the point. CurrentPointIndex and SegmentPercentTime keep the
 * result for the event and look-ahead code, which therefore reflect the latest position update.
 * The control points are shared with the scripts, so their count is checked again at use.
 */
#include "fish/cardinal_spline_to.h"

#include <algorithm>
#include <cmath>

#include "engine/core/error.h"
#include "engine/core/prefetch.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"

namespace krodu {

using engine::Vector3;

KRODU_DEFINE_TYPE(CardinalSplineTo, "CardinalSplineTo")

void CardinalSplineTo::SetTension(float value) {
  tension_ = value;
  // Tension 0 gives the factor 0.5; tension 1 gives 0, which makes each segment the straight chord
  // between its two points. The factor is baked into the cubics, hence the rebuild.
  tensionFactor_ = (1 - value) * 0.5f;
  BuildSegmentPolynomials();
}

void CardinalSplineTo::SetEventHandler(std::optional<engine::lua::LuaFunction> handler,
                                       bool eventCallbackEveryPoint) {
  eventHandler_ = std::move(handler);
  eventCallbackEveryPoint_ = eventCallbackEveryPoint;
}

void CardinalSplineTo::SetLineData(float duration, std::shared_ptr<PointList> points) {
  Duration = duration;
  Points = std::move(points);
  // Taken as the baseline, so the first position update does not mistake the object's starting
  // place for an outside move.
  PreviousPosition = transform()->localPosition();
  std::size_t n = PointCount();
  if (n >= 2) {
    pointsCount_ = static_cast<int>(n);
    pointsCountMinus1_ = static_cast<int>(n) - 1;
    SegmentTime = 1.0f / static_cast<float>(n - 1);
    invSegmentTime_ = static_cast<float>(n - 1);
  } else {
    pointsCount_ = 0;
    pointsCountMinus1_ = 0;
  }
  BuildSegmentPolynomials();
}

void CardinalSplineTo::ResetData() {
  eventHandler_.reset();
  LastPointIndex = -1;
  CurrentPointIndex = 0;
  ElapseTime = 0;
  SegmentPercentTime = 0;
  Speed = 1;
  eventCallbackEveryPoint_ = false;
  Done = false;
  pause_ = false;
  tensionFactor_ = (1 - tension_) * 0.5f;
  accumulatedDiffPosition_ = Vector3{};
}

void CardinalSplineTo::GetPointAtIndex(int index, Vector3& point) const {
  std::size_t n = PointCount();
  if (n == 0) throw engine::Exception("GetPointAtIndex: the path has no points");
  int last = std::min(pointsCountMinus1_, static_cast<int>(n) - 1);
  point = (*Points)[static_cast<std::size_t>(std::clamp(index, 0, std::max(last, 0)))];
}

// The cubics hold their own coefficients: editing a point in the shared list has no effect on them
// until SetLineData or SetTension runs again.
void CardinalSplineTo::BuildSegmentPolynomials() {
  if (!Points || pointsCountMinus1_ <= 0) {
    segmentPolynomials_.clear();
    segmentPolynomials_.shrink_to_fit();
    return;
  }
  int m = pointsCountMinus1_;
  // The list is the scripts' and may have been shortened since SetLineData.
  int last = std::min(m, static_cast<int>(Points->size()) - 1);
  if (last <= 0) {
    segmentPolynomials_.clear();
    return;
  }
  // One cubic per segment of the count given to SetLineData, to match invSegmentTime_. If the list
  // has shrunk, segments past its end get four equal points, so a, b and c cancel and the object
  // rests on the last point.
  segmentPolynomials_.resize(static_cast<std::size_t>(m));
  const PointList& p = *Points;
  auto at = [&](int i) { return p[static_cast<std::size_t>(std::clamp(i, 0, last))]; };
  float s = tensionFactor_;
  for (int i = 0; i < m; ++i) {
    // The outer segments lack a neighbour, so the end point is used twice. With three points,
    // segment 0 takes points 0, 0, 1, 2 and segment 1 takes 0, 1, 2, 2.
    Vector3 p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(std::min(i + 2, m));
    auto& seg = segmentPolynomials_[static_cast<std::size_t>(i)];
    seg.a = -s * p0 + (2 - s) * p1 + (s - 2) * p2 + s * p3;
    seg.b = 2 * s * p0 + (s - 3) * p1 + (3 - 2 * s) * p2 - s * p3;
    seg.c = s * (p2 - p0);
    seg.d = p1;
  }
}

void CardinalSplineTo::EvaluateSegment(int pointIndex, float percent, Vector3& point) const {
  if (!segmentPolynomials_.empty()) {
    int segments = static_cast<int>(segmentPolynomials_.size());
    int k = std::clamp(pointIndex, 0, segments - 1);
    // SegmentAt reports the end of the path as one index past the last segment; here that becomes
    // the last cubic at t = 1.
    float t = pointIndex > segments - 1 ? 1.0f : percent;
    const auto& s = segmentPolynomials_[static_cast<std::size_t>(k)];
    point = ((s.a * t + s.b) * t + s.c) * t + s.d;
    return;
  }
  std::size_t n = PointCount();
  if (n == 0) {
    point = Vector3{};
    return;
  }
  int last = std::min(pointsCountMinus1_, static_cast<int>(n) - 1);
  point = (*Points)[static_cast<std::size_t>(std::clamp(pointIndex, 0, std::max(last, 0)))];
}

void CardinalSplineTo::SegmentAt(float u, int& index, float& percent) const {
  // NaN (a zero duration at rest) counts as the end of the path.
  if (u >= 1 || std::isnan(u)) {
    index = pointsCountMinus1_;
    percent = 1;
  } else {
    // With five points invSegmentTime_ is 4, so u = 0.6 gives x = 2.4: segment 2, 0.4 of the way
    // through.
    float x = invSegmentTime_ * u;
    index = static_cast<int>(x);
    percent = x - static_cast<float>(index);
  }
}

void CardinalSplineTo::UpdatePosition(float u) {
  if (!Points) return;
  int index;
  float percent;
  SegmentAt(u, index, percent);
  CurrentPointIndex = static_cast<int16_t>(index);
  SegmentPercentTime = percent;
  Vector3 point;
  EvaluateSegment(index, percent, point);
  engine::Transform& t = *transform();
  // Whatever moved the object since the last update is kept as an offset. If it was left at (1, 0,
  // 0) and is found at (1, 2, 0), this and later path points are raised by 2 in y.
  accumulatedDiffPosition_ += t.localPosition() - PreviousPosition;
  pp_ = point + accumulatedDiffPosition_;
  t.set_localPosition(pp_);
  PreviousPosition = pp_;
}

void CardinalSplineTo::CheckEventHandler() {
  if (CurrentPointIndex == LastPointIndex) return;
  // Recorded before the handler is tested, so a point reached without a handler is not reported
  // late once one is set.
  LastPointIndex = CurrentPointIndex;
  if (!eventHandler_ || !eventHandler_->alive()) return;
  // Script keys start at 1: the first control point, index 0, is looked up and reported as 1.
  int64_t key = static_cast<int64_t>(CurrentPointIndex) + 1;
  bool listed = false;
  if (!eventCallbackEveryPoint_ && Events && Events->alive())
    listed = !Events->Get(engine::lua::LuaValue(key)).isNil();
  if (eventCallbackEveryPoint_ || listed) eventHandler_->Invoke(std::string("move_to_point"), key);
}

void CardinalSplineTo::Advance(float deltaTime) {
  if (pause_) return;
  if (!Done) {
    ElapseTime += deltaTime * Speed;
    UpdatePosition(std::clamp(ElapseTime / Duration, 0.0f, 1.0f));
  }
  CheckEventHandler();
  // Computed after the point handler has run, so a change it made to ElapseTime or Duration
  // counts. That handler may also have destroyed this component, hence the destroyed() test below.
  Done = ElapseTime >= Duration;
  if (Done && eventHandler_ && eventHandler_->alive() && !destroyed())
    eventHandler_->Invoke(std::string("move_finish"));
}

void CardinalSplineTo::LateUpdate() {
  Advance(engine::Time::deltaTime());
}

void CardinalSplineTo::Step(float time) {
  if (!Done) {
    ElapseTime += time;
    UpdatePosition(std::clamp(ElapseTime / Duration, 0.0f, 1.0f));
  }
  // Marks the point as already seen, so the next Advance does not report points passed by
  // stepping. Speed and pause play no part here.
  LastPointIndex = CurrentPointIndex;
}

Vector3 CardinalSplineTo::GetNextDeltaPosition(float du) const {
  int segments = static_cast<int>(segmentPolynomials_.size());
  // du is a fraction of the whole path, and dividing by SegmentTime makes it a fraction of one
  // segment. With five points, 0.01 of the path is 0.04 of a segment; the clamp stops the
  // look-ahead at the segment's end.
  float t = std::clamp(SegmentPercentTime + du / SegmentTime, 0.0f, 1.0f);
  if (segments > 0 && CurrentPointIndex > segments - 1) t = 1;
  Vector3 point;
  EvaluateSegment(CurrentPointIndex, t, point);
  return point;
}

void CardinalSplineTo::PrefetchSegment() const {
  if (segmentPolynomials_.empty()) return;
  const int k = std::clamp(static_cast<int>(CurrentPointIndex), 0,
                           static_cast<int>(segmentPolynomials_.size()) - 1);
  engine::PrefetchObject(&segmentPolynomials_[static_cast<std::size_t>(k)]);
}

Vector3 CardinalSplineTo::GetPositionAfterTime(float dt) const {
  float u = (ElapseTime + dt) / Duration;
  int index;
  float percent;
  if (u < 0) {
    index = 0;
    percent = 0;
  } else {
    SegmentAt(u, index, percent);
  }
  Vector3 point;
  EvaluateSegment(index, percent, point);
  return point;
}

void CardinalSplineTo::TangentRotate() {
  engine::Transform& t = *transform();
  Vector3 v = pp_ - PreviousPosition;
  Vector3 r = t.localScale().x > 0 ? Vector3{-1, 0, 0} : Vector3{1, 0, 0};
  float root = std::sqrt(r.sqrMagnitude() * v.sqrMagnitude());
  float angle = 0;
  if (!(root < 1e-15f)) {
    angle = std::acos(std::clamp(Vector3::Dot(r, v) / root, -1.0f, 1.0f)) * 57.29578f;
    if (Vector3::Dot(Vector3::Cross(r, v), Vector3{0, 1, 0}) < 0) angle = -angle;
  }
  Vector3 e = t.localEulerAngles();
  t.set_localEulerAngles({e.x, angle, e.z});
}

void FishLineUtil::CalculatePoint(const Vector3& p0, const Vector3& p1, const Vector3& p2,
                                  const Vector3& p3, float time, float tension, Vector3& point) {
  // These weights are the cubics of BuildSegmentPolynomials regrouped by point, and they add up to
  // 1. At tension 0 and time 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625.
  float s = (1 - tension) * 0.5f;
  float t = time, t2 = t * t, t3 = t2 * t;
  float w0 = s * (2 * t2 - t3 - t);
  float w1 = s * (t2 - t3) + 2 * t3 - 3 * t2 + 1;
  float w2 = 3 * t2 - 2 * t3 + s * (t3 - 2 * t2 + t);
  float w3 = s * (t3 - t2);
  point = w0 * p0 + w1 * p1 + w2 * p2 + w3 * p3;
}

}  // namespace krodu
