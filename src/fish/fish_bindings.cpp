#include "fish/fish_bindings.h"

#include <memory>
#include <optional>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/lua/bind.h"
#include "engine/player/kind_bindings.h"
#include "engine/render/components.h"
#include "fish/cardinal_spline_to.h"
#include "fish/cs_fish.h"
#include "fish/cs_fish_mgr.h"

namespace krodu {

using engine::Vector3;
using engine::lua::Class;
using engine::lua::LuaFunction;
using engine::lua::LuaTable;

namespace {

using Points = std::optional<std::vector<Vector3>>;

// The scripts hand the points as a table and get a table back; the mover shares one list.
std::shared_ptr<CardinalSplineTo::PointList> ToPointList(Points points) {
  if (!points) return nullptr;
  return std::make_shared<CardinalSplineTo::PointList>(std::move(*points));
}

void BindMover() {
  using C = CardinalSplineTo;
  Class<C, engine::Behaviour>("CardinalSplineTo")
      .Field("ElapseTime", &C::ElapseTime)
      .Field("Duration", &C::Duration)
      .Field("SegmentTime", &C::SegmentTime)
      .Field("SegmentPercentTime", &C::SegmentPercentTime)
      .Field("Speed", &C::Speed)
      .Property(
          "Points",
          [](const C& c) -> Points {
            if (!c.Points) return std::nullopt;
            return *c.Points;
          },
          [](C& c, Points points) { c.Points = ToPointList(std::move(points)); })
      .Field("Events", &C::Events)
      .Field("Done", &C::Done)
      .Field("LastPointIndex", &C::LastPointIndex)
      .Field("CurrentPointIndex", &C::CurrentPointIndex)
      .Field("PreviousPosition", &C::PreviousPosition)
      .Property("Tension", &C::Tension, &C::SetTension)
      .Method("SetEvents", &C::SetEvents)
      .Method("SetEventHandler",
              [](C& c, std::optional<LuaFunction> handler, std::optional<bool> everyPoint) {
                c.SetEventHandler(std::move(handler), everyPoint.value_or(false));
              })
      .Method("SetLineData",
              [](C& c, float duration, Points points) {
                c.SetLineData(duration, ToPointList(std::move(points)));
              })
      .Method("Init", &C::Init)
      .Method("ResetData", &C::ResetData)
      .Method("GetPointAtIndex", &C::GetPointAtIndex)
      .Method("IsMoveToLastPoint", &C::IsMoveToLastPoint)
      .Method("Pause", &C::Pause)
      .Method("Resume", &C::Resume)
      .Method("Step", &C::Step)
      .Method("UpdatePosition", &C::UpdatePosition)
      .Method("GetNextDeltaPosition", &C::GetNextDeltaPosition)
      .Method("GetPositionAfterTime", &C::GetPositionAfterTime)
      .Method("TangentRotate", &C::TangentRotate);

  Class<FishLineUtil>("FishLineUtil")
      .Constructor<>()
      .Static("CalculatePoint", &FishLineUtil::CalculatePoint);
}

void BindFishRecord() {
  Class<CSFish> fish("CSFish");
  fish.Factory([] { return CSFish::CreateInstance(); })
      .Static("CreateInstance", &CSFish::CreateInstance)
      .Field("fish", &CSFish::fish)
      .Field("swim_type", &CSFish::swim_type)
      .Field("flip_type", &CSFish::flip_type)
      .Field("cardinal_spline_to", &CSFish::cardinal_spline_to)
      .Field("inverse", &CSFish::inverse)
      .Field("is_swim_stay", &CSFish::is_swim_stay)
      .Field("rotation_time", &CSFish::rotation_time)
      .Field("rotation_speed", &CSFish::rotation_speed)
      .Field("is_small_collider_fish", &CSFish::is_small_collider_fish)
      .Field("fish_model_type", &CSFish::fish_model_type)
      .Field("fish_camera", &CSFish::fish_camera)
      .Field("swim_up", &CSFish::swim_up)
      .Field("update_interval", &CSFish::update_interval)
      .Field("last_update_time", &CSFish::last_update_time)
      .Property("swim_fish", &CSFish::swim_fish, &CSFish::set_swim_fish)
      .Property("fishing_camera", &CSFish::fishing_camera)
      .Property("canvas_width", &CSFish::canvas_width)
      .Property("canvas_height", &CSFish::canvas_height)
      .Property("scale_factor", &CSFish::scale_factor)
      .Method("reset_datas", &CSFish::reset_datas)
      .Method("get_next_delta_position", &CSFish::get_next_delta_position)
      .Method("update", &CSFish::update)
      .Method("on_change_rotate", &CSFish::on_change_rotate)
      .Method("update_aim_collider2d", &CSFish::update_aim_collider2d)
      .Method("update_normal_collider2d", &CSFish::update_normal_collider2d)
      .Method("set_collider2ds", &CSFish::set_collider2ds)
      .Method("Destroy", &CSFish::Destroy);
  // Write-only: a property with a setter and no getter.
  using engine::lua::Member;
  fish.binding()
      .InstanceMember("BeforeUpdate", Member::Kind::Property)
      .SetSetter(engine::lua::MakeMethod<CSFish>(&CSFish::set_BeforeUpdate));
  fish.binding()
      .InstanceMember("EndUpdate", Member::Kind::Property)
      .SetSetter(engine::lua::MakeMethod<CSFish>(&CSFish::set_EndUpdate));

  using T = CSFish::FishSwimType;
  engine::lua::Enum<T>("CSFish.FishSwimType",
                       {{"NONE", T::NONE},
                        {"TANGENT", T::TANGENT},
                        {"FLIP_X", T::FLIP_X},
                        {"FLIP_X_WITH_PLAYER_SIT", T::FLIP_X_WITH_PLAYER_SIT},
                        {"ROTATE_X", T::ROTATE_X},
                        {"ANIM_TURN", T::ANIM_TURN},
                        {"KEEP_UP", T::KEEP_UP},
                        {"KEEP_ROTATE_X", T::KEEP_ROTATE_X}});

  Class<CSFishMgr, engine::Behaviour>("CSFishMgr")
      .StaticProperty("Instance", &CSFishMgr::Instance)
      .Method("AddFishForUpdate", &CSFishMgr::AddFishForUpdate)
      .Method("RemoveFromUpdate",
              [](CSFishMgr& m, const std::shared_ptr<CSFish>& csFish) {
                m.RemoveFromUpdate(csFish.get());
              })
      .Field("fishing_camera", &CSFishMgr::fishing_camera)
      .Field("canvas_width", &CSFishMgr::canvas_width)
      .Field("canvas_height", &CSFishMgr::canvas_height)
      .Field("scale_factor", &CSFishMgr::scale_factor);
}

}  // namespace

void BindFish() {
  static const bool bound = [] {
    engine::lua::BindEngineKinds();  // the scene objects, cameras and colliders they hand out
    BindMover();
    BindFishRecord();
    return true;
  }();
  (void)bound;
}

}  // namespace krodu
