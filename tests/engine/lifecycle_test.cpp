// The engine's events over a scene tree, driven by a stepped player.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/load_hooks.h"
#include "engine/core/post_queue.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "probe.h"
#include "support/player_fixture.h"

namespace {

using engine::Log;
using engine::LogLevel;
using engine::Object;
using engine::Ref;
using engine::SceneManager;
using engine::SceneObject;
using testing_support::EarlyProbe;
using testing_support::EditProbe;
using testing_support::LateProbe;
using testing_support::Probe;
using Journal = std::vector<std::string>;

class Lifecycle : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    journal().clear();
    Probe::journalFixedSteps() = false;
  }
  void TearDown() override {
    PlayerTest::TearDown();
    engine::LoadHooks::Clear();
  }
  static Journal& journal() { return Probe::journal(); }
  // Takes what the journal holds so far.
  static Journal Take() {
    Journal j = std::move(journal());
    journal().clear();
    return j;
  }
  template <class T = Probe>
  static Ref<T> Make(const std::string& name, engine::Transform* parent = nullptr) {
    auto object = SceneObject::Create(name);
    if (parent) object->transform()->SetParent(parent, false);
    return object->AddComponent<T>();
  }
};

TEST_F(Lifecycle, EventsFollowExecutionOrderAndStartPrecedesFirstUpdate) {
  SceneManager::Register("Tree", [](engine::Scene&) {
    auto a = SceneObject::Create("A");
    a->AddComponent<Probe>();
    auto b = SceneObject::Create("B");
    b->transform()->SetParent(a->transform());
    b->AddComponent<LateProbe>();
    auto c = SceneObject::Create("C");
    c->transform()->SetParent(a->transform());
    c->AddComponent<EarlyProbe>();
  });
  Probe::journalFixedSteps() = true;
  player().Start("Tree");
  // Wakes wait for the whole scene, then run by execution order.
  EXPECT_EQ(Take(),
            (Journal{"C.Awake", "C.OnEnable", "A.Awake", "A.OnEnable", "B.Awake", "B.OnEnable"}));
  Step();
  EXPECT_EQ(Take(), (Journal{"C.Start", "A.Start", "B.Start", "C.Update", "A.Update", "B.Update",
                             "C.LateUpdate", "A.LateUpdate", "B.LateUpdate"}));
  Step();
  EXPECT_EQ(Take(),
            (Journal{"C.FixedUpdate", "A.FixedUpdate", "B.FixedUpdate", "C.Update", "A.Update",
                     "B.Update", "C.LateUpdate", "A.LateUpdate", "B.LateUpdate"}));
}

// Behaviours that join, leave and join again in any order, some within one frame, some
// from inside a walk, are walked by execution order and then by when they were made.
TEST_F(Lifecycle, ChurnOfEnabledBehavioursKeepsTheWalkInExecutionOrder) {
  std::vector<Ref<Probe>> made;  // kinds in turn: plain, early, late
  for (int i = 0; i < 12; ++i) {
    const std::string name = "P" + std::to_string(i);
    if (i % 3 == 0) made.push_back(Make<Probe>(name));
    if (i % 3 == 1) made.push_back(Make<EarlyProbe>(name));
    if (i % 3 == 2) made.push_back(Make<LateProbe>(name));
  }
  Step();
  // Off and on again in a shuffled order, some within the frame; one turns another off
  // and a third on again from its Update.
  for (int i : {4, 0, 9, 7, 2}) made[i]->set_enabled(false);
  for (int i : {9, 0, 7}) made[i]->set_enabled(true);
  made[5]->set_enabled(false);
  made[1]->onUpdate = [&](Probe&) {
    made[10]->set_enabled(false);
    made[5]->set_enabled(true);
  };
  Object::DestroyImmediate(made[11]->sceneObject());
  Take();
  Step();
  // Early kinds first, then plain, then late; each by when it was made. P10, turned off
  // ahead of the walk, is not called; P5 joined during it and runs from the next one.
  auto updates = [](const Journal& all) {
    Journal out;
    for (const std::string& line : all)
      if (line.ends_with(".Update")) out.push_back(line.substr(0, line.size() - 7));
    return out;
  };
  EXPECT_EQ(updates(Take()), (Journal{"P1", "P7", "P0", "P3", "P6", "P9", "P8"}));
  made[1]->onUpdate = nullptr;
  Step();
  EXPECT_EQ(updates(Take()), (Journal{"P1", "P7", "P0", "P3", "P6", "P9", "P5", "P8"}));
}

