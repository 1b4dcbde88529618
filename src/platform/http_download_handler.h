#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/host/web_request.h"
#include "engine/lua/value.h"

namespace krodu {

// A streaming receiver for the engine's web requests: the scripts see the bytes as they
// arrive and may stop the transfer by answering false.
class HttpDownloadHandler : public engine::DownloadHandler {
 public:
  // The most memory reserved up front for a claimed length; the body may still grow past it.
  static constexpr uint64_t kMaxReserve = 8u << 20;

  explicit HttpDownloadHandler(engine::lua::LuaFunction handler, bool writeToMemory = true,
                               int bufferSize = 512);

  uint64_t contentLength = 0;
  engine::lua::LuaFunction eventHandler;
  Bytes byteSource;
  bool writeToMemory = true;
  std::string Tag;
  int TotoalReceive = 0;

 protected:
  void ReceiveContentLength(uint64_t length) override;
  bool ReceiveData(const uint8_t* data, int dataLength) override;
  Bytes GetData() override;
  void CompleteContent() override;

 private:
  bool HasHandler() const { return eventHandler.alive(); }
};

}  // namespace krodu
