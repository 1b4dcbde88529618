#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/lua/marshal.h"

namespace engine::lua {

// --- what a function looks like ---

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  using Class = C;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

// --- parameter kinds ---

template <class P>
inline constexpr bool kIsContext = std::is_same_v<std::decay_t<P>, lua_State*>;
template <class P>
inline constexpr bool kIsVarargs = std::is_same_v<std::decay_t<P>, Varargs>;
template <class P>
inline constexpr bool kIsOut =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>> && !kIsVarargs<P>;
template <class P>
inline constexpr bool kTakesArg = !kIsContext<P> && !kIsOut<P> && !kIsVarargs<P>;
template <class P>
inline constexpr bool kMayBeLeftOut =
    IsOptional<std::decay_t<P>>::value || std::is_same_v<std::decay_t<P>, LuaValue>;

// The object behind a `self` parameter: T&, const T&, T*, Ref<T>.
template <class P>
struct SelfOf {
  using Decayed = std::remove_cv_t<std::remove_reference_t<P>>;
  using T = std::remove_cv_t<std::remove_pointer_t<Decayed>>;
};
template <class U>
struct SelfOf<std::shared_ptr<U>> {
  using T = std::remove_cv_t<U>;
};
template <class U>
struct SelfOf<const std::shared_ptr<U>&> : SelfOf<std::shared_ptr<U>> {};

[[noreturn]] void ThrowDeadSelf(lua_State* L, int index);

template <class P>
struct SelfArg {
  using T = typename SelfOf<P>::T;
  std::shared_ptr<T> object;

  static int Score(lua_State* L, int i) {
    const ObjectBox* box = ProxyBox(L, i);
    if (!box) return ProxyClassIsA(L, i, BindingOf<T>()) ? kExact : kReject;
    return Unbox<T>(*box) ? kExact : kReject;
  }
  void Load(lua_State* L, int i) {
    const ObjectBox* box = ProxyBox(L, i);
    if (!box) {
      if (ProxyClassIsA(L, i, BindingOf<T>())) ThrowDeadSelf(L, i);
      ThrowArgError(L, i, BindingOf<T>() ? BindingOf<T>()->name : "object");
    }
    // A destroyed object still held by the pool answers its members, as it does in C++;
    // once the tick has let it go, its proxy has nothing left to call.
    object = Unbox<T>(*box);
    if (!object) ThrowArgError(L, i, BindingOf<T>() ? BindingOf<T>()->name : "object");
  }
  decltype(auto) Pass() {
    using D = std::remove_cv_t<std::remove_reference_t<P>>;
    if constexpr (IsSharedPtr<D>::value)
      return (object);
    else if constexpr (std::is_pointer_v<D>)
      return object.get();
    else
      return (*object);
  }
};

// Storage of one parameter during a call.
template <class P>
struct ArgSlot {
  using D = std::decay_t<P>;
  D value{};
  D& Pass() { return value; }
};

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

// How many results a C++ result gives.
template <class R>
constexpr int ResultCount() {
  if constexpr (std::is_void_v<R>)
    return 0;
  else if constexpr (IsTuple<std::decay_t<R>>::value)
    return static_cast<int>(std::tuple_size_v<std::decay_t<R>>);
  else
    return 1;
}

// A std::tuple result gives several results; anything else one.
template <class R>
int PushResult(lua_State* L, R&& r) {
  using D = std::decay_t<R>;
  if constexpr (IsTuple<D>::value) {
    return std::apply(
        [L](auto&&... parts) {
          (Push(L, parts), ...);
          return static_cast<int>(sizeof...(parts));
        },
        std::forward<R>(r));
  } else {
    Push(L, r);
    return 1;
  }
}

// A C++ function bound as one overload. With kSelf, its first parameter is the
// object the member is called on.
template <bool kSelf, class F, class Sig = Signature<F>, class Args = typename Sig::Args>
class FunctionCallable;

template <bool kSelf, class F, class Sig, class... A>
class FunctionCallable<kSelf, F, Sig, std::tuple<A...>> : public Callable {
  using R = typename Sig::Result;
  static constexpr std::size_t N = sizeof...(A);

