#include "platform/ipc_pipe.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "bridge/native_util.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/post_queue.h"
#include "engine/core/screen.h"
#include "engine/host/message_pipe.h"
#include "resources/text_codec.h"

namespace krodu {

std::chrono::milliseconds IPCPipe::connectTimeout{30000};

IPCPipe::IPCPipe(std::string pipeName) : mPipeName(std::move(pipeName)) {}

IPCPipe::~IPCPipe() {
  Close();
}

void IPCPipe::Open() {
  queue_ = engine::PostQueue::Main();
  pipeClient = std::make_shared<engine::host::MessagePipeClient>(mPipeName);
}

bool IPCPipe::IsConnected() const {
  return pipeClient && pipeClient->IsConnected();
}

void IPCPipe::Connect() {
  if (!pipeClient) throw engine::Exception("IPCPipe: Connect before Open");
  std::weak_ptr<IPCPipe> self = weak_from_this();
  std::thread([client = pipeClient, queue = queue_, self, timeout = connectTimeout] {
    try {
      if (!client->Connect(timeout)) {
        if (client->closed()) return;
        engine::Log::Warning(fmt::format("IPCPipe: no connection to the pipe {} within {} ms",
                                         client->name(), timeout.count()));
        return;
      }
      std::vector<uint8_t> buffer;
      for (;;) {
        std::size_t length = 0;
        auto result = client->Read(buffer, kReceiveBufferSize, kReadPause, &length);
        if (result == engine::host::MessagePipeClient::ReadResult::Closed) break;
        if (result == engine::host::MessagePipeClient::ReadResult::TooLong) {
          engine::Log::Warning(fmt::format(
              "IPCPipe: a message of {} bytes is longer than the {}-byte buffer and is dropped",
              length, kReceiveBufferSize));
        } else if (result == engine::host::MessagePipeClient::ReadResult::Message && queue) {
          queue->Post([self, text = std::string(buffer.begin(), buffer.end())] {
            if (auto pipe = self.lock()) pipe->OnMessage(text);
          });
        }
      }
      engine::Log::Info(fmt::format("IPCPipe: the pipe {} is closed", client->name()));
    } catch (const std::exception& error) {
      engine::Log::Warning(engine::FormatException(error));
    }
  }).detach();
}

void IPCPipe::SendMessage(const Bytes& buffer, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + count > buffer.size())
    throw engine::Exception("IPCPipe.SendMessage: the range lies outside the buffer");
  if (!IsConnected()) return;
  using Result = engine::host::MessagePipeClient::SendResult;
  switch (pipeClient->Send(buffer.data() + offset, static_cast<std::size_t>(count))) {
    case Result::Sent:
    case Result::NotConnected:
    case Result::Stalled:  // the timed-out send has warned of the stall
      return;
    case Result::TooLarge:
      engine::Log::Warning(fmt::format(
          "IPCPipe: a message of {} bytes is more than the pipe {} carries and is dropped", count,
          mPipeName));
      return;
    case Result::TimedOut:
      engine::Log::Warning(fmt::format(
          "IPCPipe: the pipe {} has not been read for {} ms: the message is dropped, and so "
          "is every later one until the launcher reads",
          mPipeName, engine::host::MessagePipeClient::kSendWait.count()));
      return;
    case Result::Failed:
      engine::Log::Warning(fmt::format("IPCPipe: sending to the pipe {} failed: {}", mPipeName,
                                       std::strerror(errno)));
      return;
    case Result::Disconnected:
      engine::Log::Warning(fmt::format("IPCPipe: the pipe {} is disconnected", mPipeName));
      return;
  }
}

void IPCPipe::SendMessage(const std::optional<std::string>& message) {
  if (!message || !pipeClient) return;
  Bytes bytes(message->begin(), message->end());
  SendMessage(bytes, 0, static_cast<int>(bytes.size()));
}

void IPCPipe::Close() {
  if (pipeClient) pipeClient->Close();
}

int IPCPipe::AddReceiveMessageCallback(Callback callback) {
  int id = nextCallback_++;
  receiveMessageCallback.emplace_back(id, std::move(callback));
  return id;
}

void IPCPipe::RemoveReceiveMessageCallback(int id) {
  std::erase_if(receiveMessageCallback, [id](const auto& entry) { return entry.first == id; });
}

namespace {

std::string TextOf(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return "";
  if (!it->value.IsString())
    throw engine::Exception(fmt::format("the pipe message's \"{}\" is no text", key));
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

void IPCPipe::OnMessage(const std::string& bytes) {
  try {
    std::string text = text_codec::Utf8(bytes);
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError())
      throw engine::Exception(fmt::format("the pipe message is no JSON: {} (at offset {})",
                                          rapidjson::GetParseError_En(doc.GetParseError()),
                                          doc.GetErrorOffset()));
    if (!doc.IsObject()) throw engine::Exception("the pipe message is no JSON object");
    std::string eventName = TextOf(doc, "eventName");
    if (eventName.empty()) {
      engine::Log::Warning("error message in IPCPipe:" + text);
      return;
    }
    std::string eventData = TextOf(doc, "eventData");
    auto callbacks = receiveMessageCallback;
    for (auto& [id, callback] : callbacks) callback(eventName, eventData);
  } catch (const std::exception& error) {
    engine::Log::Warning(engine::FormatException(error));
  }
}

void IPCEventProcess::OnReceiveMessageIPC(const std::string& eventName,
                                          const std::string& eventData) {
  engine::Log::Info("IPCEventProcess.OnReceiveMessageIPC:" + eventName + " eventData=" + eventData);
  if (eventName == "WM_SIZE") {
    auto x = eventData.find('X');
    auto number = [&](std::string_view text) {
      int value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw engine::Exception(fmt::format("WM_SIZE: \"{}\" is no size", eventData));
      return value;
    };
    if (x == std::string::npos)
      throw engine::Exception(fmt::format("WM_SIZE: \"{}\" is no size", eventData));
    std::string_view data(eventData);
    engine::Screen::SetResolution(number(data.substr(0, x)), number(data.substr(x + 1)));
  }
  NativeUtil::DispatchNativeEventToLua(eventName, eventData);
}

}  // namespace krodu
