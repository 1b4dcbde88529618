// Clip-event listeners on animators: keys, shared clips, removal, and the scripts' side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/lua/callable.h"
#include "script/lua_env_util.h"
#include "script/lua_state_listener.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"
#include "toolkit/animation_event_listener.h"

namespace {

using engine::AnimationClip;
using engine::AnimationEvent;
using engine::Animator;
using engine::AnimatorController;
using engine::LogLevel;
using engine::Ref;
using engine::SceneObject;
using engine::WrapMode;
using krodu::AnimationEventListener;
using krodu::AnimatorExtend;
using krodu::AnimEventDelegate;

class AnimEvents : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // One second at 30 frames a second; frame 15 sits at 0.5 s.
    for (const char* name : {"attack", "Run", "Running", "xRun"})
      controller_->animationClips.push_back(std::make_shared<AnimationClip>(name, 1.0f, 30.0f));
    animator_ = Animated("animated");
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }

  Ref<AnimationClip> Clip(const std::string& name) const {
    return AnimatorExtend::GetAnimationClip(animator_.get(), name);
  }
  Ref<Animator> Animated(const std::string& name) {
    auto animator = SceneObject::Create(name)->AddComponent<Animator>();
    animator->runtimeAnimatorController = controller_;
    return animator;
  }
  // A callback that appends `label` to `calls_`.
  AnimEventDelegate Note(std::string label) {
    return AnimEventDelegate(
        [this, label](const Ref<AnimationEvent>&) { calls_.push_back(label); });
  }
  static int EventsOf(const AnimationClip& clip, const SceneObject* owner) {
    int n = 0;
    for (const auto& e : clip.events()) n += e->objectReferenceParameter.get() == owner;
    return n;
  }
  static Ref<AnimationEventListener> ListenerOf(const Ref<Animator>& a) {
    return a->sceneObject()->GetComponent<AnimationEventListener>();
  }
  // Plays the clip from its start for one second in quarter-second frames.
  void PlayThrough(const Ref<Animator>& a, const std::string& clip) {
    AnimatorExtend::Play(a.get(), clip, false);
    Step(4, 0.25f);
  }
  void RunLua(const std::string& code) {
    if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
    testing_support::RunLuaChunk(*krodu::LuaEnvUtil::LuaEnv, code);
  }
  void SetGlobal(const char* name, const Ref<Animator>& a) {
    if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
    lua_State* L = krodu::LuaEnvUtil::LuaEnv->state();
    engine::lua::Push(L, a);
    lua_setglobal(L, name);
  }

  Ref<AnimatorController> controller_ = std::make_shared<AnimatorController>();
  Ref<Animator> animator_;
  std::vector<std::string> calls_;
};

TEST_F(AnimEvents, KeysAndTimesOfFrames) {
  struct Case {
    int frame;
    const char* key;
    float time;
  } cases[] = {{15, "attack_#@@#_15", 0.5f},
               {0, "attack_#@@#_0", 0},
               {-1, "attack_#@@#_-1", 1},
               {-3, "attack_#@@#_-3", 1}};
  auto clip = Clip("attack");
  for (const Case& c : cases) {
    AnimatorExtend::AddAnimationListener(animator_.get(), "attack", c.frame, Note(c.key));
    const auto& events = clip->events();
    auto e = std::find_if(events.begin(), events.end(),
                          [&](const auto& x) { return x->stringParameter == c.key; });
    ASSERT_NE(e, events.end()) << c.key;
    EXPECT_EQ((*e)->time, c.time) << c.key;
    EXPECT_EQ((*e)->functionName, "OnAnimEvent");
    EXPECT_EQ((*e)->objectReferenceParameter, animator_->sceneObject()->shared_from_this());
    EXPECT_EQ((*e)->messageOptions, engine::SendMessageOptions::DontRequireReceiver);
  }
  EXPECT_EQ(ListenerOf(animator_)->animator, animator_);
  EXPECT_EQ(ListenerOf(animator_)->animationEventDataMap.size(), 4u);
  PlayThrough(animator_, "attack");
  // By time; the two end keys in the order added.
  EXPECT_EQ(calls_, (std::vector<std::string>{"attack_#@@#_0", "attack_#@@#_15", "attack_#@@#_-1",
                                              "attack_#@@#_-3"}));
}

