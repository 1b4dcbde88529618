#include "engine/player/player.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/load_hooks.h"
#include "engine/core/runtime.h"
#include "engine/render/particles.h"
#include "engine/render/pipeline.h"

namespace engine {

Player::Player() {
  Runtime::Reset();
  Application::ResetQuit();
}

Player::~Player() {
  Quit();
  Runtime::Reset();
}

void Player::Start(const std::string& firstScene) {
  auto& runtime = Runtime::Get();
  if (!runtime.IsSceneRegistered(firstScene))
    throw Exception(fmt::format("the first scene \"{}\" is not registered", firstScene));
  LoadHooks::Run(LoadStage::SubsystemRegistration);
  LoadHooks::Run(LoadStage::BeforeSceneLoad);
  runtime.LoadSceneNow(firstScene);
  LoadHooks::Run(LoadStage::AfterSceneLoad);
}

void Player::Step(float dt) {
  auto& runtime = Runtime::Get();
  auto& clock = runtime.clock;
  dt = std::max(dt, 0.0f);
  ++clock.frameCount;
  clock.unscaledDeltaTime = dt;
  clock.unscaledTime += dt;
  clock.deltaTime = std::min(dt, clock.maximumDeltaTime) * clock.timeScale;
  clock.time += clock.deltaTime;

  runtime.postQueue()->Drain();
  runtime.RunFixedUpdates();
  runtime.RunUpdates();
  if (runtime.playing) ParticleSystem::AdvanceAll(clock.deltaTime);
  RunPhase(FramePhase::Animation);
  runtime.RunLateUpdates();
  RenderPipeline::RenderFrame();
  RunPhase(FramePhase::Render);
  runtime.RunEndOfFrame();
}

void Player::StepFrames(int frames, float dt) {
  for (int i = 0; i < frames && !Application::quitRequested(); ++i) Step(dt);
}

void Player::RunRealtime(float fps, int maxFrames) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration<double>(1.0 / std::max(fps, 1.0f));
  auto last = Clock::now();
  auto next = last;
  for (int frame = 0; !Application::quitRequested() && (maxFrames < 0 || frame < maxFrames);
       ++frame) {
    auto now = Clock::now();
    Step(std::chrono::duration<float>(now - last).count());
    last = now;
    next += std::chrono::duration_cast<Clock::duration>(period);
    if (next < Clock::now()) next = Clock::now();  // fell behind: don't try to catch up
    std::this_thread::sleep_until(next);
  }
}

void Player::SetFocus(bool focus) {
  Runtime::Get().BroadcastFocus(focus);
}
void Player::SetPause(bool pause) {
  Runtime::Get().BroadcastPause(pause);
}

void Player::Quit() {
  if (quitSent_) return;
  quitSent_ = true;
  Runtime::Get().BroadcastQuit();
}

int Player::AddFrameHandler(FramePhase phase, std::function<void()> handler) {
  int id = nextHandler_++;
  handlers_.push_back(
      {id, phase, std::make_shared<const std::function<void()>>(std::move(handler))});
  return id;
}

void Player::RemoveFrameHandler(int id) {
  std::erase_if(handlers_, [id](const Handler& h) { return h.id == id; });
}

void Player::RunPhase(FramePhase phase) {
  if (runs_.size() <= running_) runs_.emplace_back();
  auto& handlers = runs_[running_++];
  handlers.assign(handlers_.begin(), handlers_.end());
  struct Leave {
    std::size_t& running;
    std::vector<Handler>& handlers;
    ~Leave() {
      handlers.clear();
      --running;
    }
  } leave{running_, handlers};
  for (auto& h : handlers)
    if (h.phase == phase) Runtime::Guard([&] { (*h.work)(); });
}

}  // namespace engine
