#include "platform/http_bindings.h"

#include <optional>
#include <string>

#include "engine/host/web_request.h"
#include "engine/lua/bind.h"
#include "platform/async_dns.h"
#include "platform/http_download_handler.h"
#include "platform/http_util.h"

namespace krodu {

namespace {

using Text = std::optional<std::string>;
using Number = std::optional<int>;
using RequestCallback = std::optional<HttpUtil::HttpRequestCallback>;
using EventCallback = std::optional<HttpUtil::HttpEventCallback>;

template <class F>
F Or(const std::optional<F>& f) {
  return f ? *f : F{};
}

}  // namespace

// Trailing arguments may be left out (or nil) for their defaults; bodies and answers are
// Lua strings holding the bytes as they are.
void BindHttp() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::BindWebRequest();
  using engine::lua::Class;
  using engine::lua::LuaFunction;
  using U = HttpUtil;

  Class<HttpUtil>("HttpUtil")
      .Static("IsErrorCode", &U::IsErrorCode)
      .Static("RequestInfo",
              [](const std::string& url, const RequestCallback& callback, const Text& data,
                 const Text& method, Number timeout, const Text& contentType) {
                U::RequestInfo(url, Or(callback), data, method.value_or(U::kDefaultMethod),
                               timeout.value_or(U::kRequestTimeout),
                               contentType.value_or(U::kFormContentType));
              })
      .Static("AsyncRequestInfo",
              [](const std::string& url, const RequestCallback& callback, const Text& data,
                 const Text& method, Number timeout, const Text& contentType) {
                U::AsyncRequestInfo(url, Or(callback), data, method.value_or(U::kDefaultMethod),
                                    timeout.value_or(U::kRequestTimeout),
                                    contentType.value_or(U::kFormContentType));
              })
      .Static("AsyncRequestInfoLua",
              [](const std::string& url, LuaFunction callback, const Text& data, const Text& method,
                 Number timeout, const Text& contentType) {
                U::AsyncRequestInfoLua(url, std::move(callback), data,
                                       method.value_or(U::kDefaultMethod),
                                       timeout.value_or(U::kRequestTimeout),
                                       contentType.value_or(U::kFormContentType));
              })
      .Static("RepeatRequestInfoUntilSucc",
              [](const std::optional<std::vector<std::string>>& urls, int intervalMillSec,
                 int delayMillSec, const RequestCallback& callback, Number timeout,
                 Number maxWaitTime) {
                return U::RepeatRequestInfoUntilSucc(
                    urls, intervalMillSec, delayMillSec, Or(callback),
                    timeout.value_or(U::kRequestTimeout), maxWaitTime.value_or(U::kMaxWaitTime));
              })
      .Static("DownloadFile",
              [](const std::string& url, const std::string& localFile, int64_t downloadPos,
                 const EventCallback& callback, Number timeout, const Text& contentType) {
                U::DownloadFile(url, localFile, downloadPos, Or(callback),
                                timeout.value_or(U::kDownloadTimeout),
                                contentType.value_or(U::kZipContentType));
              })
      .Static("AsyncDownloadFile",
              [](const std::string& url, const std::string& localFile, int64_t downloadPos,
                 const EventCallback& callback, Number timeout, const Text& contentType) {
                U::AsyncDownloadFile(url, localFile, downloadPos, Or(callback),
                                     timeout.value_or(U::kDownloadTimeout),
                                     contentType.value_or(U::kZipContentType));
              });

  Class<HttpDownloadHandler, engine::DownloadHandler>("HttpDownloadHandler")
      .Factory([](std::optional<LuaFunction> handler, std::optional<bool> writeToMemory,
                  Number bufferSize) {
        return std::make_shared<HttpDownloadHandler>(handler.value_or(LuaFunction()),
                                                     writeToMemory.value_or(true),
                                                     bufferSize.value_or(512));
      })
      .Field("Tag", &HttpDownloadHandler::Tag)
      .Field("TotoalReceive", &HttpDownloadHandler::TotoalReceive);

  Class<AsyncDNS>("AsyncDNS")
      .Static("AsyncGetAdressInfo", [](const Text& hostNameOrAddress, int validSeconds,
                                       double timeout, std::optional<LuaFunction> callback) {
        AsyncDNS::AsyncGetAdressInfo(hostNameOrAddress, validSeconds, timeout,
                                     callback.value_or(LuaFunction()));
      });
  Class<AsyncDNS::AdressInfo>("AsyncDNS.AdressInfo")
      .Constructor<>()
      .Field("IPAddress", &AsyncDNS::AdressInfo::IPAddress)
      .Field("AddressFamily", &AsyncDNS::AdressInfo::AddressFamily);
}

}  // namespace krodu
