// Clip events on 200 animators that share one controller, against the same clocks without
// events.
//
// Each of the 200 animated objects listens on the shared looping clip (one second) for one
// frame of its own and for the clip's end, so the clip carries 400 events, two of them
// each object's own; every animator passes all of them once a loop and its object's
// listener keeps its two. A second group of 200 animators plays a clip of the same length
// and wrap mode without events, from the same start times. Each iteration steps one frame
// of 1/60 s for each group in turn, the other group switched off (untimed). Counters:
// ns_per_frame (with events), baseline_ns_per_frame, `ratio` of the two, callbacks_per_frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/animation.h"
#include "engine/core/scene_object.h"
#include "engine/player/player.h"
#include "toolkit/animation_event_listener.h"

namespace {

using engine::AnimationClip;
using engine::Animator;
using engine::AnimatorController;
using engine::Ref;
using engine::SceneObject;
using engine::WrapMode;

constexpr float kFrame = 1.0f / 60.0f;
constexpr int kAnimators = 200;

Ref<AnimatorController> ControllerOf(const std::string& clipName) {
  auto controller = std::make_shared<AnimatorController>();
  controller->animationClips.push_back(
      std::make_shared<AnimationClip>(clipName, 1.0f, 30.0f, WrapMode::Loop));
  return controller;
}

std::vector<Ref<Animator>> Group(const Ref<AnimatorController>& controller, const char* clip) {
  std::vector<Ref<Animator>> group;
  for (int i = 0; i < kAnimators; ++i) {
    auto animator = SceneObject::Create(clip + std::to_string(i))->AddComponent<Animator>();
    animator->runtimeAnimatorController = controller;
    group.push_back(animator);
  }
  return group;
}

void Start(const std::vector<Ref<Animator>>& group, const char* clip) {
  for (int i = 0; i < kAnimators; ++i) group[i]->Play(clip, -1, static_cast<float>(i % 60) / 60.0f);
}

void Enable(const std::vector<Ref<Animator>>& group, bool on) {
  for (const auto& a : group) a->set_enabled(on);
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ClipEvents(benchmark::State& state) {
  engine::Player player;
  auto listened = Group(ControllerOf("swim"), "swim");
  auto plain = Group(ControllerOf("glide"), "glide");
  int64_t callbacks = 0;
  krodu::AnimEventDelegate count([&callbacks](const Ref<engine::AnimationEvent>&) { ++callbacks; });
  for (int i = 0; i < kAnimators; ++i) {
    krodu::AnimatorExtend::AddAnimationListener(listened[i].get(), "swim", i % 30, count);
    krodu::AnimatorExtend::AddAnimationCompleteListener(listened[i].get(), "swim", count);
  }
  Start(listened, "swim");
  Start(plain, "glide");

  double withEvents = 0, without = 0;
  for (auto _ : state) {
    Enable(plain, false);
    Enable(listened, true);
    auto t0 = std::chrono::steady_clock::now();
    player.Step(kFrame);
    double seconds = Since(t0);
    withEvents += seconds;

    Enable(listened, false);
    Enable(plain, true);
    auto t1 = std::chrono::steady_clock::now();
    player.Step(kFrame);
    without += Since(t1);
    state.SetIterationTime(seconds);
  }
  // Both groups kept the same clock.
  if (listened.front()->time() != plain.front()->time()) {
    state.SkipWithError("the two groups' clocks differ");
    return;
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["ns_per_frame"] = withEvents / frames * 1e9;
  state.counters["baseline_ns_per_frame"] = without / frames * 1e9;
  state.counters["ratio"] = withEvents / without;
  state.counters["callbacks_per_frame"] = static_cast<double>(callbacks) / frames;
}

BENCHMARK(ClipEvents)->Iterations(1200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
