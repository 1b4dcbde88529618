// The show colour-grading table: its layout, the simple modes exactly, the graded film
// mode against an independent double-precision model, the parallel fill against the
// sequential one, and when a panel's settings rebuild it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/math/half.h"
#include "render/show/show_effect.h"
#include "render/show/show_lut.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace {

using engine::Color;
using engine::Ref;
using krodu::ShowEffect;
using krodu::ShowLut;
using krodu::ShowPostPanel;
using Modes = ShowPostPanel::TonemapModes;
using Curves = ShowPostPanel::ToneCurves;

// --- a model of the table in double precision, written from the description ---

using D3 = std::array<double, 3>;
using DM = std::array<D3, 3>;

DM MM(const DM& l, const DM& r) {
  DM o{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) o[i][j] += l[i][k] * r[k][j];
  return o;
}
D3 MV(const DM& m, const D3& v) {
  D3 o{};
  for (int i = 0; i < 3; ++i) o[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return o;
}
double Dot(const D3& a, const D3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
D3 Lerp(const D3& c, const D3& to, double t) {
  return {c[0] + (to[0] - c[0]) * t, c[1] + (to[1] - c[1]) * t, c[2] + (to[2] - c[2]) * t};
}
double C01(double x) {
  return std::clamp(x, 0.0, 1.0);
}
double Sm(double t) {
  return t * t * (3 - 2 * t);
}

// The digits the table's description gives.
const DM kSrgbToAp1 = {
    {{0.61319, 0.33951, 0.04737}, {0.07021, 0.91634, 0.01345}, {0.02062, 0.10957, 0.86961}}};
const DM kAp1ToSrgb = {
    {{1.70505, -0.62179, -0.08326}, {-0.13026, 1.14080, -0.01055}, {-0.02400, -0.12897, 1.15297}}};
const D3 kY = {0.27222872, 0.67408174, 0.053689517};
const DM kWideToXyz = {{{0.5441691, 0.2395926, 0.1666943},
                        {0.2394656, 0.7021530, 0.0583814},
                        {-0.0023439, 0.0361834, 1.0552183}}};
const DM kBlue = {{{0.9404373, -0.0183069, 0.0778696},
                   {0.0083787, 0.8286600, 0.1629613},
                   {0.0005471, -0.0008834, 1.0003363}}};
const DM kBlueInv = {{{1.0631800, 0.0233956, -0.0865726},
                      {-0.0106337, 1.2063200, -0.1956900},
                      {-0.0005909, 0.0010525, 0.9995380}}};
// Published values for the matrices it only names. ACES AP0/AP1 and XYZ to AP1: the
// Academy's ACEScg document (S-2014-004) as its reference CTL prints them.
const DM kAp0ToAp1 = {{{1.4514393161, -0.2365107469, -0.2149285693},
                       {-0.0765537734, 1.1762296998, -0.0996759264},
                       {0.0083161484, -0.0060324498, 0.9977163014}}};
const DM kAp1ToAp0 = {{{0.6954522414, 0.1406786965, 0.1638690622},
                       {0.0447945634, 0.8596711185, 0.0955343182},
                       {-0.0055258826, 0.0040252103, 1.0015006723}}};
const DM kXyzToAp1 = {{{1.6410233797, -0.3248032942, -0.2364246952},
                       {-0.6636628587, 1.6153315917, 0.0167563477},
                       {0.0117218943, -0.0082844420, 0.9883948585}}};
// IEC 61966-2-1:1999, linear sRGB <-> XYZ (D65), four decimals as printed there.
const DM kSrgbToXyz = {
    {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}}};
const DM kXyzToSrgb = {
    {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}}};
