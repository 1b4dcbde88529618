// The event system's raycast of every UI element under a pointer, against a plain linear
// scan of the same rectangles in the same run.
//
// 2,000 images sit on one overlay canvas in a grid of 40 x 50 overlapping 30 x 30 cells
// (20 pixels apart), a quarter of them under a second, nested panel. Each iteration is
// one drag step: the pointer moves by one pixel along a path across the canvas, and the
// event system lists every element under it, front to back, through the hit-filter and
// canvas-group walk. The baseline tests the same 2,000 screen rectangles (precomputed)
// against the same point and sorts the hits by index. Counters: ns_per_raycast,
// plain_ns_per_raycast, `ratio`, and hits (the mean hit count, the same for both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/player/player.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/images.h"
#include "engine/ui/rect_transform.h"

namespace {

using engine::Rect;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;

void BM_RaycastAllDuringDrag(benchmark::State& state) {
  engine::Player player;
  engine::Screen::SetResolution(1280, 720);
  auto canvas = SceneObject::Create("canvas");
  canvas->AddComponent<engine::Canvas>();
  auto panel = SceneObject::Create("panel");
  panel->transform()->SetParent(canvas->transform(), false);
  auto panelRect = panel->AddComponent<engine::RectTransform>();
  panelRect->anchorMin = {0, 0};
  panelRect->anchorMax = {1, 1};
  panelRect->sizeDelta = {};
  panel->AddComponent<engine::CanvasGroup>();

  std::vector<Rect> screenRects;
  std::vector<Ref<SceneObject>> keep;
  for (int i = 0; i < 2000; ++i) {
    auto o = SceneObject::Create("cell");
    o->transform()->SetParent((i % 4 == 0 ? panel : canvas)->transform(), false);
    auto rect = o->AddComponent<engine::RectTransform>();
    rect->anchorMin = rect->anchorMax = {0, 0};
    rect->pivot = {0, 0};
    rect->sizeDelta = {30, 30};
    rect->anchoredPosition = {static_cast<float>(i % 40) * 20.0f + 100,
                              static_cast<float>(i / 40) * 12.0f + 50};
    o->AddComponent<engine::Image>();
    screenRects.push_back({rect->anchoredPosition.x, rect->anchoredPosition.y, 30, 30});
    keep.push_back(o);
  }
  player.Step(1.0f / 60);

  std::vector<engine::RaycastResult> results;
  std::vector<int> plain;
  double raycastNs = 0, plainNs = 0, hits = 0, rounds = 0;
  Vector2 point{100, 50};
  for (auto _ : state) {
    point += {1, 0.5f};
    if (point.x > 900) point = {100, 50};
    auto t0 = std::chrono::steady_clock::now();
    engine::EventSystem::RaycastAllAt(point, results);
    benchmark::DoNotOptimize(results.data());
    auto t1 = std::chrono::steady_clock::now();
    plain.clear();
    for (int i = 0; i < static_cast<int>(screenRects.size()); ++i) {
      const Rect& r = screenRects[static_cast<size_t>(i)];
      if (point.x >= r.xMin() && point.x <= r.xMax() && point.y >= r.yMin() && point.y <= r.yMax())
        plain.push_back(i);
    }
    std::sort(plain.begin(), plain.end(), std::greater<>());
    benchmark::DoNotOptimize(plain.data());
    auto t2 = std::chrono::steady_clock::now();
    raycastNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    hits += static_cast<double>(results.size());
    rounds += 1;
    if (results.size() != plain.size()) state.SkipWithError("the two scans disagree");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ns_per_raycast"] = raycastNs / rounds;
  state.counters["plain_ns_per_raycast"] = plainNs / rounds;
  state.counters["ratio"] = raycastNs / plainNs;
  state.counters["hits"] = hits / rounds;
}
BENCHMARK(BM_RaycastAllDuringDrag)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
