#include "platform/os/message_queue.h"

#include <chrono>
#include <utility>

namespace platform {

// Owns a thread's queue; closes it when the thread ends.
class MessageQueueOwner {
 public:
  MessageQueueOwner() : queue(new MessageQueue(std::this_thread::get_id())) {}
  ~MessageQueueOwner() { queue->Close(); }
  std::shared_ptr<MessageQueue> queue;
};

std::shared_ptr<MessageQueue> MessageQueue::ForCurrentThread() {
  thread_local MessageQueueOwner owner;
  return owner.queue;
}

bool MessageQueue::Post(Message message) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    messages_.push_back(std::move(message));
  }
  posted_.notify_all();
  return true;
}

size_t MessageQueue::ProcessMessages() {
  if (!IsOwningThread()) return 0;
  std::deque<Message> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(messages_);
  }
  size_t ran = 0;
  while (!batch.empty()) {
    Message message = std::move(batch.front());
    batch.pop_front();
    try {
      message();
    } catch (...) {
      // The rest of the batch goes back in front of anything posted since.
      std::lock_guard<std::mutex> lock(mu_);
      while (!batch.empty()) {
        messages_.push_front(std::move(batch.back()));
        batch.pop_back();
      }
      throw;
    }
    ++ran;
  }
  return ran;
}

size_t MessageQueue::WaitAndProcessMessages(int32_t timeout_ms) {
  if (!IsOwningThread()) return 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    posted_.wait_for(lock,
                     std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                     [this] { return !messages_.empty(); });
  }
  return ProcessMessages();
}

bool MessageQueue::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void MessageQueue::Close() {
  std::deque<Message> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(messages_);
  }
  // Destroyed outside the lock: a message's captures may post on their way.
}

}  // namespace platform
