#include "render/show/show_light_follow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/scene_object.h"
#include "engine/math/whole.h"
#include "render/show/show_light.h"

namespace krodu {

using engine::Matrix4x4;
using engine::Vector3;

KRODU_DEFINE_TYPE(ShowLightFollow, "ShowLightFollow",
                  {.singleInstance = true, .executeInEditMode = true})

namespace {

bool Usable(const engine::Ref<engine::Transform>& t) {
  return engine::IsAlive(t) && t->sceneObject() && t->sceneObject()->activeInHierarchy();
}

Vector3 ColumnLengths(const Matrix4x4& m) {
  Vector3 r;
  for (int i = 0; i < 3; ++i) {
    const engine::Vector4 c = m.GetColumn(i);
    r[i] = Vector3{c.x, c.y, c.z}.magnitude();
  }
  return r;
}

}  // namespace

void ShowLightFollow::SampleAt(std::size_t n, double time, std::size_t& i0, std::size_t& i1,
                               float& t) const {
  const double f = std::max(time, 0.0) * SampleRate;
  // A NaN position (a NaN rate or time) takes the first sample, an endless one the last.
  const int last = static_cast<int>(std::min<std::size_t>(n - 1, std::numeric_limits<int>::max()));
  const int base = engine::ToWhole(f, engine::Rounding::Down, {0, last});
  i0 = static_cast<std::size_t>(base);
  i1 = std::min(i0 + 1, n - 1);
  const double rest = f - base;
  t = rest > 0 ? static_cast<float>(std::min(rest, 1.0)) : 0.0f;
}

Vector3 ShowLightFollow::SampleVector(const std::vector<Vector3>& samples, double time) const {
  if (samples.empty()) return Vector3::zero();
  std::size_t i0, i1;
  float t;
  SampleAt(samples.size(), time, i0, i1, t);
  return Vector3::LerpUnclamped(samples[i0], samples[i1], t);
}

engine::Quaternion ShowLightFollow::SampleRotation(const std::vector<engine::Quaternion>& samples,
                                                   double time) const {
  if (samples.empty()) return engine::Quaternion::identity();
  std::size_t i0, i1;
  float t;
  SampleAt(samples.size(), time, i0, i1, t);
  return engine::Quaternion::Slerp(samples[i0], samples[i1], t);
}

void ShowLightFollow::BeginFrame(double time) {
  m_Cache.clear();
  m_BodyDelta = Vector3::zero();
  if (engine::IsAlive(BodyBone) && !BodyRefPosition.empty())
    m_BodyDelta = BodyBone->position() - SampleVector(BodyRefPosition, time);
  for (Group& group : Groups) BeginGroup(group, time);
}

void ShowLightFollow::BeginGroup(Group& g, double time) {
  g.FrameDelta = Matrix4x4::identity();
  g.FrameRecorded.clear();
  g.FrameRecordedDir.clear();
  g.FrameMatched = 0;
  if (!g.HasReference() || !engine::IsAlive(g.Bone) || !engine::IsAlive(g.AttachNode)) return;

  const Matrix4x4 a =
      Matrix4x4::TRS(SampleVector(g.RefPosition, time), SampleRotation(g.RefRotation, time),
                     SampleVector(g.RefScale, time)) *
      g.Relative;  // where the attach point was in the recording
  const Matrix4x4 b = g.Bone->localToWorldMatrix() * g.Relative;  // where it is now
  const Matrix4x4 n = g.AttachNode->worldToLocalMatrix();

  if (engine::IsAlive(g.FixedRotationNode)) {
    // The node does not turn with the bone: only its place moves, and its lights were
    // recorded at the node's fixed rotation.
    const Vector3 local = n.MultiplyPoint(g.FixedRotationNode->position());
    const Vector3 recorded = a.MultiplyPoint(local);
    g.FrameDelta = Matrix4x4::Translate(b.MultiplyPoint(local) - recorded);
    const Vector3 nodeScale = g.FixedRotationNode->lossyScale();
    const Vector3 attachScale = g.AttachNode->lossyScale();
    Vector3 k = ColumnLengths(a);
    for (int i = 0; i < 3; ++i)
      if (std::fabs(attachScale[i]) >= 1e-8f) k[i] *= nodeScale[i] / attachScale[i];
    const engine::Quaternion q = engine::Quaternion::Euler(g.FixedEuler);
    const Matrix4x4 f = g.FixedRotationNode->worldToLocalMatrix();
    for (const auto& light : g.Lights)
      if (Usable(light))
        g.FrameRecorded.push_back(recorded +
                                  q * Vector3::Scale(k, f.MultiplyPoint(light->position())));
    return;
  }

  g.FrameDelta = b * a.inverse();
  for (const auto& light : g.Lights)
    if (Usable(light))
      g.FrameRecorded.push_back(a.MultiplyPoint(n.MultiplyPoint(light->position())));
  for (const auto& light : g.DirectionalLights)
    if (Usable(light))
      g.FrameRecordedDir.push_back(
          a.MultiplyVector(n.MultiplyVector(light->forward())).normalized());
}

Matrix4x4 ShowLightFollow::GetTransform(const ShowLight* light) {
  if (!light) return Matrix4x4::identity();
  const int32_t id = light->GetInstanceID();
  for (const auto& [cached, m] : m_Cache)
    if (cached == id) return m;

  Matrix4x4 result = Matrix4x4::identity();
  const engine::Transform& t = *light->transform();
  if (light->Type == ShowLight::LightKind::Directional) {
    const Vector3 forward = t.forward();
    float best = 0.9995f;
    for (const Group& g : Groups)
      for (const Vector3& d : g.FrameRecordedDir) {
        const float dot = Vector3::Dot(d, forward);
        if (dot > best) {
          best = dot;
          result = g.FrameDelta;
        }
      }
  } else {
    const Vector3 p = t.position();
    float best = MatchDistance * MatchDistance;
    const Group* found = nullptr;
    for (const Group& g : Groups)
      for (const Vector3& r : g.FrameRecorded) {
        const float d2 = (r - p).sqrMagnitude();
        if (d2 <= best && (!found || d2 < best)) {
          best = d2;
          found = &g;
        }
      }
    if (found) {
      result = found->FrameDelta;
      // Groups without a reference share the identity: the count goes to the first.
      for (Group& g : Groups)
        if (g.FrameDelta == result) {
          ++g.FrameMatched;
          break;
        }
    }
  }
  m_Cache.emplace_back(id, result);
  return result;
}

float ShowLightFollow::ScaleRatio() const {
  if (!FollowScale || ReferenceScale <= 0.000001f) return 1;
  const Vector3 s = transform()->lossyScale();
  return std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)}) / ReferenceScale;
}

bool ShowLightFollow::HasReference() const {
  if (!BodyRefPosition.empty()) return true;
  return std::any_of(Groups.begin(), Groups.end(), [](const Group& g) { return g.HasReference(); });
}

}  // namespace krodu
