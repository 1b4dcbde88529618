// Recycling scroll lists: layout arithmetic, recycling while scrolling, arrows, pages and
// the scripts' view of them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/selectable.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "toolkit/circular_scroll_view.h"
#include "toolkit/expand_circular_scroll_view.h"

namespace {

using engine::RectTransform;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using krodu::e_Direction;
using krodu::ExpandCircularScrollView;
using krodu::ExpandTipsCircularScrollView;
using krodu::FlipPageCircularScrollView;
using krodu::UICircularScrollView;

class Lists : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(800, 600);
    canvas_ = SceneObject::Create("canvas");
    canvas_->AddComponent<engine::Canvas>();
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }

  Ref<SceneObject> Rect(const Ref<SceneObject>& parent, const std::string& name, Vector2 size,
                        Vector2 anchorMin = {0.5f, 0.5f}, Vector2 anchorMax = {0.5f, 0.5f}) {
    auto o = SceneObject::Create(name);
    o->transform()->SetParent(parent->transform(), false);
    auto rect = o->AddComponent<RectTransform>();
    rect->anchorMin = anchorMin;
    rect->anchorMax = anchorMax;
    rect->sizeDelta = size;
    return o;
  }

  // A list with a window of `window`, its content and a cell template of `cell`; the
  // content is anchored across the top (vertical) or down the left side (horizontal).
  template <class L = UICircularScrollView>
  Ref<L> MakeList(e_Direction direction, Vector2 window, Vector2 cell, int row = 1,
                  float spacing = 0) {
    auto list = Rect(canvas_, "list", window);
    bool vertical = direction == e_Direction::Vertical;
    content_ = Rect(list, "content", {0, 0}, vertical ? Vector2{0, 1} : Vector2{0, 0},
                    {vertical ? 1.0f : 0.0f, 1});
    Rect(content_, "cell", cell, {0, 1}, {0, 1});
    auto scroll = list->AddComponent<engine::ScrollRect>();
    scroll->content = content_->GetComponent<RectTransform>();
    scroll->horizontal = !vertical;
    scroll->vertical = vertical;
    auto l = list->AddComponent<L>();
    l->m_Direction = direction;
    l->m_Row = row;
    l->m_Spacing = spacing;
    return l;
  }

  // The live cells by name, each with its anchored position.
  std::map<std::string, Vector2> LiveCells() const {
    std::map<std::string, Vector2> cells;
    auto* t = content_->transform();
    for (int i = 0; i < t->childCount(); ++i) {
      auto* o = t->GetChild(i)->sceneObject();
      if (o->activeSelf()) cells[o->name()] = o->GetComponent<RectTransform>()->anchoredPosition;
    }
    return cells;
  }
  RectTransform& Content() const { return *content_->GetComponent<RectTransform>(); }

  Ref<SceneObject> canvas_, content_;
  std::vector<std::pair<std::string, int>> fills_;
  UICircularScrollView::CellCallback Recorder() {
    return [this](const Ref<SceneObject>& cell, int index) {
      fills_.emplace_back(cell->name(), index);
    };
  }
};

TEST_F(Lists, GridLayoutFollowsRowsAndSpacing) {
  auto list = MakeList(e_Direction::Vertical, {330, 400}, {100, 50}, 3, 10);
  list->Init(Recorder());
  list->ShowList(7);
  EXPECT_FLOAT_EQ(list->m_ContentHeight, 180);
  // A content shorter than the window is made as long as the window.
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 400);
  auto cells = LiveCells();
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells["4"], (Vector2{110, -60}));
  EXPECT_EQ(cells["6"], (Vector2{0, -120}));
  // Each cell is filled once, with the 1-based index its name carries.
  std::set<std::pair<std::string, int>> expected;
  for (int i = 0; i < 7; ++i) expected.insert({std::to_string(i), i + 1});
  EXPECT_EQ(std::set(fills_.begin(), fills_.end()), expected);
  EXPECT_EQ(fills_.size(), 7u);
}

