#include "toolkit/curve_asset.h"

#include <fmt/format.h>

#include "engine/assets/asset_kinds.h"
#include "engine/core/error.h"

namespace krodu {

KRODU_DEFINE_TYPE(AnimationCurveTutor, "AnimationCurveTutor")
KRODU_DEFINE_TYPE(CurveAsset, "CurveAsset")

std::shared_ptr<engine::AnimationCurve> AnimationCurveTutor::GetCurve(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= mAnimCurves.size())
    throw engine::Exception(
        fmt::format("AnimationCurveTutor.GetCurve: index {} is outside the {} curves", index,
                    mAnimCurves.size()));
  return mAnimCurves[static_cast<std::size_t>(index)];
}

namespace {

engine::WrapMode ReadWrapMode(const engine::assets::Value& record, std::string_view key) {
  const engine::assets::Value* v = record.Find(key);
  if (!v) return engine::WrapMode::Clamp;
  const int64_t mode = v->asInt(key);
  for (auto known : {engine::WrapMode::Default, engine::WrapMode::Clamp, engine::WrapMode::Loop,
                     engine::WrapMode::PingPong, engine::WrapMode::ClampForever})
    if (mode == static_cast<int64_t>(known)) return known;
  throw engine::assets::DataError(fmt::format("{}: {} is not a wrap mode", key, mode));
}

}  // namespace

void CurveAsset::RegisterAssetKind() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::assets::RegisterKind(
      "curve",
      [](const engine::assets::Value& record,
         engine::assets::LoadContext&) -> engine::Ref<engine::Object> {
        std::vector<engine::Keyframe> keys;
        if (const engine::assets::Value* list = record.Find("keys")) {
          for (const auto& key : list->asArray("keys")) {
            const std::vector<float> n = engine::assets::ReadFloats(key, "keys");
            if (n.size() != 2 && n.size() != 4)
              throw engine::assets::DataError(
                  fmt::format("keys: a key has 2 or 4 numbers, not {}", n.size()));
            keys.push_back(n.size() == 2 ? engine::Keyframe(n[0], n[1])
                                         : engine::Keyframe(n[0], n[1], n[2], n[3]));
          }
        }
        auto asset = std::make_shared<CurveAsset>();
        *asset->curve = engine::AnimationCurve(std::move(keys));
        asset->curve->preWrapMode = ReadWrapMode(record, "preWrapMode");
        asset->curve->postWrapMode = ReadWrapMode(record, "postWrapMode");
        return asset;
      });
}

}  // namespace krodu