TEST_F(Lifecycle, FixedStepsRunZeroOrMoreTimesPerFrame) {
  Probe::journalFixedSteps() = true;
  auto p = Make("P");
  Step(1, 0.05f);   // fixed steps at 0.02 and 0.04
  Step(1, 0.005f);  // 0.055: none
  Step(1, 0.005f);  // 0.060: one
  int fixed = 0;
  for (auto& e : Take()) fixed += e == "P.FixedUpdate";
  EXPECT_EQ(fixed, 3);
  EXPECT_NEAR(engine::Time::fixedTime(), 0.06f, 1e-5f);
}

TEST_F(Lifecycle, InactiveParentDefersWakeUntilActivated) {
  auto parent = SceneObject::Create("Parent");
  parent->SetActive(false);
  auto child = Make("Child", parent->transform());
  Step();
  EXPECT_TRUE(Take().empty());
  EXPECT_FALSE(child->isActiveAndEnabled());

  parent->SetActive(true);
  EXPECT_EQ(Take(), (Journal{"Child.Awake", "Child.OnEnable"}));
  Step();
  EXPECT_EQ(Take(), (Journal{"Child.Start", "Child.Update", "Child.LateUpdate"}));

  // Disabling and enabling again gives no second wake or start.
  child->set_enabled(false);
  Step();
  child->set_enabled(true);
  Step();
  EXPECT_EQ(Take(),
            (Journal{"Child.OnDisable", "Child.OnEnable", "Child.Update", "Child.LateUpdate"}));
  parent->SetActive(false);
  EXPECT_EQ(Take(), (Journal{"Child.OnDisable"}));
}

TEST_F(Lifecycle, ComponentAddedMidFrameStartsOnceBeforeItsFirstUpdate) {
  auto a = Make("A");
  Step();
  Take();
  a->onUpdate = [](Probe&) {
    if (SceneObject::Find("Late")) return;
    Make("Late");
  };
  Step();
  EXPECT_EQ(Take(), (Journal{"A.Update", "Late.Awake", "Late.OnEnable", "Late.Start",
                             "A.LateUpdate", "Late.LateUpdate"}));
  Step();
  EXPECT_EQ(Take(), (Journal{"A.Update", "Late.Update", "A.LateUpdate", "Late.LateUpdate"}));
}

TEST_F(Lifecycle, DeferredDestroyKeepsTheObjectListedUntilTheFrameEnds) {
  auto x = SceneObject::Create("X");
  auto child = Make("XChild", x->transform());
  x->AddComponent<Probe>();
  auto watcher = Make<LateProbe>("W");
  Step();
  Take();

  bool listedInLateUpdate = false;
  watcher->onUpdate = [&](Probe&) { Object::Destroy(x); };
  watcher->onLateUpdate = [&](Probe&) {
    listedInLateUpdate = SceneObject::Find("X") != nullptr && engine::IsAlive(x);
  };
  Step();
  EXPECT_TRUE(listedInLateUpdate);
  EXPECT_FALSE(engine::IsAlive(x));
  EXPECT_FALSE(engine::IsAlive(child));
  EXPECT_EQ(x->name(), "X");  // the handle stays usable
  EXPECT_EQ(SceneObject::Find("X"), nullptr);
  Journal j = Take();
  Journal destroyEvents(j.end() - 4, j.end());
  EXPECT_EQ(destroyEvents,
            (Journal{"X.OnDisable", "XChild.OnDisable", "X.OnDestroy", "XChild.OnDestroy"}));
  Step();
  for (auto& e : Take()) EXPECT_EQ(e.rfind("W.", 0), 0u) << e;
}

