#include "toolkit/custom_data.h"

#include <fmt/format.h>

#include "engine/core/error.h"

namespace krodu {

KRODU_DEFINE_TYPE(CustomDataSet, "CustomDataSet")

CustomDataRef CustomData::Copy(const CustomDataRef& source) {
  auto copy = std::make_shared<CustomData>();
  if (source) *copy = *source;
  return copy;
}

CustomDataDictionary& CustomDataSet::Data() {
  if (!data) data = std::make_shared<CustomDataDictionary>();
  return *data;
}

CustomDataRef CustomDataSet::GetCustomData(const Key& key) const {
  if (!key || !data) return nullptr;
  const CustomDataRef* found = data->Find(*key);
  return found ? *found : nullptr;
}

CustomDataRef CustomDataSet::TryAddCustomData(const Key& key) {
  if (!key) return nullptr;
  if (CustomDataRef* found = Data().Find(*key)) {
    // A key that holds a null record gets a fresh one in its place.
    if (!*found) *found = std::make_shared<CustomData>();
    return *found;
  }
  auto made = std::make_shared<CustomData>();
  Data().Set(*key, made);
  return made;
}

void CustomDataSet::SetCustomData(const Key& key, CustomDataRef customData) {
  if (!key) return;
  Data().Set(*key, std::move(customData));
}

bool CustomDataSet::ContainsKey(const Key& key) const {
  return key && data && data->Contains(*key);
}

CustomData& CustomDataSet::Writable(const Key& key, const char* what) {
  CustomDataRef record = TryAddCustomData(key);
  if (!record) throw engine::Exception(fmt::format("CustomDataSet.{}: the key is null", what));
  return *record;
}

double CustomDataSet::GetNumberValue(const Key& key, double defaultValue) const {
  auto record = GetCustomData(key);
  return record ? record->numberValue : defaultValue;
}

void CustomDataSet::SetNumberValue(const Key& key, double value) {
  Writable(key, "SetNumberValue").numberValue = value;
}

std::optional<std::string> CustomDataSet::GetStringValue(
    const Key& key, std::optional<std::string> defaultValue) const {
  auto record = GetCustomData(key);
  return record ? record->stringValue : defaultValue;
}

void CustomDataSet::SetStringValue(const Key& key, std::optional<std::string> value) {
  Writable(key, "SetStringValue").stringValue = std::move(value);
}

engine::Ref<engine::Object> CustomDataSet::GetEngineObjectValue(
    const Key& key, engine::Ref<engine::Object> defaultValue) const {
  auto record = GetCustomData(key);
  return record ? record->engineObjectValue : defaultValue;
}

void CustomDataSet::SetEngineObjectValue(const Key& key, engine::Ref<engine::Object> value) {
  Writable(key, "SetEngineObjectValue").engineObjectValue = std::move(value);
}

engine::lua::LuaValue CustomDataSet::GetSystemObjectValue(
    const Key& key, engine::lua::LuaValue defaultValue) const {
  auto record = GetCustomData(key);
  return record ? record->systemObjectValue : defaultValue;
}

void CustomDataSet::SetSystemObjectValue(const Key& key, engine::lua::LuaValue value) {
  Writable(key, "SetSystemObjectValue").systemObjectValue = std::move(value);
}

std::vector<std::string> CustomDataSet::Keys() const {
  std::vector<std::string> keys;
  if (!data) return keys;
  for (const auto& [k, v] : *data) keys.push_back(k);
  return keys;
}

CustomDataRef CustomDataSet::RemoveKey(const Key& key) {
  if (!key || !data) return nullptr;
  CustomDataRef* found = data->Find(*key);
  if (!found || !*found) return nullptr;
  CustomDataRef removed = *found;
  data->Remove(*key);
  return removed;
}

void CustomDataSet::RemoveAll() {
  if (data) data->Clear();
}

}  // namespace krodu
