#include "render/show/show_lut.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/math/mathf.h"
#include "engine/render/device.h"

namespace krodu {

using engine::Color;
using engine::Vector3;
using engine::Vector4;
using Grid = ShowLut::Grid;

namespace {

// --- the worker pool ---

// A few threads kept for the whole process that run the items of one loop at a time;
// the calling thread takes items too and returns once every item is done. Table builds
// are rare and short, so the threads must be there already when one comes (a pool whose
// idle threads end would start them again for nearly every build), and the loop body is
// a plain function pointer so that a build allocates nothing.
class SlicePool {
 public:
  using Body = void (*)(const void* context, int item);

  static SlicePool& Get() {
    static SlicePool pool;
    return pool;
  }

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  void Run(int count, Body body, const void* context) {
    std::unique_lock lock(mutex_);
    // Late workers of the last loop must be out of it before its counters are reused.
    parked_.wait(lock, [&] { return busy_ == 0; });
    body_ = body;
    context_ = context;
    count_ = count;
    next_.store(0);
    done_.store(0);
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    Work(body, context, count);
    lock.lock();
    parked_.wait(lock, [&] { return done_.load() == count && busy_ == 0; });
  }

 private:
  SlicePool() {
    // No more threads than the slices can keep evenly busy: with 15 cores each thread
    // gets two slices either way, and 8 threads wake faster than 15.
    const int cores =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{ShowLut::N}));
    const int perThread = (ShowLut::N + cores - 1) / cores;
    const int threads = (ShowLut::N + perThread - 1) / perThread;
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Loop(); });
  }
  ~SlicePool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  void Work(Body body, const void* context, int count) {
    for (int item = next_.fetch_add(1); item < count; item = next_.fetch_add(1)) {
      body(context, item);
      if (done_.fetch_add(1) + 1 == count) {
        std::lock_guard lock(mutex_);
        parked_.notify_all();
      }
    }
  }

  void Loop() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      const Body body = body_;
      const void* context = context_;
      const int count = count_;
      ++busy_;
      lock.unlock();
      Work(body, context, count);
      lock.lock();
      if (--busy_ == 0) parked_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable parked_;
  uint64_t generation_ = 0;
  int busy_ = 0;
  bool stopping_ = false;
  Body body_ = nullptr;
  const void* context_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  std::atomic<int> done_{0};
};

// --- small arithmetic in single precision ---

float Clamp01(float x) {
  return std::clamp(x, 0.0f, 1.0f);
}
float Smooth(float t) {
  return t * t * (3 - 2 * t);
}
// clamp01(num / den), with the limit of a denominator going to 0 from above when it is
// 0: a range of no width is a step.
float Ratio01(float num, float den) {
  if (den == 0) return num > 0 ? 1.0f : 0.0f;
  return Clamp01(num / den);
}
float Dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vector4 Mul4(const Vector4& a, const Vector4& b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}
bool SameFloat(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}
bool Close(const Vector4& a, const Vector4& b) {
  const float d[4] = {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
  const float p[4] = {a.x, a.y, a.z, a.w};
  const float q[4] = {b.x, b.y, b.z, b.w};
  float sum = 0;
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(p[i]) && std::isnan(q[i])) continue;  // equally broken: no change
    sum += d[i] * d[i];
  }
  return sum < 0.0000000001f;
}
Vector4 FromColor(const Color& c) {
  return {c.r, c.g, c.b, c.a};
}
float At(const Vector3& v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
Grid Diag(float x, float y, float z) {
  return Grid{{{x, 0, 0}, {0, y, 0}, {0, 0, z}}};
}

// The film curve needs a slope to divide by; the smallest one stands in for 0, where
// every constant that divides by it still has its limit's finite curve.
constexpr float kMinSlope = 0.0001f;
constexpr float kLog10Of018 = -0.7447275f;

}  // namespace

// --- matrices ---

Grid ShowLut::MatMul(const Grid& l, const Grid& r) {
  Grid out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = l[i][0] * r[0][j] + l[i][1] * r[1][j] + l[i][2] * r[2][j];
  return out;
}

