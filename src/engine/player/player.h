#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// Points of the frame at which other engine areas plug in their own work.
enum class FramePhase {
  Animation,  // after the updates: animators, timelines
  Render,     // after the late updates: frame begin, each camera, frame end
};

// The frame loop. One Player runs at a time; making one starts a fresh engine and
// dropping it destroys every object.
//
// Step(dt) runs, in order: posted work, fixed steps, updates, particles (in play mode)
// and animation, late updates (each by execution order, starts just before), the render
// frame, then deferred destroys and a requested scene load.
class Player {
 public:
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Load-time hooks, the first scene, then the hooks that follow it. Raises when the
  // scene is unknown.
  void Start(const std::string& firstScene);
  void Step(float dt);
  void StepFrames(int frames, float dt);
  // Steps in real time at `fps` until Application::Quit or `maxFrames` frames (when >= 0).
  void RunRealtime(float fps, int maxFrames = -1);

  void SetFocus(bool focus);
  void SetPause(bool pause);
  // The quit event, sent once.
  void Quit();

  int AddFrameHandler(FramePhase phase, std::function<void()> handler);
  void RemoveFrameHandler(int id);

 private:
  void RunPhase(FramePhase phase);
  struct Handler {
    int id;
    FramePhase phase;
    std::shared_ptr<const std::function<void()>> work;  // shared: a phase runs a copy
  };
  std::vector<Handler> handlers_;
  // The handlers as each running phase started, kept across frames (a phase run from
  // inside a handler takes the next list).
  std::deque<std::vector<Handler>> runs_;
  std::size_t running_ = 0;
  int nextHandler_ = 1;
  bool quitSent_ = false;
};

}  // namespace engine