  template <std::size_t I>
  using P = std::tuple_element_t<I, std::tuple<A...>>;

  template <std::size_t I>
  static constexpr bool IsSelf = kSelf&& I == 0;

  template <std::size_t I>
  static constexpr bool Takes() {
    if constexpr (IsSelf<I>)
      return true;
    else
      return kTakesArg<P<I>>;
  }

  // Lua argument position (0-based from `first`) of each parameter.
  static constexpr auto Positions() {
    std::array<int, N + 1> pos{};
    int next = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((pos[I] = next, next += Takes<I>() ? 1 : 0), ...);
    }
    (std::make_index_sequence<N>{});
    pos[N] = next;
    return pos;
  }
  static constexpr auto kPos = Positions();
  static constexpr int kTaken = kPos[N];
  static constexpr bool kVariadic = (kIsVarargs<A> || ...);

  template <std::size_t I>
  static constexpr bool IsOut() {
    if constexpr (IsSelf<I>)
      return false;
    else
      return kIsOut<P<I>>;
  }
  static constexpr int kOuts = []<std::size_t... I>(std::index_sequence<I...>) {
    return (0 + ... + (IsOut<I>() ? 1 : 0));
  }
  (std::make_index_sequence<N>{});

  static constexpr int MinArgs() {
    int min = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((Takes<I>() && (IsSelf<I> || !kMayBeLeftOut<P<I>>) ? (min = kPos[I] + 1) : 0), ...);
    }
    (std::make_index_sequence<N>{});
    return min;
  }

  template <std::size_t I>
  using Slot = std::conditional_t<IsSelf<I>, SelfArg<P<I>>, ArgSlot<P<I>>>;

 public:
  explicit FunctionCallable(F f) : f_(std::move(f)) {
    minArgs = MinArgs();
    maxArgs = kVariadic ? -1 : kTaken;
    takesSelf = kSelf;
  }

  int Score([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, int n) const override {
    if (n < minArgs || (!kVariadic && n > kTaken)) return kReject;
    int total = 0;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (ScoreOne<I>(L, first, n, total, ok), ...);
    }
    (std::make_index_sequence<N>{});
    return ok ? total : kReject;
  }

  int Invoke(lua_State* L, int first, int n) const override {
    return InvokeAll(L, first, n, std::make_index_sequence<N>{});
  }

  void CheckSelf([[maybe_unused]] lua_State* L, [[maybe_unused]] int index) const override {
    if constexpr (kSelf) SelfArg<P<0>>().Load(L, index);
  }

  lua_CFunction Direct() const override { return &Thunk; }

  // Extra arguments are ignored and missing ones read as none, as with Lua's own
  // functions; the conversions say which argument is wrong.
  static int Thunk(lua_State* L) {
    const auto& self =
        *static_cast<const FunctionCallable*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = kVariadic ? lua_gettop(L) : kTaken;
    try {
      return self.InvokeAll(L, 1, n, std::make_index_sequence<N>{});
    } catch (const std::exception& e) {
      // Lua is built as C++: its error may be raised from here, the handler's
      // exception is destroyed as it unwinds.
      return RaiseCallError(L, self.member, 1, e);
    }
  }

 private:
  template <std::size_t I>
  void ScoreOne(lua_State* L, int first, int n, int& total, bool& ok) const {
    if constexpr (Takes<I>()) {
      if (!ok) return;
      int at = kPos[I];
      if (at >= n) {
        total += kConvert;  // left out: an optional
        return;
      }
      int s;
      if constexpr (IsSelf<I>)
        s = SelfArg<P<I>>::Score(L, first + at);
      else
        s = Traits<std::decay_t<P<I>>>::Score(L, first + at);
      if (s < 0)
        ok = false;
      else
        total += s;
    }
  }

  template <std::size_t I, class S>
  void Load(lua_State* L, int first, int n, S& slot) const {
    using Q = P<I>;
    if constexpr (IsSelf<I>) {
      slot.Load(L, first + kPos[I]);
    } else if constexpr (kIsContext<Q>) {
      slot.value = L;
    } else if constexpr (kIsVarargs<Q>) {
      for (int i = kPos[I]; i < n; ++i)
        slot.value.values.push_back(LuaValue::FromStack(L, first + i));
    } else if constexpr (kTakesArg<Q>) {
      slot.value = Traits<std::decay_t<Q>>::Get(L, first + kPos[I]);
    }
  }

  template <std::size_t... I>
  int InvokeAll(lua_State* L, [[maybe_unused]] int first, [[maybe_unused]] int n,
                std::index_sequence<I...>) const {
    StackCheck check(L);
    std::tuple<Slot<I>...> slots;
    (Load<I>(L, first, n, std::get<I>(slots)), ...);
    if constexpr (IsTuple<std::decay_t<R>>::value || kOuts > 0)
      CheckStack(L, ResultCount<R>() + kOuts, "too many results");
    int count = 0;
    if constexpr (std::is_void_v<R>) {
      Call(std::get<I>(slots).Pass()...);
    } else {
      count = PushResult(L, Call(std::get<I>(slots).Pass()...));
    }
    (PushOut<I>(L, std::get<I>(slots), count), ...);
    return check.Results(L, count, *this);
  }

  template <std::size_t I, class S>
  static void PushOut(lua_State* L, S& slot, int& count) {
    if constexpr (!IsSelf<I> && kIsOut<P<I>>) {
      Push(L, slot.value);
      ++count;
    }
  }

  template <class... X>
  decltype(auto) Call(X&&... args) const {
    if constexpr (std::is_member_function_pointer_v<F>) {
      return CallMember(std::forward<X>(args)...);
    } else {
      return f_(std::forward<X>(args)...);
    }
  }
  template <class Self, class... X>
  decltype(auto) CallMember(Self&& self, X&&... args) const {
    return (self.*f_)(std::forward<X>(args)...);
  }

  F f_;
};

