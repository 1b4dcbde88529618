#include "engine/render/compute.h"

#include <fmt/format.h>

#include "engine/core/error.h"

namespace engine {

KRODU_DEFINE_TYPE(ComputeBuffer, "Engine.ComputeBuffer")
KRODU_DEFINE_TYPE(ComputeShader, "Engine.ComputeShader")

ComputeBuffer::ComputeBuffer(int count, int stride, ComputeBufferType type)
    : count_(count), stride_(stride), type_(type) {
  if (count < 0 || stride <= 0 || stride % 4 != 0)
    throw Exception(fmt::format("a compute buffer of {} elements of {} bytes", count, stride));
  data_.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(stride), 0);
}

void ComputeBuffer::SetData(std::span<const uint8_t> bytes, std::size_t byteOffset) {
  if (!IsValid()) throw Exception("SetData on a released compute buffer");
  if (byteOffset > data_.size() || bytes.size() > data_.size() - byteOffset)
    throw Exception(fmt::format("{} bytes do not fit a compute buffer of {} bytes", bytes.size(),
                                data_.size()));
  std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(byteOffset));
}

void ComputeBuffer::Release() {
  released_ = true;
  data_.clear();
  data_.shrink_to_fit();
}

int ComputeShader::FindKernel(std::string_view name) const {
  for (std::size_t i = 0; i < kernels.size(); ++i)
    if (kernels[i].name == name) return static_cast<int>(i);
  throw Exception(
      fmt::format("the compute shader \"{}\" has no kernel \"{}\"", this->name(), name));
}

bool ComputeShader::HasKernel(std::string_view name) const {
  for (const auto& k : kernels)
    if (k.name == name) return true;
  return false;
}

void ComputeShader::GetKernelThreadGroupSizes(int kernel, uint32_t& x, uint32_t& y,
                                              uint32_t& z) const {
  if (kernel < 0 || static_cast<std::size_t>(kernel) >= kernels.size())
    throw Exception(fmt::format("kernel index {} is out of range", kernel));
  const auto& k = kernels[static_cast<std::size_t>(kernel)];
  x = k.threadGroupSize[0];
  y = k.threadGroupSize[1];
  z = k.threadGroupSize[2];
}

PropertySheet& ComputeShader::bindings(int kernel) {
  if (kernel < 0 || static_cast<std::size_t>(kernel) >= kernels.size())
    throw Exception(fmt::format("kernel index {} is out of range", kernel));
  if (bindings_.size() < kernels.size()) bindings_.resize(kernels.size());
  return bindings_[static_cast<std::size_t>(kernel)];
}

const PropertySheet* ComputeShader::bindings(int kernel) const {
  if (kernel < 0 || static_cast<std::size_t>(kernel) >= bindings_.size()) return nullptr;
  return &bindings_[static_cast<std::size_t>(kernel)];
}

}  // namespace engine