TEST_F(Lifecycle, ObjectDestroyingItselfImmediatelyInsideItsHandler) {
  auto self = Make("Self");
  auto after = Make("After");
  Step();
  Take();
  std::string nameAfterDestroy;
  self->onUpdate = [&](Probe& p) {
    Object::DestroyImmediate(p.sceneObject());
    // Still in memory while this handler runs.
    nameAfterDestroy = std::to_string(p.GetInstanceID()) + "/" + std::to_string(p.updates);
  };
  std::string id = std::to_string(self->GetInstanceID());
  self.reset();  // only the engine holds it now
  Step();
  EXPECT_EQ(nameAfterDestroy, id + "/2");
  EXPECT_EQ(Take(), (Journal{"Self.Update", "Self.OnDisable", "Self.OnDestroy", "After.Update",
                             "After.LateUpdate"}));
  EXPECT_EQ(SceneObject::Find("Self"), nullptr);
}

TEST_F(Lifecycle, BehaviourDestroyedImmediatelyAheadOfTheWalkIsNotCalledAndNotRead) {
  auto killer = Make("Killer");
  auto victim = Make("Victim");
  Step();
  Take();
  SceneObject* target = victim->sceneObject();
  victim.reset();  // only the engine holds it: the destroy frees it unless the walk keeps it
  killer->onUpdate = [&](Probe&) {
    if (target) Object::DestroyImmediate(target);
    target = nullptr;
  };
  Step();
  EXPECT_EQ(Take(), (Journal{"Killer.Update", "Victim.OnDisable", "Victim.OnDestroy",
                             "Killer.LateUpdate"}));
}

TEST_F(Lifecycle, SceneLoadRequestedFromAHandlerTakesEffectAtTheFrameEnd) {
  SceneManager::Register("One", [](engine::Scene&) {
    Make("First");
    auto keeper = SceneObject::Create("Keeper");
    keeper->AddComponent<Probe>();
    Object::DontDestroyOnLoad(keeper.get());
  });
  SceneManager::Register("Two", [](engine::Scene&) { Make("Second"); });
  player().Start("One");
  Step();
  Take();

  auto first = SceneObject::Find("First")->GetComponent<Probe>();
  first->onUpdate = [](Probe&) { EXPECT_TRUE(SceneManager::LoadScene("Two")); };
  Step();
  Journal j = Take();
  EXPECT_EQ(j, (Journal{"First.Update", "Keeper.Update", "First.LateUpdate", "Keeper.LateUpdate",
                        "First.OnDisable", "First.OnDestroy", "Second.Awake", "Second.OnEnable"}));
  EXPECT_EQ(SceneManager::GetActiveScene().name(), "Two");
  EXPECT_NE(SceneObject::Find("Keeper"), nullptr);

  EXPECT_FALSE(SceneManager::LoadScene("Nowhere"));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "Nowhere"));
}

TEST_F(Lifecycle, AnErrorInAHandlerIsLoggedWithItsStackAndTheFrameGoesOn) {
  auto thrower = Make<EarlyProbe>("Thrower");
  auto other = Make("Other");
  Step();
  Take();
  thrower->onUpdate = [](Probe&) { throw engine::Exception("boom in update"); };
  thrower->onLateUpdate = [](Probe&) { throw std::runtime_error("plain failure"); };
  other->onMessage = [](std::string_view, const engine::MessageArg&) -> bool {
    throw engine::Exception("boom in message");
  };
  Step();
  other->sceneObject()->SendMessage("Ping", {}, engine::SendMessageOptions::DontRequireReceiver);
  engine::PostQueue::Main()->Post([] { throw engine::Exception("boom in posted work"); });
  Step();

  EXPECT_EQ(other->updates, 3);
  auto errors = log_.messages(LogLevel::Error);
  for (const char* text :
       {"boom in update", "plain failure", "boom in message", "boom in posted work"}) {
    auto it = std::find_if(errors.begin(), errors.end(),
                           [&](const std::string& e) { return e.rfind(text, 0) == 0; });
    ASSERT_NE(it, errors.end()) << text;
    // The message, a newline, then the frames of the stack.
    std::string trace = it->substr(std::string(text).size());
    ASSERT_GT(trace.size(), 1u) << text;
    EXPECT_EQ(trace[0], '\n');
    EXPECT_NE(trace.find("  at "), std::string::npos) << *it;
  }
  // Our own errors remember where they were raised.
  auto update = std::find_if(errors.begin(), errors.end(), [](const std::string& e) {
    return e.rfind("boom in update", 0) == 0;
  });
  EXPECT_NE(update->find("lifecycle_test.cpp"), std::string::npos) << *update;
}

