#include "engine/core/post_queue.h"
#include "engine/host/worker_thread.h"
#include "resources/unzip.h"

namespace krodu {

std::shared_ptr<engine::WorkerThread> Unzip::AsyncUnzipFile(const Text& inputFilePath,
                                                            const Text& outputFilePath,
                                                            const Text& password,
                                                            const UnzipCallback& unzipCallback) {
  if (!inputFilePath || inputFilePath->empty() || !outputFilePath || outputFilePath->empty()) {
    if (unzipCallback) unzipCallback("fail", "param error", "", 0, 0, 0, 0);
    return nullptr;
  }
  // The events go to the queue of the thread that started the unpack, the main thread;
  // the worker never calls the caller's callback itself.
  std::shared_ptr<engine::PostQueue> queue = engine::PostQueue::Main();
  UnzipCallback post = [queue, unzipCallback](const std::string& eventName, const std::string& tips,
                                              const std::string& entryType, int64_t cur,
                                              int64_t total, int64_t curSize, int64_t totalSize) {
    if (!unzipCallback || !queue) return;
    queue->Post([=] { unzipCallback(eventName, tips, entryType, cur, total, curSize, totalSize); });
  };
  return engine::WorkerThread::Start(
      "Unzip", [input = inputFilePath, output = outputFilePath, password, post] {
        UnzipFile(input, output, password, post, nullptr);
      });
}

}  // namespace krodu