// Bradford (Lam 1985) and its inverse as tabulated by Lindbloom.
const DM kBradford = {
    {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
const DM kBradfordInv = {{{0.9869929, -0.1470543, 0.1599627},
                          {0.4323053, 0.5183603, 0.0492912},
                          {-0.0085287, 0.0400428, 0.9684867}}};

double GammaToLinear(double c) {  // the exact sRGB curve
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LinD(int k) {
  return std::exp2((k / 15.0 - 0.61072695) * 14) - 0.0026677193 + std::exp2(-32.0);
}

double SimpleD(double x, Modes mode) {
  x = std::min(x, 16.0);
  if (mode == Modes::UE3) return GammaToLinear(C01(x / (x + 0.187) * 1.035)) / 1.05;
  if (mode == Modes::ACES)
    return GammaToLinear(C01(x * (0.533 * x + 0.151) / (x * (0.526 * x + 0.2) + 0.027))) / 1.05;
  return x < 0 ? 0 : std::min(x, 1.0) / 1.05;
}

DM WhiteBalanceD(double T, double tint) {
  const double u = (0.86011773 + 0.00015411826 * T + 1.2864122e-7 * T * T) /
                   (1 + 0.0008424202 * T + 7.0814514e-7 * T * T);
  const double v = (0.31739873 + 4.2280626e-5 * T + 4.2048168e-8 * T * T) /
                   (1 - 2.8974182e-5 * T + 1.6145606e-7 * T * T);
  const double xp = 3 * u / (2 * u - 8 * v + 4), yp = 2 * v / (2 * u - 8 * v + 4);
  const double n = std::hypot(u, v);
  const double u2 = n > 0.00001 ? u - v / n * tint * 0.05 : u;
  const double v2 = n > 0.00001 ? v + u / n * tint * 0.05 : v;
  const double xi = 3 * u2 / (2 * u2 - 8 * v2 + 4), yi = 2 * v2 / (2 * u2 - 8 * v2 + 4);
  const double t = T * 1.0005563;
  const double xd = t <= 7000 ? 0.244063 + (99.11 + (2967800 - 4607000064 / t) / t) / t
                              : 0.23704 + (247.48 + (1901800 - 2006400000 / t) / t) / t;
  const double yd = -3 * xd * xd + 2.87 * xd - 0.275;
  const double x = (T < 4000 ? xp : xd) + xi - xp;
  const double y = (T < 4000 ? yp : yd) + yi - yp;
  const double yy = std::max(y, 1e-10);
  const D3 cone = MV(kBradford, {x / yy, 1, (1 - x - y) / yy});
  const DM scale = {
      {{0.94137925 / cone[0], 0, 0}, {0, 1.0404364 / cone[1], 0}, {0, 0, 1.0897665 / cone[2]}}};
  return MM(MM(MM(MM(kXyzToSrgb, kBradfordInv), scale), kBradford), kSrgbToXyz);
}

struct GradeD {
  std::array<double, 4> sat, con, gam, gain, off;
};
std::array<double, 4> V(const engine::Vector4& v) {
  return {v.x, v.y, v.z, v.w};
}
GradeD Combine(const ShowLut::Grade& global, const ShowLut::Grade& range) {
  GradeD g;
  const auto gs = V(global.Sat), rs = V(range.Sat), gc = V(global.Con), rc = V(range.Con),
             gg = V(global.Gam), rg = V(range.Gam), ga = V(global.Gain), ra = V(range.Gain),
             go = V(global.Off), ro = V(range.Off);
  for (int i = 0; i < 4; ++i) {
    g.sat[i] = gs[i] * rs[i];
    g.con[i] = gc[i] * rc[i];
    g.gam[i] = gg[i] * rg[i];
    g.gain[i] = ga[i] * ra[i];
    g.off[i] = go[i] + ro[i];
  }
  return g;
}

D3 CorrectD(const D3& c, double luma, const GradeD& g) {
  const bool unitCon =
      g.con[0] * g.con[3] == 1 && g.con[1] * g.con[3] == 1 && g.con[2] * g.con[3] == 1;
  const bool unitGam =
      g.gam[0] * g.gam[3] == 1 && g.gam[1] * g.gam[3] == 1 && g.gam[2] * g.gam[3] == 1;
  D3 o{};
  for (int i = 0; i < 3; ++i) {
    double s = std::max(luma + (c[i] - luma) * g.sat[i] * g.sat[3], 0.0) / 0.18;
    if (!unitCon) s = std::pow(s, g.con[3] * g.con[i]);
    s *= 0.18;
    if (!unitGam) s = std::pow(s, 1 / (g.gam[3] * g.gam[i]));
    o[i] = g.off[i] + g.off[3] + g.gain[3] * g.gain[i] * s;
  }
  return o;
}

D3 FilmD(const D3& c, const ShowLut::Film& f) {
  const double slope = f.Slope, toe = f.Toe, shoulder = f.Shoulder, bc = f.BlackClip,
               wc = f.WhiteClip;
  const double toeScale = 1 + bc - toe, shoulderScale = 1 + wc - shoulder;
  const double l18 = std::log10(0.18);
  double toeMatch;
  if (toe > 0.8) {
    toeMatch = (1 - toe - 0.18) / slope + l18;
  } else {
    const double t = (0.18 + bc) / toeScale - 1;
    toeMatch = l18 - 0.5 * std::log((1 + t) / (1 - t)) * toeScale / slope;
  }
  const double straightMatch = (1 - toe) / slope - toeMatch;
  const double shoulderMatch = shoulder / slope - straightMatch;

  D3 a = MV(kAp1ToAp0, c);
  const double hi = std::max({a[0], a[1], a[2]}), lo = std::min({a[0], a[1], a[2]});
  const double sat = (std::max(hi, 1e-10) - std::max(lo, 1e-10)) / std::max(hi, 0.01);
  const double yc =
      (a[0] + a[1] + a[2] +
       1.75 * std::sqrt(std::max(a[2] * (a[2] - a[1]) + a[1] * (a[1] - a[0]) + a[0] * (a[0] - a[2]),
                                 0.0))) /
      3;
  const double x = (sat - 0.4) / 0.2;
  const double q = std::max(1 - std::abs(x / 2), 0.0);
  const double sigmoid = ((x >= 0 ? 1 : -1) * (1 - q * q) + 1) / 2;
  const double gain = 0.05 * sigmoid;
  const double glow = yc <= 0.053333335 ? gain : yc >= 0.16 ? 0 : gain * (0.08 / yc - 0.5);
  for (double& ch : a) ch *= 1 + glow;
  double hue = 0;
  if (!(a[0] == a[1] && a[1] == a[2])) {
    hue = std::atan2(std::sqrt(3.0) * (a[1] - a[2]), 2 * a[0] - a[1] - a[2]) * 180 / M_PI;
    if (hue < 0) hue += 360;
    if (hue > 180) hue -= 360;
  }
  const double w = Sm(C01(1 - std::abs(2 * hue / 135)));
  a[0] += (0.03 - a[0]) * sat * w * w * 0.18;
  D3 r = MV(kAp0ToAp1, a);
  for (double& ch : r) ch = std::max(ch, 0.0);
  const double l0 = Dot(r, kY);
  for (double& ch : r) ch = l0 + (ch - l0) * 0.96;
  D3 out{};
  for (int i = 0; i < 3; ++i) {
    const double v = std::log10(std::max(r[i], 1e-10));
    const double straight = slope * (v + straightMatch);
    const double toeV =
        v < toeMatch ? 2 * toeScale / (1 + std::exp(-2 * slope / toeScale * (v - toeMatch))) - bc
                     : straight;
    const double shoulderV =
        v > shoulderMatch
            ? (1 + wc) - 2 * shoulderScale /
                             (1 + std::exp(2 * slope / shoulderScale * (v - shoulderMatch)))
            : straight;
    double t = C01((v - toeMatch) / (shoulderMatch - toeMatch));
    if (shoulderMatch < toeMatch) t = 1 - t;
    t = Sm(t);
    out[i] = toeV + t * (shoulderV - toeV);
  }
  const double l1 = Dot(out, kY);
  for (double& ch : out) ch = std::max(l1 + (ch - l1) * 0.93, 0.0);
  return out;
}

D3 EntryD(const ShowLut::Film& f, int r, int g, int b) {
  const D3 in = {LinD(r), LinD(g), LinD(b)};
  if (f.Mode != Modes::UE4)
    return {SimpleD(in[0], f.Mode), SimpleD(in[1], f.Mode), SimpleD(in[2], f.Mode)};
  D3 c = MV(MM(kSrgbToAp1, WhiteBalanceD(f.WhiteTemp, f.WhiteTint)), in);
  const double luma = Dot(c, kY);
  if (luma > 0) {
    const D3 d = {c[0] / luma - 1, c[1] / luma - 1, c[2] / luma - 1};
    const double m =
        C01((1 - std::exp2(-4 * Dot(d, d))) * (1 - std::exp2(-4 * f.ExpandGamut * luma * luma)));
    c = Lerp(c, MV(MM(MM(kXyzToAp1, kWideToXyz), kAp1ToSrgb), c), m);
  }
  // Three weighted grades.
  const double l = Dot(c, kY);
  const double ws = 1 - Sm(C01(l / f.ShadowsMax));
  const double wh = Sm(C01((l - f.HighlightsMin) / (1 - f.HighlightsMin)));
  const double wm = 1 - ws - wh;
  const GradeD sets[3] = {Combine(f.Global, f.Shadows), Combine(f.Global, f.Midtones),
                          Combine(f.Global, f.Highlights)};
  const double weights[3] = {ws, wm, wh};
  D3 graded{};
  for (int s = 0; s < 3; ++s) {
    if (weights[s] == 0) continue;
    const D3 part = CorrectD(c, l, sets[s]);
    for (int i = 0; i < 3; ++i) graded[i] += weights[s] * part[i];
  }
  const double blue = C01(f.BlueCorrection);
  c = Lerp(graded, MV(MM(MM(kAp0ToAp1, kBlue), kAp1ToAp0), graded), blue);
  c = FilmD(c, f);
  c = Lerp(c, MV(MM(MM(kAp0ToAp1, kBlueInv), kAp1ToAp0), c), blue);
  const D3 s = MV(kAp1ToSrgb, c);
  return {std::max(0.0, s[0]) / 1.05, std::max(0.0, s[1]) / 1.05, std::max(0.0, s[2]) / 1.05};
}

// --- films ---

ShowLut::Film Default() {
  return ShowLut::Film{};
}
ShowLut::Film Mode(Modes mode) {
  ShowLut::Film f;
  f.Mode = mode;
  return f;
}
ShowLut::Grade Graded(float k) {
  ShowLut::Grade g;
  g.Sat = {1.2f * k, 0.9f, 1.1f, 0.95f};
  g.Con = {1.1f, 0.95f * k, 1.05f, 1.02f};
  g.Gam = {0.9f, 1.1f, 1.0f * k, 1.05f};
  g.Gain = {1.05f, 0.97f, 1.1f * k, 0.98f};
  g.Off = {0.01f * k, -0.005f, 0.002f, 0.001f};
  return g;
}

class ShowLutTest : public testing_support::PlayerTest {};

TEST_F(ShowLutTest, NoneModeIsTheClampedGridExactlyInItsLayout) {
  ShowLut::Film film = Mode(Modes::None);
  // Grading and white balance play no part outside the film mode.
  film.WhiteTemp = 3000;
  film.Shadows = Graded(1.3f);
  const Ref<engine::Texture2D> table = ShowLut::Build(film, nullptr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->width(), 256);
  EXPECT_EQ(table->height(), 16);
  EXPECT_EQ(table->format(), engine::TextureFormat::RGBAHalf);
  EXPECT_FALSE(table->mipChain());
  EXPECT_TRUE(table->linear());
  EXPECT_TRUE(table->isReadable());
  EXPECT_EQ(table->filterMode, engine::FilterMode::Bilinear);
  EXPECT_EQ(table->wrapMode, engine::TextureWrapMode::Clamp);

  // The grid in single precision, as the table computes it.
  std::array<float, 16> expected{};
  for (int k = 0; k < 16; ++k) {
    const float lin = std::exp2((static_cast<float>(k) / 15.0f - 0.61072695f) * 14.0f) -
                      0.0026677193f + 2.3283064e-10f;
    expected[static_cast<std::size_t>(k)] = std::min(lin, 1.0f) / 1.05f;
  }
  // In single precision the first entry's 2^-32 just makes up for the rounding of the
  // subtraction: it is 0, not negative.
  EXPECT_EQ(expected[0], 0.0f);
  EXPECT_LT(expected[9], 1 / 1.05f);
  EXPECT_EQ(expected[10], 1 / 1.05f);  // only the first ten entries lie below 1
  const auto px = ShowLut::Pixels();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 256; ++x) {
      const float r = expected[static_cast<std::size_t>(x % 16)];
      const float g = expected[static_cast<std::size_t>(y)];
      const float b = expected[static_cast<std::size_t>(x / 16)];
      const Color p = px[static_cast<std::size_t>(y * 256 + x)];
      ASSERT_EQ(p.r, r) << x << "," << y;
      ASSERT_EQ(p.g, g) << x << "," << y;
      ASSERT_EQ(p.b, b) << x << "," << y;
      ASSERT_EQ(p.a, 1.0f);
      // Uploaded as half floats.
      const Color t = table->GetPixel(x, y);
      ASSERT_EQ(t.r, engine::HalfToFloat(engine::FloatToHalf(r)));
      ASSERT_EQ(t.b, engine::HalfToFloat(engine::FloatToHalf(b)));
    }
  }
}

// Relative tolerance on every channel before half rounding, with a floor for channels
// near 0 where single precision cancels.
constexpr double kRel = 1e-4;
constexpr double kAbs = 2e-6;

TEST_F(ShowLutTest, EveryModeMatchesTheDoublePrecisionModel) {
  struct Case {
    const char* name;
    ShowLut::Film film;
  };
  std::vector<Case> cases;
  cases.push_back({"ACES curve", Mode(Modes::ACES)});
  cases.push_back({"UE3 curve", Mode(Modes::UE3)});
  cases.push_back({"default film", Default()});
  {
    ShowLut::Film f;  // the Planckian white below 4000 K, with a tint
    f.WhiteTemp = 3500;
    f.WhiteTint = 0.4f;
    cases.push_back({"3500 K tinted", f});
    f.WhiteTemp = 4000;  // the daylight white from 4000 K on
    cases.push_back({"4000 K tinted", f});
    f.WhiteTemp = 9000;  // past the daylight formula's switch at 7000 K
    f.WhiteTint = -0.3f;
    cases.push_back({"9000 K", f});
  }
  {
    ShowLut::Film f;
    f.Global = Graded(1);
    f.Shadows = Graded(1.1f);
    f.Midtones = Graded(0.9f);
    f.Highlights = Graded(1.2f);
    f.ShadowsMax = 0.2f;
    f.HighlightsMin = 0.4f;
    f.BlueCorrection = 1.4f;  // limited to 1
    f.ExpandGamut = 0.5f;
    cases.push_back({"graded", f});
  }
  {
    ShowLut::Film f;  // a steep toe takes the other toe match
    f.Slope = 0.7f;
    f.Toe = 0.85f;
    f.Shoulder = 0.6f;
    f.BlackClip = 0.05f;
    f.WhiteClip = 0.1f;
    f.BlueCorrection = 0;
    cases.push_back({"custom curve, toe above 0.8", f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowLut::Build(c.film, nullptr);
    const auto px = ShowLut::Pixels();
    double worst = 0;
    int failures = 0;
    for (int g = 0; g < 16; ++g)
      for (int b = 0; b < 16; ++b)
        for (int r = 0; r < 16; ++r) {
          const D3 want = EntryD(c.film, r, g, b);
          const Color got = px[static_cast<std::size_t>(r + 16 * b + 256 * g)];
          const float have[3] = {got.r, got.g, got.b};
          for (int i = 0; i < 3; ++i) {
            const double err = std::abs(have[i] - want[i]);
            worst = std::max(worst, err / std::max(std::abs(want[i]), kAbs / kRel));
            if (err > kRel * std::abs(want[i]) + kAbs && ++failures <= 5)
              ADD_FAILURE() << "entry " << r << "," << g << "," << b << " channel " << i << ": "
                            << have[i] << " against " << want[i];
          }
        }
    EXPECT_EQ(failures, 0) << "worst relative error " << worst;
    RecordProperty(std::string("worst ") + c.name, std::to_string(worst));
  }
}

TEST_F(ShowLutTest, TheParallelFillIsBitIdenticalToTheSequentialOne) {
  ShowLut::Film graded;
  graded.Global = Graded(1);
  graded.Midtones = Graded(1.1f);
  graded.WhiteTemp = 5200;
  for (const ShowLut::Film& film : {Default(), graded, Mode(Modes::ACES)}) {
    ShowLut::Fill(film, /*parallel=*/false);
    const std::vector<Color> sequential(ShowLut::Pixels().begin(), ShowLut::Pixels().end());
    for (int run = 0; run < 5; ++run) {
      ShowLut::Fill(film, /*parallel=*/true);
      ASSERT_EQ(std::memcmp(sequential.data(), ShowLut::Pixels().data(),
                            sequential.size() * sizeof(Color)),
                0)
          << "run " << run;
    }
  }
  EXPECT_GE(ShowLut::Threads(), 1);
  EXPECT_LE(ShowLut::Threads(), 16);
}

TEST_F(ShowLutTest, SettingsAtTheEndsOfTheirRangesGiveAFiniteTable) {
  struct Case {
    const char* name;
    void (*set)(ShowLut::Film&);
  };
  const Case cases[] = {
      {"slope 0", [](ShowLut::Film& f) { f.Slope = 0; }},
      {"slope 0, toe above 0.8", [](ShowLut::Film& f) { f.Slope = 0, f.Toe = 0.9f; }},
      {"highlights from 1", [](ShowLut::Film& f) { f.HighlightsMin = 1; }},
      {"shadows up to 0", [](ShowLut::Film& f) { f.ShadowsMax = 0; }},
      {"toe and shoulder 1, no clips",
       [](ShowLut::Film& f) { f.Toe = 1, f.Shoulder = 1, f.BlackClip = 0, f.WhiteClip = 0; }},
  };
  for (const Case& c : cases) {
    ShowLut::Film film;
    film.Shadows = Graded(1.2f);
    film.Highlights = Graded(0.8f);
    c.set(film);
    ShowLut::Build(film, nullptr);
    int bad = 0;
    for (const Color& p : ShowLut::Pixels())
      bad += !std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b);
    EXPECT_EQ(bad, 0) << c.name;
  }
  // A range of no width grades as the narrowest one does: a step at its end.
  struct Limit {
    void (*edge)(ShowLut::Film&);
    void (*near)(ShowLut::Film&);
  };
  const Limit limits[] = {
      {[](ShowLut::Film& f) { f.HighlightsMin = 1; },
       [](ShowLut::Film& f) { f.HighlightsMin = 0.9999f; }},
      {[](ShowLut::Film& f) { f.ShadowsMax = 0; }, [](ShowLut::Film& f) { f.ShadowsMax = 1e-6f; }},
  };
  ShowLut::Film graded;
  const auto shadows = ShowLut::GradeSet::Of(graded.Global, Graded(1.3f));
  const auto midtones = ShowLut::GradeSet::Of(graded.Global, Graded(0.9f));
  const auto highlights = ShowLut::GradeSet::Of(graded.Global, Graded(1.1f));
  for (const Limit& l : limits) {
    ShowLut::Film edge = graded, near = graded;
    l.edge(edge);
    l.near(near);
    for (const engine::Vector3& c :
         {engine::Vector3{0.2f, 0.3f, 0.1f}, engine::Vector3{2, 3, 1}, engine::Vector3{0, 0, 0}}) {
      const engine::Vector3 a = ShowLut::ColorCorrectAll(c, edge, shadows, midtones, highlights);
      const engine::Vector3 b = ShowLut::ColorCorrectAll(c, near, shadows, midtones, highlights);
      EXPECT_FLOAT_EQ(a.x, b.x);
      EXPECT_FLOAT_EQ(a.y, b.y);
      EXPECT_FLOAT_EQ(a.z, b.z);
    }
  }
}

TEST_F(ShowLutTest, ThePanelsTableIsRebuiltOnlyWhenItsFilmChanges) {
  auto panel = engine::SceneObject::Create("Stage")->AddComponent<ShowPostPanel>();
  const Ref<engine::Texture2D> table = ShowEffect::UpdateLut(*panel);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->uploadCount(), 1);
  for (int i = 0; i < 10; ++i) ShowEffect::UpdateLut(*panel);
  EXPECT_EQ(table->uploadCount(), 1) << "the default panel builds once";

  struct Change {
    const char* name;
    void (*apply)(ShowPostPanel&);
    bool rebuilds;
  };
  const Change changes[] = {
      {"the slope of the fixed ACES curve", [](ShowPostPanel& p) { p.FilmSlope = 0.5f; }, false},
      {"a grade colour by 0.000001", [](ShowPostPanel& p) { p.MidtonesGain.g += 0.000001f; },
       false},
      {"the curve Uncharted", [](ShowPostPanel& p) { p.ToneCurveType = Curves::Uncharted; }, true},
      {"the curve ACES again", [](ShowPostPanel& p) { p.ToneCurveType = Curves::ACES; }, true},
      {"the highlights", [](ShowPostPanel& p) { p.HighlightsMin = 0.6f; }, true},
      {"a grade colour by 0.01", [](ShowPostPanel& p) { p.ShadowsGamma.b += 0.01f; }, true},
      {"the mode", [](ShowPostPanel& p) { p.TonemapMode = Modes::ACES; }, true},
      {"a NaN tint", [](ShowPostPanel& p) { p.WhiteBalanceTint = std::nanf(""); }, true},
      {"nothing after the NaN", [](ShowPostPanel&) {}, false},
      {"a NaN grade colour",
       [](ShowPostPanel& p) { p.GlobalOffset.r = std::numeric_limits<float>::quiet_NaN(); }, true},
      {"nothing after that NaN", [](ShowPostPanel&) {}, false},
  };
  int uploads = table->uploadCount();
  for (const Change& c : changes) {
    c.apply(*panel);
    const Ref<engine::Texture2D> again = ShowEffect::UpdateLut(*panel);
    EXPECT_EQ(again, table) << c.name << ": the texture is reused";
    uploads += c.rebuilds ? 1 : 0;
    EXPECT_EQ(table->uploadCount(), uploads) << c.name;
    ShowEffect::UpdateLut(*panel);
    EXPECT_EQ(table->uploadCount(), uploads) << c.name << ", asked again";
  }

  // Release destroys the table; the next use makes a new one.
  ShowEffect::Release();
  Step();  // destroys are deferred in play mode
  EXPECT_FALSE(engine::IsAlive(table));
  EXPECT_TRUE(engine::IsAlive(ShowEffect::UpdateLut(*panel)));
}

}  // namespace