TEST_F(Lists, ScrollingRecyclesCellsAndRefillsThoseComingBack) {
  auto list = MakeList(e_Direction::Vertical, {100, 200}, {100, 50});
  list->Init(Recorder());
  list->ShowList(100);
  // The window holds the cells whose top lies between 50 above and 200 below its top.
  EXPECT_EQ(LiveCells().size(), 5u);
  EXPECT_EQ(list->m_MinIndex, 0);
  EXPECT_EQ(list->m_MaxIndex, 4);
  int objects = content_->transform()->childCount();

  fills_.clear();
  Content().anchoredPosition.y = 1000;
  Step();  // the scroll view reports the move
  auto cells = LiveCells();
  std::vector<std::string> names;
  for (auto& [n, pos] : cells) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"19", "20", "21", "22", "23", "24"}));
  EXPECT_EQ(cells["21"], (Vector2{0, -1050}));
  EXPECT_EQ(fills_.size(), 6u);
  for (auto& [n, index] : fills_) EXPECT_EQ(index, std::stoi(n) + 1);
  // The released cells were reused: one more clone at most for the extra row.
  EXPECT_LE(content_->transform()->childCount(), objects + 1);

  fills_.clear();
  Content().anchoredPosition.y = 0;
  Step();
  EXPECT_EQ(LiveCells().size(), 5u);
  EXPECT_EQ(fills_.front().second, 1);
  EXPECT_EQ(fills_.size(), 5u);
}

TEST_F(Lists, ReshowingKeepsTheScrollOnlyForTheSameCount) {
  auto list = MakeList(e_Direction::Vertical, {100, 200}, {100, 50});
  list->Init(Recorder());
  list->ShowList(50);
  Content().anchoredPosition.y = 300;
  list->ShowList(50);
  EXPECT_FLOAT_EQ(Content().anchoredPosition.y, 300);
  EXPECT_EQ(LiveCells().begin()->first, "10");  // names sort as text: 10..15
  list->ShowList(3);
  EXPECT_FLOAT_EQ(Content().anchoredPosition.y, 0);
  EXPECT_EQ(LiveCells().size(), 3u);
  EXPECT_EQ(list->m_CellInfos.size(), 3u);
}

TEST_F(Lists, BadRowsIndexesAndPagesAreRefused) {
  auto list = MakeList(e_Direction::Vertical, {100, 200}, {100, 50});
  list->Init(Recorder());
  list->m_Row = 0;
  EXPECT_THROW(list->ShowList(5), engine::Exception);
  list->m_Row = 1;
  list->ShowList(5);
  for (int bad : {0, 6, -1}) EXPECT_THROW(list->UpdateCell(bad), engine::Exception) << bad;
  fills_.clear();
  list->UpdateCell(5);
  EXPECT_EQ(fills_, (std::vector<std::pair<std::string, int>>{{"4", 5}}));

  auto pages =
      MakeList<FlipPageCircularScrollView>(e_Direction::Horizontal, {100, 100}, {100, 100});
  pages->Init(nullptr);
  pages->ShowList(3);
  for (int bad : {0, 4}) EXPECT_THROW(pages->SetToPageIndex(bad), engine::Exception) << bad;
  pages->SetToPageIndex(3);
  EXPECT_FLOAT_EQ(pages->m_TargetPos, 1);
}

TEST_F(Lists, ArrowsShowWhatLiesBeyondTheWindowOnBothAxes) {
  struct Case {
    e_Direction direction;
    float atStart;  // normalised position at the list's start
    float atEnd;
  };
  for (Case c : {Case{e_Direction::Vertical, 1, 0}, Case{e_Direction::Horizontal, 0, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.direction));
    auto list = MakeList(c.direction, {100, 100}, {100, 100});
    auto first = Rect(canvas_, "first", {1, 1});
    auto end = Rect(canvas_, "end", {1, 1});
    list->m_PointingFirstArrow = first;
    list->m_PointingEndArrow = end;
    list->Init(Recorder());
    list->ShowList(10);
    auto scroll = list->sceneObject()->GetComponent<engine::ScrollRect>();
    auto at = [&](float pos) {
      c.direction == e_Direction::Vertical ? scroll->set_verticalNormalizedPosition(pos)
                                           : scroll->set_horizontalNormalizedPosition(pos);
      Step();
      return std::pair(first->activeSelf(), end->activeSelf());
    };
    EXPECT_EQ(at(c.atStart), std::pair(false, true));
    EXPECT_EQ(at(0.5f), std::pair(true, true));
    EXPECT_EQ(at(c.atEnd), std::pair(true, false));
    // A list that fits its window shows no arrows.
    list->ShowList(1);
    EXPECT_EQ(std::pair(first->activeSelf(), end->activeSelf()), std::pair(false, false));
    engine::Object::DestroyImmediate(list->sceneObject());
  }
}

