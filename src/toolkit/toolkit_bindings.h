#pragma once

namespace krodu {

// SceneObjectExtend, ComponentExtend, ButtonExtend, UI, SortingLayerGroup, CustomData,
// CustomDataDictionary and CustomDataSet, under the names the scripts use.
void BindToolkit();

}  // namespace krodu