Vector3 ShowLut::Mul(const Grid& m, const Vector3& v) {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

ShowLut::M3 ShowLut::ToM3(const Grid& m) {
  return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}

const Grid ShowLut::sRGB_2_AP1 = {{{0.61319f, 0.33951f, 0.04737f},
                                   {0.07021f, 0.91634f, 0.01345f},
                                   {0.02062f, 0.10957f, 0.86961f}}};
const Grid ShowLut::AP1_2_sRGB = {{{1.70505f, -0.62179f, -0.08326f},
                                   {-0.13026f, 1.14080f, -0.01055f},
                                   {-0.02400f, -0.12897f, 1.15297f}}};
// ACES AP0 <-> AP1 as published with the ACES reference transforms (Academy S-2014-004,
// ACEScg; the CTL library's AP0_2_AP1_MAT and AP1_2_AP0_MAT).
const Grid ShowLut::AP0_2_AP1 = {{{1.4514393161f, -0.2365107469f, -0.2149285693f},
                                  {-0.0765537734f, 1.1762296998f, -0.0996759264f},
                                  {0.0083161484f, -0.0060324498f, 0.9977163014f}}};
const Grid ShowLut::AP1_2_AP0 = {{{0.6954522414f, 0.1406786965f, 0.1638690622f},
                                  {0.0447945634f, 0.8596711185f, 0.0955343182f},
                                  {-0.0055258826f, 0.0040252103f, 1.0015006723f}}};
// CIE XYZ to AP1, from the same publication (its XYZ_2_AP1_MAT).
const Grid ShowLut::XYZ_2_AP1 = {{{1.6410233797f, -0.3248032942f, -0.2364246952f},
                                  {-0.6636628587f, 1.6153315917f, 0.0167563477f},
                                  {0.0117218943f, -0.0082844420f, 0.9883948585f}}};
const Vector3 ShowLut::AP1_RGB2Y = {0.27222872f, 0.67408174f, 0.053689517f};
// IEC 61966-2-1:1999 (sRGB), the linear RGB <-> CIE XYZ matrices for D65 as the
// standard prints them.
const Grid ShowLut::sRGB_2_XYZ = {
    {{0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}}};
const Grid ShowLut::XYZ_2_sRGB = {
    {{3.2406f, -1.5372f, -0.4986f}, {-0.9689f, 1.8758f, 0.0415f}, {0.0557f, -0.2040f, 1.0570f}}};
// The Bradford cone-response matrix (Lam 1985) and its inverse as commonly published
// (Lindbloom's chromatic adaptation tables).
const Grid ShowLut::Bradford = {
    {{0.8951f, 0.2664f, -0.1614f}, {-0.7502f, 1.7135f, 0.0367f}, {0.0389f, -0.0685f, 1.0296f}}};
const Grid ShowLut::BradfordInv = {{{0.9869929f, -0.1470543f, 0.1599627f},
                                    {0.4323053f, 0.5183603f, 0.0492912f},
                                    {-0.0085287f, 0.0400428f, 0.9684867f}}};
const Grid ShowLut::Wide_2_XYZ = {{{0.5441691f, 0.2395926f, 0.1666943f},
                                   {0.2394656f, 0.7021530f, 0.0583814f},
                                   {-0.0023439f, 0.0361834f, 1.0552183f}}};
const Grid ShowLut::BlueCorrect = {{{0.9404373f, -0.0183069f, 0.0778696f},
                                    {0.0083787f, 0.8286600f, 0.1629613f},
                                    {0.0005471f, -0.0008834f, 1.0003363f}}};
const Grid ShowLut::BlueCorrectInv = {{{1.0631800f, 0.0233956f, -0.0865726f},
                                       {-0.0106337f, 1.2063200f, -0.1956900f},
                                       {-0.0005909f, 0.0010525f, 0.9995380f}}};
const Grid ShowLut::ExpandMat = MatMul(MatMul(XYZ_2_AP1, Wide_2_XYZ), AP1_2_sRGB);
const Grid ShowLut::BlueCorrectAP1 = MatMul(MatMul(AP0_2_AP1, BlueCorrect), AP1_2_AP0);
const Grid ShowLut::BlueCorrectInvAP1 = MatMul(MatMul(AP0_2_AP1, BlueCorrectInv), AP1_2_AP0);
const ShowLut::M3 ShowLut::kExpand = ToM3(ExpandMat);
const ShowLut::M3 ShowLut::kBlueCorrect = ToM3(BlueCorrectAP1);
const ShowLut::M3 ShowLut::kBlueCorrectInv = ToM3(BlueCorrectInvAP1);
const ShowLut::M3 ShowLut::kAP1_2_AP0 = ToM3(AP1_2_AP0);
const ShowLut::M3 ShowLut::kAP0_2_AP1 = ToM3(AP0_2_AP1);
const ShowLut::M3 ShowLut::kAP1_2_sRGB = ToM3(AP1_2_sRGB);

std::array<Color, ShowLut::Entries> ShowLut::s_Px;
ShowLut::Job ShowLut::s_Job;

// --- settings ---

ShowLut::Grade ShowLut::Grade::From(const Color& sat, const Color& con, const Color& gam,
                                    const Color& gain, const Color& off) {
  return {FromColor(sat), FromColor(con), FromColor(gam), FromColor(gain), FromColor(off)};
}

bool ShowLut::Grade::Equals(const Grade& o) const {
  return Close(Sat, o.Sat) && Close(Con, o.Con) && Close(Gam, o.Gam) && Close(Gain, o.Gain) &&
         Close(Off, o.Off);
}

ShowLut::Film ShowLut::Film::From(const ShowPostPanel& p) {
  using Curves = ShowPostPanel::ToneCurves;
  Film f;
  f.Mode = p.TonemapMode;
  f.BlueCorrection = p.BlueCorrection;
  f.ExpandGamut = p.ExpandGamut;
  f.WhiteTemp = p.WhiteBalanceTemperature;
  f.WhiteTint = p.WhiteBalanceTint;
  f.ShadowsMax = p.ShadowsMax;
  f.HighlightsMin = p.HighlightsMin;
  f.Global = Grade::From(p.GlobalSaturation, p.GlobalContrast, p.GlobalGamma, p.GlobalGain,
                         p.GlobalOffset);
  f.Shadows = Grade::From(p.ShadowsSaturation, p.ShadowsContrast, p.ShadowsGamma, p.ShadowsGain,
                          p.ShadowsOffset);
  f.Midtones = Grade::From(p.MidtonesSaturation, p.MidtonesContrast, p.MidtonesGamma,
                           p.MidtonesGain, p.MidtonesOffset);
  f.Highlights = Grade::From(p.HighlightsSaturation, p.HighlightsContrast, p.HighlightsGamma,
                             p.HighlightsGain, p.HighlightsOffset);
  auto fixed = [&f](float slope, float toe, float shoulder, float whiteClip) {
    f.Slope = slope;
    f.Toe = toe;
    f.Shoulder = shoulder;
    f.BlackClip = 0;
    f.WhiteClip = whiteClip;
  };
  switch (p.ToneCurveType) {
    case Curves::Uncharted:
      fixed(0.63f, 0.55f, 0.47f, 0.01f);
      break;
    case Curves::HP:
      fixed(0.65f, 0.63f, 0.45f, 0);
      break;
    case Curves::Legacy:
      fixed(0.98f, 0.30f, 0.22f, 0.025f);
      break;
    case Curves::ACES:
      fixed(0.91f, 0.53f, 0.23f, 0.035f);
      break;
    case Curves::Custom:
    case Curves::GT7:
    default:
      f.Slope = p.FilmSlope;
      f.Toe = p.FilmToe;
      f.Shoulder = p.FilmShoulder;
      f.BlackClip = p.FilmBlackClip;
      f.WhiteClip = p.FilmWhiteClip;
      break;
  }
  return f;
}

bool ShowLut::Film::Equals(const Film& o) const {
  return Mode == o.Mode && SameFloat(Slope, o.Slope) && SameFloat(Toe, o.Toe) &&
         SameFloat(Shoulder, o.Shoulder) && SameFloat(BlackClip, o.BlackClip) &&
         SameFloat(WhiteClip, o.WhiteClip) && SameFloat(BlueCorrection, o.BlueCorrection) &&
         SameFloat(ExpandGamut, o.ExpandGamut) && SameFloat(WhiteTemp, o.WhiteTemp) &&
         SameFloat(WhiteTint, o.WhiteTint) && SameFloat(ShadowsMax, o.ShadowsMax) &&
         SameFloat(HighlightsMin, o.HighlightsMin) && Global.Equals(o.Global) &&
         Shadows.Equals(o.Shadows) && Midtones.Equals(o.Midtones) &&
         Highlights.Equals(o.Highlights);
}

ShowLut::GradeSet ShowLut::GradeSet::Of(const Grade& global, const Grade& range) {
  GradeSet s;
  s.Sat = Mul4(global.Sat, range.Sat);
  s.Con = Mul4(global.Con, range.Con);
  s.Gam = Mul4(global.Gam, range.Gam);
  s.Gain = Mul4(global.Gain, range.Gain);
  s.Off = global.Off + range.Off;
  s.UnitCon = s.Con.x * s.Con.w == 1 && s.Con.y * s.Con.w == 1 && s.Con.z * s.Con.w == 1;
  s.UnitGam = s.Gam.x * s.Gam.w == 1 && s.Gam.y * s.Gam.w == 1 && s.Gam.z * s.Gam.w == 1;
  return s;
}

ShowLut::Tone ShowLut::Tone::From(const Film& film) {
  Tone t;
  // A slope of 0 is allowed; it stands for the flattest curve that can be computed.
  t.Slope = std::max(film.Slope, kMinSlope);
  t.BlackClip = film.BlackClip;
  t.WhiteClip = film.WhiteClip;
  t.ToeScale = 1 + film.BlackClip - film.Toe;
  t.ShoulderScale = 1 + film.WhiteClip - film.Shoulder;
  if (film.Toe > 0.8f) {
    t.ToeMatch = (1 - film.Toe - 0.18f) / t.Slope + kLog10Of018;
  } else {
    const float x = (0.18f + film.BlackClip) / t.ToeScale - 1;
    t.ToeMatch = kLog10Of018 - 0.5f * std::log((1 + x) / (1 - x)) * (t.ToeScale / t.Slope);
  }
  t.StraightMatch = (1 - film.Toe) / t.Slope - t.ToeMatch;
  t.ShoulderMatch = film.Shoulder / t.Slope - t.StraightMatch;
  return t;
}

// --- the entry steps ---

float ShowLut::Lin(int k) {
  return std::exp2((static_cast<float>(k) / 15.0f - 0.61072695f) * 14.0f) - 0.0026677193f +
         2.3283064e-10f;  // 2^-32: the first entry stays above 0
}

float ShowLut::SimpleToneMap(float x, TonemapModes mode) {
  x = std::min(x, 16.0f);
  switch (mode) {
    case TonemapModes::UE3:
      x = x / (x + 0.187f) * 1.035f;
      break;
    case TonemapModes::ACES:
      x = x * (0.533f * x + 0.151f) / (x * (0.526f * x + 0.2f) + 0.027f);
      break;
    default:
      return x < 0 ? 0.0f : std::min(x, 1.0f) / 1.05f;
  }
  return engine::mathf::GammaToLinearSpace(Clamp01(x)) / 1.05f;
}

Grid ShowLut::WhiteBalanceMat(float T, float tint) {
  // Planckian locus in CIE 1960 uv (Krystek's rational approximation).
  const float u = (0.86011773f + 0.00015411826f * T + 1.2864122e-7f * T * T) /
                  (1 + 0.0008424202f * T + 7.0814514e-7f * T * T);
  const float v = (0.31739873f + 4.2280626e-5f * T + 4.2048168e-8f * T * T) /
                  (1 - 2.8974182e-5f * T + 1.6145606e-7f * T * T);
  const float xp = 3 * u / (2 * u - 8 * v + 4);
  const float yp = 2 * v / (2 * u - 8 * v + 4);

  float ui = u, vi = v;
  const float n = std::sqrt(u * u + v * v);
  if (n > 0.00001f) {
    ui = u - (v / n) * tint * 0.05f;
    vi = v + (u / n) * tint * 0.05f;
  }
  const float xi = 3 * ui / (2 * ui - 8 * vi + 4);
  const float yi = 2 * vi / (2 * ui - 8 * vi + 4);

  const float t = T * 1.0005563f;
  const float xd = T <= 6996.108f ? 0.244063f + (99.11f + (2967800.0f - 4607000064.0f / t) / t) / t
                                  : 0.23704f + (247.48f + (1901800.0f - 2006400000.0f / t) / t) / t;
  const float yd = -3 * xd * xd + 2.87f * xd - 0.275f;

  float x = T < 4000 ? xp : xd;
  float y = T < 4000 ? yp : yd;
  x += xi - xp;
  y += yi - yp;

  const float yy = std::max(y, 1e-10f);
  const Vector3 white{x / yy, 1, (1 - x - y) / yy};
  const Vector3 cone = Mul(Bradford, white);
  const Grid scale = Diag(0.94137925f / cone.x, 1.0404364f / cone.y, 1.0897665f / cone.z);
  return MatMul(MatMul(MatMul(MatMul(XYZ_2_sRGB, BradfordInv), scale), Bradford), sRGB_2_XYZ);
}

Vector3 ShowLut::ColorCorrect(const Vector3& c, float luma, const GradeSet& set) {
  Vector3 out;
  const float sat[3] = {set.Sat.x, set.Sat.y, set.Sat.z};
  const float con[3] = {set.Con.x, set.Con.y, set.Con.z};
  const float gam[3] = {set.Gam.x, set.Gam.y, set.Gam.z};
  const float gain[3] = {set.Gain.x, set.Gain.y, set.Gain.z};
  const float off[3] = {set.Off.x, set.Off.y, set.Off.z};
  float* o[3] = {&out.x, &out.y, &out.z};
  for (int i = 0; i < 3; ++i) {
    float s = std::max(luma + (At(c, i) - luma) * sat[i] * set.Sat.w, 0.0f) / 0.18f;
    if (!set.UnitCon) s = std::pow(s, set.Con.w * con[i]);
    s *= 0.18f;
    if (!set.UnitGam) s = std::pow(s, 1 / (set.Gam.w * gam[i]));
    *o[i] = off[i] + set.Off.w + set.Gain.w * gain[i] * s;
  }
  return out;
}

Vector3 ShowLut::ColorCorrectAll(const Vector3& c, const Film& film, const GradeSet& shadows,
                                 const GradeSet& midtones, const GradeSet& highlights) {
  const float luma = Dot(c, AP1_RGB2Y);
  // A range of no width (ShadowsMax 0, HighlightsMin 1) is a step at its end.
  const float ws = 1 - Smooth(Ratio01(luma, film.ShadowsMax));
  const float wh = Smooth(Ratio01(luma - film.HighlightsMin, 1 - film.HighlightsMin));
  const float wm = 1 - ws - wh;
  Vector3 out{0, 0, 0};
  if (ws != 0) out = out + ColorCorrect(c, luma, shadows) * ws;
  if (wm != 0) out = out + ColorCorrect(c, luma, midtones) * wm;
  if (wh != 0) out = out + ColorCorrect(c, luma, highlights) * wh;
  return out;
}

Vector3 ShowLut::FilmToneMap(const Vector3& c, const Tone& tone) {
  Vector3 a = kAP1_2_AP0.Mul(c);
  const float hi = std::max({a.x, a.y, a.z});
  const float lo = std::min({a.x, a.y, a.z});
  const float sat = (std::max(hi, 1e-10f) - std::max(lo, 1e-10f)) / std::max(hi, 0.01f);
  const float yc = (a.x + a.y + a.z +
                    1.75f * std::sqrt(std::max(
                                a.z * (a.z - a.y) + a.y * (a.y - a.x) + a.x * (a.x - a.z), 0.0f))) /
                   3;

  // Glow.
  const float gx = (sat - 0.4f) / 0.2f;
  const float q = std::max(1 - std::abs(gx / 2), 0.0f);
  const float sigmoid = ((gx >= 0 ? 1.0f : -1.0f) * (1 - q * q) + 1) / 2;
  const float gain = 0.05f * sigmoid;
  const float glow = yc <= 0.053333335f ? gain : (yc >= 0.16f ? 0.0f : gain * (0.08f / yc - 0.5f));
  a = a * (1 + glow);

  // Red modifier.
  float hue = 0;
  if (!(a.x == a.y && a.y == a.z)) {
    hue = std::atan2(std::sqrt(3.0f) * (a.y - a.z), 2 * a.x - a.y - a.z) * engine::kRad2Deg;
    if (hue < 0) hue += 360;
    if (hue > 180) hue -= 360;
  }
  const float w = Smooth(Clamp01(1 - std::abs(2 * hue / 135)));
  a.x += (0.03f - a.x) * sat * w * w * 0.18f;

  Vector3 r = kAP0_2_AP1.Mul(a);
  r = {std::max(r.x, 0.0f), std::max(r.y, 0.0f), std::max(r.z, 0.0f)};
  const float l0 = Dot(r, AP1_RGB2Y);
  r = Vector3{l0, l0, l0} + (r - Vector3{l0, l0, l0}) * 0.96f;

  const float toeSpan = tone.ShoulderMatch - tone.ToeMatch;
  auto curve = [&](float ch) {
    const float v = std::log10(std::max(ch, 1e-10f));
    const float straight = tone.Slope * (v + tone.StraightMatch);
    const float toe =
        v < tone.ToeMatch
            ? 2 * tone.ToeScale /
                      (1 + std::exp(-2 * tone.Slope / tone.ToeScale * (v - tone.ToeMatch))) -
                  tone.BlackClip
            : straight;
    const float shoulder =
        v > tone.ShoulderMatch
            ? (1 + tone.WhiteClip) -
                  2 * tone.ShoulderScale /
                      (1 + std::exp(2 * tone.Slope / tone.ShoulderScale * (v - tone.ShoulderMatch)))
            : straight;
    float t = Clamp01((v - tone.ToeMatch) / toeSpan);
    if (tone.ShoulderMatch < tone.ToeMatch) t = 1 - t;
    t = Smooth(t);
    return toe + t * (shoulder - toe);
  };
  Vector3 out{curve(r.x), curve(r.y), curve(r.z)};
  const float l1 = Dot(out, AP1_RGB2Y);
  out = Vector3{l1, l1, l1} + (out - Vector3{l1, l1, l1}) * 0.93f;
  return {std::max(out.x, 0.0f), std::max(out.y, 0.0f), std::max(out.z, 0.0f)};
}

// --- the build ---

void ShowLut::Slice(const Job& job, int b) {
  const float blue = job.lin[static_cast<std::size_t>(b)];
  const float blueCorrection = Clamp01(job.film.BlueCorrection);
  for (int g = 0; g < N; ++g) {
    for (int r = 0; r < N; ++r) {
      const Vector3 in{job.lin[static_cast<std::size_t>(r)], job.lin[static_cast<std::size_t>(g)],
                       blue};
      Vector3 out;
      if (!job.ue4) {
        out = {SimpleToneMap(in.x, job.film.Mode), SimpleToneMap(in.y, job.film.Mode),
               SimpleToneMap(in.z, job.film.Mode)};
      } else {
        Vector3 c = job.input.Mul(in);
        const float luma = Dot(c, AP1_RGB2Y);
        if (luma > 0) {
          const Vector3 d = c / luma - Vector3{1, 1, 1};
          const float m = Clamp01((1 - std::exp2(-4 * Dot(d, d))) *
                                  (1 - std::exp2(-4 * job.film.ExpandGamut * luma * luma)));
          c = c + (kExpand.Mul(c) - c) * m;
        }
        c = ColorCorrectAll(c, job.film, job.shadows, job.midtones, job.highlights);
        c = c + (kBlueCorrect.Mul(c) - c) * blueCorrection;
        c = FilmToneMap(c, job.tone);
        c = c + (kBlueCorrectInv.Mul(c) - c) * blueCorrection;
        const Vector3 s = kAP1_2_sRGB.Mul(c);
        out = {std::max(0.0f, s.x) / 1.05f, std::max(0.0f, s.y) / 1.05f,
               std::max(0.0f, s.z) / 1.05f};
      }
      s_Px[static_cast<std::size_t>(r + N * b + N * N * g)] = Color{out.x, out.y, out.z, 1};
    }
  }
}

void ShowLut::Fill(const Film& film, bool parallel) {
  Job& job = s_Job;
  job.film = film;
  job.ue4 = film.Mode == TonemapModes::UE4;
  job.input = ToM3(MatMul(sRGB_2_AP1, WhiteBalanceMat(film.WhiteTemp, film.WhiteTint)));
  job.shadows = GradeSet::Of(film.Global, film.Shadows);
  job.midtones = GradeSet::Of(film.Global, film.Midtones);
  job.highlights = GradeSet::Of(film.Global, film.Highlights);
  job.tone = Tone::From(film);
  for (int k = 0; k < N; ++k) job.lin[static_cast<std::size_t>(k)] = Lin(k);
  if (!parallel) {
    for (int b = 0; b < N; ++b) Slice(job, b);
    return;
  }
  SlicePool::Get().Run(
      N, [](const void* context, int b) { Slice(*static_cast<const Job*>(context), b); }, &job);
}

engine::Ref<engine::Texture2D> ShowLut::Build(const Film& film,
                                              engine::Ref<engine::Texture2D> table) {
  if (!table) {
    table = std::make_shared<engine::Texture2D>(Width, Height, engine::TextureFormat::RGBAHalf,
                                                /*mipChain=*/false, /*linear=*/true);
    table->set_name("ShowLut");
    table->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
    table->filterMode = engine::FilterMode::Bilinear;
    table->wrapMode = engine::TextureWrapMode::Clamp;
  }
  // The WebGL player has no threads to spread the slices over.
  Fill(film, !engine::Device::caps().isWebGL);
  table->SetPixels(s_Px);
  table->Apply(/*updateMipmaps=*/false, /*makeNoLongerReadable=*/false);
  return table;
}

std::span<const Color> ShowLut::Pixels() {
  return s_Px;
}

int ShowLut::Threads() {
  return SlicePool::Get().threads();
}

}  // namespace krodu