TEST_F(Lists, EndDragSnapsToPages) {
  auto pages =
      MakeList<FlipPageCircularScrollView>(e_Direction::Horizontal, {300, 100}, {300, 100});
  std::vector<int> reported;
  pages->m_FuncOnClickCallBack = [&](int page) { reported.push_back(page); };
  pages->Init(nullptr);
  pages->ShowList(3);
  EXPECT_EQ(pages->m_ListPageValue, (std::vector<float>{0, 0.5f, 1}));
  auto scroll = pages->sceneObject()->GetComponent<engine::ScrollRect>();
  engine::PointerEventData drag;
  struct Case {
    bool maxRange;
    float pos;
    int page;  // 0-based
  };
  // Nearest page (ties keep the earlier), else one page along the drag.
  for (Case c :
       {Case{true, 0.55f, 1}, Case{true, 0.25f, 0}, Case{true, 0.9f, 2}, Case{false, 0.3f, 1},
        Case{false, 0.6f, 2}, Case{false, 1.0f, 2}, Case{false, 0.2f, 1}}) {
    pages->m_IsMaxRange = c.maxRange;
    scroll->set_horizontalNormalizedPosition(c.pos);
    pages->OnBeginDrag(drag);
    pages->OnEndDrag(drag);
    EXPECT_EQ(pages->m_NowIndex, c.page) << c.pos;
    EXPECT_FLOAT_EQ(pages->m_TargetPos, pages->m_ListPageValue[static_cast<size_t>(c.page)]);
  }
  // Set-up reports page 1, then each change of page once.
  EXPECT_EQ(reported, (std::vector<int>{1, 2, 1, 3, 2, 3, 2}));

  // Each frame eases towards the target.
  pages->SetToPageIndex(3);
  scroll->set_horizontalNormalizedPosition(0);
  Step(120);
  EXPECT_NEAR(scroll->horizontalNormalizedPosition(), 1, 1e-3);

  // One page position: end drags change nothing.
  pages->ShowList(1);
  pages->m_NowIndex = 0;
  scroll->set_horizontalNormalizedPosition(0.7f);
  pages->OnEndDrag(drag);
  EXPECT_EQ(pages->m_NowIndex, 0);
}

TEST_F(Lists, PageIconsAreCentredAndFollowThePage) {
  for (auto [count, xs] : {std::pair(4, std::vector<float>{-10, -5, 0, 5}),
                           std::pair(5, std::vector<float>{-10, -5, 0, 5, 10})}) {
    auto pages =
        MakeList<FlipPageCircularScrollView>(e_Direction::Horizontal, {100, 100}, {100, 100});
    Rect(engine::RefOf(pages->sceneObject()), "m_ObjNavigation", {10, 10});
    auto selected = std::make_shared<engine::Sprite>();
    auto normal = std::make_shared<engine::Sprite>();
    pages->m_SelectIcon = selected;
    pages->m_NormalIcon = normal;
    pages->m_IsOpenNavIcon = true;
    pages->Init(nullptr);
    pages->ShowList(count);
    ASSERT_EQ(pages->m_NavigationList.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto& icon = pages->m_NavigationList[static_cast<size_t>(i)];
      EXPECT_EQ(icon->name(), "icon" + std::to_string(i));
      EXPECT_FLOAT_EQ(icon->transform()->localPosition().x, xs[static_cast<size_t>(i)]);
      EXPECT_EQ(icon->sprite, i == 0 ? selected : normal);
    }
    pages->SetToPageIndex(2);
    EXPECT_EQ(pages->m_NavigationList[1]->sprite, selected);
    EXPECT_EQ(pages->m_NavigationList[0]->sprite, normal);
    // Showing again reuses the icons by name.
    int children = pages->transform()->Find("m_ObjNavigation")->childCount();
    pages->ShowList(count);
    EXPECT_EQ(pages->transform()->Find("m_ObjNavigation")->childCount(), children);
    engine::Object::DestroyImmediate(pages->sceneObject());
  }
}

