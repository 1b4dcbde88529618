/*
 * Checks the engine's math types and scalar helpers against values worked out by hand: vectors,
 * quaternions, matrices, colours, rectangles, bounds, whole-number rounding and gradient noise.
 * Most tests build a local table of cases and loop over it, streaming a label or the inputs so
 * that a failure names its row. Rounded results go through the Near overloads, which compare with
 * ApproxEqual and print both sides, while results that must be exact use EXPECT_EQ. The tests
 * share only constants and depend on no order among themselves, but several edit one local value
 * step by step, so their later checks rest on the earlier edits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "engine/math/math.h"
#include "engine/math/noise.h"
#include "engine/math/whole.h"

namespace engine {
namespace {

constexpr float kTol = 1e-5f;

// A stream prints six significant digits by default, so two values that differ by less than that
// can look alike in a failure message.
std::string Str(const Vector3& v) {
  std::ostringstream os;
  os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return os.str();
}

std::string Str(const Quaternion& q) {
  std::ostringstream os;
  os << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
  return os.str();
}

std::string Str(const Color& c) {
  std::ostringstream os;
  os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
  return os.str();
}

// Assertion helpers that print both values on failure.
::testing::AssertionResult Near(const Vector3& actual, const Vector3& expected, float eps = kTol) {
  if (ApproxEqual(actual, expected, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Str(actual) << " != " << Str(expected);
}

::testing::AssertionResult Near(const Vector2& actual, const Vector2& expected, float eps = kTol) {
  // Both sides are widened with z = 0, so z adds nothing to the difference.
  return Near(Vector3(actual), Vector3(expected), eps);
}

::testing::AssertionResult Near(const Quaternion& actual, const Quaternion& expected,
                                float eps = kTol) {
  // ApproxEqual takes q and -q as equal, as InterpolationAndInverse checks, so this overload
  // compares rotations and not raw components.
  if (ApproxEqual(actual, expected, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Str(actual) << " != " << Str(expected);
}

::testing::AssertionResult Near(const Color& actual, const Color& expected, float eps = kTol) {
  if (ApproxEqual(actual, expected, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Str(actual) << " != " << Str(expected);
}

::testing::AssertionResult IsWrappedEuler(const Vector3& e) {
  for (int i = 0; i < 3; ++i) {
    // The range test is written positively and then negated so that NaN fails: every comparison
    // with NaN is false. Testing for e < 0 or e >= 360 instead would let NaN through.
    if (!(e[i] >= 0.0f && e[i] < 360.0f)) {
      return ::testing::AssertionFailure() << Str(e) << " has a component outside [0, 360)";
    }
  }
  return ::testing::AssertionSuccess();
}

const Vector3 kRight = Vector3::right();
const Vector3 kLeft = Vector3::left();
const Vector3 kUp = Vector3::up();
const Vector3 kDown = Vector3::down();
const Vector3 kForward = Vector3::forward();
const Vector3 kBack = Vector3::back();

// ---------------------------------------------------------------------------

TEST(MathfTest, ScalarHelpers) {
  struct Case {
    const char* what;
    float got;
    float want;
  };
  // Each got is computed while the table is built, so only the label tells which call failed.
  // SmoothStep at 0.25 is 3 * 0.0625 - 2 * 0.015625 = 0.15625. PingPong(3.5, 2) has a period of 4
  // and is on its way down, so 4 - 3.5 = 0.5. In Repeat(-1e-9, 360), adding 360 rounds to 360
  // itself, which is outside the half-open range, so 0 is wanted. LerpAngle goes 350 + 20 * 0.5 =
  // 360 and does not wrap the result to 0.
  const Case cases[] = {
      {"Clamp below", mathf::Clamp(-2.0f, 0.0f, 1.0f), 0.0f},
      {"Clamp above", mathf::Clamp(3.0f, 0.0f, 1.0f), 1.0f},
      {"Lerp clamps t", mathf::Lerp(2.0f, 4.0f, 1.5f), 4.0f},
      {"LerpUnclamped extrapolates", mathf::LerpUnclamped(2.0f, 4.0f, 1.5f), 5.0f},
      {"InverseLerp", mathf::InverseLerp(2.0f, 4.0f, 3.5f), 0.75f},
      {"InverseLerp clamps", mathf::InverseLerp(2.0f, 4.0f, 9.0f), 1.0f},
      {"InverseLerp empty range", mathf::InverseLerp(2.0f, 2.0f, 3.0f), 0.0f},
      {"Repeat negative", mathf::Repeat(-1.0f, 3.0f), 2.0f},
      {"Repeat exact multiple", mathf::Repeat(6.0f, 3.0f), 0.0f},
      {"Repeat tiny negative stays below length", mathf::Repeat(-1e-9f, 360.0f), 0.0f},
      {"PingPong rising", mathf::PingPong(1.5f, 2.0f), 1.5f},
      {"PingPong falling", mathf::PingPong(3.5f, 2.0f), 0.5f},
      {"MoveTowards reaches target", mathf::MoveTowards(0.0f, 1.0f, 5.0f), 1.0f},
      {"MoveTowards limited step", mathf::MoveTowards(5.0f, 0.0f, 2.0f), 3.0f},
      {"SmoothStep midpoint", mathf::SmoothStep(0.0f, 10.0f, 0.5f), 5.0f},
      {"SmoothStep quarter", mathf::SmoothStep(0.0f, 1.0f, 0.25f), 0.15625f},
      {"SmoothStep clamps", mathf::SmoothStep(0.0f, 1.0f, 2.0f), 1.0f},
      {"DeltaAngle across 0", mathf::DeltaAngle(350.0f, 10.0f), 20.0f},
      {"DeltaAngle backwards", mathf::DeltaAngle(10.0f, 350.0f), -20.0f},
      {"DeltaAngle half turn", mathf::DeltaAngle(0.0f, 540.0f), 180.0f},
      {"LerpAngle short way", mathf::LerpAngle(350.0f, 10.0f, 0.5f), 360.0f},
      {"Sign of zero", mathf::Sign(0.0f), 1.0f},
      {"Sign of negative", mathf::Sign(-3.0f), -1.0f},
      {"AtLeast raises", mathf::AtLeast(-3.0f, 0.5f), 0.5f},
      {"AtLeast keeps", mathf::AtLeast(3.0f, 0.5f), 3.0f},
      {"AtLeast takes NaN as the floor", mathf::AtLeast(std::nanf(""), 0.5f), 0.5f},
  };
  // Near 360 neighbouring floats are about 3e-5 apart, so this tolerance demands the exact value
  // there; just above 1 it leaves about eight steps. A NaN result fails too, since its difference
  // is never within the tolerance.
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-6f) << c.what;

  struct ApproxCase {
    float a, b;
    bool equal;
  };
  // The rows bracket the tolerance from both sides. At 1000, a gap of 0.0005 is 5e-7 of the value
  // and passes, while 0.01 is 1e-5 of it and fails. Against 0 a purely relative tolerance would
  // reject 1e-7, so an absolute floor is needed, yet 1e-4 must stay above it.
  const ApproxCase approx[] = {
      {1.0f, 1.0000001f, true},                          // one ulp
      {1000.0f, 1000.0005f, true},                       // within the relative tolerance
      {1000.0f, 1000.01f, false},  {0.0f, 1e-7f, true},  // absolute floor near zero
      {0.0f, 1e-4f, false},
  };
  for (const ApproxCase& c : approx) {
    EXPECT_EQ(mathf::Approximately(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(WholeTest, EveryValueGivesAWholeNumberInTheRange) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  struct Case {
    const char* what;
    double value;
    Rounding rounding;
    WholeRange range;
    // Used for NaN only: the infinities go to the ends of the range even when this is 7. Left
    // empty, NaN gives the low end, 8 for {8, 64}. A fallback is held to the range as well, so 100
    // becomes 64.
    std::optional<int> ifNaN;
    int want;
  };
  // Rounding comes before the range: 9.5 rounded up is 10, which the top then brings back to 9.
  // For the empty range {3, 1}, applying the top first and the bottom last turns 5 into 1 and then
  // 3. The rows with 1e300 and 2147483648.0 lie outside int, where a plain cast from double is
  // undefined behaviour, so the value must be limited before it is converted.
  const Case cases[] = {
      {"down", 2.7, Rounding::Down, {1, 10}, {}, 2},
      {"up", 2.2, Rounding::Up, {1, 10}, {}, 3},
      {"toward zero", -2.7, Rounding::TowardZero, {-10, 10}, {}, -2},
      {"a half to the even below", 2.5, Rounding::NearestEven, {1, 10}, {}, 2},
      {"a half to the even above", 3.5, Rounding::NearestEven, {1, 10}, {}, 4},
      {"below the range", -5, Rounding::Down, {1, 10}, {}, 1},
      {"above the range", 11, Rounding::Down, {1, 10}, {}, 10},
      {"rounded up past the top", 9.5, Rounding::Up, {1, 9}, {}, 9},
      {"NaN without a fallback", kNaN, Rounding::Down, {8, 64}, {}, 8},
      {"NaN with a fallback", kNaN, Rounding::Down, {8, 64}, 32, 32},
      {"NaN with a fallback out of range", kNaN, Rounding::Down, {8, 64}, 100, 64},
      {"+inf", kInf, Rounding::Down, {1, 4096}, 7, 4096},
      {"-inf", -kInf, Rounding::Up, {1, 4096}, 7, 1},
      {"past int, up", 1e300, Rounding::Up, {kMin, kMax}, {}, kMax},
      {"past int, down", -1e300, Rounding::Down, {kMin, kMax}, {}, kMin},
      {"just past int", 2147483648.0, Rounding::TowardZero, {kMin, kMax}, {}, kMax},
      {"an empty range gives its least", 5, Rounding::Down, {3, 1}, {}, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::ToWhole(c.value, c.rounding, c.range, c.ifNaN), c.want) << c.what;
}

TEST(VectorTest, LeftHandedCrossAndAngles) {
  // The cross product formula is the usual one: (1,0,0) x (0,1,0) = (0,0,1). It counts as
  // left-handed because forward is +z here.
  EXPECT_EQ(Vector3::Cross(kRight, kUp), kForward);
  EXPECT_EQ(Vector3::Cross(kUp, kForward), kRight);
  EXPECT_EQ(Vector3::Cross(kForward, kRight), kUp);

  struct Case {
    Vector3 from, to;
    float angle;
  };
  // Length must not matter, hence the vectors of length 2 and 5, and a zero vector has to give 0
  // and not NaN.
  const Case cases[] = {
      {kRight, kForward, 90.0f},
      {kRight, {1.0f, 1.0f, 0.0f}, 45.0f},
      {kRight, kLeft, 180.0f},
      {{2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 5.0f}, 90.0f},
      {kRight, Vector3::zero(), 0.0f},
      // Nearly parallel: atan(1e-4) in degrees, where an acos formula falls apart.
      {kRight, {1.0f, 1e-4f, 0.0f}, 0.0057295779f},
  };
  for (const Case& c : cases) {
    // In the nearly parallel row the cosine is about 1 - 5e-9, which rounds to 1 in float, so an
    // acos would return 0 and miss 0.0057 by far more than the tolerance. Floats near 180 are
    // about 1.5e-5 apart, so the opposite vectors must give exactly 180.
    EXPECT_NEAR(Vector3::Angle(c.from, c.to), c.angle, 1e-5f) << Str(c.from) << Str(c.to);
  }

  // Positive signed angle about up is the sense in which a positive rotation
  // about up takes forward to right.
  EXPECT_NEAR(Vector3::SignedAngle(kForward, kRight, kUp), 90.0f, 1e-5f);
  EXPECT_NEAR(Vector3::SignedAngle(kRight, kForward, kUp), -90.0f, 1e-5f);
  // Turning the axis over reverses the sense of rotation, so the same pair changes sign.
  EXPECT_NEAR(Vector3::SignedAngle(kForward, kRight, kDown), -90.0f, 1e-5f);
  // In 2D the sign is that of x1 * y2 - y1 * x2. Right to up gives 1 * 1 - 0 * 0 = 1, so
  // counter-clockwise is positive with y pointing up.
  EXPECT_NEAR(Vector2::SignedAngle(Vector2::right(), Vector2::up()), 90.0f, 1e-5f);
  EXPECT_NEAR(Vector2::SignedAngle(Vector2::up(), Vector2::right()), -90.0f, 1e-5f);
  EXPECT_NEAR(Vector2::Angle(Vector2::up(), Vector2::right()), 90.0f, 1e-5f);
}

TEST(VectorTest, ProjectionsAndSteps) {
  const Vector3 v{2.0f, 3.0f, 4.0f};
  // The axis has length 5 on purpose. The dot product is 15, divided by the squared length 25
  // gives 0.6, and 0.6 * 5 = 3; without that division y would come out as 75.
  EXPECT_TRUE(Near(Vector3::Project(v, kUp * 5.0f), {0.0f, 3.0f, 0.0f}));
  EXPECT_TRUE(Near(Vector3::ProjectOnPlane(v, kUp * 5.0f), {2.0f, 0.0f, 4.0f}));
  // A zero axis would make that division 0 / 0, so the result is defined as zero.
  EXPECT_EQ(Vector3::Project(v, Vector3::zero()), Vector3::zero());
  // The part along the normal is taken away twice: the dot product is -1, so y goes from -1 to -1
  // + 2 = 1 and x stays.
  EXPECT_EQ(Vector3::Reflect({1.0f, -1.0f, 0.0f}, kUp), (Vector3{1.0f, 1.0f, 0.0f}));

  EXPECT_EQ(Vector3::MoveTowards({}, {10.0f, 0.0f, 0.0f}, 3.0f), (Vector3{3.0f, 0.0f, 0.0f}));
  // A step of 20 is longer than the distance of 10, so the move stops on the target and does not
  // overshoot.
  EXPECT_EQ(Vector3::MoveTowards({}, {10.0f, 0.0f, 0.0f}, 20.0f), (Vector3{10.0f, 0.0f, 0.0f}));
  // The vector has length 5, so a limit of 2.5 halves each component. With a limit of 9 it must
  // come back untouched, which is why the next check is exact.
  EXPECT_TRUE(Near(Vector3::ClampMagnitude({3.0f, 4.0f, 0.0f}, 2.5f), {1.5f, 2.0f, 0.0f}));
  EXPECT_EQ(Vector3::ClampMagnitude({3.0f, 4.0f, 0.0f}, 9.0f), (Vector3{3.0f, 4.0f, 0.0f}));

  const Vector3 a{1.0f, 2.0f, 3.0f};
  // Lerp limits t = 2 to 1 and ends exactly on a; LerpUnclamped doubles it.
  EXPECT_EQ(Vector3::Lerp({}, a, 2.0f), a);
  EXPECT_EQ(Vector3::LerpUnclamped({}, a, 2.0f), (Vector3{2.0f, 4.0f, 6.0f}));
  EXPECT_EQ(Vector3::Scale(a, {2.0f, -1.0f, 0.5f}), (Vector3{2.0f, -2.0f, 1.5f}));
  EXPECT_EQ(Vector3::Min(a, {0.0f, 5.0f, 3.0f}), (Vector3{0.0f, 2.0f, 3.0f}));
  EXPECT_EQ(Vector3::Max(a, {0.0f, 5.0f, 3.0f}), (Vector3{1.0f, 5.0f, 3.0f}));
  EXPECT_EQ(2.0f * a - a / 0.5f, Vector3::zero());
}

TEST(VectorTest, NormalizeAndConversions) {
  const Vector3 v{3.0f, 0.0f, 4.0f};
  EXPECT_FLOAT_EQ(v.magnitude(), 5.0f);
  EXPECT_TRUE(Near(v.normalized(), {0.6f, 0.0f, 0.8f}));
  // Below the normalisation threshold the result is zero, not a blown-up direction.
  EXPECT_EQ((Vector3{1e-6f, 0.0f, 0.0f}).normalized(), Vector3::zero());
  // Dividing by a zero length would give NaN, which is unequal to everything, so this check would
  // fail on it.
  EXPECT_EQ((Vector2{0.0f, 0.0f}).normalized(), Vector2::zero());
  Vector4 v4{0.0f, 0.0f, 0.0f, 2.0f};
  v4.Normalize();
  EXPECT_EQ(v4, (Vector4{0.0f, 0.0f, 0.0f, 1.0f}));

  Vector3 w{1.0f, 2.0f, 3.0f};
  // Writes y through the index operator. The Vector4 and xy checks below expect this 7, so the
  // write has to stay ahead of them.
  w[1] = 7.0f;
  EXPECT_EQ(w, (Vector3{1.0f, 7.0f, 3.0f}));
  EXPECT_EQ(w[2], 3.0f);

  const Vector3 widened = Vector2{1.0f, 2.0f};
  EXPECT_EQ(widened, (Vector3{1.0f, 2.0f, 0.0f}));
  const Vector4 point(w, 1.0f);
  EXPECT_EQ(point, (Vector4{1.0f, 7.0f, 3.0f, 1.0f}));
  EXPECT_EQ(point.xyz(), w);
  EXPECT_EQ(w.xy(), (Vector2{1.0f, 7.0f}));
  EXPECT_NE(w, widened);
}

// ---------------------------------------------------------------------------

TEST(QuaternionTest, RotatesVectorsLeftHanded) {
  // The sine and cosine of 45 degrees, half of the 90 degree turn, since a quaternion stores half
  // angles.
  const float h = std::sqrt(0.5f);
  EXPECT_TRUE(Near(Quaternion::AngleAxis(90.0f, kUp), {0.0f, h, 0.0f, h}));

  struct Case {
    const char* what;
    Quaternion q;
    Vector3 v, want;
  };
  // A turn of 120 about (1,1,1) moves x to y, y to z and z to x, so right becomes up. In "up after
  // right" the turn about right first takes up to forward, then the turn about up takes forward to
  // right. In the other order the turn about up leaves up alone and the turn about right makes it
  // forward. For "Euler z then y", z takes up to left and y takes left to forward.
  const Case cases[] = {
      {"90 about up", Quaternion::AngleAxis(90.0f, kUp), kForward, kRight},
      {"90 about right", Quaternion::AngleAxis(90.0f, kRight), kUp, kForward},
      {"90 about forward", Quaternion::AngleAxis(90.0f, kForward), kRight, kUp},
      {"-90 about up", Quaternion::AngleAxis(-90.0f, kUp), kForward, kLeft},
      {"unnormalised axis", Quaternion::AngleAxis(90.0f, {0.0f, 2.0f, 0.0f}), kForward, kRight},
      {"180 about up",
       Quaternion::AngleAxis(180.0f, kUp),
       {1.0f, 2.0f, 3.0f},
       {-1.0f, 2.0f, -3.0f}},
      {"120 about diagonal cycles axes", Quaternion::AngleAxis(120.0f, Vector3::one()), kRight,
       kUp},
      {"zero axis is identity", Quaternion::AngleAxis(90.0f, Vector3::zero()), kForward, kForward},
      // a * b applies b first.
      {"up after right", Quaternion::AngleAxis(90.0f, kUp) * Quaternion::AngleAxis(90.0f, kRight),
       kUp, kRight},
      {"right after up", Quaternion::AngleAxis(90.0f, kRight) * Quaternion::AngleAxis(90.0f, kUp),
       kUp, kForward},
      // Euler applies z, then x, then y.
      {"Euler x then y", Quaternion::Euler(90.0f, 90.0f, 0.0f), kForward, kDown},
      {"Euler z then y", Quaternion::Euler(0.0f, 90.0f, 90.0f), kUp, kForward},
  };
  for (const Case& c : cases) EXPECT_TRUE(Near(c.q * c.v, c.want)) << c.what;
}

TEST(QuaternionTest, EulerAngles) {
  // Half-angle product worked out independently for (30, 45, 60).
  const Quaternion q = Quaternion::Euler(30.0f, 45.0f, 60.0f);
  // The half angles are 15, 22.5 and 30 degrees. For w, cos cos cos + sin sin sin = 0.77284 +
  // 0.04952 = 0.82236; for x, 0.20708 + 0.18482 = 0.39190.
  EXPECT_TRUE(Near(q, {0.3919038f, 0.2005621f, 0.3604234f, 0.8223632f}));
  // Products apply the right factor first, so z stands last and y first. Any other order gives
  // another rotation for these angles.
  EXPECT_TRUE(Near(q, Quaternion::AngleAxis(45.0f, kUp) * Quaternion::AngleAxis(30.0f, kRight) *
                          Quaternion::AngleAxis(60.0f, kForward)));

  struct Case {
    Vector3 euler, want;
  };
  // Many angle triples describe one rotation, so the readback may differ from the input. Each
  // component comes back in [0, 360), which is why -30 reads as 330.
  const Case cases[] = {
      {{30.0f, 45.0f, 60.0f}, {30.0f, 45.0f, 60.0f}},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {{-30.0f, -45.0f, -60.0f}, {330.0f, 315.0f, 300.0f}},
      {{0.0f, -90.0f, 0.0f}, {0.0f, 270.0f, 0.0f}},
      {{10.0f, 370.0f, -10.0f}, {10.0f, 10.0f, 350.0f}},
      // Pitch past vertical reads back as the equivalent (60, 180, 180).
      {{120.0f, 0.0f, 0.0f}, {60.0f, 180.0f, 180.0f}},
      // Straight up or down, z folds into y: y - z looking down, y + z looking up.
      {{90.0f, 30.0f, 0.0f}, {90.0f, 30.0f, 0.0f}},
      {{90.0f, 45.0f, 20.0f}, {90.0f, 25.0f, 0.0f}},
      {{-90.0f, 45.0f, 20.0f}, {270.0f, 65.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const Quaternion r = Quaternion::Euler(c.euler);
    const Vector3 e = r.eulerAngles();
    EXPECT_TRUE(IsWrappedEuler(e));
    // The angles are in degrees and pass through inverse trigonometry, so they get a looser
    // tolerance than the rebuilt rotation, which is checked at the default one.
    EXPECT_TRUE(Near(e, c.want, 1e-3f)) << "from " << Str(c.euler);
    EXPECT_TRUE(Near(Quaternion::Euler(e), r)) << "from " << Str(c.euler);
  }

  // Near the pole the readback still rebuilds the rotation.
  for (float pitch : {89.999f, 89.99f, -89.99f}) {
    const Quaternion r = Quaternion::Euler(pitch, 123.0f, 45.0f);
    const Vector3 e = r.eulerAngles();
    EXPECT_TRUE(IsWrappedEuler(e));
    // At a pitch of 89.999 the cosine is only about 1.7e-5, so yaw and roll can hardly be told
    // apart. The single angles are therefore not compared, only the rotation they make together.
    EXPECT_TRUE(Near(Quaternion::Euler(e), r)) << pitch;
  }
}

TEST(QuaternionTest, LookRotationAndFromTo) {
  EXPECT_TRUE(Near(Quaternion::LookRotation(kRight) * kForward, kRight));
  EXPECT_TRUE(Near(Quaternion::LookRotation(kRight) * kUp, kUp));
  // Turning forward to back could be done about any axis perpendicular to it. Keeping up in place
  // picks the half turn about up.
  EXPECT_TRUE(Near(Quaternion::LookRotation(kBack) * kUp, kUp));
  EXPECT_TRUE(Near(Quaternion::LookRotation(kForward), Quaternion::identity()));
  // Zero has no direction to look along, so identity is the defined answer.
  EXPECT_EQ(Quaternion::LookRotation(Vector3::zero()), Quaternion::identity());
  {
    // Up is bent to be perpendicular to forward, staying on its side.
    const Quaternion q = Quaternion::LookRotation({0.0f, 0.0f, 2.0f}, {0.0f, 1.0f, 1.0f});
    // Taking out of (0,1,1) its part along forward leaves (0,1,0), so no turn remains. The length
    // 2 of forward has no effect either.
    EXPECT_TRUE(Near(q, Quaternion::identity()));
    const Quaternion tilted = Quaternion::LookRotation(kForward, {1.0f, 1.0f, 0.0f});
    // This up is already perpendicular to forward, so it is only normalised; the rotation is a
    // pure roll.
    EXPECT_TRUE(Near(tilted * kUp, Vector3{1.0f, 1.0f, 0.0f}.normalized()));
  }
  {
    // Forward parallel to up still gives a proper rotation.
    const Quaternion q = Quaternion::LookRotation(kUp);
    // With forward along up, their cross product is zero and the roll is undetermined. Only the
    // forward direction and the unit length are checked, so any roll is accepted.
    EXPECT_TRUE(Near(q * kForward, kUp));
    EXPECT_NEAR(Quaternion::Dot(q, q), 1.0f, 1e-5f);
  }

  struct Case {
    Vector3 from, to;
    float angle;
  };
  const Case cases[] = {
      {kForward, kRight, 90.0f},
      {kUp, kForward, 90.0f},
      {kRight, {0.0f, 3.0f, 0.0f}, 90.0f},
      {kRight, {1.0f, 1.0f, 0.0f}, 45.0f},
      {kForward, kForward, 0.0f},
      {kForward, kBack, 180.0f},
      {kUp, kDown, 180.0f},
      {kRight, kLeft, 180.0f},
      {{1.0f, 1.0f, 0.0f}, {-2.0f, -2.0f, 0.0f}, 180.0f},
  };
  for (const Case& c : cases) {
    const Quaternion q = Quaternion::FromToRotation(c.from, c.to);
    EXPECT_NEAR(Quaternion::Dot(q, q), 1.0f, 1e-5f);
    // A rotation keeps lengths, so both vectors are normalised first; one target has length 3. For
    // opposite vectors many axes do equally well, and the checks accept any that lands on the
    // target with an angle of 180.
    EXPECT_TRUE(Near(q * c.from.normalized(), c.to.normalized())) << Str(c.from) << Str(c.to);
    EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), q), c.angle, 1e-3f);
  }
  // The minimal rotation turns about the common perpendicular.
  EXPECT_TRUE(
      Near(Quaternion::FromToRotation(kForward, kRight), Quaternion::AngleAxis(90.0f, kUp)));
}

TEST(QuaternionTest, InterpolationAndInverse) {
  const Quaternion quarter = Quaternion::AngleAxis(90.0f, kUp);
  // sin and cos of 22.5 degrees.
  const Quaternion eighth{0.0f, 0.38268343f, 0.0f, 0.92387953f};
  EXPECT_TRUE(Near(Quaternion::Slerp(Quaternion::identity(), quarter, 0.5f), eighth));
  // Halfway between the two ends, the normalised straight-line blend and the spherical one meet by
  // symmetry, so both are held to the same value. That would not do for a general t.
  EXPECT_TRUE(Near(Quaternion::Lerp(Quaternion::identity(), quarter, 0.5f), eighth));
  EXPECT_TRUE(Near(Quaternion::Slerp(Quaternion::identity(), quarter, 1.5f), quarter));
  // With t = 2 and no clamping, the 90 degree turn carries on to 180.
  EXPECT_TRUE(Near(Quaternion::SlerpUnclamped(Quaternion::identity(), quarter, 2.0f),
                   Quaternion::AngleAxis(180.0f, kUp)));
  // The same rotation written as -q still interpolates the short way.
  const Quaternion negated{-quarter.x, -quarter.y, -quarter.z, -quarter.w};
  // The dot product of identity and the negated quarter is about -0.707. Unless one end is negated
  // when that is negative, the blend takes the 270 degree way round and its middle is a turn of
  // -135 instead of 45.
  EXPECT_TRUE(Near(Quaternion::Slerp(Quaternion::identity(), negated, 0.5f), eighth));
  EXPECT_TRUE(ApproxEqual(quarter, negated));
  EXPECT_NEAR(Quaternion::Angle(quarter, negated), 0.0f, 1e-3f);

  const Quaternion q = Quaternion::Euler(30.0f, 45.0f, 60.0f);
  EXPECT_TRUE(Near(q * Quaternion::Inverse(q), Quaternion::identity()));
  EXPECT_TRUE(Near(Quaternion::Inverse(q) * q, Quaternion::identity()));
  const Vector3 v{1.0f, -2.0f, 0.5f};
  EXPECT_TRUE(Near(Quaternion::Inverse(q) * (q * v), v));

  EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), quarter), 90.0f, 1e-3f);
  EXPECT_NEAR(
      Quaternion::Angle(Quaternion::AngleAxis(10.0f, kUp), Quaternion::AngleAxis(-20.0f, kUp)),
      30.0f, 1e-3f);

  float degrees = 0.0f;
  Vector3 axis;
  Quaternion::AngleAxis(73.0f, {1.0f, 2.0f, 2.0f}).ToAngleAxis(degrees, axis);
  EXPECT_NEAR(degrees, 73.0f, 1e-3f);
  // The axis (1,2,2) has length 3, so it comes back normalised to thirds.
  EXPECT_TRUE(Near(axis, {1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f}));
  Quaternion::identity().ToAngleAxis(degrees, axis);
  EXPECT_EQ(degrees, 0.0f);
  // No turn has no particular axis, so the test only asks that x is a number, and fixes no
  // direction.
  EXPECT_FALSE(std::isnan(axis.x));

  // The third argument is the largest step in degrees: 30 of the 90 are covered here, while 200
  // stops at the target.
  EXPECT_TRUE(Near(Quaternion::RotateTowards(Quaternion::identity(), quarter, 30.0f),
                   Quaternion::AngleAxis(30.0f, kUp)));
  EXPECT_TRUE(Near(Quaternion::RotateTowards(Quaternion::identity(), quarter, 200.0f), quarter));
}

// ---------------------------------------------------------------------------

TEST(Matrix4x4Test, TrsInverseAndDecomposition) {
  // Column-major storage: the translation is the fourth column.
  const Matrix4x4 t = Matrix4x4::Translate({1.0f, 2.0f, 3.0f});
  // An element sits at column * 4 + row, so column 3 fills indices 12 to 15. The call operator
  // takes the row first: t(1, 3) is m[13].
  EXPECT_EQ(t.m[12], 1.0f);
  EXPECT_EQ(t.m[13], 2.0f);
  EXPECT_EQ(t.m[14], 3.0f);
  EXPECT_EQ(t(1, 3), 2.0f);
  EXPECT_EQ(t.GetColumn(3), (Vector4{1.0f, 2.0f, 3.0f, 1.0f}));
  EXPECT_EQ(t.GetRow(0), (Vector4{1.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(t.transpose().GetRow(3), t.GetColumn(3));

  const Vector3 pos{1.0f, 2.0f, 3.0f};
  const Quaternion rot = Quaternion::AngleAxis(90.0f, kUp);
  const Vector3 scale{2.0f, 3.0f, 4.0f};
  const Matrix4x4 trs = Matrix4x4::TRS(pos, rot, scale);
  // (1,1,1) scales to (2,3,4); 90 about up sends (x,y,z) to (z,y,-x): (4,3,-2);
  // then the translation gives (5,5,1).
  const Vector3 p{1.0f, 1.0f, 1.0f};
  EXPECT_TRUE(Near(trs.MultiplyPoint3x4(p), {5.0f, 5.0f, 1.0f}));
  // The last row of an affine matrix is (0,0,0,1), so w stays 1 and the divide in MultiplyPoint
  // changes nothing. MultiplyVector leaves out the translation and therefore stops at (4,3,-2).
  EXPECT_TRUE(Near(trs.MultiplyPoint(p), {5.0f, 5.0f, 1.0f}));
  EXPECT_TRUE(Near((trs * Vector4(p, 1.0f)).xyz(), {5.0f, 5.0f, 1.0f}));
  EXPECT_TRUE(Near(trs.MultiplyVector(p), {4.0f, 3.0f, -2.0f}));
  EXPECT_TRUE(ApproxEqual(trs, t * Matrix4x4::Rotate(rot) * Matrix4x4::Scale(scale)));
  // Translation and rotation contribute 1, so only the scale counts: 2 * 3 * 4 = 24.
  EXPECT_NEAR(trs.determinant(), 24.0f, 1e-4f);

  EXPECT_TRUE(ApproxEqual(trs * trs.inverse(), Matrix4x4::identity()));
  EXPECT_TRUE(ApproxEqual(trs.inverse() * trs, Matrix4x4::identity()));
  EXPECT_TRUE(Near(trs.inverse().MultiplyPoint({5.0f, 5.0f, 1.0f}), p));

  // A shear-and-translate with a known inverse.
  Matrix4x4 shear;
  // A default matrix starts as identity, so this makes x' = x + 2y and z' = z + 3. The two entries
  // do not feed each other, so negating both gives the exact inverse.
  shear(0, 1) = 2.0f;
  shear(2, 3) = 3.0f;
  Matrix4x4 unshear;
  unshear(0, 1) = -2.0f;
  unshear(2, 3) = -3.0f;
  EXPECT_EQ(shear.inverse(), unshear);
  // Projective matrices invert too.
  const Matrix4x4 proj = Matrix4x4::Perspective(60.0f, 1.5f, 0.3f, 1000.0f);
  // The far plane is more than 3000 times as distant as the near one, which costs digits in the
  // inverse, hence the looser tolerance.
  EXPECT_TRUE(ApproxEqual(proj.inverse() * proj, Matrix4x4::identity(), 1e-3f));

  // Singular matrices give zero.
  EXPECT_EQ(Matrix4x4::Scale({1.0f, 0.0f, 1.0f}).inverse(), Matrix4x4::zero());
  Matrix4x4 repeated;
  // Two equal rows make the determinant exactly zero, and the inverse then has to be the zero
  // matrix and not infinities.
  repeated.SetRow(1, repeated.GetRow(0));
  EXPECT_EQ(repeated.determinant(), 0.0f);
  EXPECT_EQ(repeated.inverse(), Matrix4x4::zero());

  EXPECT_EQ(trs.GetPosition(), pos);
  EXPECT_TRUE(Near(trs.rotation(), rot));
  EXPECT_TRUE(Near(trs.lossyScale(), scale));
  EXPECT_TRUE(trs.ValidTRS());
  // A mirrored basis shows up as a negative x scale and still rebuilds.
  const Matrix4x4 mirrored = Matrix4x4::TRS(pos, rot, {2.0f, -3.0f, 4.0f});
  // The matrix shows that one axis is mirrored but not which one. The sign goes to x, and the
  // rotation takes up a half turn about z to match: (2,-3,4) is (-2,3,4) with x and y negated.
  // That is why the rebuilt matrix is compared and not the rotation.
  EXPECT_TRUE(Near(mirrored.lossyScale(), {-2.0f, 3.0f, 4.0f}));
  EXPECT_TRUE(ApproxEqual(
      Matrix4x4::TRS(mirrored.GetPosition(), mirrored.rotation(), mirrored.lossyScale()),
      mirrored));
  // The perspective matrix has a last row other than (0,0,0,1). In the shear, columns (1,0,0) and
  // (2,1,0) have a dot product of 2, so its axes are not perpendicular.
  EXPECT_FALSE(proj.ValidTRS());
  EXPECT_FALSE(shear.ValidTRS());

  const Matrix4x4 look = Matrix4x4::LookAt({1.0f, 2.0f, 3.0f}, {6.0f, 2.0f, 3.0f}, kUp);
  EXPECT_TRUE(Near(look.MultiplyVector(kForward), kRight));
  EXPECT_TRUE(Near(look.MultiplyVector(kUp), kUp));
  // The target lies 5 units along +x, so the local point 5 units ahead must land on it.
  EXPECT_TRUE(Near(look.MultiplyPoint({0.0f, 0.0f, 5.0f}), {6.0f, 2.0f, 3.0f}));
}

TEST(Matrix4x4Test, Projections) {
  const Matrix4x4 persp = Matrix4x4::Perspective(90.0f, 1.0f, 1.0f, 100.0f);
  const Matrix4x4 wide = Matrix4x4::Perspective(90.0f, 2.0f, 1.0f, 100.0f);
  const Matrix4x4 narrow = Matrix4x4::Perspective(60.0f, 1.0f, 1.0f, 100.0f);
  const Matrix4x4 ortho = Matrix4x4::Ortho(-2.0f, 4.0f, -1.0f, 3.0f, 0.5f, 10.0f);
  // The second argument flips y for rendering into a texture; the third remaps depth from -1..1 to
  // 1..0, as d' = (1 - d) / 2.
  const Matrix4x4 reversed = GpuProjectionMatrix(persp, false, true);
  const Matrix4x4 reversedTexture = GpuProjectionMatrix(persp, true, true);
  const Matrix4x4 reversedOrtho = GpuProjectionMatrix(ortho, false, true);

  struct Case {
    const char* what;
    const Matrix4x4& proj;
    Vector3 view, ndc;
  };
  // View space looks down -z here, unlike the +z forward of the rotations. The edge at a field of
  // view of 60 is tan(30) = 0.57735 at distance 1. The ortho centre is the middle of each range:
  // (-2 + 4) / 2 = 1, (-1 + 3) / 2 = 1 and -(0.5 + 10) / 2 = -5.25.
  const Case cases[] = {
      {"near plane", persp, {0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, -1.0f}},
      {"far plane", persp, {0.0f, 0.0f, -100.0f}, {0.0f, 0.0f, 1.0f}},
      {"frustum corner", persp, {1.0f, 1.0f, -1.0f}, {1.0f, 1.0f, -1.0f}},
      // Depth 101/99 - 200/(99*50) at distance 50.
      {"mid depth", persp, {-50.0f, 50.0f, -50.0f}, {-1.0f, 1.0f, 0.97979798f}},
      {"aspect widens x", wide, {2.0f, 1.0f, -1.0f}, {1.0f, 1.0f, -1.0f}},
      {"fov 60 edge", narrow, {0.0f, 0.57735027f, -1.0f}, {0.0f, 1.0f, -1.0f}},
      {"ortho near corner", ortho, {-2.0f, -1.0f, -0.5f}, {-1.0f, -1.0f, -1.0f}},
      {"ortho far corner", ortho, {4.0f, 3.0f, -10.0f}, {1.0f, 1.0f, 1.0f}},
      {"ortho centre", ortho, {1.0f, 1.0f, -5.25f}, {0.0f, 0.0f, 0.0f}},
      {"reversed near", reversed, {0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}},
      {"reversed far", reversed, {0.0f, 0.0f, -100.0f}, {0.0f, 0.0f, 0.0f}},
      {"reversed keeps xy", reversed, {1.0f, 1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}},
      {"texture flips y", reversedTexture, {1.0f, 1.0f, -1.0f}, {1.0f, -1.0f, 1.0f}},
      {"reversed ortho near", reversedOrtho, {-2.0f, -1.0f, -0.5f}, {-1.0f, -1.0f, 1.0f}},
      {"reversed ortho far", reversedOrtho, {4.0f, 3.0f, -10.0f}, {1.0f, 1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Near(c.proj.MultiplyPoint(c.view), c.ndc, 1e-4f)) << c.what;
  }
  // Perspective puts -z into w.
  EXPECT_EQ((persp * Vector4(1.0f, 2.0f, -7.0f, 1.0f)).w, 7.0f);

  EXPECT_EQ(GpuProjectionMatrix(persp, false, false), persp);
  // The texture flag alone changes nothing: y is flipped only together with reversed depth.
  EXPECT_EQ(GpuProjectionMatrix(persp, true, false), persp);
}

// The products work four rows at once; every element must still be the plain sum in
// its order, bit for bit (0 + -0 is +0, a NaN or an infinity goes where it falls),
// because cached world poses and saved frames compare their results exactly.
TEST(Matrix4x4Test, ProductsAreThePlainSumsBitForBit) {
  // A NaN may come out with either sign: which NaN operand an addition passes on is the
  // processor's choice, and no reader tells them apart.
  auto bits = [](float f) {
    // Comparing floats with == would take +0 and -0 as equal and NaN as unequal to itself. Copying
    // the bits and folding every NaN into one pattern avoids both.
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return std::isnan(f) ? 0x7fc00000u : u;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 1e-38 is below the smallest normal float, so flushing such values to zero would show. 3e38
  // overflows to infinity once doubled, and infinity times zero or minus infinity gives NaN.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-38f, 3e38f, inf, -inf, std::nanf("")};
  // The fixed seed makes each run draw the same sequence, so a mismatch can be repeated. Unsigned
  // arithmetic wraps by definition.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // Mostly ordinary values, some of them the edge cases.
    if (seed % 7 == 0) return specials[(seed >> 8) % std::size(specials)];
    // After the shift the value is below 2^28, so the cast never turns it negative. The remainder
    // is 0 to 20000, which gives about -10.03 to 10.03. Dividing by 997 leaves mostly inexact
    // fractions, so a different order of additions shows in the last bits.
    return static_cast<float>(static_cast<int32_t>(seed >> 4) % 20001 - 10000) / 997.0f;
  };
  int mismatched = 0;
  for (int round = 0; round < 2000; ++round) {
    Matrix4x4 a, b;
    for (int i = 0; i < 16; ++i) a[i] = next(), b[i] = next();
    // A row of negative zeros: its sums are +0 only when they start from +0.
    if (round % 8 == 0)
      for (int k = 0; k < 4; ++k) a(round % 4, k) = -0.0f;
    const Vector4 v(next(), next(), next(), next());
    const Matrix4x4 product = a * b;
    const Vector4 moved = a * v;
    for (int row = 0; row < 4; ++row) {
      for (int c = 0; c < 4; ++c) {
        // Starting from +0 matters: +0 + -0 is +0, so a row of negative zeros still sums to +0.
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) sum += a(row, k) * b(k, c);
        if (bits(product(row, c)) != bits(sum)) ++mismatched;
      }
      // Unlike the matrix sum, this one starts from its first product. Four products of -0
      // therefore add up to -0, and the vector product must keep that sign.
      const float plain = a(row, 0) * v.x + a(row, 1) * v.y + a(row, 2) * v.z + a(row, 3) * v.w;
      if (bits(moved[row]) != bits(plain)) ++mismatched;
    }
  }
  // Counting gives one failure at the end instead of up to 2000 * 20 = 40000 messages.
  EXPECT_EQ(mismatched, 0);
}

// ---------------------------------------------------------------------------

TEST(ColorTest, TransferFunctionsAndConversions) {
  struct Case {
    float encoded, linear;
  };
  const Case cases[] = {
      {0.0f, 0.0f},
      {1.0f, 1.0f},
      {0.5f, 0.21404114f},
      {0.73535698f, 0.5f},
      {0.04f, 0.04f / 12.92f},    // linear segment of the decode
      {0.002f * 12.92f, 0.002f},  // linear segment of the encode
  };
  for (const Case& c : cases) {
    // Alpha is not a light intensity, so 0.25 has to pass through both conversions unchanged.
    const Color encoded{c.encoded, c.encoded, c.encoded, 0.25f};
    const Color linear{c.linear, c.linear, c.linear, 0.25f};
    EXPECT_TRUE(Near(encoded.linear(), linear)) << c.encoded;
    EXPECT_TRUE(Near(linear.gamma(), encoded)) << c.linear;
  }

  EXPECT_EQ((Color{1.0f, 0.0f, 0.0f}).a, 1.0f);
  // The weighted sum is 0.299 + 0.587 * 0.5 + 0.114 * 0.25 = 0.621.
  EXPECT_NEAR((Color{1.0f, 0.5f, 0.25f}).grayscale(), 0.621f, 1e-6f);
  // Alpha is left out: it is 1 here, yet the answer is 0.9.
  EXPECT_EQ((Color{0.2f, 0.9f, 0.4f, 1.0f}).maxColorComponent(), 0.9f);
  EXPECT_EQ(Color::Lerp(Color::black(), Color::white(), 2.0f), Color::white());
  EXPECT_TRUE(
      Near(Color::LerpUnclamped(Color::clear(), Color::gray(), 2.0f), {1.0f, 1.0f, 1.0f, 2.0f}));
  // Addition covers alpha and does not clamp, so two opaque colours give an alpha of 2.
  EXPECT_EQ(Color::red() + Color::green() * 1.0f, (Color{1.0f, 1.0f, 0.0f, 2.0f}));
  EXPECT_EQ(Color::yellow() * Color::cyan(), Color::green());
  EXPECT_EQ(Color::grey(), Color::gray());

  struct HsvCase {
    Color rgb;
    float h, s, v;
  };
  // For (0.2, 0.4, 0.8) blue is largest and the spread is 0.6, so hue is (4 + (0.2 - 0.4) / 0.6) /
  // 6 = 0.6111 and saturation is 0.6 / 0.8 = 0.75. Greys have no hue and report 0, and black must
  // not divide by its zero maximum.
  const HsvCase hsv[] = {
      {Color::red(), 0.0f, 1.0f, 1.0f},
      {Color::green(), 1.0f / 3.0f, 1.0f, 1.0f},
      {Color::blue(), 2.0f / 3.0f, 1.0f, 1.0f},
      {Color::magenta(), 5.0f / 6.0f, 1.0f, 1.0f},
      {{0.2f, 0.4f, 0.8f}, 0.61111111f, 0.75f, 0.8f},
      {{0.5f, 0.5f, 0.5f}, 0.0f, 0.0f, 0.5f},
      {Color::black(), 0.0f, 0.0f, 0.0f},
  };
  for (const HsvCase& c : hsv) {
    // No expected value is negative, so an output that was never written shows up as -1.
    float h = -1.0f, s = -1.0f, v = -1.0f;
    Color::RGBToHSV(c.rgb, h, s, v);
    EXPECT_NEAR(h, c.h, 1e-5f) << Str(c.rgb);
    EXPECT_NEAR(s, c.s, 1e-5f) << Str(c.rgb);
    EXPECT_NEAR(v, c.v, 1e-5f) << Str(c.rgb);
    EXPECT_TRUE(Near(Color::HSVToRGB(h, s, v), c.rgb));
  }
  EXPECT_TRUE(Near(Color::HSVToRGB(1.0f, 1.0f, 1.0f), Color::red()));  // hue wraps

  // 0.5 * 255 = 127.5 rounds up to 128, and values outside 0..1 are limited first, so -0.2 gives 0
  // and 2 gives 255. Below, a NaN channel becomes 0.
  EXPECT_EQ(static_cast<Color32>(Color{1.0f, 0.5f, -0.2f, 2.0f}), (Color32{255, 128, 0, 255}));
  EXPECT_EQ(static_cast<Color32>(Color{NAN, 0.0f, 0.0f, 1.0f}), (Color32{0, 0, 0, 255}));
  EXPECT_TRUE(Near(Color32{255, 0, 51, 0}, {1.0f, 0.0f, 0.2f, 0.0f}));
  EXPECT_EQ((Color32{1, 2, 3}).a, 255);
  // Every byte must survive the trip through float. Dividing by 255 and multiplying back can land
  // just under the byte, so the way back has to round and not cut off.
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    const Color32 c{b, b, b, b};
    ASSERT_EQ(static_cast<Color32>(Color(c)), c) << i;
  }
}

// ---------------------------------------------------------------------------

TEST(RectTest, EdgesAndContainment) {
  const Rect r{1.0f, 2.0f, 3.0f, 4.0f};  // x in [1, 4), y in [2, 6)
  EXPECT_EQ(Rect::MinMaxRect(1.0f, 2.0f, 4.0f, 6.0f), r);
  EXPECT_EQ(r.xMax(), 4.0f);
  EXPECT_EQ(r.yMax(), 6.0f);
  EXPECT_EQ(r.center(), (Vector2{2.5f, 4.0f}));
  EXPECT_EQ(r.size(), (Vector2{3.0f, 4.0f}));
  EXPECT_EQ(r.position(), (Vector2{1.0f, 2.0f}));

  struct Case {
    Vector2 p;
    bool inside;
  };
  const Case cases[] = {
      {{1.0f, 2.0f}, true},      // min corner
      {{2.5f, 4.0f}, true},      // centre
      {{3.999f, 5.999f}, true},  // just inside the max corner
      {{4.0f, 3.0f}, false},     // on xMax
      {{2.0f, 6.0f}, false},     // on yMax
      {{0.999f, 3.0f}, false},   // left of xMin
      {{2.0f, 1.999f}, false},   // below yMin
  };
  for (const Case& c : cases) EXPECT_EQ(r.Contains(c.p), c.inside) << c.p.x << ", " << c.p.y;

  const Rect square{0.0f, 0.0f, 2.0f, 2.0f};
  EXPECT_TRUE(square.Overlaps({1.0f, 1.0f, 2.0f, 2.0f}));
  // A rectangle wholly inside another overlaps it although no edges cross.
  EXPECT_TRUE(square.Overlaps({0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_FALSE(square.Overlaps({2.0f, 0.0f, 2.0f, 2.0f}));  // shares an edge only
  EXPECT_FALSE(square.Overlaps({3.0f, 3.0f, 1.0f, 1.0f}));

  Rect edited = r;
  // Setting one edge keeps the opposite one: x runs from 0 to 4, so the width grows to 4. The
  // edits below build on each other, ending with x 0..1 and y 4..10 before the centre moves
  // without changing the size.
  edited.SetXMin(0.0f);
  EXPECT_EQ(edited, (Rect{0.0f, 2.0f, 4.0f, 4.0f}));
  edited.SetYMax(10.0f);
  EXPECT_EQ(edited, (Rect{0.0f, 2.0f, 4.0f, 8.0f}));
  edited.SetYMin(4.0f);
  edited.SetXMax(1.0f);
  EXPECT_EQ(edited, (Rect{0.0f, 4.0f, 1.0f, 6.0f}));
  edited.SetCenter({0.0f, 0.0f});
  EXPECT_EQ(edited, (Rect{-0.5f, -3.0f, 1.0f, 6.0f}));

  EXPECT_TRUE(Near(Rect::NormalizedToPoint(r, {0.5f, 0.25f}), {2.5f, 3.0f}));
  EXPECT_TRUE(Near(Rect::PointToNormalized(r, {2.5f, 3.0f}), {0.5f, 0.25f}));
  // Outside points are limited per axis: (10 - 1) / 3 = 3 becomes 1 and (-10 - 2) / 4 = -3 becomes
  // 0.
  EXPECT_TRUE(Near(Rect::PointToNormalized(r, {10.0f, -10.0f}), {1.0f, 0.0f}));
}

TEST(BoundsTest, GrowthAndQueries) {
  // The constructor takes the centre and the full size, and extents holds half of it, so this box
  // spans (0,0,0) to (2,4,6).
  Bounds b({1.0f, 2.0f, 3.0f}, {2.0f, 4.0f, 6.0f});
  EXPECT_EQ(b.extents, (Vector3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(b.min(), Vector3::zero());
  EXPECT_EQ(b.max(), (Vector3{2.0f, 4.0f, 6.0f}));

  // Both ends belong to the box, unlike Rect, whose max edges are outside.
  EXPECT_TRUE(b.Contains({2.0f, 4.0f, 6.0f}));  // faces are inside
  EXPECT_TRUE(b.Contains({0.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(b.Contains({2.001f, 1.0f, 1.0f}));
  EXPECT_TRUE(b.Intersects(Bounds({3.0f, 2.0f, 3.0f}, {2.0f, 2.0f, 2.0f})));  // touching
  EXPECT_FALSE(b.Intersects(Bounds({3.5f, 2.0f, 3.0f}, {2.0f, 2.0f, 2.0f})));

  EXPECT_EQ(b.ClosestPoint({10.0f, 1.0f, 1.0f}), (Vector3{2.0f, 1.0f, 1.0f}));
  EXPECT_EQ(b.SqrDistance({10.0f, 1.0f, 1.0f}), 64.0f);
  // The point is 1 past the max corner on each axis, so the squared distance is 1 + 1 + 1 = 3.
  EXPECT_EQ(b.SqrDistance({3.0f, 5.0f, 7.0f}), 3.0f);
  EXPECT_EQ(b.SqrDistance({1.0f, 1.0f, 1.0f}), 0.0f);

  // Growing moves only the faces that need it, here x max to 5 and y min to -1, and centre and
  // extents follow from the new corners.
  b.Encapsulate(Vector3{5.0f, -1.0f, 3.0f});
  EXPECT_EQ(b.min(), (Vector3{0.0f, -1.0f, 0.0f}));
  EXPECT_EQ(b.max(), (Vector3{5.0f, 4.0f, 6.0f}));
  EXPECT_EQ(b.center, (Vector3{2.5f, 1.5f, 3.0f}));
  b.Encapsulate(Vector3{1.0f, 1.0f, 1.0f});  // already inside: unchanged
  EXPECT_EQ(b.size(), (Vector3{5.0f, 5.0f, 6.0f}));
  b.Encapsulate(Bounds({10.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f}));
  EXPECT_EQ(b.min(), (Vector3{0.0f, -1.0f, -1.0f}));
  EXPECT_EQ(b.max(), (Vector3{11.0f, 4.0f, 6.0f}));
  // The amount is added to the whole size, so each face moves out by 1, not 2.
  b.Expand(2.0f);
  EXPECT_EQ(b.min(), (Vector3{-1.0f, -2.0f, -2.0f}));
  EXPECT_EQ(b.max(), (Vector3{12.0f, 5.0f, 7.0f}));

  const Bounds unit(Vector3::zero(), {2.0f, 2.0f, 2.0f});
  struct RayCase {
    const char* what;
    Vector3 origin, direction;
    bool hit;
    float distance;
  };
  // Distances are in world units whatever the length of the direction, so (2,0,0) still gives 4.
  // The corner is 4 * sqrt(2) away. The slanted hit reaches z = -1 after 9 steps of length 1.0025,
  // or 9.0225, with x and y at 0.45; in the slanted miss x is already 2.7 by then. For the grazing
  // ray, y lies on the face with no movement along y, where dividing distance by direction would
  // be 0 / 0.
  const RayCase rays[] = {
      {"head on", {-5.0f, 0.0f, 0.0f}, kRight, true, 4.0f},
      {"unnormalised direction", {-5.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, true, 4.0f},
      {"pointing away", {-5.0f, 0.0f, 0.0f}, kLeft, false, 0.0f},
      {"from inside", {0.0f, 0.0f, 0.0f}, kUp, true, 0.0f},
      {"parallel outside", {-5.0f, 2.0f, 0.0f}, kRight, false, 0.0f},
      {"grazing a face", {-5.0f, 1.0f, 0.0f}, kRight, true, 4.0f},
      {"through a corner", {-5.0f, -5.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, true, 5.6568542f},
      {"slanted hit", {0.0f, 0.0f, -10.0f}, {0.05f, 0.05f, 1.0f}, true, 9.0224719f},
      {"slanted miss", {0.0f, 0.0f, -10.0f}, {0.3f, 0.1f, 1.0f}, false, 0.0f},
      {"misses beside", {3.0f, -5.0f, 0.0f}, kUp, false, 0.0f},
      {"zero direction", {0.0f, 5.0f, 0.0f}, Vector3::zero(), false, 0.0f},
  };
  for (const RayCase& c : rays) {
    float distance = -1.0f;
    ASSERT_EQ(unit.IntersectRay(c.origin, c.direction, distance), c.hit) << c.what;
    if (c.hit) {
      EXPECT_NEAR(distance, c.distance, 1e-4f) << c.what;
    }
  }
}

// Gradient noise: 0.5 on the lattice, inside 0..1 and spread over it, continuous across
// cell borders, the same for equal inputs, periodic over 256 cells.
TEST(PerlinNoise, LatticeRangeContinuityAndPeriod) {
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, {3.0f, -7.0f}, {-1.0f, 255.0f}, {1000.0f, 12.0f}})
    EXPECT_FLOAT_EQ(mathf::PerlinNoise(x, y), 0.5f) << x << ", " << y;

  // The starting values are the wrong way round on purpose, so that the first samples replace
  // them.
  float lo = 1, hi = 0;
  float steepest = 0;
  constexpr float kStep = 1e-3f;
  // 160000 samples, 0.1 apart, cover about 40 cells along each axis.
  for (int i = 0; i < 400; ++i) {
    for (int j = 0; j < 400; ++j) {
      // Crosses many cells, negative ones too, and lands on cell borders now and then.
      const float x = -20.0f + static_cast<float>(i) * 0.1f + 0.0371f;
      const float y = -20.0f + static_cast<float>(j) * 0.1f + 0.0523f;
      const float n = mathf::PerlinNoise(x, y);
      ASSERT_TRUE(n >= 0.0f && n <= 1.0f) << x << ", " << y << " gave " << n;
      lo = std::min(lo, n);
      hi = std::max(hi, n);
      const float dx = std::fabs(mathf::PerlinNoise(x + kStep, y) - n);
      const float dy = std::fabs(mathf::PerlinNoise(x, y + kStep) - n);
      // The difference over a small step approximates the slope; the limit of 3 below allows a
      // change of 0.003 per step of 0.001.
      steepest = std::max({steepest, dx / kStep, dy / kStep});
    }
  }
  // A function that returned 0.5 everywhere would pass the range and slope checks, so the samples
  // must also come near both ends.
  EXPECT_LT(lo, 0.2f);
  EXPECT_GT(hi, 0.8f);
  // Bounded slope: no jump anywhere (a cell-border seam would show as a huge one).
  EXPECT_LT(steepest, 3.0f);

  EXPECT_EQ(mathf::PerlinNoise(1.234f, -5.678f), mathf::PerlinNoise(1.234f, -5.678f));
  // Shifts by one period in x and two in y, in opposite directions.
  EXPECT_NEAR(mathf::PerlinNoise(1.25f, 2.5f), mathf::PerlinNoise(1.25f + 256, 2.5f - 512), 1e-4f);
  // Swapping the coordinates must change the result, or the pattern would be mirrored about the
  // diagonal.
  EXPECT_NE(mathf::PerlinNoise(1.25f, 2.5f), mathf::PerlinNoise(2.5f, 1.25f));
  // Infinite input gives the lattice value rather than NaN.
  EXPECT_EQ(mathf::PerlinNoise(mathf::kInfinity, 1), 0.5f);
  EXPECT_EQ(mathf::PerlinNoise(std::nanf(""), 1), 0.5f);
}

}  // namespace
}  // namespace engine
