// An Env for tests that change a few calls of a MemoryEnv: every call goes
// to the MemoryEnv (see platform::EnvWrapper); a test derives from it,
// overrides what it changes, and reaches the MemoryEnv's test controls
// through base_.
#ifndef TESTING_FORWARDING_ENV_H_
#define TESTING_FORWARDING_ENV_H_

#include "platform/os/env.h"
#include "testing/memory_env.h"

namespace test_support {

class ForwardingEnv : public platform::EnvWrapper {
 public:
  using Status = platform::Status;
  template <typename T>
  using Result = platform::Result<T>;
  explicit ForwardingEnv(MemoryEnv* base) : EnvWrapper(base), base_(base) {}

 protected:
  MemoryEnv* base_;
};

}  // namespace test_support

#endif  // TESTING_FORWARDING_ENV_H_