TEST_F(AnimEvents, ObjectsSharingAControllerHearOnlyTheirOwnEvents) {
  auto other = Animated("other");
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 12, Note("mine"));
  AnimatorExtend::AddAnimationListener(other.get(), "attack", 12, Note("theirs"));
  auto clip = Clip("attack");
  EXPECT_EQ(clip->events().size(), 2u);  // one per object
  PlayThrough(animator_, "attack");
  EXPECT_EQ(calls_, std::vector<std::string>{"mine"});
  calls_.clear();
  PlayThrough(other, "attack");
  EXPECT_EQ(calls_, std::vector<std::string>{"theirs"});

  // Destroying an object takes its events off the shared clip.
  engine::Object::DestroyImmediate(other->sceneObject());
  EXPECT_EQ(clip->events().size(), 1u);
  EXPECT_EQ(EventsOf(*clip, animator_->sceneObject()), 1);
}

TEST_F(AnimEvents, CallbacksOfAKeyComeAndGoWithTheirEvent) {
  auto clip = Clip("attack");
  auto first = Note("first"), second = Note("second");
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 12, first);
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 12, second);
  EXPECT_EQ(clip->events().size(), 1u);
  PlayThrough(animator_, "attack");
  EXPECT_EQ(calls_, (std::vector<std::string>{"first", "second"}));

  AnimatorExtend::RemoveAnimationListener(animator_.get(), "attack", 12, first);
  EXPECT_EQ(clip->events().size(), 1u);
  AnimatorExtend::RemoveAnimationListener(animator_.get(), "attack", 12,
                                          Note("second"));  // not equal
  EXPECT_EQ(clip->events().size(), 1u);
  AnimatorExtend::RemoveAnimationListener(animator_.get(), "attack", 12, second);
  EXPECT_TRUE(clip->events().empty());
  EXPECT_TRUE(ListenerOf(animator_)->animationEventDataMap.empty());

  // Back again, and the same callback twice counts twice.
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 12, first);
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 12, first);
  calls_.clear();
  PlayThrough(animator_, "attack");
  EXPECT_EQ(calls_, (std::vector<std::string>{"first", "first"}));
}

TEST_F(AnimEvents, RemovingDropsTheMostRecentEqualRegistration) {
  AnimEventDelegate a = Note("a"), b = Note("b");
  AnimEventDelegate all;
  all.Add(a);
  all.Add(b);
  all.Add(a);
  EXPECT_TRUE(all.Remove(a));
  calls_.clear();
  all.Invoke(nullptr);
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(all.Remove(Note("a")));
  EXPECT_TRUE(all.Remove(b));
  EXPECT_TRUE(all.Remove(a));
  EXPECT_FALSE(all);
}

TEST_F(AnimEvents, SetCompleteListenerLeavesOnlyTheLastCallback) {
  AnimatorExtend::SetAnimationCompleteListener(animator_.get(), "attack", Note("one"));
  AnimatorExtend::AddAnimationCompleteListener(animator_.get(), "attack", Note("two"));
  AnimatorExtend::SetAnimationCompleteListener(animator_.get(), "attack", Note("three"));
  EXPECT_EQ(Clip("attack")->events().size(), 1u);
  PlayThrough(animator_, "attack");
  EXPECT_EQ(calls_, std::vector<std::string>{"three"});

  AnimatorExtend::ClearAnimationCompleteListener(animator_.get(), "attack");
  EXPECT_TRUE(Clip("attack")->events().empty());
}