TEST_F(Lists, ScriptsDriveAListAndReadIndexesBack) {
  if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  auto list = MakeList(e_Direction::Vertical, {100, 200}, {100, 50});
  lua.DoString(R"lua(
  function show(list)
    filled = {}
    list.m_Direction = e_Direction.Vertical
    list.m_Spacing = 0
    list:Init(function(cell, index) filled[#filled + 1] = cell.name .. ":" .. index end)
    list:ShowList(20)
    UIUtils.SetActive(nil, true)
    list:UpdateCell(2)
    local ok, err = pcall(function() list:UpdateCell(21) end)
    refused = not ok
  end
  )lua");
  lua.Global().Get("show").AsFunction().Invoke(list);
  auto filled = lua.Global().Get("filled").AsTable();
  ASSERT_EQ(filled.Length(), 6);
  EXPECT_EQ(filled.Get(1).AsString(), "0:1");
  EXPECT_EQ(filled.Get(6).AsString(), "1:2");
  EXPECT_TRUE(lua.Global().Get("refused").AsBool());
}

// --- expandable groups and the tips row ---

class ExpandLists : public Lists {
 protected:
  // A groups list whose content holds the cell template and a header template "Button" of
  // `header` at x 5, with a "background" child.
  Ref<ExpandCircularScrollView> MakeGroups(e_Direction direction, Vector2 window, Vector2 cell,
                                           Vector2 header, int row = 1, float spacing = 0) {
    auto list = MakeList<ExpandCircularScrollView>(direction, window, cell, row, spacing);
    auto button = Rect(content_, "Button", header, {0, 1}, {0, 1});
    auto rect = button->GetComponent<RectTransform>();
    rect->pivot = {0, 1};
    rect->anchoredPosition = {5, 0};
    Rect(button, "background", header);
    return list;
  }
  struct Fill {
    std::string header, cell;  // cell "" for the header's own call
    int group, index;
    bool operator==(const Fill&) const = default;
  };
  std::vector<Fill> groupFills_;
  ExpandCircularScrollView::ExpandCallback GroupRecorder() {
    return
        [this](const Ref<SceneObject>& header, const Ref<SceneObject>& cell, int group, int index) {
          groupFills_.push_back({header->name(), cell ? cell->name() : "", group, index});
        };
  }
  Vector2 BackgroundSize(const std::string& header) const {
    auto* t = content_->transform()->Find(header)->Find("background");
    return t->sceneObject()->GetComponent<RectTransform>()->sizeDelta;
  }
};

TEST_F(ExpandLists, GroupsLayOutHeadersAndOpenCellsAndClicksMoveWhatFollows) {
  // Header 30 long, cells 50, spacing 10: a header takes 40, a cell row 60.
  auto list = MakeGroups(e_Direction::Vertical, {100, 1000}, {100, 50}, {100, 30}, 1, 10);
  list->m_IsExpand = true;
  list->m_BackgroundMargin = 4;
  std::vector<std::tuple<int, bool, std::string>> buttons;
  list->Init(GroupRecorder(), nullptr, [&](int group, bool open, const Ref<SceneObject>& header) {
    buttons.emplace_back(group, open, header->name());
  });
  list->ShowList("3|0|5");
  auto cells = LiveCells();
  EXPECT_EQ(cells.size(), 11u);
  EXPECT_EQ(cells["0"], (Vector2{5, -10}));
  EXPECT_EQ(cells["0-0"], (Vector2{0, -50}));
  EXPECT_EQ(cells["0-2"], (Vector2{0, -170}));
  EXPECT_EQ(cells["1"], (Vector2{5, -230}));
  EXPECT_EQ(cells["2"], (Vector2{5, -270}));
  EXPECT_EQ(cells["2-4"], (Vector2{0, -550}));
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 3 * 40 + 8 * 60);
  // Cells are filled as they are placed, each group's header after its cells.
  ASSERT_EQ(groupFills_.size(), 11u);
  EXPECT_EQ(groupFills_[0], (Fill{"0", "0-0", 1, 1}));
  EXPECT_EQ(groupFills_[3], (Fill{"0", "", 1, -1}));
  EXPECT_EQ(groupFills_[4], (Fill{"1", "", 2, -1}));
  EXPECT_EQ(groupFills_[10], (Fill{"2", "", 3, -1}));

  // Closing the first group moves the later headers and cells up by its 180.
  groupFills_.clear();
  auto header0 = engine::RefOf(content_->transform()->Find("0")->sceneObject());
  header0->GetComponent<engine::Button>()->onClick.Invoke();
  cells = LiveCells();
  EXPECT_EQ(cells.count("0-0"), 0u);
  EXPECT_EQ(cells["2"], (Vector2{5, -90}));
  EXPECT_EQ(cells["2-0"], (Vector2{0, -130}));
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 3 * 40 + 5 * 60);
  EXPECT_EQ(BackgroundSize("0"), (Vector2{100, 30}));
  EXPECT_EQ(groupFills_, (std::vector<Fill>{{"0", "", 1, -1}}));  // moved cells are not refilled
  EXPECT_EQ(buttons, (std::vector<std::tuple<int, bool, std::string>>{{1, false, "0"}}));

  // Opening it again fills its cells afresh and stretches its background.
  groupFills_.clear();
  list->OnClickExpand(1);
  EXPECT_EQ(LiveCells()["0-1"], (Vector2{0, -110}));
  EXPECT_EQ(groupFills_.size(), 4u);
  EXPECT_EQ(BackgroundSize("0"), (Vector2{100, 180 + 30 + 4}));

  // Showing as many groups again keeps the open flags and sizes the content from them.
  list->OnClickExpand(3);
  list->ShowList("3|2|5");
  EXPECT_FALSE(list->m_ExpandInfos[2].isExpand);
  EXPECT_EQ(LiveCells().count("2-0"), 0u);
  EXPECT_EQ(LiveCells()["1-1"], (Vector2{0, -330}));
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 3 * 40 + 5 * 60);
  // Another number of groups starts every group as m_IsExpand says.
  list->m_IsExpand = false;
  list->ShowList("1|1");
  EXPECT_EQ(LiveCells(), (std::map<std::string, Vector2>{{"0", {5, -10}}, {"1", {5, -50}}}));
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 80);
}

