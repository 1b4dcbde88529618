#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"

namespace krodu {

class ShowLight;

// Carries the recorded lights of the light rig onto the live skeleton. Each group
// knows the path its bone took in the recording; per apply it works out where the
// group's lights stood in the recording and the matrix from there to the live bone.
// A recorded light standing where a group's light stood moves with that group. No
// engine events: the rig drives it from its own object.
class ShowLightFollow final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightFollow, engine::Behaviour)

 public:
  struct Group {
    std::string Name;  // display only
    engine::Ref<engine::Transform> Bone;
    engine::Matrix4x4 Relative = engine::Matrix4x4::identity();  // attach point on the bone
    engine::Ref<engine::Transform> AttachNode;                   // the live attach point
    // Optional child whose world rotation is fixed at FixedEuler; the lights below it
    // then move with the bone but do not turn with it.
    engine::Ref<engine::Transform> FixedRotationNode;
    engine::Vector3 FixedEuler{0, 0, 0};
    std::vector<engine::Ref<engine::Transform>> Lights;             // point and spot
    std::vector<engine::Ref<engine::Transform>> DirectionalLights;  // rotation only
    // The bone in world space at recording time, one entry per sample.
    std::vector<engine::Vector3> RefPosition;
    std::vector<engine::Quaternion> RefRotation;
    std::vector<engine::Vector3> RefScale;

    // Rebuilt by BeginFrame.
    engine::Matrix4x4 FrameDelta = engine::Matrix4x4::identity();
    std::vector<engine::Vector3> FrameRecorded;
    std::vector<engine::Vector3> FrameRecordedDir;
    int FrameMatched = 0;

    bool HasReference() const {
      return !RefPosition.empty() && RefPosition.size() == RefRotation.size() &&
             RefPosition.size() == RefScale.size();
    }
  };

  ShowLightFollow() = default;

  std::vector<Group> Groups;
  engine::Ref<engine::Transform> BodyBone;  // the shadow sphere follows it
  std::vector<engine::Vector3> BodyRefPosition;
  bool FollowScale = true;
  float ReferenceScale = 1;  // of this object when the reference was recorded
  float MatchDistance = 0.1f;
  float SampleRate = 30;  // samples per second of every recorded array

  // Rebuilds the per-frame state for show time `time`.
  void BeginFrame(double time);
  // The matrix carrying a recorded light onto the live skeleton; the identity for a
  // light that no group claims.
  engine::Matrix4x4 GetTransform(const ShowLight* light);
  float ScaleRatio() const;
  const engine::Vector3& BodyDelta() const { return m_BodyDelta; }
  bool HasReference() const;

  engine::Vector3 SampleVector(const std::vector<engine::Vector3>& samples, double time) const;

 private:
  engine::Quaternion SampleRotation(const std::vector<engine::Quaternion>& samples,
                                    double time) const;
  // Sample indices and blend weight at `time`, for n samples (n > 0).
  void SampleAt(std::size_t n, double time, std::size_t& i0, std::size_t& i1, float& t) const;
  void BeginGroup(Group& group, double time);

  // A few lights per frame, by instance id (a light freed since could share an address
  // with a new one): a flat list beats a map and keeps its memory across frames.
  std::vector<std::pair<int32_t, engine::Matrix4x4>> m_Cache;
  engine::Vector3 m_BodyDelta{0, 0, 0};
};

}  // namespace krodu
