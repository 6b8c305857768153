// A HostUi for tests: records every call in order and answers from scripts.
// Unscripted questions get the headless safe answers (No / Cancel / OK,
// input query cancelled).
//
//   test_support::RecordingHostUi ui;
//   platform::ScopedHostUi install(&ui);
//   ui.ScriptMessageBox(platform::IDYES);
//   ... code under test ...
//   ASSERT_EQ(ui.calls().size(), 1u);
//   EXPECT_EQ(ui.calls()[0].caption, "...");
#ifndef TESTING_RECORDING_HOST_UI_H_
#define TESTING_RECORDING_HOST_UI_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/host_ui.h"

namespace test_support {

class RecordingHostUi : public platform::HostUi {
 public:
  enum class CallKind { kSetCursor, kMessageBox, kInputQuery };

  struct Call {
    CallKind kind = CallKind::kSetCursor;
    platform::TCursor cursor = 0;  // kSetCursor: the cursor asked for
    std::string text;              // kMessageBox: text; kInputQuery: prompt
    std::string caption;
    uint32_t flags = 0;     // kMessageBox
    std::string value_in;   // kInputQuery: the proposed value
    int32_t answer = 0;     // kMessageBox: the ID* returned
    bool accepted = false;  // kInputQuery: true unless cancelled
  };

  // Queues the answer of the next message box.
  void ScriptMessageBox(int32_t answer) {
    message_box_answers_.push_back(answer);
  }
  // Queues the answer of the next input query: a value, or nullopt to
  // cancel.
  void ScriptInputQuery(std::optional<std::string> answer) {
    input_answers_.push_back(std::move(answer));
  }

  const std::vector<Call>& calls() const { return calls_; }
  // The cursors set, in order.
  std::vector<platform::TCursor> CursorHistory() const {
    std::vector<platform::TCursor> out;
    for (const Call& c : calls_)
      if (c.kind == CallKind::kSetCursor) out.push_back(c.cursor);
    return out;
  }
  size_t CountOf(CallKind kind) const {
    size_t n = 0;
    for (const Call& c : calls_) n += c.kind == kind;
    return n;
  }
  void ClearCalls() { calls_.clear(); }

  platform::TCursor Cursor() const override { return cursor_; }
  platform::TCursor SetCursor(platform::TCursor cursor) override {
    Call call;
    call.kind = CallKind::kSetCursor;
    call.cursor = cursor;
    calls_.push_back(call);
    const platform::TCursor previous = cursor_;
    cursor_ = cursor;
    return previous;
  }
  int32_t MessageBox(const std::string& text, const std::string& caption,
                     uint32_t flags) override {
    Call call;
    call.kind = CallKind::kMessageBox;
    call.text = text;
    call.caption = caption;
    call.flags = flags;
    if (!message_box_answers_.empty()) {
      call.answer = message_box_answers_.front();
      message_box_answers_.pop_front();
    } else {
      call.answer = platform::SafeMessageBoxAnswer(flags);
    }
    calls_.push_back(call);
    return call.answer;
  }
  bool InputQuery(const std::string& caption, const std::string& prompt,
                  std::string& value) override {
    Call call;
    call.kind = CallKind::kInputQuery;
    call.caption = caption;
    call.text = prompt;
    call.value_in = value;
    if (!input_answers_.empty()) {
      std::optional<std::string> answer = std::move(input_answers_.front());
      input_answers_.pop_front();
      if (answer) {
        value = *answer;
        call.accepted = true;
      }
    }
    calls_.push_back(call);
    return call.accepted;
  }

 private:
  platform::TCursor cursor_ = platform::crDefault;
  std::vector<Call> calls_;
  std::deque<int32_t> message_box_answers_;
  std::deque<std::optional<std::string>> input_answers_;
};

}  // namespace test_support

#endif  // TESTING_RECORDING_HOST_UI_H_