TEST_F(ExpandLists, GroupsOfPartRowsStartTheirOwnRows) {
  // Three cells per row of 50: groups of 3 and 3 take two rows each, so the third header
  // sits below four rows, not below ceil(6 / 3) = 2.
  auto list = MakeGroups(e_Direction::Vertical, {300, 1000}, {100, 50}, {300, 30}, 2, 0);
  list->m_IsExpand = true;
  list->Init(GroupRecorder());
  list->ShowList("3|3|1");
  auto cells = LiveCells();
  EXPECT_EQ(cells["1"], (Vector2{5, -130}));
  EXPECT_EQ(cells["1-2"], (Vector2{0, -210}));
  EXPECT_EQ(cells["2"], (Vector2{5, -260}));
  EXPECT_EQ(cells["2-0"], (Vector2{0, -290}));
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 3 * 30 + 5 * 50);
}

TEST_F(ExpandLists, HorizontalGroupsRunAlongX) {
  auto list = MakeGroups(e_Direction::Horizontal, {1000, 200}, {50, 40}, {30, 100}, 2, 10);
  list->m_IsExpand = true;
  list->Init(GroupRecorder());
  list->ShowList("3|1");
  auto cells = LiveCells();
  EXPECT_EQ(cells["0"], (Vector2{10, 0}));
  EXPECT_EQ(cells["0-1"], (Vector2{50, -50}));
  EXPECT_EQ(cells["0-2"], (Vector2{110, -0.0f}));
  EXPECT_EQ(cells["1"], (Vector2{30 + 20 + 120, 0}));
  EXPECT_FLOAT_EQ(Content().sizeDelta.x, 2 * 40 + 3 * 60);
}

