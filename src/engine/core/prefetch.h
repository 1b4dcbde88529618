#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// One line's hint. The compiler counts a prefetch as having no effect, and so a function
// that only prefetches as pure, and drops calls to it; the empty volatile asm keeps them.
inline void PrefetchLine(const void* at) {
  __builtin_prefetch(at);
  asm volatile("" : : "r"(at));
}

// A hint that the bytes [p, p + bytes) are about to be read. A walk over many objects, each
// reached through a chain of pointers, asks for the objects of a later step while it works
// on an earlier one, so that the chains' memory latencies overlap instead of adding up. It
// reads nothing and cannot fault: a stale or null address only wastes the hint.
inline void Prefetch(const void* p, std::size_t bytes = 1) {
  if (!p || bytes == 0) return;
  constexpr std::uintptr_t kLine = 64;
  const auto first = reinterpret_cast<std::uintptr_t>(p) & ~(kLine - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(p) + bytes - 1;
  for (std::uintptr_t at = first; at <= last; at += kLine)
    PrefetchLine(reinterpret_cast<const void*>(at));
}

// The whole of one object of its static type.
template <class T>
void PrefetchObject(const T* object) {
  Prefetch(object, sizeof(T));
}

}  // namespace engine
