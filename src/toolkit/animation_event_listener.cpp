#include "toolkit/animation_event_listener.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/scene_object.h"
#include "engine/lua/callable.h"
#include "script/lua_state_listener.h"

namespace krodu {

KRODU_DEFINE_TYPE(AnimationEventListener, "AnimationEventListener")

using engine::AnimationClip;
using engine::AnimationEvent;
using engine::Ref;

namespace {
constexpr std::string_view kKeySeparator = "_#@@#_";
}  // namespace

// --- the delegate ---

AnimEventDelegate::AnimEventDelegate(engine::lua::LuaFunction function) {
  if (function) callbacks_.push_back({nullptr, std::move(function)});
}

AnimEventDelegate::AnimEventDelegate(Function function) {
  if (function) callbacks_.push_back({std::make_shared<const Function>(std::move(function)), {}});
}

bool AnimEventDelegate::Callback::SameAs(const Callback& other) const {
  if (native || other.native) return native == other.native;
  return script.RawEquals(other.script);
}

void AnimEventDelegate::Add(const AnimEventDelegate& other) {
  callbacks_.insert(callbacks_.end(), other.callbacks_.begin(), other.callbacks_.end());
}

bool AnimEventDelegate::Remove(const AnimEventDelegate& other) {
  const size_t n = other.callbacks_.size();
  if (n == 0 || n > callbacks_.size()) return false;
  for (size_t start = callbacks_.size() - n + 1; start-- > 0;) {
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = callbacks_[start + i].SameAs(other.callbacks_[i]);
    if (same) {
      callbacks_.erase(callbacks_.begin() + static_cast<std::ptrdiff_t>(start),
                       callbacks_.begin() + static_cast<std::ptrdiff_t>(start + n));
      return true;
    }
  }
  return false;
}

void AnimEventDelegate::Invoke(const Ref<AnimationEvent>& event) const {
  // A copy: a callback may change the delegate it was called through, or free it.
  auto callbacks = callbacks_;
  for (const auto& c : callbacks) {
    if (c.native)
      (*c.native)(event);
    else if (c.script.alive())
      c.script.Invoke(event);
  }
}

// --- the listener ---

void AnimationEventListener::AnimationEventData::Invoke(const Ref<AnimationEvent>& event) const {
  animEventAction.Invoke(event);
}

std::string AnimationEventListener::EventKey(std::string_view clipName, int frameIndex) {
  return fmt::format("{}{}{}", clipName, kKeySeparator, frameIndex);
}

bool AnimationEventListener::IsKeyOfClip(std::string_view key, std::string_view clipName) {
  // The clip's name, the separator, then the frame exactly as EventKey writes it, so that
  // the keys of a clip whose name only contains this one never match.
  if (key.size() <= clipName.size() + kKeySeparator.size()) return false;
  if (key.substr(0, clipName.size()) != clipName) return false;
  if (key.substr(clipName.size(), kKeySeparator.size()) != kKeySeparator) return false;
  std::string_view frame = key.substr(clipName.size() + kKeySeparator.size());
  int value = 0;
  auto [end, error] = std::from_chars(frame.data(), frame.data() + frame.size(), value);
  return error == std::errc() && end == frame.data() + frame.size() &&
         frame == fmt::format("{}", value);
}

float AnimationEventListener::EventTime(const AnimationClip& clip, int frameIndex) {
  if (frameIndex < 0) return clip.length;
  return static_cast<float>(frameIndex) / clip.frameRate;
}

void AnimationEventListener::Awake() {
  if (engine::SceneObject* o = sceneObject()) animator = o->GetComponent<engine::Animator>();
}

bool AnimationEventListener::OnMessage(std::string_view message, const engine::MessageArg& arg) {
  if (message != kFunctionName) return false;
  const auto* object = std::get_if<Ref<engine::Object>>(&arg);
  OnAnimEvent(object ? engine::As<AnimationEvent>(*object) : nullptr);
  return true;
}

void AnimationEventListener::OnObjectDestroyed() {
  if (!animationEventDataMap.empty()) ClearAll();
}

bool AnimationEventListener::IsOwnEvent(const AnimationEvent& event) const {
  const engine::SceneObject* self = sceneObject();
  return self && event.objectReferenceParameter.get() == self;
}

template <class Drop>
void AnimationEventListener::StripClip(AnimationClip& clip, Drop drop) {
  const auto& events = clip.events();
  std::vector<Ref<AnimationEvent>> kept;
  kept.reserve(events.size());
  for (const auto& e : events)
    if (!drop(*e)) kept.push_back(e);
  if (kept.size() == events.size()) return;
  clip.set_events(kept);
}

template <class Drop>
void AnimationEventListener::Strip(const std::string& clipName, Drop drop) {
  if (!animator || !animator->runtimeAnimatorController)
    throw engine::Exception("AnimationEventListener: the animator has no controller");
  auto clips = animator->runtimeAnimatorController->animationClips;
  for (const auto& clip : clips)
    if (clip && clip->name() == clipName) StripClip(*clip, drop);
}

void AnimationEventListener::AddEventListener(const AnimName& animName,
                                              const AnimEventDelegate& callback) {
  AddEventListener(animName, -1, callback);
}

void AnimationEventListener::AddEventListener(const AnimName& animName, int frameIndex,
                                              const AnimEventDelegate& callback) {
  if (!animName || !callback) return;
  if (auto clip = AnimatorExtend::GetAnimationClip(animator.get(), animName))
    AddEventListener(clip, frameIndex, callback);
}

void AnimationEventListener::AddEventListener(const Ref<AnimationClip>& clip, int frameIndex,
                                              const AnimEventDelegate& callback) {
  if (!callback || !engine::IsAlive(clip)) return;
  std::string key = EventKey(clip->name(), frameIndex);
  auto entry = animationEventDataMap.find(key);
  if (entry == animationEventDataMap.end()) {
    bool present = std::any_of(
        clip->events().begin(), clip->events().end(),
        [&](const Ref<AnimationEvent>& e) { return IsOwnEvent(*e) && e->stringParameter == key; });
    if (!present) {
      AnimationEvent event;
      event.time = EventTime(*clip, frameIndex);
      event.functionName = kFunctionName;
      event.stringParameter = key;
      event.objectReferenceParameter = engine::RefOf(sceneObject());
      event.messageOptions = engine::SendMessageOptions::DontRequireReceiver;
      clip->AddEvent(event);
    }
    entry = animationEventDataMap.emplace(std::move(key), AnimationEventData{}).first;
  }
  entry->second.AddListener(callback);
}

void AnimationEventListener::RemoveEventListener(const AnimName& animName,
                                                 const AnimEventDelegate& callback) {
  if (!animName || !callback) return;
  if (!AnimatorExtend::GetAnimationClip(animator.get(), animName)) return;
  RemoveEventListener(animName, -1, callback);
}

void AnimationEventListener::RemoveEventListener(const AnimName& animName, int frameIndex,
                                                 const AnimEventDelegate& callback) {
  if (!animName || !callback) return;
  std::string key = EventKey(*animName, frameIndex);
  auto entry = animationEventDataMap.find(key);
  if (entry == animationEventDataMap.end()) return;
  entry->second.RemoveListener(callback);
  if (!entry->second.Empty()) return;
  animationEventDataMap.erase(entry);
  Strip(*animName,
        [&](const AnimationEvent& e) { return IsOwnEvent(e) && e.stringParameter == key; });
}

void AnimationEventListener::RemoveEvent(const AnimName& animName, int frameIndex) {
  if (!animName) return;
  std::string key = EventKey(*animName, frameIndex);
  animationEventDataMap.erase(key);
  Strip(*animName,
        [&](const AnimationEvent& e) { return IsOwnEvent(e) && e.stringParameter == key; });
}

void AnimationEventListener::ClearEvent(const AnimName& animName) {
  if (!animName) return;
  size_t removed = std::erase_if(animationEventDataMap, [&](const auto& entry) {
    return IsKeyOfClip(entry.first, *animName);
  });
  if (removed == 0) return;
  Strip(*animName, [this](const AnimationEvent& e) { return IsOwnEvent(e); });
}

void AnimationEventListener::ClearAll() {
  animationEventDataMap.clear();
  if (!animator || !animator->runtimeAnimatorController) return;
  auto clips = animator->runtimeAnimatorController->animationClips;
  for (const auto& clip : clips)
    if (clip) StripClip(*clip, [this](const AnimationEvent& e) { return IsOwnEvent(e); });
}

void AnimationEventListener::OnAnimEvent(const Ref<AnimationEvent>& event) {
  if (!event || !IsOwnEvent(*event)) return;
  auto entry = animationEventDataMap.find(event->stringParameter);
  if (entry == animationEventDataMap.end()) return;
  entry->second.Invoke(event);
}

// --- the animator operations ---

Ref<AnimationClip> AnimatorExtend::GetAnimationClip(Animator* self, const AnimName& animName) {
  if (!engine::IsAlive(self) || !animName || animName->empty()) return nullptr;
  const auto& controller = self->runtimeAnimatorController;
  if (!controller) return nullptr;
  for (const auto& clip : controller->animationClips)
    if (clip && clip->name() == *animName) return clip;
  return nullptr;
}

bool AnimatorExtend::IsHaveAnimation(Animator* self, const AnimName& animName) {
  return GetAnimationClip(self, animName) != nullptr;
}

void AnimatorExtend::Play(Animator* self, const AnimName& animName, engine::WrapMode wrapMode) {
  auto clip = GetAnimationClip(self, animName);
  if (!clip) return;
  clip->wrapMode = wrapMode;
  self->Play(*animName, -1, 0);
}

void AnimatorExtend::Play(Animator* self, const AnimName& animName, bool loop) {
  Play(self, animName, loop ? engine::WrapMode::Loop : engine::WrapMode::Once);
}

Ref<AnimationEventListener> AnimatorExtend::Listener(Animator* self, bool add, const char* what) {
  if (!engine::IsAlive(self) || !self->sceneObject())
    throw engine::Exception(
        fmt::format("AnimatorExtend.{}: the animator is null or destroyed", what));
  engine::SceneObject* object = self->sceneObject();
  auto listener = object->GetComponent<AnimationEventListener>();
  if (!listener && add) {
    listener = object->AddComponent<AnimationEventListener>();
    if (!listener)
      throw engine::Exception(fmt::format("AnimatorExtend.{}: the listener cannot be added", what));
    listener->animator = engine::RefOf(self);
  }
  return listener;
}

namespace {
bool Missing(const AnimName& animName) {
  return !animName || animName->empty();
}
}  // namespace

void AnimatorExtend::AddAnimationCompleteListener(Animator* self, const AnimName& animName,
                                                  const AnimEventDelegate& callback) {
  if (!callback || Missing(animName)) return;
  Listener(self, true, "AddAnimationCompleteListener")->AddEventListener(animName, -1, callback);
}

void AnimatorExtend::SetAnimationCompleteListener(Animator* self, const AnimName& animName,
                                                  const AnimEventDelegate& callback) {
  if (!callback || Missing(animName)) return;
  if (auto listener = Listener(self, false, "SetAnimationCompleteListener"))
    listener->RemoveEvent(animName, -1);
  Listener(self, true, "SetAnimationCompleteListener")->AddEventListener(animName, -1, callback);
}

void AnimatorExtend::RemoveAnimationCompleteListener(Animator* self, const AnimName& animName,
                                                     const AnimEventDelegate& callback) {
  if (!callback || Missing(animName)) return;
  if (auto listener = Listener(self, false, "RemoveAnimationCompleteListener"))
    listener->RemoveEventListener(animName, -1, callback);
}

void AnimatorExtend::ClearAnimationCompleteListener(Animator* self, const AnimName& animName) {
  if (Missing(animName)) return;
  if (auto listener = Listener(self, false, "ClearAnimationCompleteListener"))
    listener->RemoveEvent(animName, -1);
}

void AnimatorExtend::AddAnimationListener(Animator* self, const AnimName& animName, int frameIndex,
                                          const AnimEventDelegate& callback) {
  if (!callback || Missing(animName)) return;
  Listener(self, true, "AddAnimationListener")->AddEventListener(animName, frameIndex, callback);
}

void AnimatorExtend::RemoveAnimationListener(Animator* self, const AnimName& animName,
                                             int frameIndex, const AnimEventDelegate& callback) {
  if (!callback || Missing(animName)) return;
  if (auto listener = Listener(self, false, "RemoveAnimationListener"))
    listener->RemoveEventListener(animName, frameIndex, callback);
}

void AnimatorExtend::ClearAnimationFrameListener(Animator* self, const AnimName& animName,
                                                 int frameIndex) {
  if (Missing(animName)) return;
  if (auto listener = Listener(self, false, "ClearAnimationFrameListener"))
    listener->RemoveEvent(animName, frameIndex);
}

void AnimatorExtend::ClearAnimationListener(Animator* self, const AnimName& animName) {
  if (Missing(animName)) return;
  if (auto listener = Listener(self, false, "ClearAnimationListener"))
    listener->ClearEvent(animName);
}

void AnimatorExtend::ClearAllAnimationListeners(Animator* self) {
  if (auto listener = Listener(self, false, "ClearAllAnimationListeners")) listener->ClearAll();
}

namespace {
template <class T>
Ref<T> FirstBehaviour(engine::Animator* self, const char* what) {
  if (!engine::IsAlive(self))
    throw engine::Exception(
        fmt::format("AnimatorExtend.{}: the animator is null or destroyed", what));
  auto found = self->GetBehaviours(T::StaticType());
  return found.empty() ? nullptr : std::static_pointer_cast<T>(found.front());
}
}  // namespace

Ref<LuaStateMachineBehavior> AnimatorExtend::GetLuaStateMachineBehavior(Animator* self) {
  return FirstBehaviour<LuaStateMachineBehavior>(self, "GetLuaStateMachineBehavior");
}

Ref<LuaFullStateMachineBehavior> AnimatorExtend::GetLuaFullStateMachineBehavior(Animator* self) {
  return FirstBehaviour<LuaFullStateMachineBehavior>(self, "GetLuaFullStateMachineBehavior");
}

}  // namespace krodu
