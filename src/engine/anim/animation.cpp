/*
 * Plays animator states or bare clips and tells scripts about it. Play finds the target, calls the
 * exit behaviours of the old state, resets the playhead and calls the enter behaviours. Update
 * then moves the playhead, has DeliverEvents send the clip events it passed, and calls the
 * behaviours of the current state. Handlers may call Play again or destroy the animator at any of
 * these points, so the code works on copies and held references, and compares plays_ to notice a
 * newer Play.
 */
#include "engine/anim/animation.h"

#include <algorithm>
#include <cmath>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/render/components.h"

namespace engine {

KRODU_DEFINE_TYPE(StateMachineBehaviour, "Engine.StateMachineBehaviour")
KRODU_DEFINE_TYPE(AnimatorController, "Engine.AnimatorController")

KRODU_DEFINE_TYPE(Animation, "Engine.Animation", {.singleInstance = true})
KRODU_DEFINE_TYPE(Animator, "Engine.Animator", {.singleInstance = true})
KRODU_DEFINE_TYPE(PositionConstraint, "Engine.PositionConstraint", {.singleInstance = true})
KRODU_DEFINE_TYPE(SkeletalAnimation2D, "Engine.SkeletalAnimation2D",
                  {.singleInstance = true,
                   .required = {&MeshFilter::StaticType, &MeshRenderer::StaticType}})

int StringToHash(std::string_view name) {
  // FNV-1a over the bytes, wrapping at 32 bits. The unsigned char matters: a sign-extended byte
  // above 127 would change the hash.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<int>(h);
}

// Null while a bare clip plays, where current_ is -1, and when a replaced controller has too few
// states for the index.
const AnimatorController::State* Animator::Current() const {
  if (!runtimeAnimatorController || current_ < 0 ||
      current_ >= static_cast<int>(runtimeAnimatorController->states.size()))
    return nullptr;
  return &runtimeAnimatorController->states[current_];
}

const AnimatorController::StateMachine* Animator::Machine(const std::string& name) const {
  if (!runtimeAnimatorController || name.empty()) return nullptr;
  for (const auto& m : runtimeAnimatorController->machines)
    if (m.name == name) return &m;
  return nullptr;
}

namespace {
// A behaviour's failure is logged and the next one is called.
template <class F>
void ForEach(const std::vector<Ref<StateMachineBehaviour>>& behaviours, F&& call) {
  // Iterates over a copy, because a behaviour may change the list it was called from.
  auto list = behaviours;
  for (auto& b : list)
    if (IsAlive(b)) Runtime::Guard([&] { call(*b); });
}
}  // namespace

bool Animator::Play(const std::string& stateName, int layer, float normalizedTime) {
  if (!runtimeAnimatorController || layer < -1 || layer > 0) return false;
  // Held for the whole call: states and nextMachine refer into this controller even if a behaviour
  // replaces runtimeAnimatorController.
  Ref<AnimatorController> controller = runtimeAnimatorController;
  const auto& states = controller->states;
  int next = -1;
  // Without a break the last state of a duplicated name wins; in the clip search below the first
  // one does.
  for (int i = 0; i < static_cast<int>(states.size()); ++i)
    if (states[i].name == stateName) next = i;
  Ref<AnimationClip> clip;
  if (next >= 0) {
    clip = states[next].motion;
  } else {
    for (const auto& c : controller->animationClips)
      if (c && c->name() == stateName) {
        clip = c;
        break;
      }
    // Fails before anything is changed, so the current state plays on.
    if (!clip) return false;
  }
  Ref<Animator> keep = RefOf(this);
  // A named empty string lets the reference below bind without a temporary copy.
  static const std::string kTopMachine;
  const std::string& nextMachine = next >= 0 ? controller->states[next].machine : kTopMachine;
  if (const AnimatorController::State* old = Current()) {
    // Copied because an exit behaviour may call Play, which overwrites info_ and the current
    // state.
    AnimatorStateInfo info = info_;
    std::string oldMachine = old->machine;
    ForEach(old->behaviours, [&](StateMachineBehaviour& b) { b.OnStateExit(this, info, 0); });
    // A move between two states of one machine leaves the machine running, so neither its exit nor
    // its enter is called.
    if (oldMachine != nextMachine)
      if (const auto* m = Machine(oldMachine))
        ForEach(m->behaviours, [&](StateMachineBehaviour& b) {
          b.OnStateMachineExit(this, StringToHash(oldMachine));
        });
  }
  // Read again after the exit calls, as one of them may have started another state.
  std::string previousMachine = Current() ? Current()->machine : std::string();
  current_ = next;
  clip_ = clip;
  ++plays_;
  const AnimatorController::State* state = next >= 0 ? &controller->states[next] : nullptr;
  info_ = AnimatorStateInfo{};
  info_.shortNameHash = StringToHash(stateName);
  // State Run in machine Move hashes "Move.Run"; at the top level it hashes "Base Layer.Run".
  info_.fullPathHash =
      StringToHash((nextMachine.empty() ? "Base Layer" : nextMachine) + "." + stateName);
  // Without a clip there must be a matched state, since the search above returned otherwise, so
  // state is not null here.
  info_.length = clip ? clip->length : state->length;
  info_.loop = clip ? clip->isLooping() : state->loop;
  info_.speed = speed;
  if (!std::isfinite(normalizedTime)) normalizedTime = 0;
  info_.normalizedTime = normalizedTime;
  // Start time 1.5 on a 2-second clip gives 3.0 seconds. A looping clip keeps that; any other is
  // clamped to 2.0.
  time_ = static_cast<double>(normalizedTime) * info_.length;
  if (clip && !clip->isLooping()) time_ = std::clamp(time_, 0.0, std::max<double>(clip->length, 0));
  // Lets the next Update fire events that sit exactly on the starting time.
  atStart_ = true;
  if (!state) return true;
  if (state->machine != previousMachine || previousMachine.empty())
    if (const auto* m = Machine(state->machine))
      ForEach(m->behaviours, [&](StateMachineBehaviour& b) {
        b.OnStateMachineEnter(this, StringToHash(state->machine));
      });
  AnimatorStateInfo info = info_;
  ForEach(state->behaviours, [&](StateMachineBehaviour& b) { b.OnStateEnter(this, info, 0); });
  return true;
}

const AnimatorStateInfo& Animator::GetCurrentAnimatorStateInfo(int) const {
  return info_;
}

// Lists behaviours of states first, then those of machines; one attached in several places appears
// several times.
std::vector<Ref<StateMachineBehaviour>> Animator::GetBehaviours(const TypeInfo& type) const {
  std::vector<Ref<StateMachineBehaviour>> out;
  if (!runtimeAnimatorController) return out;
  for (const auto& s : runtimeAnimatorController->states)
    for (const auto& b : s.behaviours)
      if (b->GetType().IsA(type)) out.push_back(b);
  for (const auto& m : runtimeAnimatorController->machines)
    for (const auto& b : m.behaviours)
      if (b->GetType().IsA(type)) out.push_back(b);
  return out;
}

void Animator::Update() {
  if (!Current() && !clip_) return;
  Ref<Animator> keep = RefOf(this);
  double from = time_;
  // Time stays unwrapped for looping clips: 5 seconds into a 2-second clip, normalizedTime is 2.5.
  double to = from + static_cast<double>(Time::deltaTime()) * speed;
  // A clip that does not wrap holds at the end it reached.
  if (clip_ && !clip_->isLooping()) to = std::clamp(to, 0.0, std::max<double>(clip_->length, 0));
  time_ = to;
  if (info_.length > 0) info_.normalizedTime = static_cast<float>(time_ / info_.length);
  info_.speed = speed;
  bool fromIncluded = atStart_;
  atStart_ = false;
  uint64_t play = plays_;
  if (clip_) DeliverEvents(from, to, fromIncluded);
  if (play != plays_ || !IsAlive(this)) return;  // a handler moved it on
  const AnimatorController::State* state = Current();
  if (!state) return;
  // Copied because a behaviour may call Play midway; the remaining calls still go to this state's
  // behaviours with the same info.
  auto behaviours = state->behaviours;
  bool ik = state->ikPass;
  AnimatorStateInfo info = info_;
  ForEach(behaviours, [&](StateMachineBehaviour& b) { b.OnStateUpdate(this, info, 0); });
  if (applyRootMotion)
    ForEach(behaviours, [&](StateMachineBehaviour& b) { b.OnStateMove(this, info, 0); });
  if (ik) ForEach(behaviours, [&](StateMachineBehaviour& b) { b.OnStateIK(this, info, 0); });
}

namespace {

// Where in the clip the playhead is at unwrapped time `t`.
double LocalTime(double t, double length, WrapMode mode) {
  // Needs a length above 0. With length 2, time 5 gives 1 in a loop; in ping-pong, time 3 lies on
  // the way back and also gives 1.
  if (mode == WrapMode::Loop) return t - std::floor(t / length) * length;
  double m = t - std::floor(t / (2 * length)) * (2 * length);
  return m <= length ? m : 2 * length - m;
}

struct Hit {
  double at;
  double pass;  // its loop (or ping-pong half): one loop's end comes before the next's start
  Ref<AnimationEvent> event;
};

}  // namespace

// The playhead went from `from` to `to` (unwrapped seconds; backwards for a negative
// speed). An event fires at each time it sits at strictly after `from` up to and including
// `to`; `from` itself counts only right after Play, where the playhead starts on it.
void Animator::DeliverEvents(double from, double to, bool fromIncluded) {
  const auto& events = clip_->events();
  if (events.empty()) return;
  const double length = clip_->length;
  // A clip of zero length counts as Once, which avoids dividing by a zero period below.
  const WrapMode mode = length > 0 && clip_->isLooping() ? clip_->wrapMode : WrapMode::Once;
  const bool forward = to >= from;
  const double lo = std::min(from, to), hi = std::max(from, to);
  const double fromLocal = mode == WrapMode::Once ? from : LocalTime(from, length, mode);
  std::vector<Hit> hits;
  auto consider = [&](double at, double pass, double local, const Ref<AnimationEvent>& e) {
    // The local check separates the two events that meet at a loop seam. Starting at 2.0 in a
    // 2-second loop, the event at clip time 0 fires and the one at clip time 2 does not.
    bool passed = at == from ? fromIncluded && local == fromLocal
                             : (forward ? at > from && at <= to : at < from && at >= to);
    if (passed) hits.push_back({at, pass, e});
  };
  // The events whose clip times lie in [a, b] (widened a little against rounding: `consider`
  // decides exactly), found by halving the time-ordered list. Events outside the clip are
  // never reached.
  const double slack = 1e-6 * std::max(length, 1.0);
  // The binary search relies on events being sorted by time.
  auto within = [&](double a, double b, auto&& visit) {
    a = std::max(a - slack, 0.0);
    b = std::min(b + slack, std::max(length, 0.0));
    if (a > b) return;
    auto first =
        std::lower_bound(events.begin(), events.end(), a,
                         [](const Ref<AnimationEvent>& e, double t) { return e->time < t; });
    for (auto it = first; it != events.end() && (*it)->time <= b; ++it) visit(*it);
  };
  if (mode == WrapMode::Once) {
    within(lo, hi, [&](const Ref<AnimationEvent>& e) { consider(e->time, 0, e->time, e); });
  } else {
    // Each pass of the playhead over a time: once per loop, twice per ping-pong cycle except
    // at the turning points, where the two passes are one.
    const double period = mode == WrapMode::Loop ? length : 2 * length;
    // Starts one period early against rounding; passes outside the range find nothing. With length
    // 2, going from 3.5 to 4.5 searches clip times 1.5 to 2 in pass 1 and 0 to 0.5 in pass 2.
    for (double k = std::floor(lo / period) - 1; k * period <= hi + slack; ++k) {
      const double start = k * period;
      within(lo - start, hi - start,
             [&](const Ref<AnimationEvent>& e) { consider(start + e->time, 2 * k, e->time, e); });
      // The way back mirrors the clip: with length 2 the period is 4, and an event at 0.5 is met
      // at 0.5 and again at 3.5.
      if (mode == WrapMode::PingPong)
        within(start + period - hi, start + period - lo, [&](const Ref<AnimationEvent>& e) {
          if (e->time > 0 && e->time < length)
            consider(start + period - e->time, 2 * k + 1, e->time, e);
        });
    }
  }
  if (hits.empty()) return;
  // Hits were gathered pass by pass, so they are put in playing order here. Equal times fall back
  // to the pass, and a full tie keeps the order of collection.
  std::stable_sort(hits.begin(), hits.end(), [forward](const Hit& a, const Hit& b) {
    if (a.at != b.at) return forward ? a.at < b.at : a.at > b.at;
    return forward ? a.pass < b.pass : a.pass > b.pass;
  });
  uint64_t play = plays_;
  for (const auto& h : hits) {
    SceneObject* target = sceneObject();
    // Checked before each message: once a handler calls Play or destroys the animator, the
    // remaining hits are dropped.
    if (play != plays_ || !IsAlive(this) || !target) break;
    target->SendMessage(h.event->functionName,
                        MessageArg(std::static_pointer_cast<Object>(h.event)),
                        h.event->messageOptions);
  }
}

}  // namespace engine