TEST_F(AnimEvents, ClearingAClipNameLeavesClipsWhoseNamesContainIt) {
  const char* clips[] = {"Run", "Running", "xRun"};
  struct Case {
    const char* cleared;
    std::vector<std::string> heard;  // the clips whose callbacks remain
  } cases[] = {
      {"Run", {"Running", "xRun"}},
      {"Running", {"Run", "xRun"}},
      {"Runn", {"Run", "Running", "xRun"}},  // a prefix of a name is no name
  };
  for (const Case& c : cases) {
    auto listenerOwner = Animated("runner");
    for (const char* clip : clips) {
      AnimatorExtend::AddAnimationListener(listenerOwner.get(), clip, 3, Note(clip));
      AnimatorExtend::AddAnimationCompleteListener(listenerOwner.get(), clip, Note(clip));
    }
    AnimatorExtend::ClearAnimationListener(listenerOwner.get(), c.cleared);
    calls_.clear();
    std::vector<std::string> heard;
    for (const char* clip : clips) {
      int events = EventsOf(*Clip(clip), listenerOwner->sceneObject());
      EXPECT_EQ(events, std::count(c.heard.begin(), c.heard.end(), clip) ? 2 : 0)
          << "cleared " << c.cleared << ", clip " << clip;
      PlayThrough(listenerOwner, clip);
    }
    for (const auto& label : c.heard) heard.insert(heard.end(), 2, label);
    EXPECT_EQ(calls_, heard) << "cleared " << c.cleared;
    EXPECT_EQ(ListenerOf(listenerOwner)->animationEventDataMap.size(), heard.size())
        << "cleared " << c.cleared;
    engine::Object::DestroyImmediate(listenerOwner->sceneObject());
  }
  EXPECT_TRUE(AnimationEventListener::IsKeyOfClip("Run_#@@#_-1", "Run"));
  EXPECT_FALSE(AnimationEventListener::IsKeyOfClip("a_#@@#_1_#@@#_2", "a"));  // of clip "a_#@@#_1"
  EXPECT_FALSE(AnimationEventListener::IsKeyOfClip("Run_#@@#_", "Run"));
}

TEST_F(AnimEvents, EventsThatAreNotOursAreIgnored) {
  auto clip = Clip("attack");
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 6, Note("ours"));
  // An authored event for the listener's function, with a key no one registered, and one
  // that names another object.
  AnimationEvent authored;
  authored.time = 0.25f;
  authored.functionName = "OnAnimEvent";
  authored.stringParameter = "authored";
  authored.objectReferenceParameter = animator_->sceneObject()->shared_from_this();
  clip->AddEvent(authored);
  authored.stringParameter = "attack_#@@#_6";
  authored.objectReferenceParameter = SceneObject::Create("elsewhere");
  clip->AddEvent(authored);
  PlayThrough(animator_, "attack");
  EXPECT_EQ(calls_, std::vector<std::string>{"ours"});
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);

  // ClearAll takes only this object's events off.
  AnimatorExtend::ClearAllAnimationListeners(animator_.get());
  EXPECT_EQ(clip->events().size(), 1u);
  EXPECT_EQ(clip->events()[0]->stringParameter, "attack_#@@#_6");
}

TEST_F(AnimEvents, MissingPiecesDoNothingOrRaiseAsTheyShould) {
  AnimatorExtend::AddAnimationListener(animator_.get(), "missing", 1, Note("x"));
  AnimatorExtend::AddAnimationListener(animator_.get(), "", 1, Note("x"));
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 1, AnimEventDelegate());
  auto listener = ListenerOf(animator_);
  ASSERT_TRUE(listener);  // fetched (made) even when no clip matches
  EXPECT_TRUE(listener->animationEventDataMap.empty());
  EXPECT_TRUE(Clip("attack")->events().empty());

  // Play with an unknown name leaves the animator alone.
  AnimatorExtend::Play(animator_.get(), "attack", true);
  EXPECT_EQ(Clip("attack")->wrapMode, WrapMode::Loop);
  Step(1, 0.25f);
  AnimatorExtend::Play(animator_.get(), "missing", false);
  EXPECT_EQ(animator_->currentClip(), Clip("attack"));
  EXPECT_EQ(animator_->time(), 0.25);

  EXPECT_EQ(AnimatorExtend::GetAnimationClip(nullptr, "attack"), nullptr);
  EXPECT_FALSE(AnimatorExtend::IsHaveAnimation(animator_.get(), std::nullopt));
  EXPECT_THROW(AnimatorExtend::AddAnimationListener(nullptr, "attack", 1, Note("x")),
               engine::Exception);

  // Without a controller: removals raise, ClearAll only empties the map.
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 1, Note("x"));
  animator_->runtimeAnimatorController = nullptr;
  EXPECT_THROW(AnimatorExtend::ClearAnimationFrameListener(animator_.get(), "attack", 1),
               engine::Exception);
  EXPECT_NO_THROW(AnimatorExtend::ClearAnimationListener(animator_.get(), "idle"));  // no key
  EXPECT_NO_THROW(AnimatorExtend::ClearAllAnimationListeners(animator_.get()));
  EXPECT_TRUE(listener->animationEventDataMap.empty());
}

