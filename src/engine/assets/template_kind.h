#pragma once

#include "engine/assets/asset_kinds.h"

namespace engine::assets {

// The "template" kind: a scene object tree made as a template, for the program to clone.
Ref<Object> DecodeTemplate(const Value& record, LoadContext& context);

}  // namespace engine::assets
