/*
 * Checks the per-thread message pump. Each thread gets a queue of its own, which closes when that
 * thread ends. Posts from any thread run only when the owning thread pumps, and they run in the
 * order posted. A pump runs only the batch it took at its start. An exception leaves the unrun
 * rest queued ahead of later posts, and a wait returns once another thread posts.
 */
#include "platform/os/message_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(MessageQueueTest, EachThreadHasItsOwnQueue) {
  std::shared_ptr<MessageQueue> mine = MessageQueue::ForCurrentThread();
  EXPECT_EQ(mine, MessageQueue::ForCurrentThread());
  EXPECT_TRUE(mine->IsOwningThread());
  std::shared_ptr<MessageQueue> theirs;
  // The thread's queue is made by its first ForCurrentThread and closed as the thread exits, while
  // theirs still holds it.
  std::thread([&] { theirs = MessageQueue::ForCurrentThread(); }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_FALSE(theirs->IsOwningThread());
  // The thread ended: its queue is closed and refuses messages.
  EXPECT_TRUE(theirs->Closed());
  EXPECT_FALSE(theirs->Post([] {}));
  EXPECT_FALSE(mine->Closed());
}

TEST(MessageQueueTest, MessagesRunOnTheOwningThreadInOrder) {
  std::shared_ptr<MessageQueue> queue = MessageQueue::ForCurrentThread();
  std::vector<std::string> ran;
  std::vector<std::thread::id> on;
  std::thread poster([&] {
    for (const char* name : {"a", "b", "c"}) {
      // name is captured by value because the loop variable is gone by the time the messages run
      // on this thread.
      EXPECT_TRUE(queue->Post([&, name] {
        ran.push_back(name);
        on.push_back(std::this_thread::get_id());
      }));
    }
    // Another thread cannot pump this queue.
    EXPECT_EQ(queue->ProcessMessages(), 0u);
  });
  poster.join();
  // Posting alone runs nothing; the three run only at the pump below.
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(queue->ProcessMessages(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  for (std::thread::id id : on) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(queue->ProcessMessages(), 0u);
}

TEST(MessageQueueTest, MessagesPostedWhileRunningWaitForTheNextPump) {
  std::shared_ptr<MessageQueue> queue = MessageQueue::ForCurrentThread();
  int second = 0;
  // The inner post lands after the pump has already taken its batch, so the first pump runs one
  // message and the second runs the inner one.
  ASSERT_TRUE(queue->Post([&] { queue->Post([&] { ++second; }); }));
  EXPECT_EQ(queue->ProcessMessages(), 1u);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(queue->ProcessMessages(), 1u);
  EXPECT_EQ(second, 1);
}

TEST(MessageQueueTest, AnExceptionLeavesTheRestQueued) {
  std::shared_ptr<MessageQueue> queue = MessageQueue::ForCurrentThread();
  std::vector<int> ran;
  ASSERT_TRUE(queue->Post([&] { ran.push_back(1); }));
  ASSERT_TRUE(queue->Post([] { throw std::runtime_error("x"); }));
  ASSERT_TRUE(queue->Post([&] { ran.push_back(3); }));
  EXPECT_THROW(queue->ProcessMessages(), std::runtime_error);
  EXPECT_EQ(ran, std::vector<int>{1});
  ASSERT_TRUE(queue->Post([&] { ran.push_back(4); }));
  // Message 3 went back ahead of 4, which was posted after the throw, so this pump runs two, 3
  // then 4.
  EXPECT_EQ(queue->ProcessMessages(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

TEST(MessageQueueTest, WaitReturnsWhenAMessageArrives) {
  std::shared_ptr<MessageQueue> queue = MessageQueue::ForCurrentThread();
  // With an empty queue and zero wait it returns at once, having run nothing.
  EXPECT_EQ(queue->WaitAndProcessMessages(0), 0u);
  bool ran = false;
  std::thread poster([&] { queue->Post([&] { ran = true; }); });
  // Waits as long as it takes the other thread to post (bounded for safety).
  size_t n = 0;
  // At most 600 waits of 100 ms each, about a minute.
  for (int i = 0; i < 600 && n == 0; ++i)
    n = queue->WaitAndProcessMessages(100);
  poster.join();
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform
