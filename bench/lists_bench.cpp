// A recycling list of 10,000 cells scrolled for 600 frames, with the fill callback a Lua
// function against the same list with no callback, in the same run.
//
// Each iteration runs one frame: the content moves by a third of a cell and the player's
// frame lets the scroll view report it, so that the list recycles the cells crossing the
// window's edges. Counters: ns_per_frame, plain_ns_per_frame, `ratio`, and
// allocs_per_frame (global operator new calls per frame after a warm-up of 600 frames).
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/player/player.h"
#include "engine/ui/components.h"
#include "script/lua_env_util.h"
#include "toolkit/circular_scroll_view.h"
#include "allocation_counter.h"

namespace {

using engine::Ref;
using engine::SceneObject;

constexpr int kCells = 10000;
constexpr int kFrames = 600;
constexpr float kCellHeight = 60;
constexpr float kFrameDt = 1.0f / 60.0f;

struct Scene {
  engine::Player player;
  Ref<krodu::UICircularScrollView> list;
  Ref<engine::RectTransform> content;

  explicit Scene(bool script) {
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
    list->ShowList(kCells);
  }
  ~Scene() { krodu::LuaEnvUtil::Clear(); }

  // One frame: a third of a cell further, wrapping back to the start well before the end.
  void Frame(int frame) {
    content->anchoredPosition.y = static_cast<float>(frame % 20000) * kCellHeight / 3;
    player.Step(kFrameDt);
  }
};

void Run(benchmark::State& state, bool script) {
  Scene scene(script);
  for (int i = 0; i < kFrames; ++i) scene.Frame(i);  // warm-up: pools and tables grown
  double ns = 0;
  uint64_t allocs = 0, frames = 0;
  int frame = kFrames;
  for (auto _ : state) {
    uint64_t before = bench::Allocations();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) scene.Frame(frame++);
    auto elapsed = std::chrono::steady_clock::now() - start;
    allocs += bench::Allocations() - before;
    ns += std::chrono::duration<double, std::nano>(elapsed).count();
    frames += kFrames;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  state.counters["ns_per_frame"] = ns / static_cast<double>(frames);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
}

double plainNsPerFrame = 0;

void BM_ScrollPlain(benchmark::State& state) {
  Run(state, false);
  plainNsPerFrame = state.counters["ns_per_frame"];
}

void BM_ScrollLua(benchmark::State& state) {
  Run(state, true);
  state.counters["plain_ns_per_frame"] = plainNsPerFrame;
  if (plainNsPerFrame > 0)
    state.counters["ratio"] = state.counters["ns_per_frame"] / plainNsPerFrame;
}

}  // namespace

BENCHMARK(BM_ScrollPlain)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ScrollLua)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