TEST_F(Lifecycle, PostQueueRunsWorkFromManyThreadsInOrderOncePerFrame) {
  auto queue = engine::PostQueue::Main();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue->Post([&, t, i] { seen[t].push_back(i); });
    });
  for (auto& t : threads) t.join();
  bool postedDuringDrainRan = false;
  queue->Post([&] { queue->Post([&] { postedDuringDrainRan = true; }); });
  Step();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end()));
  }
  EXPECT_FALSE(postedDuringDrainRan);  // waits for the next frame
  Step();
  EXPECT_TRUE(postedDuringDrainRan);
}

TEST_F(Lifecycle, LoadHooksRunAroundTheFirstScene) {
  engine::LoadHooks::Add(engine::LoadStage::AfterSceneLoad, "after",
                         [] { journal().push_back("hook.after"); });
  engine::LoadHooks::Add(engine::LoadStage::BeforeSceneLoad, "before", [] {
    journal().push_back("hook.before");
    throw engine::Exception("a failing hook does not stop the others");
  });
  engine::LoadHooks::Add(engine::LoadStage::BeforeSceneLoad, "before2",
                         [] { journal().push_back("hook.before2"); });
  engine::LoadHooks::Add(engine::LoadStage::SubsystemRegistration, "registration",
                         [] { journal().push_back("hook.registration"); });
  SceneManager::Register("S", [](engine::Scene&) { Make("InScene"); });
  player().Start("S");
  EXPECT_EQ(Take(), (Journal{"hook.registration", "hook.before", "hook.before2", "InScene.Awake",
                             "InScene.OnEnable", "hook.after"}));
  EXPECT_THROW(player().Start("Missing"), engine::Exception);
}

TEST_F(Lifecycle, EditModeCallsOnlyEditModeComponents) {
  engine::Application::set_isPlaying(false);
  Make("Play");
  Make<EditProbe>("Edit");
  Step();
  EXPECT_EQ(Take(), (Journal{"Edit.Awake", "Edit.OnEnable", "Edit.Start", "Edit.Update",
                             "Edit.LateUpdate"}));
}

TEST_F(Lifecycle, MessagesFocusPauseQuitAndHierarchyChanges) {
  auto a = Make("A");
  auto b = Make("B");
  a->sceneObject()->AddComponent<Probe>();  // a second receiver on A
  int received = 0;
  for (auto& c : a->sceneObject()->GetComponents(Probe::StaticType()))
    std::static_pointer_cast<Probe>(c)->onMessage = [&](std::string_view m,
                                                        const engine::MessageArg& arg) {
      received += m == "Hit" && std::get<std::string>(arg) == "x";
      return m == "Hit";
    };
  EXPECT_EQ(a->sceneObject()->SendMessage("Hit", std::string("x")), 2);
  EXPECT_EQ(received, 2);
  EXPECT_EQ(b->sceneObject()->SendMessage("Hit"), 0);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "SendMessage Hit has no receiver!"));
  Take();

  b->transform()->SetParent(a->transform());
  EXPECT_EQ(Take(), (Journal{"B.ParentChanged", "A.ChildrenChanged", "A.ChildrenChanged"}));
  player().SetFocus(false);
  player().SetPause(true);
  player().Quit();
  player().Quit();
  // Creation order: A's first probe, B's, then A's second.
  EXPECT_EQ(Take(), (Journal{"A.Focus0", "B.Focus0", "A.Focus0", "A.Pause1", "B.Pause1", "A.Pause1",
                             "A.Quit", "B.Quit", "A.Quit"}));
}

}  // namespace
