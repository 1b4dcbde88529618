#include "engine/kinds/animation.h"

#include "engine/core/runtime.h"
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
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<int>(h);
}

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
  auto list = behaviours;
  for (auto& b : list)
    if (IsAlive(b)) Runtime::Guard([&] { call(*b); });
}
}  // namespace

bool Animator::Play(const std::string& stateName) {
  if (!runtimeAnimatorController) return false;
  const auto& states = runtimeAnimatorController->states;
  int next = -1;
  for (int i = 0; i < static_cast<int>(states.size()); ++i)
    if (states[i].name == stateName) next = i;
  if (next < 0) return false;
  Ref<Animator> keep = RefOf(this);
  Ref<AnimatorController> controller = runtimeAnimatorController;
  const std::string& nextMachine = controller->states[next].machine;
  if (const AnimatorController::State* old = Current()) {
    AnimatorStateInfo info = info_;
    std::string oldMachine = old->machine;
    ForEach(old->behaviours, [&](StateMachineBehaviour& b) { b.OnStateExit(this, info, 0); });
    if (oldMachine != nextMachine)
      if (const auto* m = Machine(oldMachine))
        ForEach(m->behaviours, [&](StateMachineBehaviour& b) {
          b.OnStateMachineExit(this, StringToHash(oldMachine));
        });
  }
  std::string previousMachine = Current() ? Current()->machine : std::string();
  current_ = next;
  const AnimatorController::State& state = controller->states[next];
  info_ = AnimatorStateInfo{};
  info_.shortNameHash = StringToHash(state.name);
  info_.fullPathHash =
      StringToHash((state.machine.empty() ? "Base Layer" : state.machine) + "." + state.name);
  info_.length = state.length;
  info_.loop = state.loop;
  info_.speed = speed;
  if (state.machine != previousMachine || previousMachine.empty())
    if (const auto* m = Machine(state.machine))
      ForEach(m->behaviours, [&](StateMachineBehaviour& b) {
        b.OnStateMachineEnter(this, StringToHash(state.machine));
      });
  AnimatorStateInfo info = info_;
  ForEach(state.behaviours, [&](StateMachineBehaviour& b) { b.OnStateEnter(this, info, 0); });
  return true;
}

const AnimatorStateInfo& Animator::GetCurrentAnimatorStateInfo(int) const {
  return info_;
}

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
  const AnimatorController::State* state = Current();
  if (!state) return;
  Ref<Animator> keep = RefOf(this);
  auto behaviours = state->behaviours;
  bool ik = state->ikPass;
  if (info_.length > 0) info_.normalizedTime += Time::deltaTime() * speed / info_.length;
  AnimatorStateInfo info = info_;
  ForEach(behaviours, [&](StateMachineBehaviour& b) { b.OnStateUpdate(this, info, 0); });
  if (applyRootMotion)
    ForEach(behaviours, [&](StateMachineBehaviour& b) { b.OnStateMove(this, info, 0); });
  if (ik) ForEach(behaviours, [&](StateMachineBehaviour& b) { b.OnStateIK(this, info, 0); });
}

}  // namespace engine
