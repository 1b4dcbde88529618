#pragma once

namespace krodu {

// HttpUtil, HttpDownloadHandler, AsyncDNS and AsyncDNS.AdressInfo for Lua, with the
// engine's web request that drives the download handler (Engine.WebRequest,
// Engine.DownloadHandler). May be called more than once; call before the environment
// is made.
void BindHttp();

}  // namespace krodu