template <class F>
std::unique_ptr<Callable> MakeFunction(F f) {
  return std::make_unique<FunctionCallable<false, F>>(std::move(f));
}

template <class F>
struct ResultOnly {
  using Result = typename Signature<F>::Result;
};

// Methods: a member function pointer, or a function whose first parameter is the object.
template <class T, class F>
std::unique_ptr<Callable> MakeMethod(F f) {
  if constexpr (std::is_member_function_pointer_v<F>) {
    using Args = decltype(std::tuple_cat(std::declval<std::tuple<T&>>(),
                                         std::declval<typename Signature<F>::Args>()));
    return std::make_unique<FunctionCallable<true, F, ResultOnly<F>, Args>>(std::move(f));
  } else {
    return std::make_unique<FunctionCallable<true, F>>(std::move(f));
  }
}

}  // namespace engine::lua

template <class... A>
std::vector<engine::lua::LuaValue> engine::lua::LuaFunction::Invoke(const A&... args) const {
  LuaEnv::CallScope scope(core(), "call");
  lua_State* L = RequireState("call");
  RequireStack(L, static_cast<int>(sizeof...(A)) + 1);
  int base = lua_gettop(L);
  Push(L);
  // Each argument goes onto the stack by the binding's rules.
  (engine::lua::Push(L, args), ...);
  LuaEnv::ProtectedCall(L, static_cast<int>(sizeof...(A)), LUA_MULTRET);
  std::vector<LuaValue> results;
  int top = lua_gettop(L);
  if (top > base) {
    results.reserve(top - base);
    for (int i = base + 1; i <= top; ++i) results.push_back(LuaValue::FromStack(L, i));
  }
  lua_settop(L, base);
  return results;
}
