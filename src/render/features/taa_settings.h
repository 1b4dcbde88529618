#pragma once

#include <memory>
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/camera.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/shader.h"
#include "render/features/quality_level.h"

namespace krodu {

// The anti-aliasing settings of one quality tier; the resolve pass reads all of them.
struct TAAQualitySettings {
  bool enable = false;
  bool enableAntiGhosting = false;
  bool use4Tap = false;
  bool useBicubicFilter = false;
  bool useBlurSharpenFilter = false;
  bool useYCoCgSpace = false;
  bool useVarianceClipping = false;
  bool useClipAABB = false;
  bool useDilation = false;
  bool useTonemap = false;
  bool noOtherAA = false;
  // Keeps the pipeline's own anti-aliasing on the base camera (MSAA still goes off).
  bool BlendTAA = false;
  bool use32Bit = false;
  bool useMotionVector = false;
  float stability = 0;
  float sharpenStrength = 0;
  float historySharpening = 0;
  float blend = 0;
  int HaltonSequenceCount = 0;
  float jitterScale = 0;

  std::shared_ptr<TAAQualitySettings> Clone() const;
  void CopyFrom(const TAAQualitySettings& other);
};

// A data asset of anti-aliasing settings per quality tier. A new group carries the
// shipped defaults; a stored one keeps its own values.
class TAAProfileGroup final : public engine::Object {
  KRODU_OBJECT(TAAProfileGroup, engine::Object)

 public:
  static constexpr std::string_view MenuPath = "Rendering/TAA Profile Group";
  static constexpr std::string_view DefaultFileName = "TAAProfileGroup";

  TAAProfileGroup();

  int m_clipNode = 0;  // inspector state only
  int show_setting = 0;
  std::shared_ptr<TAAQualitySettings> Ultra;
  std::shared_ptr<TAAQualitySettings> High;
  std::shared_ptr<TAAQualitySettings> Medium;
  std::shared_ptr<TAAQualitySettings> Low;
};

// Turns temporal anti-aliasing on for its camera: picks its tier's settings from the
// profile group, switches MSAA and the pipeline's anti-aliasing off on the base camera
// of the stack, and says through OpenTAA that the custom post feature may run it.
//
// The overlay and base cameras are shared by all detectors, so one base camera at a time
// has its anti-aliasing off; only the detector that switched it off gives it back.
class TAACameraDetector final : public engine::Behaviour {
  KRODU_OBJECT(TAACameraDetector, engine::Behaviour)

 public:
  engine::Ref<TAAProfileGroup> taaProfileGroup;
  std::shared_ptr<TAAQualitySettings> currentTAASetting;
  bool isCurrentSettingInitialized = false;
  std::string pipelineName;
  engine::Ref<engine::Shader> shader;
  static engine::Ref<engine::Camera> overlayCamera;
  engine::AntialiasingMode originalAA = engine::AntialiasingMode::None;
  bool wasSet = false;
  static engine::Ref<engine::Camera> baseCamera;
  bool OpenTAA = false;
  engine::Ref<engine::UniversalCameraData> cameraData;

  // The group's entry for the tier of pipelineName (the Low entry for a name outside
  // the table); none without a group.
  std::shared_ptr<TAAQualitySettings> GetSourceSetting() const;
  // A private copy of that entry; none when the entry is none.
  std::shared_ptr<TAAQualitySettings> GetCurrentSetting() const;
  // The first enabled base camera whose stack holds `overlay`; none when there is none.
  static engine::Ref<engine::Camera> FindBaseCamera(const engine::Ref<engine::Camera>& overlay);
  // Remembers and switches off the camera's MSAA and (unless BlendTAA) its pipeline
  // anti-aliasing. A camera without pipeline data has no mode to switch.
  void RemoveAA(engine::Camera& camera, engine::UniversalCameraData* data);
  // Gives the base camera back what this detector switched off, and forgets the copy.
  void ResetAA();

  // Forgets the shared cameras (engine reset, tests).
  static void ResetShared();

 protected:
  void Awake() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // The detector whose RemoveAA switched the base camera off; only it restores.
  static const TAACameraDetector* switchedBy_;
};

}  // namespace krodu
