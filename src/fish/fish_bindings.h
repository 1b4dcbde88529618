#pragma once

namespace krodu {

// CardinalSplineTo, FishLineUtil, CSFish (with CSFish.FishSwimType) and CSFishMgr. Runs
// once; call it before the first Lua environment is made.
void BindFish();

}  // namespace krodu
