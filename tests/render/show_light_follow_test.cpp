// Lights and objects that follow the live skeleton: recorded bone paths, the matrices
// that carry recorded lights onto the live bones, bone attachment and world rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "render/show/show_attach_to_bone.h"
#include "render/show/show_light.h"
#include "render/show/show_light_follow.h"
#include "render/show/show_rotate_in_world_space.h"
#include "support/player_fixture.h"

namespace {

using engine::Matrix4x4;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Transform;
using engine::Vector3;
using krodu::ShowAttachToBone;
using krodu::ShowLight;
using krodu::ShowLightFollow;
using krodu::ShowRotateInWorldSpace;

void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// The same rotation, whichever sign the quaternion has.
void ExpectSameRotation(const Quaternion& a, const Quaternion& b) {
  // q and -q turn a vector the same way, so the sign is dropped. For unit quaternions the dot is
  // the cosine of half the angle between them, so a slack of 1e-5 lets through about half a
  // degree.
  EXPECT_NEAR(std::fabs(Quaternion::Dot(a, b)), 1.0f, 1e-5f);
}

class ShowFollow : public testing_support::PlayerTest {
 protected:
  // Parents without keeping the world pose and then sets the local position, so local is read in
  // the parent's own frame and turns with the parent.
  static Ref<SceneObject> Child(const Ref<SceneObject>& parent, const std::string& name,
                                Vector3 local = {}) {
    auto c = SceneObject::Create(name);
    c->transform()->SetParent(parent->transform(), false);
    c->transform()->set_localPosition(local);
    return c;
  }
  static Ref<ShowLight> Light(ShowLight::LightKind kind, Vector3 position,
                              Quaternion rotation = Quaternion::identity()) {
    auto light = SceneObject::Create("light")->AddComponent<ShowLight>();
    light->Type = kind;
    light->transform()->SetPositionAndRotation(position, rotation);
    return light;
  }

  // A live bone that has moved and turned away from where it was recorded (the
  // origin, unturned), with an attach node half a metre up and one light below it.
  void BuildSkeleton() {
    rig = SceneObject::Create("rig");
    follow = rig->AddComponent<ShowLightFollow>();
    bone = Child(rig, "bone");
    // With attach 0.5 above the bone and the light 1 along the turned z axis, the live group light
    // stands at about (1.5, 2.5, 3.87): z turned by 30 degrees about y is (0.5, 0, 0.87).
    bone->transform()->SetPositionAndRotation({1, 2, 3}, Quaternion::Euler(0, 30, 0));
    attach = Child(bone, "attach", {0, 0.5f, 0});
    groupLight = Child(attach, "groupLight", {0, 0, 1});
    ShowLightFollow::Group g;
    g.Name = "weapon";
    g.Bone = engine::RefOf(bone->transform());
    g.AttachNode = engine::RefOf(attach->transform());
    g.Relative = Matrix4x4::Translate({0, 0.5f, 0});
    g.Lights = {engine::RefOf(groupLight->transform())};
    // Two equal samples make the recorded pose the same at any time, so tests may begin a frame at
    // 0 or 0.5. The three arrays must keep equal lengths, or the group has no usable reference.
    g.RefPosition = {{0, 0, 0}, {0, 0, 0}};
    g.RefRotation = {Quaternion::identity(), Quaternion::identity()};
    g.RefScale = {{1, 1, 1}, {1, 1, 1}};
    follow->Groups.push_back(g);
  }