TEST_F(AnimEvents, AFailingCallbackEndsItsEventAndIsLogged) {
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 3, Note("before"));
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 3,
                                       AnimEventDelegate([](const Ref<AnimationEvent>&) {
                                         throw engine::Exception("broken callback");
                                       }));
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 3, Note("after"));
  AnimatorExtend::AddAnimationListener(animator_.get(), "attack", 20, Note("later event"));
  PlayThrough(animator_, "attack");
  EXPECT_EQ(calls_, (std::vector<std::string>{"before", "later event"}));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "broken callback"));
}

TEST_F(AnimEvents, StateBehavioursOfTheController) {
  auto full = std::make_shared<krodu::LuaFullStateMachineBehavior>();
  auto four = std::make_shared<krodu::LuaStateMachineBehavior>();
  controller_->states.push_back({"Idle", "", 1, true, false, {full, four}});
  EXPECT_EQ(AnimatorExtend::GetLuaStateMachineBehavior(animator_.get()), four);
  EXPECT_EQ(AnimatorExtend::GetLuaFullStateMachineBehavior(animator_.get()), full);
  controller_->states.clear();
  EXPECT_EQ(AnimatorExtend::GetLuaStateMachineBehavior(animator_.get()), nullptr);
}

TEST_F(AnimEvents, ScriptsListenPlayAndRemoveByFunction) {
  auto other = Animated("other");
  SetGlobal("animator", animator_);
  SetGlobal("other", other);
  RunLua(R"(
    heard = {}
    local function onHit(e)
      heard[#heard + 1] = {e.stringParameter, e.time, e.objectReferenceParameter == animator.sceneObject}
    end
    local function onEnd(e) heard[#heard + 1] = {"end"} end
    assert(animator:IsHaveAnimation("attack") and not animator:IsHaveAnimation("nope"))
    assert(animator:GetAnimationClip("attack").name == "attack")
    assert(AnimatorExtend.GetAnimationClip(nil, "attack") == nil)
    assert(AnimatorExtend.IsHaveAnimation(nil, "attack") == false)
    animator:AddAnimationListener("attack", 15, onHit)
    animator:AddAnimationCompleteListener("attack", onEnd)
    other:AddAnimationListener("attack", 15, function() heard[#heard + 1] = {"other"} end)
    animator:Play("attack", false)
    remover = onHit
  )");
  EXPECT_EQ(Clip("attack")->wrapMode, WrapMode::Once);
  Step(4, 0.25f);
  RunLua(R"(
    assert(#heard == 2, #heard)
    assert(heard[1][1] == "attack_#@@#_15" and heard[1][2] == 0.5 and heard[1][3], tostring(heard[1][1]))
    assert(heard[2][1] == "end")
    -- The same function, however it is held, removes its registration.
    animator:RemoveAnimationListener("attack", 15, remover)
    local listener = animator.sceneObject:GetComponent(Types.AnimationEventListener)
    assert(listener and listener.OnAnimEvent == nil)
    listener:ClearEvent("attack")
    animator:Play("attack", Engine.WrapMode.Loop)
  )");
  EXPECT_EQ(Clip("attack")->wrapMode, WrapMode::Loop);
  EXPECT_EQ(EventsOf(*Clip("attack"), animator_->sceneObject()), 0);
  EXPECT_EQ(EventsOf(*Clip("attack"), other->sceneObject()), 1);
}

TEST_F(AnimEvents, ScriptErrorsReachTheirCallerOrTheLog) {
  SetGlobal("animator", animator_);
  RunLua(R"(
    calls = 0
    animator:AddAnimationListener("attack", 3, function() calls = calls + 1; error("script failed") end)
    animator:AddAnimationListener("attack", 3, function() calls = calls + 10 end)
    animator:Play("attack", false)
  )");
  Step(4, 0.25f);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "script failed"));
  RunLua(R"(
    assert(calls == 1, calls)
    animator.runtimeAnimatorController = nil
    local ok, err = pcall(function() animator:ClearAnimationFrameListener("attack", 3) end)
    assert(not ok and tostring(err):find("no controller"), tostring(err))
    assert(pcall(function() animator:ClearAllAnimationListeners() end))
  )");
}

}  // namespace
