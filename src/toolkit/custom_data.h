#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ordered_map.h"
#include "engine/core/component.h"
#include "engine/lua/value.h"

namespace krodu {

// One value of an object's key-value store. Records are shared by reference: the store
// and the scripts hold the same record.
class CustomData {
 public:
  CustomData() = default;
  explicit CustomData(double number) : numberValue(number) {}
  explicit CustomData(std::optional<std::string> text) : stringValue(std::move(text)) {}
  explicit CustomData(engine::Ref<engine::Object> object) : engineObjectValue(std::move(object)) {}
  explicit CustomData(engine::lua::LuaValue any) : systemObjectValue(std::move(any)) {}
  // Copies all four values; a null source leaves the defaults.
  static std::shared_ptr<CustomData> Copy(const std::shared_ptr<CustomData>& source);

  double numberValue = 0;
  std::optional<std::string> stringValue;
  engine::Ref<engine::Object> engineObjectValue;
  engine::lua::LuaValue systemObjectValue;  // run time only, never stored with a scene
};

using CustomDataRef = std::shared_ptr<CustomData>;

// Text keys to records, in the order the keys were added.
class CustomDataDictionary : public OrderedMap<std::string, CustomDataRef> {};

// The key-value store of a scene object. It only holds data: it switches itself off on
// wake and takes part in no frame events.
class CustomDataSet final : public engine::Behaviour {
  KRODU_OBJECT(CustomDataSet, engine::Behaviour)

 public:
  using Key = std::optional<std::string>;
  std::shared_ptr<CustomDataDictionary> data = std::make_shared<CustomDataDictionary>();

  CustomDataRef GetCustomData(const Key& key) const;
  CustomDataRef TryAddCustomData(const Key& key);
  void SetCustomData(const Key& key, CustomDataRef customData);
  bool ContainsKey(const Key& key) const;
  double GetNumberValue(const Key& key, double defaultValue) const;
  void SetNumberValue(const Key& key, double value);
  std::optional<std::string> GetStringValue(const Key& key,
                                            std::optional<std::string> defaultValue) const;
  void SetStringValue(const Key& key, std::optional<std::string> value);
  engine::Ref<engine::Object> GetEngineObjectValue(const Key& key,
                                                   engine::Ref<engine::Object> defaultValue) const;
  void SetEngineObjectValue(const Key& key, engine::Ref<engine::Object> value);
  engine::lua::LuaValue GetSystemObjectValue(const Key& key,
                                             engine::lua::LuaValue defaultValue) const;
  void SetSystemObjectValue(const Key& key, engine::lua::LuaValue value);
  std::vector<std::string> Keys() const;
  int Count() const { return data ? static_cast<int>(data->size()) : 0; }
  CustomDataRef RemoveKey(const Key& key);
  void RemoveAll();

 protected:
  void Awake() override { set_enabled(false); }

 private:
  // The record a value setter writes into; raises for a null key.
  CustomData& Writable(const Key& key, const char* what);
  CustomDataDictionary& Data();
};

}  // namespace krodu
