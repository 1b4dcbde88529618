#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/render/properties.h"

namespace engine {

enum class ComputeBufferType {
  Default,
  Raw,
  Append,
  Counter,
  Constant,
  Structured,
  IndirectArguments
};

// Memory a shader reads or writes: `count` elements of `stride` bytes.
class ComputeBuffer final : public Object {
  KRODU_OBJECT(ComputeBuffer, Object)

 public:
  ComputeBuffer() = default;
  ComputeBuffer(int count, int stride, ComputeBufferType type = ComputeBufferType::Default);

  int count() const { return count_; }
  int stride() const { return stride_; }
  ComputeBufferType type() const { return type_; }
  bool IsValid() const { return !released_ && !destroyed(); }
  // Copies the elements' bytes in; raises when they do not fit.
  void SetData(std::span<const uint8_t> bytes, std::size_t byteOffset = 0);
  template <class T>
  void SetData(std::span<const T> elements) {
    SetData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(elements.data()),
                                     elements.size_bytes()));
  }
  std::span<const uint8_t> data() const { return data_; }
  void Release();

 private:
  int count_ = 0;
  int stride_ = 0;
  ComputeBufferType type_ = ComputeBufferType::Default;
  bool released_ = false;
  std::vector<uint8_t> data_;
};

// A compute program: named kernels with their thread-group sizes, and the parameters
// the device holds for it.
class ComputeShader final : public Object {
  KRODU_OBJECT(ComputeShader, Object)

 public:
  struct Kernel {
    std::string name;
    uint32_t threadGroupSize[3] = {8, 8, 1};
  };
  ComputeShader() = default;

  std::vector<Kernel> kernels;
  // The index of the kernel of that name; raises when there is none (as the device does).
  int FindKernel(std::string_view name) const;
  bool HasKernel(std::string_view name) const;
  void GetKernelThreadGroupSizes(int kernel, uint32_t& x, uint32_t& y, uint32_t& z) const;

  // Parameters shared by every kernel, and each kernel's own texture and buffer bindings.
  PropertySheet& parameters() { return parameters_; }
  const PropertySheet& parameters() const { return parameters_; }
  PropertySheet& bindings(int kernel);
  const PropertySheet* bindings(int kernel) const;

 private:
  PropertySheet parameters_;
  std::vector<PropertySheet> bindings_;
};

}  // namespace engine
