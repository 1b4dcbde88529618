#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine::host {

// The per-user directory of the program's sockets: $XDG_RUNTIME_DIR, else
// /tmp/krodu-<uid>, made with mode 0700. Either must be a directory of this user that
// no one else can enter. Raises engine::Exception otherwise.
std::string RuntimeDirectory();
// Where the pipe of that name lives.
std::string PipePath(std::string_view pipeName);
// The peer of a connected socket runs as this user.
bool PeerIsSameUser(int fd);

// The client end of a message-mode pipe: a Unix SOCK_SEQPACKET socket, so every send is
// one message and every read gives one whole message. Reads and sends may run on two
// threads at once (sends from one thread at a time).
class MessagePipeClient {
 public:
  enum class ReadResult { Message, Nothing, TooLong, Closed };
  enum class SendResult {
    Sent,
    NotConnected,
    TooLarge,      // more than the pipe carries in one message; the link stays
    TimedOut,      // the peer read nothing for the send wait; the message is dropped
    Stalled,       // dropped without waiting: the peer has not read since a send timed out
    Failed,        // refused for another reason (see errno); the link stays
    Disconnected,  // the peer has gone: the link has ended
  };
  // How long a send waits for the peer to make room.
  static constexpr std::chrono::milliseconds kSendWait{1000};

  explicit MessagePipeClient(std::string name);
  ~MessagePipeClient();
  MessagePipeClient(const MessagePipeClient&) = delete;
  MessagePipeClient& operator=(const MessagePipeClient&) = delete;

  const std::string& name() const { return name_; }
  // Retries until a listener accepts or `timeout` passes. A peer of another user is
  // refused. False when no connection came.
  bool Connect(std::chrono::milliseconds timeout);
  bool IsConnected() const { return connected_; }
  bool closed() const { return closed_; }
  // Sends one message on the calling thread, waiting up to kSendWait for room. Once a
  // send has timed out, later ones do not wait until the peer has read again.
  SendResult Send(const void* data, std::size_t size);
  // Waits up to `wait` for one message. A message longer than `limit` is taken off the
  // pipe whole and reported as TooLong with its length in `length`.
  ReadResult Read(std::vector<uint8_t>& out, std::size_t limit, std::chrono::milliseconds wait,
                  std::size_t* length = nullptr);
  // Ends the connection; a waiting read returns Closed.
  void Close();

 private:
  std::string name_;
  std::atomic<int> fd_{-1};
  std::atomic<bool> connected_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> stalled_{false};
};

}  // namespace engine::host
