// A program that touches no engine kind in its code still finds them by name, as a
// template read from data names its component types: this binary uses core alone.
#include <gtest/gtest.h>

#include "engine/core/component.h"
#include "engine/core/fields.h"
#include "engine/core/type_info.h"

namespace {

TEST(EngineKinds, EveryAreasKindsAndFieldsAreFoundByName) {
  struct Case {
    const char* kind;
    const char* field;  // one of its serialized fields, or null
    bool component;
  };
  for (const Case& c :
       {Case{"Engine.Transform", "localPosition", true}, Case{"Engine.Camera", "depth", true},
        Case{"Engine.ParticleSystem", "main.duration", true},
        Case{"Engine.Texture2D", nullptr, false}, Case{"Engine.Sprite", nullptr, false},
        Case{"Engine.Image", "color", true}, Case{"Engine.SdfFontAsset", nullptr, false},
        Case{"Engine.BoxCollider", "size", true}, Case{"Engine.Animator", "speed", true},
        Case{"Engine.AnimationClip", nullptr, false}, Case{"Engine.AudioSource", "volume", true},
        Case{"Engine.AudioClip", nullptr, false}, Case{"Engine.AssetBundle", nullptr, false},
        Case{"Engine.TextAsset", nullptr, false}}) {
    SCOPED_TRACE(c.kind);
    const engine::TypeInfo* type = engine::TypeInfo::Find(c.kind);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->fullName, c.kind);
    EXPECT_EQ(type->IsA(engine::Component::StaticType()), c.component);
    if (c.field) {
      EXPECT_NE(engine::Fields::Find(*type, c.field), nullptr);
    }
    if (c.component) {
      ASSERT_NE(type->create, nullptr);
      EXPECT_EQ(&type->create()->GetType(), type);
    }
  }
  EXPECT_EQ(engine::TypeInfo::Find("Engine.NoSuchKind"), nullptr);
}

}  // namespace
