#pragma once

#include <array>
#include <span>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/texture.h"
#include "render/show/show_post_panel.h"

namespace krodu {

// The colour-grading lookup table of the show composite, built on the processor: a
// 16 x 16 x 16 grid laid out as sixteen 16 x 16 blue slices side by side (256 x 16
// half-float texels). With the UE4 mode each entry goes through white balance, gamut
// expansion, three weighted grades, blue correction and the film tone curve; the other
// modes take a simple curve per channel. The slices are filled in parallel and the
// calling thread waits for all of them.
class ShowLut {
 public:
  ShowLut() = delete;

  static constexpr int N = 16;
  static constexpr int Width = N * N;
  static constexpr int Height = N;
  static constexpr int Entries = N * N * N;

  using TonemapModes = ShowPostPanel::TonemapModes;

  // A 3 x 3 matrix by rows, applied to column vectors.
  struct M3 {
    float a, b, c, d, e, f, g, h, i;
    engine::Vector3 Mul(const engine::Vector3& v) const {
      return {a * v.x + b * v.y + c * v.z, d * v.x + e * v.y + f * v.z,
              g * v.x + h * v.y + i * v.z};
    }
  };
  using Grid = std::array<std::array<float, 3>, 3>;
  static Grid MatMul(const Grid& l, const Grid& r);
  static engine::Vector3 Mul(const Grid& m, const engine::Vector3& v);
  static M3 ToM3(const Grid& m);

  // One range of the colour grading: saturation, contrast, gamma, gain and offset, RGBA
  // as xyzw.
  struct Grade {
    engine::Vector4 Sat{1, 1, 1, 1};
    engine::Vector4 Con{1, 1, 1, 1};
    engine::Vector4 Gam{1, 1, 1, 1};
    engine::Vector4 Gain{1, 1, 1, 1};
    engine::Vector4 Off{0, 0, 0, 0};
    static Grade From(const engine::Color& sat, const engine::Color& con, const engine::Color& gam,
                      const engine::Color& gain, const engine::Color& off);
    // Each vector within 1e-10 in the sum of its squared differences.
    bool Equals(const Grade& other) const;
  };

  // What the table is built from, copied from a panel; a change rebuilds the table.
  struct Film {
    TonemapModes Mode = TonemapModes::UE4;
    float Slope = 0.91f;
    float Toe = 0.53f;
    float Shoulder = 0.23f;
    float BlackClip = 0;
    float WhiteClip = 0.035f;
    float BlueCorrection = 0.6f;
    float ExpandGamut = 1;
    float WhiteTemp = 6500;
    float WhiteTint = 0;
    float ShadowsMax = 0.09f;
    float HighlightsMin = 0.5f;
    Grade Global, Shadows, Midtones, Highlights;

    static Film From(const ShowPostPanel& panel);
    // The mode and the floats exactly (a NaN equals a NaN, so a broken setting does not
    // rebuild every frame), the grades within their tolerance.
    bool Equals(const Film& other) const;
  };

  // A range grade combined with the global one.
  struct GradeSet {
    engine::Vector4 Sat, Con, Gam, Gain, Off;
    bool UnitCon = true;
    bool UnitGam = true;
    static GradeSet Of(const Grade& global, const Grade& range);
  };

  // The film curve's constants.
  struct Tone {
    float Slope, BlackClip, WhiteClip, ToeScale, ShoulderScale, ToeMatch, StraightMatch,
        ShoulderMatch;
    static Tone From(const Film& film);
  };

  // Fills the table for the film, made when `table` is null; uploaded without mip maps,
  // still readable.
  static engine::Ref<engine::Texture2D> Build(const Film& film,
                                              engine::Ref<engine::Texture2D> table);
  // Computes the entries into the shared pixel array: the slices on the worker pool
  // when `parallel`, else one after another on this thread.
  static void Fill(const Film& film, bool parallel);
  // The entries of the last build before their upload: pixel r + 16 b + 256 g.
  static std::span<const engine::Color> Pixels();
  // How many threads a parallel fill runs on, the calling one included.
  static int Threads();

  // The steps of an entry, in single precision.
  static float Lin(int k);
  static float SimpleToneMap(float x, TonemapModes mode);
  static Grid WhiteBalanceMat(float temperature, float tint);
  static engine::Vector3 ColorCorrect(const engine::Vector3& c, float luma, const GradeSet& set);
  static engine::Vector3 ColorCorrectAll(const engine::Vector3& c, const Film& film,
                                         const GradeSet& shadows, const GradeSet& midtones,
                                         const GradeSet& highlights);
  static engine::Vector3 FilmToneMap(const engine::Vector3& c, const Tone& tone);

  // The constant matrices, by rows.
  static const Grid sRGB_2_AP1;
  static const Grid AP1_2_sRGB;
  static const Grid AP0_2_AP1;
  static const Grid AP1_2_AP0;
  static const Grid XYZ_2_AP1;
  static const engine::Vector3 AP1_RGB2Y;
  static const Grid sRGB_2_XYZ;
  static const Grid XYZ_2_sRGB;
  static const Grid Bradford;
  static const Grid BradfordInv;
  static const Grid Wide_2_XYZ;
  static const Grid BlueCorrect;
  static const Grid BlueCorrectInv;
  static const Grid ExpandMat;
  static const Grid BlueCorrectAP1;
  static const Grid BlueCorrectInvAP1;
  static const M3 kExpand;
  static const M3 kBlueCorrect;
  static const M3 kBlueCorrectInv;
  static const M3 kAP1_2_AP0;
  static const M3 kAP0_2_AP1;
  static const M3 kAP1_2_sRGB;

 private:
  // What every slice of one build reads.
  struct Job {
    Film film;
    bool ue4 = false;
    M3 input{};
    GradeSet shadows, midtones, highlights;
    Tone tone{};
    std::array<float, N> lin{};
  };
  static void Slice(const Job& job, int b);

  static std::array<engine::Color, Entries> s_Px;
  static Job s_Job;
};

}  // namespace krodu
