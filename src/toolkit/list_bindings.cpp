#include "engine/core/transform.h"
#include "engine/lua/bind.h"
#include "toolkit/circular_scroll_view.h"
#include "toolkit/expand_circular_scroll_view.h"

namespace krodu {

namespace {

using engine::Ref;
using engine::SceneObject;
using engine::lua::Class;
using List = UICircularScrollView;
using Cell = List::CellCallback;
using ButtonCall = List::ButtonCallback;

// The lists never read the pointer data of a drag; a script calling the handlers passes
// whatever it has.
template <class L, class C>
void BindDrags(C& c) {
  c.Method("OnBeginDrag",
           [](L& l, engine::lua::LuaValue) {
             engine::PointerEventData data;
             l.OnBeginDrag(data);
           })
      .Method("OnDrag",
              [](L& l, engine::lua::LuaValue) {
                engine::PointerEventData data;
                l.OnDrag(data);
              })
      .Method("OnEndDrag", [](L& l, engine::lua::LuaValue) {
        engine::PointerEventData data;
        l.OnEndDrag(data);
      });
}

}  // namespace

void BindScrollLists() {
  static bool done = false;
  if (done) return;
  done = true;

  engine::lua::Enum<e_Direction>("e_Direction", {{"Horizontal", e_Direction::Horizontal},
                                                 {"Vertical", e_Direction::Vertical}});
  Class<UIUtils>("UIUtils").Constructor<>().Static("SetActive", &UIUtils::SetActive);

  Class<List, engine::Behaviour> list("UICircularScrollView");
  list.Method("Init", [](List& l, Cell fill) { l.Init(std::move(fill)); })
      .Method("Init",
              [](List& l, Cell fill, Cell click) { l.Init(std::move(fill), std::move(click)); })
      .Method("Init",
              [](List& l, Cell fill, Cell click, ButtonCall button) {
                l.Init(std::move(fill), std::move(click), std::move(button));
              })
      .Method("ShowList", [](List& l, int num) { l.ShowList(num); })
      .Method("ShowList", [](List& l, const std::string& numStr) { l.ShowList(numStr); })
      .Method("UpdateList", &List::UpdateList)
      .Method("UpdateCell", &List::UpdateCell)
      .Method("UpdateSize", &List::UpdateSize)
      .Method("DisposeAll", &List::DisposeAll)
      .Method("OnClickCell", &List::OnClickCell)
      .Method("OnClickExpand", &List::OnClickExpand)
      .Method("SetToPageIndex", &List::SetToPageIndex)
      .Field("m_CellSceneObject", &List::m_CellSceneObject)
      .Field("m_Direction", &List::m_Direction)
      .Field("m_IsShowArrow", &List::m_IsShowArrow)
      .Field("m_PointingFirstArrow", &List::m_PointingFirstArrow)
      .Field("m_PointingEndArrow", &List::m_PointingEndArrow)
      .Field("m_Row", &List::m_Row)
      .Field("m_Spacing", &List::m_Spacing);
  BindDrags<List>(list);

  using Flip = FlipPageCircularScrollView;
  Class<Flip, List>("FlipPageCircularScrollView")
      .Field("m_OnePageCount", &Flip::m_OnePageCount)
      .Field("m_SlideSpeed", &Flip::m_SlideSpeed)
      .Field("m_IsMaxRange", &Flip::m_IsMaxRange)
      .Field("m_IsOpenNavIcon", &Flip::m_IsOpenNavIcon)
      .Field("m_IconSize", &Flip::m_IconSize)
      .Field("m_IconSpacing", &Flip::m_IconSpacing)
      .Field("m_SelectIcon", &Flip::m_SelectIcon)
      .Field("m_NormalIcon", &Flip::m_NormalIcon)
      .Field("m_ObjNavigation", &Flip::m_ObjNavigation)
      .Field("m_AllPageCount", &Flip::m_AllPageCount)
      .Field("m_NowIndex", &Flip::m_NowIndex)
      .Field("m_LastIndex", &Flip::m_LastIndex)
      .Field("m_IsDrag", &Flip::m_IsDrag)
      .Field("m_TargetPos", &Flip::m_TargetPos)
      // The page callback (1-based page); nil drops it.
      .Method("SetPageCallBack", [](Flip& f, Flip::PageCallback callBack) {
        f.m_FuncOnClickCallBack = std::move(callBack);
      });

  // The groups list's own Init forms hide the base kind's, as its callbacks differ.
  using Expand = ExpandCircularScrollView;
  using Group = Expand::ExpandCallback;
  Class<Expand, List>("ExpandCircularScrollView")
      .Method("Init", [](Expand& l, Group fill) { l.Init(std::move(fill)); })
      .Method("Init",
              [](Expand& l, Group fill, Group click) { l.Init(std::move(fill), std::move(click)); })
      .Method("Init",
              [](Expand& l, Group fill, Group click, ButtonCall button) {
                l.Init(std::move(fill), std::move(click), std::move(button));
              })
      .Method("ShowList", [](Expand& l, const std::string& numStr) { l.ShowList(numStr); })
      .Method("ShowList", [](Expand& l, int num) { l.ShowList(num); })
      .Method("OnClickCell", [](Expand& l, const Ref<SceneObject>& cell) { l.OnClickCell(cell); })
      .Method("OnClickExpand", [](Expand& l, int index) { l.OnClickExpand(index); })
      .Method("OnClickExpand",
              [](Expand& l, const Ref<SceneObject>& header) { l.OnClickExpand(header); })
      .Field("m_ExpandButton", &Expand::m_ExpandButton)
      .Field("m_BackgroundMargin", &Expand::m_BackgroundMargin)
      .Field("m_IsExpand", &Expand::m_IsExpand);

  using Tips = ExpandTipsCircularScrollView;
  Class<Tips, List>("ExpandTipsCircularScrollView")
      .Field("m_ExpandTips", &Tips::m_ExpandTips)
      .Field("m_Arrow", &Tips::m_Arrow)
      .Field("m_TipsSpacing", &Tips::m_TipsSpacing);
}

}  // namespace krodu
