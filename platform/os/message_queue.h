// The message pump of a thread: a queue of posted messages that the thread
// which owns it runs when it pumps, the stand-in for a thread's window
// message queue. Work that must happen on a certain thread (events of a
// component, told on the thread that created it) is posted from any thread
// and runs only inside ProcessMessages or WaitAndProcessMessages called on
// the owning thread, in the order posted.
//
// States: open (from the first ForCurrentThread on a thread) -> closed (the
// owning thread ended). Posting to a closed queue is refused; messages still
// waiting in it are dropped unrun.
#ifndef PLATFORM_OS_MESSAGE_QUEUE_H_
#define PLATFORM_OS_MESSAGE_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class MessageQueue {
 public:
  using Message = std::function<void()>;

  // The queue of the calling thread, created on first use. Holders may keep
  // it past the thread's end (it is then closed).
  static std::shared_ptr<MessageQueue> ForCurrentThread();

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // From any thread: queues message for the owning thread. False (message
  // dropped) when the queue is closed.
  bool Post(Message message);

  // On the owning thread only: runs the messages posted before the call
  // (messages they post wait for the next pump) and returns how many ran.
  // An exception from a message leaves the pump; the messages after it stay
  // queued. Called on another thread it runs nothing and returns 0.
  size_t ProcessMessages();
  // Waits up to timeout_ms (>= 0) for a message when none is queued, then
  // does what ProcessMessages does.
  size_t WaitAndProcessMessages(int32_t timeout_ms);

  bool IsOwningThread() const { return std::this_thread::get_id() == owner_; }
  bool Closed() const;

 private:
  friend class MessageQueueOwner;
  explicit MessageQueue(std::thread::id owner) : owner_(owner) {}
  void Close();

  const std::thread::id owner_;
  mutable std::mutex mu_;
  std::condition_variable posted_;
  std::deque<Message> messages_;
  bool closed_ = false;
};

}  // namespace platform

#endif  // PLATFORM_OS_MESSAGE_QUEUE_H_
