#pragma once

namespace engine {

// Lists every engine kind by its full name, so that a name read from data (a template's
// component types) finds its kind before the program has touched it. TypeInfo::Find
// calls it itself on a first miss.
void ListEngineKinds();

}  // namespace engine
