#include "engine/host/web_request.h"

#include <algorithm>
#include <chrono>

#include "engine/core/error.h"
#include "engine/core/post_queue.h"
#include "engine/core/runtime.h"
#include "engine/host/http_transfer.h"
#include "engine/host/worker.h"

namespace engine {

DownloadHandler::DownloadHandler(std::size_t bufferSize) : receiveBuffer_(bufferSize) {}

std::shared_ptr<WebRequest> WebRequest::Create(std::string url, std::string method) {
  return std::make_shared<WebRequest>(Token{}, std::move(url), std::move(method));
}

WebRequest::WebRequest(Token, std::string url, std::string method)
    : url_(std::move(url)), method_(std::move(method)) {}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  if (sent_) throw Exception("the request has been sent: its headers are fixed");
  if (!HttpTransfer::IsToken(name))
    throw Exception("the header name \"" + name + "\" is not an HTTP token");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw Exception("the value of the header " + name + " holds CR, LF or NUL");
  headers_.emplace_back(name, value);
}

void WebRequest::SendWebRequest(Completed completed) {
  if (sent_) throw Exception("the request has been sent already");
  sent_ = true;
  completed_ = std::move(completed);
  HttpRequest request;
  request.url = url_;
  request.method = method_;
  request.headers = headers_;
  request.connectTimeout = request.idleTimeout = std::chrono::seconds(std::max(timeout, 0));
  if (downloadHandler && !downloadHandler->receiveBuffer_.empty())
    request.chunkSize = downloadHandler->receiveBuffer_.size();
  HttpTransfer::Init();  // before the worker list exists: see Init
  auto self = shared_from_this();
  // Held weakly: a runtime that has gone takes nothing more, and a paused transfer ends.
  std::weak_ptr<PostQueue> queue = PostQueue::Main();
  Workers::Start([self, queue, request = std::move(request)] {
    auto post = [&](PostQueue::Work work) {
      if (auto taker = queue.lock()) taker->Post(std::move(work));
    };
    auto result = HttpTransfer::Run(
        request,
        [&](const HttpTransfer::Head& head) {
          if (head.contentLength)
            post([self, length = *head.contentLength] {
              if (self->aborted_ || !self->downloadHandler) return;
              self->downloadHandler->ReceiveContentLength(length);
            });
          return !self->aborted_;
        },
        [&](const uint8_t* data, std::size_t size) { return self->Keep(data, size, queue); },
        &self->aborted_);
    std::string error;
    switch (result.outcome) {
      case HttpTransfer::Outcome::Done:
        break;
      case HttpTransfer::Outcome::Stopped:
        error = "Request aborted";
        break;
      default:
        error = result.message;
    }
    post([self, status = result.status, error = std::move(error),
          complete = result.outcome == HttpTransfer::Outcome::Done] {
      self->Finish(status, error, complete);
    });
  });
}

void WebRequest::Abort() {
  aborted_ = true;
  std::lock_guard lock(pendingMutex_);
  room_.notify_all();
}

std::size_t WebRequest::pendingBytes() const {
  std::lock_guard lock(pendingMutex_);
  return held_;
}

bool WebRequest::Keep(const uint8_t* data, std::size_t size,
                      const std::weak_ptr<PostQueue>& queue) {
  std::unique_lock lock(pendingMutex_);
  // Paused: the main thread has not taken what waits. A queue that is gone, or a
  // process that is ending, will never take it.
  while (held_ >= kMaxPendingBytes && !aborted_) {
    if (queue.expired() || Workers::stopping()) return false;
    room_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (aborted_) return false;
  pending_.emplace_back(data, data + size);
  held_ += size;
  if (deliveryPosted_) return true;  // the delivery already posted takes this piece too
  auto taker = queue.lock();
  if (!taker) return false;
  deliveryPosted_ = true;
  taker->Post([self = shared_from_this()] { self->DeliverPending(); });
  return true;
}

void WebRequest::DeliverPending() {
  std::deque<std::vector<uint8_t>> batch;
  {
    std::lock_guard lock(pendingMutex_);
    batch.swap(pending_);
    deliveryPosted_ = false;
  }
  for (auto& piece : batch) {
    Deliver(piece);
    std::size_t size = piece.size();
    std::vector<uint8_t>().swap(piece);  // its memory goes before the worker may go on
    std::lock_guard lock(pendingMutex_);
    held_ -= size;
    room_.notify_all();
  }
}

void WebRequest::Deliver(const std::vector<uint8_t>& piece) {
  if (aborted_) return;
  downloadedBytes_ += piece.size();
  if (!downloadHandler) return;
  std::vector<uint8_t>& buffer = downloadHandler->receiveBuffer_;
  const std::size_t step = buffer.empty() ? piece.size() : buffer.size();
  if (buffer.size() < step) buffer.resize(step);
  for (std::size_t at = 0; at < piece.size() && !aborted_; at += step) {
    std::size_t n = std::min(step, piece.size() - at);
    std::copy_n(piece.data() + at, n, buffer.data());
    bool goOn = false;
    try {
      goOn = downloadHandler->ReceiveData(buffer.data(), static_cast<int>(n));
    } catch (...) {
      LogCurrentException();  // a failing handler ends its request
    }
    if (!goOn) aborted_ = true;
  }
}

void WebRequest::Finish(long status, std::string error, bool complete) {
  if (aborted_) {
    complete = false;
    error = "Request aborted";
  }
  responseCode_ = status;
  error_ = std::move(error);
  done_ = true;
  if (complete && downloadHandler) Runtime::Guard([&] { downloadHandler->CompleteContent(); });
  if (completed_) {
    Completed completed = std::move(completed_);
    completed_ = nullptr;
    completed(shared_from_this());
  }
}

}  // namespace engine
