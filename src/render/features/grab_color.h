#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/volume.h"

namespace krodu {

enum class GrabMode : int { DefaultGrab = 0, BlackWhiteFlashGrab = 1 };
enum class ResolutionOption : int { TwoThirds = 0, OneHalf = 1, Full = 2 };

// The grab's size divisor of a resolution choice (1.5 for a value outside the list).
float ResolutionDivisor(ResolutionOption option);

// Chooses, for its own camera, how the screen grab feature grabs: plain or black and
// white, at which resolution, and whether the grab holds still. The camera's last
// grabbed image lives here, so a held grab keeps showing it.
class GrabColorCamera final : public engine::Behaviour {
  KRODU_OBJECT(GrabColorCamera, engine::Behaviour)

 public:
  GrabColorCamera() = default;

  GrabMode grabMode = GrabMode::DefaultGrab;
  ResolutionOption resolutionOption = ResolutionOption::OneHalf;
  bool StopGrabBool = false;

  // The camera's grab image of that description, made again when the size changes (a
  // new one holds nothing yet).
  const engine::Ref<engine::RenderTexture>& GrabImage(const engine::RenderTextureDescriptor& d);
  const engine::Ref<engine::RenderTexture>& grabImage() const { return grabImage_; }

 protected:
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void ReleaseImage();
  engine::Ref<engine::RenderTexture> grabImage_;
};

// The volume setting of the grab for cameras without a GrabColorCamera.
class GrabPostProcessing final : public engine::VolumeComponent {
  KRODU_OBJECT(GrabPostProcessing, engine::VolumeComponent)

 public:
  GrabPostProcessing();

  engine::BoolParameter isGrab{false};
  engine::FloatParameter GlobalResolution{1.5f};
  // The divisor the grab uses; written by UpdateGrabTex (not blended).
  float Resolution = 1.5f;

  bool IsActive() const override { return isGrab.value(); }
  bool IsTileCompatible() const override { return false; }
};

// On an effect object: raises the grab's divisor to its own and keeps the effect
// material's switches and strengths in step with its fields.
class UpdateGrabTex final : public engine::Behaviour {
  KRODU_OBJECT(UpdateGrabTex, engine::Behaviour)

 public:
  UpdateGrabTex() = default;

  engine::Ref<engine::Material> material;
  engine::Ref<GrabPostProcessing> grabPostProcessing;
  float Custom_resoultion = 1.5f;
  int ScriptDistort = 0;
  int ScriptBlur = 0;
  int ScriptRed = 0;
  int ScriptFlash = 0;
  float DistortStrength = 0;
  float BlurStrength = 0;  // 0 to 1
  float RedStrength = 0;   // 0 to 1
  bool ResverColor = false;
  bool ResverTex = false;
  float FlashScale = 0;  // 0 to 1
  float FlashRange = 0;  // -1 to 1

 protected:
  void OnEnable() override;
  void Update() override;
  void OnDestroy() override;
};

}  // namespace krodu
