#pragma once

namespace engine {

// Lists the serialized fields of the engine kinds in the field table. The table
// calls it itself before its first use; nothing else needs to.
void RegisterKindFields();

}  // namespace engine
