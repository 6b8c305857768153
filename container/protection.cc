/*
 * Runs data through a chain of protection objects. Each TProtection forwards its start, chunk and
 * finish calls to the protection it wraps, so one call passes through every link. ProcessBuffer,
 * ProcessStream, ProcessFile and ProcessString all end in ProcessStart, chunk calls and
 * ProcessFinish, and finish also runs when an exception escapes. ProcessStream copies in 4096-byte
 * chunks at tracked positions, which lets source and destination be one stream, and ProcessFile
 * writes through a temporary file renamed over the target. Helpers supply a replaceable clock and
 * random source, a clock-based seed, a byte scrambler and a global progress hook.
 */
#include "container/protection.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "container/protection_messages.h"
#include "container/string_format.h"
#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/os/env.h"
#include "platform/os/side_file_names.h"

namespace container {
namespace {

// One pointer serves the whole process, not one per thread, and null means the default
// environment. ScopedCodingEnvironment sets it and restores it.
CodingEnvironment* g_current = nullptr;

// A function-local static, so the hook exists on first use. An empty hook means no progress is
// reported.
TProgressHook& ProgressHook() {
  static TProgressHook hook;
  return hook;
}

void NotifyProgress(TProtection* p, int64_t current, int64_t total) {
  if (ProgressHook()) ProgressHook()(p, current, total);
}

constexpr int32_t kStreamChunk = 4096;

// Returns the folder part of a path: "a/b" gives "a", "/x" gives "/", and a name without a slash
// gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// True for an empty string or one made only of spaces and control bytes (values up to 0x20).
// ProcessFile treats such a destination as none given.
bool IsBlank(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

}  // namespace

CodingEnvironment* DefaultCodingEnvironment() {
  static EnvCodingEnvironment env(platform::Env::Default());
  return &env;
}

CodingEnvironment* CurrentCodingEnvironment() {
  return g_current != nullptr ? g_current : DefaultCodingEnvironment();
}

// Scopes must end in reverse order of creation, since each destructor restores the value its
// constructor saw.
ScopedCodingEnvironment::ScopedCodingEnvironment(CodingEnvironment* env)
    : previous_(g_current) {
  g_current = env;
}

ScopedCodingEnvironment::~ScopedCodingEnvironment() { g_current = previous_; }

int64_t EnvCodingEnvironment::NowMicros() { return env_->NowMicros(); }

// Returns the steady clock's raw tick count, in whatever unit that clock's duration uses.
uint64_t EnvCodingEnvironment::PerformanceCounter() {
  return static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
}

void EnvCodingEnvironment::RandomBytes(void* out, size_t n) {
  env_->RandomBytes(out, n);
}

// Mixes the millisecond within the current day with both halves of the performance counter. For
// example, NowMicros of 86,400,123,000 gives 86,400,123 ms, which reduces to 123. A time of -1000
// ms becomes 86,399,000.
uint32_t ClockSeed() {
  CodingEnvironment* env = CurrentCodingEnvironment();
  int64_t ms = env->NowMicros() / 1000;
  ms %= 86400000;
  if (ms < 0) ms += 86400000;
  const uint64_t counter = env->PerformanceCounter();
  return static_cast<uint32_t>(ms) ^ static_cast<uint32_t>(counter) ^
         static_cast<uint32_t>(counter >> 32);
}

// Each byte is XORed into the low byte of the state, the state steps as h * 134775813 + 1 modulo
// 2^32, and the byte is replaced by the state's top eight bits. For example, seed 0 with byte 0
// gives state 1 and output 0. The final state is returned so a later call can continue the same
// sequence.
uint32_t ScrambleBytes(uint32_t seed, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  uint32_t h = seed;
  for (size_t i = 0; i < size; ++i) {
    h = (h & 0xFFFFFF00u) | ((h & 0xFFu) ^ p[i]);
    h = h * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(h >> 24);
  }
  return h;
}

void SetProgressHook(TProgressHook hook) { ProgressHook() = std::move(hook); }

TProtection::TProtection(std::shared_ptr<TProtection> protection)
    : protection_(std::move(protection)) {}

TProtection::~TProtection() = default;

// Walks the new chain link by link and throws if it reaches this object, since a cycle would make
// the forwarding calls recurse without end.
void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
  for (TProtection* p = protection.get(); p != nullptr;
       p = p->protection_.get()) {
    if (p == this) throw EProtection(kSCircularProtection);
  }
  protection_ = std::move(protection);
}

void TProtection::ProcessStart(TPAction action) {
  if (protection_) protection_->ProcessStart(action);
}

void TProtection::ProcessFinish(TPAction action) {
  if (protection_) protection_->ProcessFinish(action);
}

void TProtection::ProcessChunk(void* buffer, int32_t size, TPAction action) {
  if (protection_) protection_->ProcessChunk(buffer, size, action);
}

// A null buffer or a nonpositive size still runs start and finish, with no chunk call. The size
// passed in is returned unchanged.
int32_t TProtection::ProcessBuffer(void* buffer, int32_t size,
                                   TPAction action) {
  ProcessStart(action);
  try {
    if (buffer != nullptr && size > 0) ProcessChunk(buffer, size, action);
  } catch (...) {
    ProcessFinish(action);
    throw;
  }
  ProcessFinish(action);
  return size;
}

void TProtection::ProcessStream(platform::TStream* source,
                                platform::TStream* dest, TPAction action,
                                int64_t count) {
  if (source == nullptr) return;
  // Without a destination, the result is written back over the source.
  if (dest == nullptr) dest = source;
  // A negative count means the whole stream, starting from position 0.
  if (count < 0) {
    source->SetPosition(0);
    if (dest == source) dest->SetPosition(0);
    count = source->Size();
  }
  int64_t src_pos = source->Position();
  int64_t dst_pos = dest->Position();
  // A count past the end codes up to the end. Within that, a read that
  // returns nothing is a failed read (the streams report I/O errors as
  // empty reads): it raises instead of silently ending the run early.
  count =
      std::min<int64_t>(count, std::max<int64_t>(0, source->Size() - src_pos));
  std::vector<uint8_t> buffer(kStreamChunk);
  ProcessStart(action);
  try {
    NotifyProgress(this, 0, count);
    int64_t done = 0;
    while (done < count) {
      const int32_t want =
          static_cast<int32_t>(std::min<int64_t>(kStreamChunk, count - done));
      // Positions are set before every read and write because source and destination may be one
      // stream, in which case each chunk is written back where it was read.
      source->SetPosition(src_pos);
      const int32_t got = source->Read(buffer.data(), want);
      if (got <= 0) throw platform::EReadError(platform::kSReadError);
      src_pos += got;
      ProcessChunk(buffer.data(), got, action);
      // kCalculate only feeds chunks to the chain and writes nothing.
      if (action != TPAction::kCalculate) {
        dest->SetPosition(dst_pos);
        dest->WriteBuffer(buffer.data(), got);
        dst_pos += got;
      }
      done += got;
      NotifyProgress(this, done, count);
    }
    // A final (0, 0) report tells the hook the run has ended.
    NotifyProgress(this, 0, 0);
  } catch (...) {
    ProcessFinish(action);
    throw;
  }
  ProcessFinish(action);
}

void TProtection::ProcessFile(const std::string& source_name,
                              const std::string& dest_name, TPAction action,
                              platform::Env* env) {
  if (env == nullptr) env = platform::Env::Default();
  auto source = std::make_unique<platform::TFileStream>(
      source_name, platform::fmOpenRead | platform::fmShareDenyWrite, env);
  // Calculation only reads the source, so no temporary file is made.
  if (action == TPAction::kCalculate) {
    ProcessStream(source.get(), nullptr, action, -1);
    return;
  }
  // Coding a file onto itself is decided by no name comparison: the result
  // always goes to a temporary file that replaces the target by a rename,
  // which is safe whether or not both names reach the same file.
  const std::string target = IsBlank(dest_name) ? source_name : dest_name;
  auto temp_name =
      env->CreateTempFile(FolderOf(target), platform::kProtectionTempPrefix);
  if (!temp_name.ok()) {
    throw platform::EFCreateError(FileCreateFailed(
        target, platform::SystemErrorText(temp_name.status())));
  }
  // Deletes the temporary file on every exit, exceptions included, until it is dismissed after a
  // successful rename.
  auto drop_temp = platform::MakeScopeGuard(
      [&] { (void)env->DeleteFile(temp_name.value()); });
  {
    // The inner scope closes the temporary stream before the rename.
    platform::TFileStream temp(temp_name.value(), platform::fmCreate, env);
    ProcessStream(source.get(), &temp, action, -1);
    const platform::Status synced = temp.Sync();
    if (!synced.ok()) throw platform::EWriteError(platform::kSWriteError);
  }
  // Closes the source before the rename, since the target may be the same file.
  source.reset();
  const platform::Status s =
      env->RenameFile(temp_name.value(), target, /*replace_existing=*/true);
  if (!s.ok()) {
    throw platform::EFCreateError(
        FileCreateFailed(target, platform::SystemErrorText(s)));
  }
  // After the rename the temporary name no longer exists, so it must not be deleted. The directory
  // sync that follows has its result ignored.
  drop_temp.Dismiss();
  (void)env->SyncDirectory(FolderOf(target));
}

// Decoding first turns the text in the given format into raw bytes, and encoding formats the
// result afterwards. Calculation leaves the stream unchanged, so it returns the input in the given
// format.
std::string TProtection::ProcessString(std::string_view source, TPAction action,
                                       int32_t format) {
  if (source.empty()) return std::string();
  std::string bytes = action == TPAction::kDecode
                          ? FormatToBytes(source, format)
                          : std::string(source);
  platform::TMemoryStream stream(bytes);
  ProcessStream(&stream, nullptr, action, -1);
  std::string result(stream.Bytes());
  if (action == TPAction::kDecode) return result;
  return BytesToFormat(result, format);
}

}  // namespace container
