#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/object.h"

namespace engine {

// A text or byte file held as an asset: `text` and `bytes` are the same data.
class TextAsset final : public Object {
  KRODU_OBJECT(TextAsset, Object)

 public:
  TextAsset() = default;
  explicit TextAsset(std::string text) : data_(std::move(text)) {}
  explicit TextAsset(const std::vector<uint8_t>& bytes) : data_(bytes.begin(), bytes.end()) {}

  const std::string& text() const { return data_; }
  std::vector<uint8_t> bytes() const { return {data_.begin(), data_.end()}; }
  std::size_t size() const { return data_.size(); }

 private:
  std::string data_;
};

// The texts of one language, by key.
class LocalizationAsset final : public Object {
  KRODU_OBJECT(LocalizationAsset, Object)

 public:
  LocalizationAsset() = default;
};

}  // namespace engine