TEST_F(ExpandLists, ScrollingRecyclesGroupCellsButKeepsHeaders) {
  auto list = MakeGroups(e_Direction::Vertical, {100, 200}, {100, 50}, {100, 50});
  list->m_IsExpand = true;
  list->Init(GroupRecorder());
  list->ShowList("10|10");
  EXPECT_EQ(LiveCells().count("1"), 1u);  // headers are always live
  EXPECT_EQ(LiveCells().count("1-0"), 0u);
  groupFills_.clear();
  Content().anchoredPosition.y = 600;
  Step();
  auto cells = LiveCells();
  EXPECT_EQ(cells.count("0-0"), 0u);
  EXPECT_EQ(cells.count("1"), 1u);
  EXPECT_EQ(cells["1-0"], (Vector2{0, -600}));
  ASSERT_FALSE(groupFills_.empty());
  for (const Fill& f : groupFills_) {
    EXPECT_EQ(f.header, std::to_string(f.group - 1));
    EXPECT_EQ(f.cell, std::to_string(f.group - 1) + "-" + std::to_string(f.index - 1));
  }
}

TEST_F(ExpandLists, BadCountsGroupsAndNamesAreRefused) {
  auto list = MakeGroups(e_Direction::Vertical, {100, 200}, {100, 50}, {100, 50});
  std::vector<Fill> clicks;
  list->Init(GroupRecorder(), [&](const Ref<SceneObject>& header, const Ref<SceneObject>& cell,
                                  int group, int index) {
    clicks.push_back({header->name(), cell->name(), group, index});
  });
  for (const char* bad : {"3|x", "", "3||1", "-1", "2 "})
    EXPECT_THROW(list->ShowList(std::string(bad)), engine::Exception) << bad;
  list->m_IsExpand = true;
  list->ShowList("2|2");
  for (int bad : {0, 3}) EXPECT_THROW(list->OnClickExpand(bad), engine::Exception) << bad;
  auto cell = engine::RefOf(content_->transform()->Find("0-1")->sceneObject());
  cell->GetComponent<engine::Button>()->onClick.Invoke();
  EXPECT_EQ(clicks, (std::vector<Fill>{{"0", "0-1", 1, 2}}));
  cell->set_name("7");
  EXPECT_THROW(list->OnClickCell(cell), engine::Exception);
  cell->set_name("5-0");
  EXPECT_THROW(list->OnClickCell(cell), engine::Exception);

  // Without a header template there is nothing to show.
  auto bare = MakeList<ExpandCircularScrollView>(e_Direction::Vertical, {100, 200}, {100, 50});
  bare->Init(GroupRecorder());
  EXPECT_THROW(bare->ShowList(std::string("1")), engine::Exception);
}

