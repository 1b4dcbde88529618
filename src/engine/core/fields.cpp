#include "engine/core/fields.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>

#include "engine/core/kind_areas.h"
#include "engine/core/transform.h"

namespace engine {

// --- values ---

std::optional<double> FieldValue::AsNumber() const {
  if (const double* d = TryGet<double>()) return *d;
  if (const int64_t* i = TryGet<int64_t>()) return static_cast<double>(*i);
  return std::nullopt;
}

std::string_view FieldValue::KindName(Kind kind) {
  switch (kind) {
    case Kind::None:
      return "none";
    case Kind::Bool:
      return "boolean";
    case Kind::Integer:
      return "integer";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "text";
    case Kind::Bytes:
      return "bytes";
    case Kind::Vector2:
      return "Vector2";
    case Kind::Vector3:
      return "Vector3";
    case Kind::Vector4:
      return "Vector4";
    case Kind::Quaternion:
      return "Quaternion";
    case Kind::Color:
      return "Color";
    case Kind::Rect:
      return "Rect";
    case Kind::Object:
      return "reference";
    case Kind::List:
      return "list";
  }
  return "value";
}

std::string FieldValue::Describe() const {
  switch (kind()) {
    case Kind::None:
      return "nothing";
    case Kind::Bytes:
      return "bytes";
    case Kind::Integer:
      return "an integer";
    case Kind::Object: {
      const Ref<Object>& o = *TryGet<Ref<Object>>();
      return o ? fmt::format("a reference to {}", o->GetType().fullName) : "a null reference";
    }
    case Kind::List:
      return fmt::format("a list of {}", TryGet<List>()->size());
    default:
      return fmt::format("a {}", KindName(kind()));
  }
}

namespace field_detail {

std::string Expected(std::string_view what, const FieldValue& got) {
  return fmt::format("{} expected, got {}", what, got.Describe());
}

bool NumbersFromList(const FieldValue& value, std::size_t min, std::size_t max, float* out) {
  const FieldValue::List* list = value.TryGet<FieldValue::List>();
  if (!list || list->size() < min || list->size() > max) return false;
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::optional<double> n = (*list)[i].AsNumber();
    if (!n) return false;
    out[i] = static_cast<float>(*n);
  }
  return true;
}

}  // namespace field_detail

bool FieldConvert<std::vector<uint8_t>>::From(const FieldValue& v, std::vector<uint8_t>& out,
                                              std::string& error) {
  if (const Bytes* bytes = v.TryGet<Bytes>()) {
    out = *bytes;
    return true;
  }
  const FieldValue::List* list = v.TryGet<FieldValue::List>();
  if (!list) {
    error = field_detail::Expected("bytes or a list of byte values", v);
    return false;
  }
  std::vector<uint8_t> bytes(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (!FieldConvert<uint8_t>::From((*list)[i], bytes[i], error)) {
      error = fmt::format("item {}: {}", i + 1, error);
      return false;
    }
  }
  out = std::move(bytes);
  return true;
}

// --- the table ---

namespace {

struct Table {
  std::mutex mutex;
  // Entries are never removed, so that the pointers handed out stay valid.
  std::map<const TypeInfo*, std::vector<std::unique_ptr<FieldInfo>>> byType;
};

Table& table() {
  static Table* t = new Table();
  return *t;
}

void RegisterCoreFields() {
  Fields::Register<Behaviour>().Field(
      "enabled", [](const Behaviour& b) { return b.enabled(); },
      [](Behaviour& b, bool on) { b.set_enabled(on); });
  Fields::Register<Transform>()
      .Field(
          "localPosition", [](const Transform& t) { return t.localPosition(); },
          [](Transform& t, const Vector3& v) { t.set_localPosition(v); })
      .Field(
          "localRotation", [](const Transform& t) { return t.localRotation(); },
          [](Transform& t, const Quaternion& q) { t.set_localRotation(q); })
      .Field(
          "localScale", [](const Transform& t) { return t.localScale(); },
          [](Transform& t, const Vector3& v) { t.set_localScale(v); });
}

// The built-in kinds register through the public Add; this keeps that from
// waiting on the very initialisation it is part of.
thread_local bool addingBuiltIns = false;

void EnsureBuiltIns() {
  static const bool done = [] {
    addingBuiltIns = true;
    RegisterCoreFields();
    for (const KindArea& area : KindAreas())
      if (area.fields) area.fields();
    addingBuiltIns = false;
    return true;
  }();
  (void)done;
}

}  // namespace

void Fields::Add(const TypeInfo& type, FieldInfo field) {
  if (!addingBuiltIns) EnsureBuiltIns();
  if (!field.owner) field.owner = &type;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto& list = t.byType[&type];
  for (auto& existing : list)
    if (existing->name == field.name) {
      *existing = std::move(field);
      return;
    }
  list.push_back(std::make_unique<FieldInfo>(std::move(field)));
}

std::vector<const FieldInfo*> Fields::Of(const TypeInfo& type) {
  EnsureBuiltIns();
  std::vector<const TypeInfo*> chain;
  for (const TypeInfo* t = &type; t; t = t->base) chain.push_back(t);
  std::vector<const FieldInfo*> out;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    auto found = t.byType.find(*level);
    if (found == t.byType.end()) continue;
    for (auto& field : found->second) {
      // A subclass's field of a base's name takes the base field's place.
      auto same = std::find_if(out.begin(), out.end(),
                               [&](const FieldInfo* f) { return f->name == field->name; });
      if (same != out.end())
        *same = field.get();
      else
        out.push_back(field.get());
    }
  }
  return out;
}

const FieldInfo* Fields::Find(const TypeInfo& type, std::string_view name) {
  EnsureBuiltIns();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (const TypeInfo* level = &type; level; level = level->base) {
    auto found = t.byType.find(level);
    if (found == t.byType.end()) continue;
    for (auto& field : found->second)
      if (field->name == name) return field.get();
  }
  return nullptr;
}

bool Fields::Set(Component& component, std::string_view name, const FieldValue& value,
                 std::string* error) {
  const TypeInfo& type = component.GetType();
  const FieldInfo* field = Find(type, name);
  std::string why;
  if (!field) {
    why = fmt::format("{} has no field '{}'", type.fullName, name);
  } else {
    try {
      if (field->set(component, value, why)) return true;
    } catch (const std::exception& e) {
      why = e.what();
    }
    why = fmt::format("{}.{}: {}", type.fullName, name, why);
  }
  if (error) *error = std::move(why);
  return false;
}

std::optional<FieldValue> Fields::Get(const Component& component, std::string_view name) {
  const FieldInfo* field = Find(component.GetType(), name);
  if (!field) return std::nullopt;
  return field->get(component);
}

}  // namespace engine
