#include "engine/render/pipeline_internals.h"

#include "engine/render/forward_renderer.h"

namespace engine {

std::deque<RenderPipelineInternals::Entry>& RenderPipelineInternals::Entries() {
  static std::deque<Entry> entries;
  return entries;
}

void RenderPipelineInternals::Add(const std::type_info& owner, std::string name,
                                  const std::type_info& value, std::function<void*(void*)> get) {
  Entries().push_back({owner, std::move(name), value, std::move(get)});
}

const RenderPipelineInternals::Entry* RenderPipelineInternals::Lookup(const std::type_info& owner,
                                                                      std::string_view name,
                                                                      const std::type_info& value) {
  static const bool declared = [] {
    ForwardRenderer::DeclareNonPublicMembers();
    DrawObjectsPass::DeclareNonPublicMembers();
    return true;
  }();
  (void)declared;
  if (hideMembers) return nullptr;
  for (const Entry& e : Entries())
    if (e.owner == owner && e.name == name && e.value == value) return &e;
  return nullptr;
}

}  // namespace engine
