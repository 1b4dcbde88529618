#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"

namespace engine {
class PostQueue;
}
namespace engine::host {
class MessagePipeClient;
}

namespace krodu {

// The launcher's message pipe. A reader thread takes one JSON message at a time and
// posts it to the main thread, where {"eventName", "eventData"} reaches the callbacks.
class IPCPipe : public std::enable_shared_from_this<IPCPipe> {
 public:
  using Callback = std::function<void(const std::string& eventName, const std::string& eventData)>;
  static constexpr std::size_t kReceiveBufferSize = 8092;
  static constexpr std::chrono::milliseconds kReadPause{50};
  // How long the connection waits for the launcher (tests shorten it).
  static std::chrono::milliseconds connectTimeout;

  explicit IPCPipe(std::string pipeName);
  ~IPCPipe();

  // Captures the main thread's post queue and makes the pipe's client.
  void Open();
  bool IsConnected() const;
  // Connects and reads on a background thread that never holds up the process's exit.
  void Connect();
  // Sent on the calling thread only while connected, else dropped. A message the pipe
  // cannot carry, or one the launcher leaves no room for within the send wait, is
  // dropped with a warning and the link kept; only the launcher's going ends it.
  void SendMessage(const Bytes& buffer, int offset, int count);
  void SendMessage(const std::optional<std::string>& message);
  // Ends the connection; the reader ends with it.
  void Close();

  // The multicast receiver of incoming events (main thread).
  int AddReceiveMessageCallback(Callback callback);
  void RemoveReceiveMessageCallback(int id);

  std::string mPipeName;

 private:
  void OnMessage(const std::string& bytes);

  std::vector<std::pair<int, Callback>> receiveMessageCallback;
  int nextCallback_ = 1;
  std::shared_ptr<engine::host::MessagePipeClient> pipeClient;
  std::shared_ptr<engine::PostQueue> queue_;
};

// Handles the launcher's events.
class IPCEventProcess {
 public:
  static void OnReceiveMessageIPC(const std::string& eventName, const std::string& eventData);
};

}  // namespace krodu
