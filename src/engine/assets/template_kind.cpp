// Object templates in bundles: a tree of scene objects with components and their field
// values, made as a template (outside every scene, never woken) for the program to clone.
#include "engine/assets/template_kind.h"

#include <set>

#include <fmt/format.h>

#include "engine/assets/asset_bundle.h"
#include "engine/assets/asset_kinds.h"
#include "engine/core/fields.h"
#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"

namespace engine::assets {

namespace {

struct PendingFields {
  Ref<Component> component;
  const Value* fields;
  std::string where;
};

class TemplateBuilder {
 public:
  explicit TemplateBuilder(LoadContext& context) : context_(context) {}

  Ref<SceneObject> Build(const Value& record) {
    root_ = SceneObject::CreateTemplate(SceneObject::kDefaultName);
    try {
      Fill(*root_, record, "");
      // Fields last: a reference may point at any node of the tree.
      for (const auto& p : pending_) SetFields(p);
    } catch (...) {
      Object::DestroyImmediate(root_);
      throw;
    }
    return root_;
  }

 private:
  void Fill(SceneObject& object, const Value& node, const std::string& path) {
    if (const Value* v = node.Find("tag")) object.set_tag(v->asString("tag"));
    if (const Value* v = node.Find("layer")) {
      int64_t layer = v->asInt("layer");
      if (layer < 0 || layer > 31) throw DataError(fmt::format("layer {} is out of range", layer));
      object.set_layer(static_cast<int>(layer));
    }
    if (const Value* v = node.Find("active")) object.SetActive(v->asBool("active"));
    Transform& t = *object.transform();
    if (const Value* v = node.Find("position")) t.set_localPosition(ReadVector3(*v, "position"));
    if (const Value* v = node.Find("rotation")) t.set_localRotation(ReadQuaternion(*v, "rotation"));
    if (const Value* v = node.Find("euler")) t.set_localEulerAngles(ReadVector3(*v, "euler"));
    if (const Value* v = node.Find("scale")) t.set_localScale(ReadVector3(*v, "scale"));

    if (const Value* list = node.Find("components"))
      for (const Value& c : list->asArray("components")) AddComponent(object, c, path);
    if (const Value* list = node.Find("children"))
      for (const Value& child : list->asArray("children")) {
        auto made = SceneObject::CreateTemplate(child.Get("name").asString("name"));
        made->transform()->SetParent(object.transform(), false);
        Fill(*made, child, path.empty() ? made->name() : path + "/" + made->name());
      }
  }

  void AddComponent(SceneObject& object, const Value& c, const std::string& path) {
    const std::string& typeName = c.Get("type").asString("component type");
    std::string where = fmt::format("{} ({}{}{})", context_.path(), path.empty() ? "" : path,
                                    path.empty() ? "" : ": ", typeName);
    const TypeInfo* type = TypeInfo::Find(typeName);
    if (!type || !type->create) {
      // As a scene whose script is gone: the object stays, without that component.
      Log::Warning(fmt::format("{}: the component type {} is unknown.", context_.path(), typeName));
      return;
    }
    Ref<Component> component;
    if (type->IsA(Transform::StaticType())) {
      component = object.GetComponent(*type);
    } else {
      // A component that another one required is there already; take it rather than a second.
      for (const auto& existing : object.components())
        if (&existing->GetType() == type && !claimed_.count(existing.get())) component = existing;
      if (!component) component = object.AddComponent(*type);
    }
    if (!component) throw DataError(fmt::format("{}: the component cannot be added", where));
    claimed_.insert(component.get());
    if (const Value* v = c.Find("enabled"))
      if (auto* b = dynamic_cast<Behaviour*>(component.get())) b->set_enabled(v->asBool("enabled"));
    if (const Value* fields = c.Find("fields")) {
      fields->asMap("fields");
      pending_.push_back({component, fields, std::move(where)});
    }
  }

  void SetFields(const PendingFields& p) {
    for (const auto& [name, value] : p.fields->asMap()) {
      FieldValue converted = Convert(value, name);
      std::string error;
      if (!Fields::Set(*p.component, name, converted, &error))
        Log::Warning(fmt::format("{}: the field {} is not set: {}", p.where, name, error));
    }
  }

  FieldValue Convert(const Value& v, std::string_view what) {
    if (v.isNull()) return {};
    if (v.isBool()) return v.asBool();
    if (v.isInt()) return v.asInt();
    if (v.isNumber()) return v.asNumber();
    if (v.isString()) return v.asString();
    if (v.isBytes()) return FieldValue(v.asBytes());
    if (v.isAssetRef()) return FieldValue(context_.Resolve(v, what));
    if (v.isNodeRef()) return FieldValue(ResolveNode(v.asNodeRef(), what));
    if (v.isArray()) {
      FieldValue::List list;
      for (const Value& item : v.asArray()) list.push_back(Convert(item, what));
      return list;
    }
    throw DataError(fmt::format("{}: a field cannot hold a map", what));
  }

  Ref<Object> ResolveNode(const NodeRef& ref, std::string_view what) {
    Transform* t = root_->transform()->Find(ref.node);
    if (!t) throw DataError(fmt::format("{}: the template has no node \"{}\"", what, ref.node));
    SceneObject* node = t->sceneObject();
    if (ref.component.empty()) return RefOf(node);
    const TypeInfo* type = TypeInfo::Find(ref.component);
    Ref<Component> c = type ? node->GetComponent(*type) : nullptr;
    if (!c)
      throw DataError(fmt::format("{}: the node \"{}\" has no {}", what, ref.node, ref.component));
    return c;
  }

  LoadContext& context_;
  Ref<SceneObject> root_;
  std::vector<PendingFields> pending_;
  std::set<const Component*> claimed_;
};

}  // namespace

Ref<Object> DecodeTemplate(const Value& record, LoadContext& context) {
  return TemplateBuilder(context).Build(record);
}

}  // namespace engine::assets
