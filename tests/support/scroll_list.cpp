#include "support/scroll_list.h"

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/ui/canvas.h"
#include "script/lua_env_util.h"

namespace testing_support {

using engine::Ref;
using engine::SceneObject;

ScrollList::ScrollList(int cells, bool script) {
  engine::Screen::SetResolution(800, 600);
  auto canvas = SceneObject::Create("canvas");
  canvas->AddComponent<engine::Canvas>();
  auto root = SceneObject::Create("list");
  root->transform()->SetParent(canvas->transform(), false);
  root->AddComponent<engine::RectTransform>()->sizeDelta = {400, 600};
  auto c = SceneObject::Create("content");
  c->transform()->SetParent(root->transform(), false);
  content = c->AddComponent<engine::RectTransform>();
  content->anchorMin = {0, 1};
  content->anchorMax = {1, 1};
  auto cell = SceneObject::Create("cell");
  cell->transform()->SetParent(c->transform(), false);
  auto cellRect = cell->AddComponent<engine::RectTransform>();
  cellRect->anchorMin = cellRect->anchorMax = {0, 1};
  cellRect->sizeDelta = {400, kCellHeight};
  auto scroll = root->AddComponent<engine::ScrollRect>();
  scroll->content = content;
  scroll->horizontal = false;
  scroll->inertia = false;
  list = root->AddComponent<krodu::UICircularScrollView>();
  list->m_Direction = krodu::e_Direction::Vertical;
  krodu::UICircularScrollView::CellCallback fill;
  if (script) {
    if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
    auto& lua = *krodu::LuaEnvUtil::LuaEnv;
    lua.DoString(
        "filledCount = 0\nfunction fill(cell, index) filledCount = filledCount + index end");
    auto f = lua.Global().Get("fill").AsFunction();
    fill = [f](const Ref<SceneObject>& o, int index) { f.Invoke(o, index); };
  }
  list->Init(fill);
  list->ShowList(cells);
}

ScrollList::~ScrollList() {
  krodu::LuaEnvUtil::Clear();
}

void ScrollList::Frame(float offset) {
  content->anchoredPosition.y = offset;
  player.Step(1.0f / 60.0f);
}

}  // namespace testing_support
