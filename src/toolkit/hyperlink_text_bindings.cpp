#include <functional>
#include <string>

#include "engine/core/error.h"
#include "engine/lua/bind.h"
#include "toolkit/hyperlink_text.h"

namespace krodu {

void BindHyperlinkText() {
  using engine::lua::Class;
  Class<HrefClickEvent>("HyperlinkText.HrefClickEvent")
      .Constructor<>()
      .Method("AddListener",
              [](HrefClickEvent& e, std::function<void(std::string)> f) {
                if (f) e.AddListener([f](const std::string& target) { f(target); });
              })
      .Method("RemoveAllListeners", &HrefClickEvent::RemoveAllListeners)
      .Method("Invoke", [](HrefClickEvent& e, const std::string& target) { e.Invoke(target); })
      .Property("listenerCount", &HrefClickEvent::listenerCount);
  // The mesh population and the rewrite stay the UI's own.
  Class<HyperlinkText, engine::Text>("HyperlinkText")
      .Method("SetVerticesDirty", &HyperlinkText::SetVerticesDirty)
      .Method("OnPointerClick",
              [](HyperlinkText& t, const engine::Ref<engine::PointerEventData>& data) {
                if (!data) throw engine::Exception("OnPointerClick needs the pointer's event data");
                t.OnPointerClick(*data);
              })
      .Property("onHrefClick", &HyperlinkText::onHrefClick, &HyperlinkText::set_onHrefClick);
}

}  // namespace krodu