  Ref<SceneObject> rig, bone, attach, groupLight;
  Ref<ShowLightFollow> follow;
};

// Time multiplied by SampleRate gives a fractional index, and the two samples around it are
// blended. Sample i holds x = i, so the result is the index itself: 0.25 s gives 7.5 at the
// default rate of 30 per second, and 2.5 at a rate of 10.
TEST_F(ShowFollow, SampleVectorBlendsNeighboursAndClampsAtBothEnds) {
  auto follow = SceneObject::Create("f")->AddComponent<ShowLightFollow>();
  std::vector<Vector3> samples;
  for (int i = 0; i < 10; ++i) samples.push_back({static_cast<float>(i), 0, 0});
  struct Case {
    double time;
    float x;
  } cases[] = {{0.25, 7.5f}, {0, 0}, {-1, 0}, {10, 9}, {0.3, 9}, {0.1, 3}};
  for (const Case& c : cases)
    EXPECT_NEAR(follow->SampleVector(samples, c.time).x, c.x, 1e-4f) << c.time;
  follow->SampleRate = 10;
  EXPECT_NEAR(follow->SampleVector(samples, 0.25).x, 2.5f, 1e-4f);
  EXPECT_EQ(follow->SampleVector({}, 1), Vector3::zero());
}

TEST_F(ShowFollow, RecordedLightIsCarriedOntoTheLiveBone) {
  BuildSkeleton();
  // BeginFrame samples the recorded path and fills the group's slots and FrameDelta. GetTransform
  // matches against these, so it has to come after.
  follow->BeginFrame(0.5);
  const auto& g = follow->Groups[0];
  ASSERT_EQ(g.FrameRecorded.size(), 1u);
  ExpectNear(g.FrameRecorded[0], {0, 0.5f, 1});  // the group light at recording time

  // A recorded light standing where the group light stood lands where it stands now.
  auto matched = Light(ShowLight::LightKind::Point, {0.05f, 0.5f, 1});
  // The matrix leads from the recorded attach node to the live one. The light is 0.05 off the
  // slot, within the match distance, but the slot itself is mapped below, so the result has to hit
  // the live group light.
  const Matrix4x4 m = follow->GetTransform(matched.get());
  ExpectNear(m.MultiplyPoint({0, 0.5f, 1}), groupLight->transform()->position());
  EXPECT_EQ(follow->Groups[0].FrameMatched, 1);
  // Asked again in the same frame: the cached answer, not a second match.
  EXPECT_EQ(follow->GetTransform(matched.get()), m);
  EXPECT_EQ(follow->Groups[0].FrameMatched, 1);

  // 0.15 m from the only recorded slot with MatchDistance 0.1: stays where recorded.
  auto far = Light(ShowLight::LightKind::Spot, {0.15f, 0.5f, 1});
  EXPECT_EQ(follow->GetTransform(far.get()), Matrix4x4::identity());
  EXPECT_EQ(follow->GetTransform(nullptr), Matrix4x4::identity());

  // The next frame starts afresh: the bone moved on, and so does the matched light.
  bone->transform()->set_position({4, 2, 3});
  // BeginFrame also drops the cached answers and the match counts. Otherwise the light would keep
  // the matrix for the bone at x = 1, while the group light has gone on to x = 4.5.
  follow->BeginFrame(0.5);
  EXPECT_EQ(follow->Groups[0].FrameMatched, 0);
  ExpectNear(follow->GetTransform(matched.get()).MultiplyPoint({0, 0.5f, 1}),
             groupLight->transform()->position());
}

TEST_F(ShowFollow, NearestRecordedSlotWinsAcrossGroups) {
  BuildSkeleton();
  ShowLightFollow::Group second = follow->Groups[0];
  second.Name = "second";
  second.Relative = Matrix4x4::Translate({0, 0.5f, 0.08f});  // recorded slot 8 cm further
  follow->Groups.push_back(second);
  follow->BeginFrame(0);
  ASSERT_EQ(follow->Groups[1].FrameRecorded.size(), 1u);
  ExpectNear(follow->Groups[1].FrameRecorded[0], {0, 0.5f, 1.08f});
  // The light is 0.05 from the first slot at z = 1 and 0.03 from the second at z = 1.08. Both are
  // within the match distance of 0.1, so taking the first group that fits would fail here.
  auto light = Light(ShowLight::LightKind::Point, {0, 0.5f, 1.05f});
  EXPECT_EQ(follow->GetTransform(light.get()), follow->Groups[1].FrameDelta);
  EXPECT_EQ(follow->Groups[0].FrameMatched, 0);
  EXPECT_EQ(follow->Groups[1].FrameMatched, 1);
}

TEST_F(ShowFollow, DirectionalLightsMatchByForwardAxisOnly) {
  BuildSkeleton();
  auto dirObject = Child(attach, "sun");  // pointing along the attach node's +z
  follow->Groups[0].DirectionalLights = {engine::RefOf(dirObject->transform())};
  follow->BeginFrame(0);
  ASSERT_EQ(follow->Groups[0].FrameRecordedDir.size(), 1u);
  // The live axis is taken relative to the attach node before it is placed in recorded space, so
  // the bone's turn of 30 degrees drops out and +z remains.
  ExpectNear(follow->Groups[0].FrameRecordedDir[0], {0, 0, 1});

  // Positions do not matter for directional lights, only the axis: 2 degrees off is
  // a dot of 0.99939, below the 0.9995 needed.
  auto off = Light(ShowLight::LightKind::Directional, {9, 9, 9}, Quaternion::Euler(0, 2, 0));
  EXPECT_EQ(follow->GetTransform(off.get()), Matrix4x4::identity());
  // One degree off gives a dot of 0.99985, which passes.
  auto near = Light(ShowLight::LightKind::Directional, {9, 9, 9}, Quaternion::Euler(0, 1, 0));
  const Matrix4x4 m = follow->GetTransform(near.get());
  EXPECT_EQ(m, follow->Groups[0].FrameDelta);
  ExpectNear(m.MultiplyVector({0, 0, 1}), dirObject->transform()->forward());
}

TEST_F(ShowFollow, FixedRotationNodeMovesItsLightsWithoutTurningThem) {
  BuildSkeleton();
  auto node = Child(attach, "node", {0, 0, 0.5f});
  // This gives the node a local turn that cancels the bone's 30 degrees, while its position still
  // follows the bone.
  node->transform()->set_rotation(Quaternion::identity());  // held in world space
  auto nodeLight = Child(node, "nodeLight", {0, 0, 1});
  auto& g = follow->Groups[0];
  g.FixedRotationNode = engine::RefOf(node->transform());
  g.Lights = {engine::RefOf(nodeLight->transform())};
  g.DirectionalLights = {engine::RefOf(groupLight->transform())};
  follow->BeginFrame(0);
  EXPECT_TRUE(g.FrameRecordedDir.empty());
  ASSERT_EQ(g.FrameRecorded.size(), 1u);
  ExpectNear(g.FrameRecorded[0], {0, 0.5f, 1.5f});
  // A pure translation: the light keeps its recorded direction.
  EXPECT_EQ(g.FrameDelta.rotation(), Quaternion::identity());
  auto light = Light(ShowLight::LightKind::Spot, {0, 0.5f, 1.5f});
  // The recorded node at (0, 0.5, 0.5) is now at about (1.25, 2.5, 3.43). The same shift of (1.25,
  // 2, 2.93) takes the light to z = 4.43, 1 along the world's z axis from the node.
  ExpectNear(follow->GetTransform(light.get()).MultiplyPoint({0, 0.5f, 1.5f}),
             nodeLight->transform()->position());
}

TEST_F(ShowFollow, GroupsWithoutAUsableReferenceStayAtTheIdentity) {
  struct Case {
    const char* what;
    void (*spoil)(ShowLightFollow::Group&);
  } cases[] = {
      {"arrays of different lengths", [](ShowLightFollow::Group& g) { g.RefScale.pop_back(); }},
      {"no samples",
       [](ShowLightFollow::Group& g) {
         g.RefPosition.clear();
         g.RefRotation.clear();
         g.RefScale.clear();
       }},
      {"no bone", [](ShowLightFollow::Group& g) { g.Bone = nullptr; }},
      {"no attach node", [](ShowLightFollow::Group& g) { g.AttachNode = nullptr; }},
  };
  for (const Case& c : cases) {
    // A new skeleton for each case keeps the damage done by one from reaching the next.
    BuildSkeleton();
    c.spoil(follow->Groups[0]);
    follow->BeginFrame(0);
    EXPECT_EQ(follow->Groups[0].FrameDelta, Matrix4x4::identity()) << c.what;
    EXPECT_TRUE(follow->Groups[0].FrameRecorded.empty()) << c.what;
    // An intact group has its slot exactly here, so the identity comes from the unusable reference
    // and not from the distance.
    auto light = Light(ShowLight::LightKind::Point, {0, 0.5f, 1});
    EXPECT_EQ(follow->GetTransform(light.get()), Matrix4x4::identity()) << c.what;
  }
  BuildSkeleton();
  follow->Groups[0].RefScale.pop_back();
  // The one group has unequal arrays and there is no body path yet. A single body sample is then
  // enough, even without a BodyBone.
  EXPECT_FALSE(follow->HasReference());
  follow->BodyRefPosition = {{0, 0, 0}};
  EXPECT_TRUE(follow->HasReference());
}

TEST_F(ShowFollow, BodyDeltaAndScaleRatio) {
  BuildSkeleton();
  follow->BodyBone = engine::RefOf(bone->transform());
  follow->BodyRefPosition = {{0, 0, 0}, {1, 0, 0}};
  follow->BeginFrame(1.0 / 60);  // half way between the two samples
  // The live bone minus the blended sample: 1/60 s at 30 samples per second is index 0.5, so x =
  // 0.5, which leaves (0.5, 2, 3).
  ExpectNear(follow->BodyDelta(), Vector3{1, 2, 3} - Vector3{0.5f, 0, 0});
  follow->BodyBone = nullptr;
  follow->BeginFrame(0);
  EXPECT_EQ(follow->BodyDelta(), Vector3::zero());

  // The ratio is read without a new BeginFrame and follows the current fields. It is the rig's
  // largest absolute scale divided by ReferenceScale, 1.5 / 0.5 = 3, and falls back to 1 where
  // that would divide by zero.
  EXPECT_FLOAT_EQ(follow->ScaleRatio(), 1);
  rig->transform()->set_localScale({1.2f, -1.5f, 1});
  EXPECT_FLOAT_EQ(follow->ScaleRatio(), 1.5f);  // largest magnitude
  follow->ReferenceScale = 0.5f;
  EXPECT_FLOAT_EQ(follow->ScaleRatio(), 3);
  follow->ReferenceScale = 0;
  EXPECT_FLOAT_EQ(follow->ScaleRatio(), 1);
  // With the reference back at 1 the rig's scale would give 1.5, so the 1 below is due to
  // FollowScale.
  follow->ReferenceScale = 1;
  follow->FollowScale = false;
  EXPECT_FLOAT_EQ(follow->ScaleRatio(), 1);
}

// --- ShowAttachToBone ---

class AttachToBone : public ShowFollow {
 protected:
  void Build(Vector3 parentScale = {1, 1, 1}) {
    root = SceneObject::Create("root");
    bone = Child(root, "hips");
    auto spine = Child(bone, "spine", {0, 1, 0});
    // This world pose replaces the local position given above. Being tilted and scaled by 2, the
    // bone reveals an offset that is applied in the wrong space or scaled.
    spine->transform()->SetPositionAndRotation({2, 3, 4}, Quaternion::Euler(10, 20, 30));
    spine->transform()->set_localScale({2, 2, 2});
    boneTarget = spine;
    holder = Child(root, "holder");
    holder->transform()->set_localScale(parentScale);
    attached = Child(holder, "attached", {7, 7, 7});
  }
  Ref<ShowAttachToBone> Attach(bool position, bool rotation, bool scale) {
    auto a = attached->AddComponent<ShowAttachToBone>();
    // The level counts parents upwards from attached; the path is then followed down by name from
    // the object reached, here root.
    a->m_boneRelatedParentLevel = 2;  // attached -> holder -> root
    a->m_boneRelatedPath = "hips/spine";
    a->m_updatePosition = position;
    a->m_updateRotation = rotation;
    a->m_updateScale = scale;
    // Authored values are in place before the component is enabled.
    a->set_enabled(false);
    a->set_enabled(true);
    return a;
  }
  Ref<SceneObject> root, holder, attached, boneTarget;
};

TEST_F(AttachToBone, FindsItsBoneByLevelAndPathAndFollowsAfterUpdates) {
  Build();
  auto a = Attach(true, true, true);
  EXPECT_EQ(a->boneTransform(), boneTarget->transform());
  Step();
  // The zero relative matrix counts as the identity: on the bone, with its scale.
  ExpectNear(attached->transform()->position(), {2, 3, 4});
  ExpectSameRotation(attached->transform()->rotation(), Quaternion::Euler(10, 20, 30));
  ExpectNear(attached->transform()->lossyScale(), {2, 2, 2});

  const Matrix4x4 relative = Matrix4x4::TRS({0, 0, 1}, Quaternion::Euler(0, 90, 0), {0.5f, 1, 1});
  a->m_initialRelativeMatrix = relative;
  a->m_positionOffset = {100, 0, 0};  // offsets are not used with the matrix
  Step();
  // The relative pose lies in the bone's space, so it stands on the right: its step of 1 along z
  // is turned and doubled by the bone.
  const Matrix4x4 expected = boneTarget->transform()->localToWorldMatrix() * relative;
  ExpectNear(attached->transform()->position(), expected.GetPosition());
  ExpectSameRotation(attached->transform()->rotation(), expected.rotation());
  ExpectNear(attached->transform()->localScale(), {1, 2, 2});
}

TEST_F(AttachToBone, PartialModesUseTheOffsets) {
  Build();
  auto a = Attach(false, true, false);
  a->m_rotationOffset = {0, 90, 0};
  Step();
  ExpectNear(attached->transform()->position(), {7, 7, 7});  // untouched
  const Quaternion boneRotation = boneTarget->transform()->rotation();
  // On the right, the offset turns about the bone's own axes. On the left it would turn about the
  // world's y axis, which differs for a tilted bone.
  ExpectSameRotation(attached->transform()->rotation(), boneRotation * Quaternion::Euler(0, 90, 0));
  // A quarter turn about the bone's own y axis: we face along the bone's right.
  ExpectNear(attached->transform()->forward(), boneRotation * Vector3::right());

  a->m_updatePosition = true;
  a->m_updateRotation = false;
  a->m_positionOffset = {0, 1, 0};
  attached->transform()->set_rotation(Quaternion::identity());
  Step();
  // The offset is added along the world axes, (2, 3, 4) + (0, 1, 0). Neither the bone's tilt nor
  // its scale of 2 changes it.
  ExpectNear(attached->transform()->position(), {2, 4, 4});
  EXPECT_EQ(attached->transform()->rotation(), Quaternion::identity());
}

TEST_F(AttachToBone, ScaleIsTakenRelativeToTheParentAndZeroWhereItIsFlat) {
  Build({2, 0, 1});
  auto a = Attach(false, false, true);
  a->m_scaleOffset = {1, 1, 3};
  Step();
  // Bone scale 2 times the offset gives (2, 2, 6). Dividing by the parent's (2, 0, 1) gives 1 and
  // 6, and the axis on which the parent is flat gets 0 instead of an infinite value.
  ExpectNear(attached->transform()->localScale(), {1, 0, 6});
}

TEST_F(AttachToBone, ReparentingLooksTheBoneUpAgain) {
  Build();
  auto other = SceneObject::Create("other");
  auto otherHips = Child(other, "hips");
  auto otherSpine = Child(otherHips, "spine");
  otherSpine->transform()->set_position({-5, 0, 0});
  auto a = Attach(true, false, false);
  a->m_boneRelatedParentLevel = 1;  // attached -> its parent
  a->m_boneRelatedPath = "hips/spine";
  attached->transform()->SetParent(root->transform());
  EXPECT_EQ(a->boneTransform(), boneTarget->transform());
  // The same level and path now start from another root with children of the same names. The new
  // bone has to be known before the next Step.
  attached->transform()->SetParent(other->transform());
  EXPECT_EQ(a->boneTransform(), otherSpine->transform());
  Step();
  ExpectNear(attached->transform()->position(), {-5, 0, 0});

  // A lost bone is searched for again; with none to find, the object stays put.
  engine::Object::DestroyImmediate(otherHips);
  // Moved away from (-5, 0, 0), so that following the destroyed bone's old position would show.
  attached->transform()->set_position({1, 1, 1});
  Step();
  ExpectNear(attached->transform()->position(), {1, 1, 1});
}

// --- ShowRotateInWorldSpace ---

TEST_F(ShowFollow, RotateInWorldSpaceIgnoresTheParentAndSpinsInPlayMode) {
  auto parent = SceneObject::Create("parent");
  parent->transform()->set_rotation(Quaternion::Euler(0, 45, 0));
  auto child = Child(parent, "child");
  auto r = child->AddComponent<ShowRotateInWorldSpace>();
  r->initAngle = {0, 10, 0};
  r->speedPerSecond = {0, 60, 0};
  r->set_enabled(false);
  r->set_enabled(true);
  // Three frames of 0.1 s at 60 degrees per second add 18 to the initial 10. Set in local space,
  // the angle would come out as 73 with the parent's 45.
  Step(3, 0.1f);
  ExpectNear(r->currentAngle(), {0, 28, 0});
  ExpectSameRotation(child->transform()->rotation(), Quaternion::Euler(0, 28, 0));

  // Outside play mode it holds its angle; re-enabling starts again from initAngle.
  engine::Application::set_isPlaying(false);
  r->Step();
  ExpectNear(r->currentAngle(), {0, 28, 0});
  r->set_enabled(false);
  r->set_enabled(true);
  r->Step();
  ExpectSameRotation(child->transform()->rotation(), Quaternion::Euler(0, 10, 0));
  engine::Application::set_isPlaying(true);

  r->useQuaternionDirectly = true;
  r->SetRotateQuaternion(Quaternion::Euler(90, 0, 0));
  // The parent turns after the quaternion is handed over, so the step has to write the world
  // rotation again. Neither the initial angle nor the speed is added to it.
  parent->transform()->set_rotation(Quaternion::Euler(0, -70, 0));
  r->Step();
  ExpectSameRotation(child->transform()->rotation(), Quaternion::Euler(90, 0, 0));
}

}  // namespace
