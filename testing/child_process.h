// Test helper for checks that need a second process (share locks held
// against another process): runs a function in a forked child.
#ifndef TESTING_CHILD_PROCESS_H_
#define TESTING_CHILD_PROCESS_H_

#include <functional>

namespace test_support {

// Runs body in a forked child process and returns the child's exit code,
// which is body's result (0..255); 255 as well when the child did not end
// normally (killed by a signal). The child leaves with _exit: no
// destructors, atexit handlers or GoogleTest reporting run in it, so body
// reports through its result only. Aborts the test program when the
// child cannot be made.
int InChild(const std::function<int()>& body);

}  // namespace test_support

#endif  // TESTING_CHILD_PROCESS_H_
