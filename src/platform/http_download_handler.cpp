#include "platform/http_download_handler.h"

#include <algorithm>

#include "engine/core/error.h"
#include "engine/lua/callable.h"

namespace krodu {

HttpDownloadHandler::HttpDownloadHandler(engine::lua::LuaFunction handler, bool writeToMemory,
                                         int bufferSize)
    : engine::DownloadHandler(static_cast<std::size_t>(std::max(bufferSize, 0))),
      eventHandler(std::move(handler)),
      writeToMemory(writeToMemory) {
  byteSource.reserve(static_cast<std::size_t>(std::max(bufferSize, 0)));
}

void HttpDownloadHandler::ReceiveContentLength(uint64_t length) {
  contentLength = length;
  if (HasHandler()) eventHandler.Invoke("recv_length", byteSource, contentLength, contentLength);
  byteSource.clear();
  // A server may claim any length: the reservation is bounded, the data still arrives whole.
  if (writeToMemory && byteSource.capacity() < contentLength)
    byteSource.reserve(static_cast<std::size_t>(std::min(contentLength, kMaxReserve)));
}

bool HttpDownloadHandler::ReceiveData(const uint8_t* data, int dataLength) {
  if (dataLength < 0) dataLength = 0;
  if (writeToMemory) byteSource.insert(byteSource.end(), data, data + dataLength);
  TotoalReceive =
      static_cast<int>(static_cast<uint32_t>(TotoalReceive) + static_cast<uint32_t>(dataLength));
  if (!HasHandler()) return true;
  Bytes chunk(data, data + dataLength);
  auto answer = eventHandler.Invoke("tran", chunk, dataLength, contentLength);
  // As a boolean answer: nothing, nil and false stop the transfer.
  return !answer.empty() && answer.front().AsBool();
}

Bytes HttpDownloadHandler::GetData() {
  return byteSource;
}

void HttpDownloadHandler::CompleteContent() {
  if (!HasHandler()) return;
  Bytes copy = byteSource;
  auto length = static_cast<int64_t>(copy.size());
  eventHandler.Invoke("complete", copy, length, length);
}

}  // namespace krodu
