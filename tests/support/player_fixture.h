#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/player/player.h"
#include "support/log_capture.h"

namespace testing_support {

// A fresh engine per test, stepped by hand with a fixed frame time.
class PlayerTest : public ::testing::Test {
 protected:
  static constexpr float kFrame = 1.0f / 60.0f;

  void SetUp() override { player_ = std::make_unique<engine::Player>(); }
  void TearDown() override { player_.reset(); }

  void Step(int frames = 1, float dt = kFrame) { player_->StepFrames(frames, dt); }
  engine::Player& player() { return *player_; }

  LogCapture log_;

 private:
  std::unique_ptr<engine::Player> player_;
};

}  // namespace testing_support