TEST_F(ExpandLists, TipsRowOpensUnderTheClickedRowAndTheLastRowStaysReachable) {
  // Three cells of 100x50 per row, spacing 10; the panel is 80 high with 20 above and below.
  auto list =
      MakeList<ExpandTipsCircularScrollView>(e_Direction::Vertical, {330, 300}, {100, 50}, 3, 10);
  auto tips = Rect(content_, "tips", {50, 80});
  auto arrow = Rect(tips, "arrow", {10, 10});
  list->m_ExpandTips = tips;
  list->m_Arrow = arrow;
  list->m_TipsSpacing = 20;
  std::vector<std::pair<std::string, int>> clicks;
  list->Init(Recorder(), [&](const Ref<SceneObject>& cell, int index) {
    clicks.emplace_back(cell->name(), index);
  });
  EXPECT_FALSE(tips->activeSelf());
  EXPECT_FLOAT_EQ(list->m_ExpandTipsHeight, 80);
  Content().anchoredPosition.y = 0;
  list->ShowList(10);  // four rows: 240
  EXPECT_FLOAT_EQ(list->m_ContentHeight, 240);

  fills_.clear();
  auto cell4 = engine::RefOf(content_->transform()->Find("4")->sceneObject());
  cell4->GetComponent<engine::Button>()->onClick.Invoke();
  EXPECT_TRUE(tips->activeSelf());
  EXPECT_TRUE(list->m_IsExpand);
  EXPECT_EQ(tips->GetComponent<RectTransform>()->localPivotPosition(), (Vector2{0, -140}));
  auto cells = LiveCells();
  EXPECT_EQ(cells["4"], (Vector2{110, -70}));
  // Rows below the clicked one move down by the panel and its two gaps, less one spacing.
  EXPECT_EQ(cells["6"], (Vector2{0, -240}));
  // The last row ends at 350, beyond the 240 + 80 + 20 the panel alone adds.
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 350);
  EXPECT_FLOAT_EQ(arrow->GetComponent<RectTransform>()->anchoredPosition.x, 160);
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, int>>{{"4", 5}}));
  for (auto& [n, index] : fills_) EXPECT_EQ(index, std::stoi(n) + 1);

  // Another cell keeps it open under its own row; the same cell again closes it.
  list->OnClickCell(engine::RefOf(content_->transform()->Find("0")->sceneObject()));
  EXPECT_TRUE(list->m_IsExpand);
  EXPECT_EQ(tips->GetComponent<RectTransform>()->localPivotPosition(), (Vector2{0, -80}));
  list->OnClickCell(engine::RefOf(content_->transform()->Find("0")->sceneObject()));
  EXPECT_FALSE(list->m_IsExpand);
  EXPECT_FALSE(tips->activeSelf());
  EXPECT_FLOAT_EQ(Content().sizeDelta.y, 300);  // at least the window
  EXPECT_EQ(LiveCells()["6"], (Vector2{0, -130}));

  // A new layout closes the panel and forgets the last click.
  list->OnClickCell(engine::RefOf(content_->transform()->Find("0")->sceneObject()));
  list->ShowList(4);
  EXPECT_FALSE(list->m_IsExpand);
  EXPECT_FALSE(tips->activeSelf());
  EXPECT_TRUE(list->lastClickCellName.empty());
  EXPECT_EQ(LiveCells().size(), 4u);
}

TEST_F(ExpandLists, ScriptsDriveGroups) {
  if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  auto list = MakeGroups(e_Direction::Vertical, {100, 400}, {100, 50}, {100, 30});
  lua.DoString(R"lua(
  function show(list)
    filled = {}
    list.m_IsExpand = true
    list:Init(function(header, cell, group, index)
      filled[#filled + 1] = header.name .. "/" .. (cell and cell.name or "-") .. ":" .. group .. "," .. index
    end, nil, function(group, open, header) toggled = group .. tostring(open) end)
    list:ShowList("1|2")
    list:OnClickExpand(list.m_ExpandButton)
    local ok = pcall(function() list:OnClickExpand(3) end)
    refused = not ok
  end
  )lua");
  lua.Global().Get("show").AsFunction().Invoke(list);
  auto filled = lua.Global().Get("filled").AsTable();
  ASSERT_GE(filled.Length(), 5);
  EXPECT_EQ(filled.Get(1).AsString(), "0/0-0:1,1");
  EXPECT_EQ(filled.Get(2).AsString(), "0/-:1,-1");
  EXPECT_EQ(filled.Get(5).AsString(), "1/-:2,-1");
  EXPECT_TRUE(lua.Global().Get("refused").AsBool());
  // The header template is the first header shown, so it names group 1.
  EXPECT_EQ(lua.Global().Get("toggled").AsString(), "1false");
}

}  // namespace
