#pragma once

#include <vector>

namespace engine {

// The kinds of one area of the engine, as it hands them to core: `list` touches the
// type handle of each kind, so that a name read from data (a template's component
// types) finds its kind before any code has touched it; `fields` adds the kinds'
// serialized fields to the field table.
struct KindArea {
  void (*list)() = nullptr;
  void (*fields)() = nullptr;
};

// Hands over one area's kinds. The engine's top hands over every area, lowest first,
// while the program starts (engine/player/engine_kinds.cpp); the first type lookup
// that misses and the first use of the field table read the areas handed over by then.
void AddKindArea(KindArea area);

// Touches the type handles of T...: the body of an area's `list`.
template <class... T>
void ListKindsOf() {
  (T::StaticType(), ...);
}

// The areas handed over so far, in the order they came.
std::vector<KindArea> KindAreas();

}  // namespace engine
