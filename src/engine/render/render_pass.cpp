#include "engine/render/render_pass.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "engine/render/pipeline_context.h"

namespace engine {

KRODU_DEFINE_TYPE(ScriptableRendererFeature, "Engine.ScriptableRendererFeature")

const std::string& ScriptableRenderPass::name() const {
  if (!name_.empty()) return name_;
  if (className_.empty()) className_ = ClassName();
  return className_;
}

std::string ScriptableRenderPass::ClassName() const {
  const char* raw = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  std::string full = status == 0 && demangled ? demangled.get() : raw;
  auto colon = full.rfind("::");
  return colon == std::string::npos ? full : full.substr(colon + 2);
}

DrawingSettings ScriptableRenderPass::CreateDrawingSettings(
    const std::vector<std::string>& passTags, const RenderingData& data, SortingCriteria sorting) {
  DrawingSettings settings;
  settings.passTags = passTags;
  settings.sorting = sorting;
  settings.perObjectData = data.perObjectData;
  return settings;
}

}  // namespace engine
