#include <optional>

#include "engine/host/web_request.h"
#include "engine/lua/bind.h"

namespace engine {

void BindWebRequest() {
  static bool done = false;
  if (done) return;
  done = true;
  using lua::Class;
  Class<DownloadHandler>("Engine.DownloadHandler").Property("data", &DownloadHandler::data);
  Class<WebRequest>("Engine.WebRequest")
      .Factory([](const std::string& url, const std::optional<std::string>& method) {
        return WebRequest::Create(url, method.value_or("GET"));
      })
      .Property("url", [](const WebRequest& r) { return r.url(); })
      .Property("method", [](const WebRequest& r) { return r.method(); })
      .Field("downloadHandler", &WebRequest::downloadHandler)
      .Field("timeout", &WebRequest::timeout)
      .Method("SetRequestHeader", &WebRequest::SetRequestHeader)
      .Method("SendWebRequest",
              [](WebRequest& r, std::optional<WebRequest::Completed> completed) {
                r.SendWebRequest(completed ? std::move(*completed) : nullptr);
              })
      .Method("Abort", &WebRequest::Abort)
      .Property("isDone", &WebRequest::isDone)
      .Property("responseCode", &WebRequest::responseCode)
      .Property("error", [](const WebRequest& r) { return r.error(); })
      .Property("downloadedBytes", &WebRequest::downloadedBytes);
}

}  // namespace engine
