/*
 * Keeps a whole file system in memory for tests. A State shared by the Env and every open handle
 * holds files as reference-counted nodes keyed by normalised path, folders as a set, and the
 * permission, clock, randomness and crash settings, all under one mutex. Calls that may change
 * what is stored (syncs included) count a step; once CrashAfterSteps' count is reached, later such
 * calls return kInjected until Restart or RestoreImage. A node keeps its content at the last Sync
 * beside its live content, and, when tracking is on, the changes since, which Restart drops or
 * partly replays. Handles carry the generation they were opened in, and bumping it makes older
 * handles dead.
 */
#include "testing/memory_env.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace test_support {

using platform::FileAccess;
using platform::OpenDisposition;
using platform::RandomAccessFile;
using platform::Result;
using platform::ShareMode;
using platform::Status;
using platform::StatusCode;
using platform::VolumeKind;

namespace {

// One write or truncation since a file's last sync, kept while the Env
// tracks unsynced writes.
struct PendingChange {
  bool truncate = false;
  uint64_t offset = 0;  // the write's offset, or the truncation's size
  std::vector<uint8_t> bytes;
};

// A file's content and bookkeeping, shared by the files map and each handle on it. A deleted or
// renamed-over file therefore stays reachable through handles already open. The destructor takes
// its bytes off the Env's count, so that counter must outlive every node.
struct Node {
  explicit Node(std::atomic<uint64_t>* used_bytes) : used(used_bytes) {}
  ~Node() { used->fetch_sub(data.size()); }
  std::atomic<uint64_t>* used;
  std::vector<uint8_t> data;
  std::vector<uint8_t> synced;         // content at the last Sync
  std::vector<PendingChange> pending;  // since the last Sync, when tracked
  int64_t modified = 0;                // last-write time, from the Env's clock
  bool read_only = false;              // SetReadOnly
  uint32_t owner = 0;                  // SetUser, SetOwner
  bool others_may_write = false;       // SetOthersMayWrite
  // Live opens: all of them read; counted by what else they do or deny.
  int opens = 0;
  int writers = 0;       // opens with write access
  int deny_readers = 0;  // opens that admit no reader (kExclusive)
  int deny_writers = 0;  // opens that admit no writer (kExclusive, kDenyWrite)
};

// Splits a path into its normalised form ("/" joined, no empty parts).
std::string Normalize(const std::string& path) {
  // Walks the parts between slashes. Empty parts and "." drop out; ".." removes the previous part
  // and stays at the root. Relative paths come out absolute: "a/./b/../c" gives "/a/c", "../x"
  // gives "/x", and "" gives "/".
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Takes a normalised path: "/a/b" gives "/a", while "/a" and "/" give "/".
std::string ParentOf(const std::string& normalized) {
  const size_t slash = normalized.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return normalized.substr(0, slash);
}

// Strictly inside: the path must go on past dir with a "/". So "/ab" is not inside "/a", and no
// folder is inside itself. Every path but "/" is inside "/".
bool IsInside(const std::string& path, const std::string& dir) {
  if (dir == "/") return path != "/";
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// The helpers below give each kind of refusal its status code and a message naming the path.
Status Locked(const std::string& path) {
  return Status::Error(StatusCode::kLocked,
                       "open \"" + path + "\": held by another open");
}

Status NoSpace(const std::string& path) {
  return Status::Error(StatusCode::kNoSpace,
                       "write \"" + path + "\": no space left");
}

Status Denied(const std::string& what, const std::string& path) {
  return Status::IoError(what + " \"" + path + "\": permission denied");
}

Status NotPermitted(const std::string& what, const std::string& path) {
  return Status::IoError(what + " \"" + path + "\": operation not permitted");
}

// Returned by every call that would change storage once the simulated machine has stopped.
// kInjected marks the error as made by the Env, not by the code under test.
Status Stopped(const std::string& path) {
  return Status::Error(StatusCode::kInjected,
                       "\"" + path + "\": the machine has stopped");
}

}  // namespace

// Shared by the MemoryEnv and every MemoryFile it hands out, so a handle may outlive the Env.
// Every field is used under mu except used. used is atomic because UsedBytes reads it without the
// lock, and because node destructors run while mu is already held (for example inside files.erase)
// and must not take it again.
struct MemoryEnv::State {
  // Declared first so that it outlives the nodes in files.
  std::atomic<uint64_t> used{0};
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Node>> files;
  std::set<std::string> dirs{"/"};
  std::set<std::string> read_only_dirs;        // SetReadOnly
  uint32_t user = MemoryEnv::kUser;            // SetUser
  std::map<std::string, uint32_t> dir_owners;  // absent: user 0
  std::set<std::string> sticky_dirs;           // SetSticky
  std::set<std::string> others_write_dirs;     // SetOthersMayWrite
  // 256 MiB unless SetCapacity changes it.
  uint64_t capacity = uint64_t{256} << 20;
  VolumeKind volume_kind = VolumeKind::kOther;
  // In microseconds. NowMicros returns this value and then adds step, so with step 0 the clock
  // stands still.
  int64_t now = int64_t{1577836800} * 1000000;  // 2020-01-01 00:00 UTC
  int64_t step = 0;
  int32_t utc_offset = 0;
  std::string host_folder = "/host/";
  std::string current_directory;
  uint64_t random_state = 0;
  uint64_t temp_name_state = 0x7E3F;  // temporary names do not use the seed
  // Counts successful file and folder syncs, for SyncCount.
  uint64_t sync_count = 0;
  // Crash simulation (see CrashAfterSteps and Restart).
  int64_t steps = 0;
  int64_t crash_after = -1;  // step count at which the machine stops
  bool crashed = false;
  uint64_t generation = 0;  // handles of an earlier generation are dead
  // When false, Log keeps nothing. A kRandomSubset restart then has no changes to replay, and
  // files come back as at their last Sync.
  bool track_unsynced = false;

  // Counts one step that changes what is stored (mu held).
  void CountStep() {
    // A counted step includes calls that are refused afterwards, such as a delete of a missing
    // file.
    ++steps;
    // The call that reaches crash_after still completes; crashed only stops the calls after it.
    if (crash_after >= 0 && steps >= crash_after) crashed = true;
  }

  // Logs a write or truncation for a later partial power loss (mu held).
  void Log(Node& node, PendingChange change) {
    if (track_unsynced) node.pending.push_back(std::move(change));
  }

  // Sets node's content, keeping the byte count (mu held).
  void Replace(Node& node, std::vector<uint8_t> content) {
    // Adjusts the counter by the difference between old and new content. Unlike Resize, it checks
    // no capacity, so restored content is always put back.
    used.fetch_add(content.size());
    used.fetch_sub(node.data.size());
    node.data = std::move(content);
  }

  // Grows or shrinks node to new_size bytes within the capacity (mu held).
  Status Resize(Node& node, uint64_t new_size, const std::string& path) {
    const uint64_t old_size = node.data.size();
    // Free room is capacity minus used, floored at zero because used can pass a lowered capacity.
    // Example: capacity 100, used 90, and a 10-byte file growing to 25. The 15 new bytes exceed
    // the 10 free, so the call returns kNoSpace and leaves the file as it was.
    if (new_size > old_size &&
        new_size - old_size > capacity - std::min(capacity, used.load()))
      return NoSpace(path);
    // Only shrinking is logged here. Truncate logs growth itself after a successful resize, and a
    // write's growth is covered by that write's own log entry.
    if (new_size < old_size) Log(node, {true, new_size, {}});
    node.data.resize(static_cast<size_t>(new_size));
    node.modified = now;
    if (new_size > old_size) {
      used.fetch_add(new_size - old_size);
    } else {
      used.fetch_sub(old_size - new_size);
    }
    return Status::Ok();
  }

  // The share rules of env.h (mu held).
  Status Acquire(Node& node, ShareMode share, FileAccess access,
                 const std::string& path) {
    // Each open reads, so a kExclusive open conflicts with any live open. A kDenyWrite open
    // conflicts with a live writer, and a writer conflicts with any open that denies writers.
    // Example: with one kDenyNone reader open, a kDenyWrite reader succeeds; after that, a
    // kExclusive open and a read-write open both return kLocked.
    const bool writes = access == FileAccess::kReadWrite;
    const bool denies_read = share == ShareMode::kExclusive;
    const bool denies_write = share != ShareMode::kDenyNone;
    if (node.deny_readers > 0 || (writes && node.deny_writers > 0) ||
        (denies_read && node.opens > 0) || (denies_write && node.writers > 0)) {
      return Locked(path);
    }
    ++node.opens;
    if (writes) ++node.writers;
    if (denies_read) ++node.deny_readers;
    if (denies_write) ++node.deny_writers;
    return Status::Ok();
  }

  // Undoes exactly the counts Acquire added, so it must get the share and access the handle was
  // opened with.
  static void Release(Node& node, ShareMode share, FileAccess access) {
    --node.opens;
    if (access == FileAccess::kReadWrite) --node.writers;
    if (share == ShareMode::kExclusive) --node.deny_readers;
    if (share != ShareMode::kDenyNone) --node.deny_writers;
  }

  // Advances state and returns the mixed value. The same seed always gives the same sequence,
  // which keeps tests repeatable.
  static uint64_t Next(uint64_t& state) {
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  bool Exists(const std::string& norm) const {
    return files.count(norm) != 0 || dirs.count(norm) != 0;
  }

  // Whether the entries of the folder of norm may change (mu held).
  bool FolderWritable(const std::string& norm) const {
    return read_only_dirs.count(ParentOf(norm)) == 0;
  }

  // A new empty file of the process's user (mu held).
  std::shared_ptr<Node> NewNode() {
    auto node = std::make_shared<Node>(&used);
    node->modified = now;
    node->owner = user;
    return node;
  }

  // A folder with no recorded owner counts as user 0's.
  uint32_t FolderOwner(const std::string& norm) const {
    auto it = dir_owners.find(norm);
    return it == dir_owners.end() ? 0 : it->second;
  }

  // Whether the sticky rule lets the process take the existing entry norm
  // out of its folder (mu held).
  bool MayRemove(const std::string& norm) const {
    // Outside a sticky folder, or when the process owns that folder, any entry may go; otherwise
    // only one the process owns. Example: a file of user 7 in a sticky folder of user 0 may be
    // removed by user 7 but not by user 8.
    const std::string dir = ParentOf(norm);
    if (sticky_dirs.count(dir) == 0 || FolderOwner(dir) == user) return true;
    auto it = files.find(norm);
    return (it != files.end() ? it->second->owner : FolderOwner(norm)) == user;
  }
};

namespace {

class MemoryFile final : public RandomAccessFile {
 public:
  // Takes a node whose share counts Acquire has already raised. The handle records the current
  // generation, so a later Restart or RestoreImage makes it dead.
  MemoryFile(std::shared_ptr<MemoryEnv::State> state,
             std::shared_ptr<Node> node, std::string path, FileAccess access,
             ShareMode share)
      : state_(std::move(state)),
        node_(std::move(node)),
        path_(std::move(path)),
        access_(access),
        share_(share),
        generation_(state_->generation) {}
  // Destruction releases the share counts, so dropping a handle without calling Close still frees
  // the file for other opens.
  ~MemoryFile() override { (void)Close(); }

  Result<size_t> Read(uint64_t offset, size_t n, void* out) override {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!Live()) return Closed();
    const uint64_t size = node_->data.size();
    // Reading at or past the end gives 0 bytes, not an error. A read that runs past the end
    // returns only what is there: 10 bytes asked at offset 8 of a 12-byte file give 4.
    if (offset >= size || n == 0) return size_t{0};
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(n, size - offset));
    std::memcpy(out, node_->data.data() + offset, count);
    return count;
  }

  Status Write(uint64_t offset, const void* data, size_t n) override {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!Live()) return Closed();
    if (access_ == FileAccess::kRead) return ReadOnly("write");
    // The crash check comes before the step is counted, and the empty-write check after it, so
    // even a zero-length write counts as a step. A write through a read-only handle counts none.
    if (state_->crashed) return Stopped(path_);
    state_->CountStep();
    if (n == 0) return Status::Ok();
    // An end past UINT64_MAX would wrap, so such a write is refused with kNoSpace.
    if (offset > UINT64_MAX - n) return NoSpace(path_);
    const uint64_t end = offset + n;
    // Growth goes through Resize, so capacity is checked before any byte is copied and a refused
    // write leaves the file unchanged. Bytes between the old end and offset become zero.
    if (end > node_->data.size()) {
      Status s = state_->Resize(*node_, end, path_);
      if (!s.ok()) return s;
    }
    std::memcpy(node_->data.data() + offset, data, n);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Logged only after the copy succeeds, with its own copy of the bytes, so a partial power loss
    // can replay it later.
    state_->Log(*node_, {false, offset, {bytes, bytes + n}});
    node_->modified = state_->now;
    return Status::Ok();
  }

  Result<uint64_t> Size() override {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!Live()) return Closed();
    return static_cast<uint64_t>(node_->data.size());
  }

  Status Truncate(uint64_t size) override {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!Live()) return Closed();
    if (access_ == FileAccess::kRead) return ReadOnly("truncate");
    if (state_->crashed) return Stopped(path_);
    state_->CountStep();
    // Measured before Resize changes the size. A growing truncation is logged only when it
    // succeeded; a shrinking one Resize logs itself.
    const bool grows = size > node_->data.size();
    Status s = state_->Resize(*node_, size, path_);
    if (s.ok() && grows) state_->Log(*node_, {true, size, {}});
    return s;
  }

  Status Sync() override {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!Live()) return Closed();
    if (state_->crashed) return Stopped(path_);
    state_->CountStep();
    // Makes the whole current content durable and forgets the pending log, so no power-loss mode
    // can take it back. A read-only handle may sync too.
    node_->synced = node_->data;
    node_->pending.clear();
    ++state_->sync_count;
    return Status::Ok();
  }

  Status Close() override {
    std::lock_guard<std::mutex> lock(state_->mu);
    // A second Close, or the destructor after Close, finds no node and does nothing.
    if (!node_) return Status::Ok();
    // A handle from before a restart holds no share lock any more.
    if (Live()) MemoryEnv::State::Release(*node_, share_, access_);
    // Letting go may free the node, and give back its bytes, when the files map no longer holds
    // it.
    node_.reset();
    return Status::Ok();
  }

 private:
  // Dead once closed, or once the Env's generation has moved on; every call but Close then fails
  // on it.
  bool Live() const { return node_ && generation_ == state_->generation; }
  Status Closed() const {
    return Status::IoError("file \"" + path_ + "\" is closed");
  }
  Status ReadOnly(const char* what) const {
    return Status::IoError(std::string(what) + " \"" + path_ +
                           "\": opened for reading only");
  }

  // state_ first: the node is released before the state it accounts to.
  std::shared_ptr<MemoryEnv::State> state_;
  std::shared_ptr<Node> node_;
  std::string path_;
  FileAccess access_;
  ShareMode share_;
  uint64_t generation_;
};

// An empty dir leaves name as given; otherwise exactly one "/" joins the two. Both "tmp" and
// "tmp/" with "x" give "tmp/x".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

MemoryEnv::MemoryEnv() : state_(std::make_shared<State>()) {}
MemoryEnv::~MemoryEnv() = default;

// Applies only to later growth. Bytes already stored stay even when they now exceed it.
void MemoryEnv::SetCapacity(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->capacity = bytes;
}

// Read without the lock, since the counter is atomic.
uint64_t MemoryEnv::UsedBytes() const { return state_->used.load(); }

void MemoryEnv::SetVolumeKind(VolumeKind kind) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->volume_kind = kind;
}

// With now 1000 and step 10, NowMicros returns 1000, 1010 and 1020 in turn.
void MemoryEnv::SetNowMicros(int64_t now, int64_t step) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->now = now;
  state_->step = step;
}

void MemoryEnv::SetLocalUtcOffsetSeconds(int32_t offset) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->utc_offset = offset;
}

void MemoryEnv::SetHostProgramFolder(std::string folder) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->host_folder = std::move(folder);
}

// Seeds RandomBytes only; temporary names keep their own sequence.
void MemoryEnv::SetRandomSeed(uint64_t seed) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->random_state = seed;
}

// Drops unsynced writes in place, without a restart. Open handles stay live and from then on read
// the synced content.
void MemoryEnv::DropUnsyncedData() {
  std::lock_guard<std::mutex> lock(state_->mu);
  for (auto& entry : state_->files) {
    Node& node = *entry.second;
    state_->Replace(node, node.synced);
    node.pending.clear();
  }
}

int64_t MemoryEnv::StepCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->steps;
}

void MemoryEnv::CrashAfterSteps(int64_t n) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Counted from the current step: n more counted calls still run, and the calls after them fail.
  // An n below 1 is taken as 1.
  state_->crash_after = state_->steps + std::max<int64_t>(n, 1);
}

bool MemoryEnv::Crashed() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->crashed;
}

void MemoryEnv::TrackUnsyncedWrites(bool on) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->track_unsynced = on;
  // Clearing here means a later switch back on starts from an empty log, not from stale changes.
  if (!on)
    for (auto& entry : state_->files) entry.second->pending.clear();
}

// Ends the crash, kills every handle from before by bumping the generation, and clears all share
// counts. Each file's content is then set by the loss mode; any other mode keeps the current
// content. Whatever results is treated as synced. Folder entries are never rolled back.
void MemoryEnv::Restart(PowerLoss loss, uint64_t seed) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->crashed = false;
  state_->crash_after = -1;
  ++state_->generation;
  // The seed picks which pending changes survive, so the same seed and log always give the same
  // files. The draws run on from file to file in path order.
  uint64_t choice = seed;
  for (auto& entry : state_->files) {
    Node& node = *entry.second;
    node.opens = node.writers = node.deny_readers = node.deny_writers = 0;
    if (loss == PowerLoss::kDropUnsynced) {
      state_->Replace(node, node.synced);
    } else if (loss == PowerLoss::kRandomSubset) {
      std::vector<uint8_t> content = node.synced;
      for (const PendingChange& change : node.pending) {
        // A change is kept when its draw's lowest bit is 0, and kept changes are replayed in their
        // original order over the synced content. Example: synced "abc", then a write of "XY" at 2
        // and a truncation to 1. Keeping both gives "a"; keeping only the write gives "abXY".
        if (State::Next(choice) & 1) continue;
        if (change.truncate) {
          content.resize(static_cast<size_t>(change.offset));
          continue;
        }
        const size_t end =
            static_cast<size_t>(change.offset) + change.bytes.size();
        // A write past the end first grows the content with zeros, as a real file would.
        if (content.size() < end) content.resize(end);
        std::copy(change.bytes.begin(), change.bytes.end(),
                  content.begin() + static_cast<ptrdiff_t>(change.offset));
      }
      state_->Replace(node, std::move(content));
    }
    node.synced = node.data;
    node.pending.clear();
  }
}

// A snapshot of the folder set plus each file's content, owner and others-may-write flag. Folder
// owners, folder marks, read-only flags and the clock are not part of it.
struct MemoryEnv::Image {
  struct File {
    std::vector<uint8_t> data;
    uint32_t owner = 0;
    bool others_may_write = false;
  };
  std::map<std::string, File> files;
  std::set<std::string> dirs;
};

// Copies the live content, not the synced one, so unsynced writes are part of the image.
std::shared_ptr<const MemoryEnv::Image> MemoryEnv::SaveImage() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto image = std::make_shared<Image>();
  for (const auto& [name, node] : state_->files)
    image->files[name] = {node->data, node->owner, node->others_may_write};
  image->dirs = state_->dirs;
  return image;
}

// Ends any crash and kills every open handle. It then rebuilds the files as fresh, fully synced
// nodes whose modification time is the current clock and whose read-only flag is clear.
void MemoryEnv::RestoreImage(const Image& image) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->crashed = false;
  state_->crash_after = -1;
  ++state_->generation;
  // Nodes still held by dead handles keep their own byte counts until those
  // handles go; the image's files are new nodes.
  state_->files.clear();
  for (const auto& [name, file] : image.files) {
    auto node = state_->NewNode();
    state_->Replace(*node, file.data);
    node->synced = file.data;
    node->owner = file.owner;
    node->others_may_write = file.others_may_write;
    state_->files[name] = std::move(node);
  }
  state_->dirs = image.dirs;
}

// A path that is not a file is taken as a folder, whether or not one exists. The mark stays on
// that name and applies to entries directly inside it.
void MemoryEnv::SetReadOnly(const std::string& path, bool read_only) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->files.find(norm);
  if (it != state_->files.end()) {
    it->second->read_only = read_only;
  } else if (read_only) {
    state_->read_only_dirs.insert(norm);
  } else {
    state_->read_only_dirs.erase(norm);
  }
}

// For a file, its own read-only flag decides. A folder must exist and be unmarked. A missing path
// gives false.
bool MemoryEnv::CanWrite(const std::string& path) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->files.find(norm);
  if (it != state_->files.end()) return !it->second->read_only;
  return state_->dirs.count(norm) != 0 &&
         state_->read_only_dirs.count(norm) == 0;
}

void MemoryEnv::SetUser(uint32_t user) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->user = user;
}

// A path that is neither a file nor a folder is ignored.
void MemoryEnv::SetOwner(const std::string& path, uint32_t user) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->files.find(norm);
  if (it != state_->files.end()) {
    it->second->owner = user;
  } else if (state_->dirs.count(norm) != 0) {
    state_->dir_owners[norm] = user;
  }
}

// As in SetReadOnly, a path that is not a file is marked as a folder, whether or not one exists.
void MemoryEnv::SetOthersMayWrite(const std::string& path, bool may_write) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->files.find(norm);
  if (it != state_->files.end()) {
    it->second->others_may_write = may_write;
  } else if (may_write) {
    state_->others_write_dirs.insert(norm);
  } else {
    state_->others_write_dirs.erase(norm);
  }
}

void MemoryEnv::SetSticky(const std::string& dir, bool sticky) {
  const std::string norm = Normalize(dir);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (sticky) {
    state_->sticky_dirs.insert(norm);
  } else {
    state_->sticky_dirs.erase(norm);
  }
}

// Whether rename or delete could take the entry away: it exists, is not the root, its folder is
// not read-only, and the sticky rule allows it. The file's own read-only flag plays no part.
bool MemoryEnv::CanReplace(const std::string& path) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  return norm != "/" && state_->Exists(norm) && state_->FolderWritable(norm) &&
         state_->MayRemove(norm);
}

uint32_t MemoryEnv::EffectiveUser() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->user;
}

Result<platform::Ownership> MemoryEnv::GetOwnership(const std::string& path) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  platform::Ownership o;
  auto it = state_->files.find(norm);
  if (it != state_->files.end()) {
    o.kind = platform::Ownership::Kind::kFile;
    o.owner = it->second->owner;
    o.others_may_write = it->second->others_may_write;
    return o;
  }
  if (state_->dirs.count(norm) == 0)
    return Status::NotFound("\"" + path + "\": no such file or folder");
  // Only folders fill in sticky.
  o.kind = platform::Ownership::Kind::kFolder;
  o.owner = state_->FolderOwner(norm);
  o.others_may_write = state_->others_write_dirs.count(norm) != 0;
  o.sticky = state_->sticky_dirs.count(norm) != 0;
  return o;
}

uint64_t MemoryEnv::SyncCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->sync_count;
}

// Works through CreateDirectories and OpenFile, so it makes missing parent folders, counts steps,
// and meets crashes, share locks and read-only marks like any caller. The new content is left
// unsynced, and the handle is closed on return.
Status MemoryEnv::SetFileContents(const std::string& path,
                                  std::string_view data) {
  const std::string norm = Normalize(path);
  Status s = CreateDirectories(ParentOf(norm));
  if (!s.ok()) return s;
  auto file = OpenFile(norm, OpenDisposition::kCreateAlways,
                       FileAccess::kReadWrite, ShareMode::kExclusive);
  if (!file.ok()) return file.status();
  return (*file)->Write(0, data.data(), data.size());
}

// Reads the live content regardless of share locks or crash state.
Result<std::string> MemoryEnv::FileContents(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->files.find(Normalize(path));
  if (it == state_->files.end())
    return Status::NotFound("\"" + path + "\": no such file");
  const std::vector<uint8_t>& data = it->second->data;
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

Result<std::unique_ptr<RandomAccessFile>> MemoryEnv::OpenFile(
    const std::string& path, OpenDisposition disposition, FileAccess access,
    ShareMode share) {
  const bool creates = disposition == OpenDisposition::kCreateNew ||
                       disposition == OpenDisposition::kCreateAlways;
  // Refused before anything is looked up or counted.
  if (creates && access == FileAccess::kRead)
    return Status::InvalidArgument("creating \"" + path +
                                   "\" needs write access");
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->dirs.count(norm))
    return Status::IoError("open \"" + path + "\": is a folder");
  if (!state_->dirs.count(ParentOf(norm)))
    return Status::NotFound("open \"" + path + "\": no such folder");
  auto it = state_->files.find(norm);
  std::shared_ptr<Node> node;
  // Only an open that creates or empties a file counts a step and is stopped by a crash.
  // kCreateAlways on an existing file counts one; kOpenExisting and a refused kCreateNew count
  // none.
  const bool changes = it == state_->files.end()
                           ? disposition != OpenDisposition::kOpenExisting
                           : disposition == OpenDisposition::kCreateAlways;
  if (changes && state_->crashed) return Stopped(path);
  if (changes) state_->CountStep();
  if (it == state_->files.end()) {
    if (disposition == OpenDisposition::kOpenExisting)
      return Status::NotFound("open \"" + path + "\": no such file");
    if (!state_->FolderWritable(norm)) return Denied("create", path);
    node = state_->NewNode();
    // The share counts are set before the node enters the map, so a refused node is simply
    // dropped.
    Status s = state_->Acquire(*node, share, access, path);
    if (!s.ok()) return s;
    state_->files[norm] = node;
  } else {
    if (disposition == OpenDisposition::kCreateNew)
      return Status::AlreadyExists("open \"" + path + "\": file exists");
    node = it->second;
    // A read-only file still opens for reading. Because creating dispositions need write access,
    // kCreateAlways on it is refused here.
    if (access == FileAccess::kReadWrite && node->read_only)
      return Denied("open", path);
    Status s = state_->Acquire(*node, share, access, path);
    if (!s.ok()) return s;
    // The file is emptied only after its share counts are won, so a file held by a conflicting
    // open is never emptied. Shrinking needs no room and is logged as a truncation.
    if (disposition == OpenDisposition::kCreateAlways)
      (void)state_->Resize(*node, 0, path);
  }
  return std::unique_ptr<RandomAccessFile>(
      new MemoryFile(state_, std::move(node), path, access, share));
}

bool MemoryEnv::FileExists(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->files.count(Normalize(path)) != 0;
}

bool MemoryEnv::DirectoryExists(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->dirs.count(Normalize(path)) != 0;
}

Result<uint64_t> MemoryEnv::GetFileSize(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->files.find(Normalize(path));
  if (it == state_->files.end())
    return Status::NotFound("\"" + path + "\" is not a file");
  return static_cast<uint64_t>(it->second->data.size());
}

Result<int64_t> MemoryEnv::GetFileModificationTime(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->files.find(Normalize(path));
  if (it == state_->files.end())
    return Status::NotFound("\"" + path + "\" is not a file");
  return it->second->modified;
}

// The step counts even when the rename is then refused. A file moves as its node, so open handles
// keep working and content, sync state and owner go with it. A folder moves with everything below
// it, keeping owners and the sticky and others-may-write marks.
Status MemoryEnv::RenameFile(const std::string& from, const std::string& to,
                             bool replace_existing) {
  const std::string src = Normalize(from);
  const std::string dst = Normalize(to);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->crashed) return Stopped(from);
  state_->CountStep();
  const bool src_is_file = state_->files.count(src) != 0;
  const bool src_is_dir = !src_is_file && state_->dirs.count(src) != 0;
  if (!src_is_file && !src_is_dir)
    return Status::NotFound("rename \"" + from + "\": no such file");
  if (!state_->dirs.count(ParentOf(dst)))
    return Status::NotFound("rename to \"" + to + "\": no such folder");
  if (!state_->FolderWritable(src) || !state_->FolderWritable(dst))
    return Denied("rename", from);
  // An existing target needs replace_existing, and renaming a path onto itself then succeeds with
  // no change. A folder never replaces an existing entry, and a file never replaces a folder.
  if (state_->Exists(dst)) {
    if (!replace_existing)
      return Status::AlreadyExists("rename to \"" + to + "\": file exists");
    if (src == dst) return Status::Ok();
    if (src_is_dir || state_->dirs.count(dst))
      return Status::IoError("rename \"" + from + "\": target is a folder");
    if (!state_->MayRemove(dst)) return NotPermitted("rename", from);
  }
  // The source, like a replaced target, must pass the sticky rule.
  if (!state_->MayRemove(src)) return NotPermitted("rename", from);
  if (src_is_file) {
    // The pointer is copied before the erase. A replaced target's node loses its map reference and
    // is freed once no handle holds it.
    state_->files[dst] = state_->files[src];
    state_->files.erase(src);
    return Status::Ok();
  }
  // Moving "/a" to "/a/b" would place the folder inside itself; "/a" to "/ab" is allowed.
  if (src == "/" || IsInside(dst, src))
    return Status::InvalidArgument("rename \"" + from + "\" into itself");
  std::vector<std::string> moved_files;
  for (const auto& [name, node] : state_->files)
    if (IsInside(name, src)) moved_files.push_back(name);
  for (const auto& name : moved_files) {
    // Swaps the leading src for dst: renaming "/a" to "/c" turns "/a/x/f" into "/c/x/f".
    state_->files[dst + name.substr(src.size())] = state_->files[name];
    state_->files.erase(name);
  }
  std::vector<std::string> moved_dirs;
  for (const auto& dir : state_->dirs)
    if (dir == src || IsInside(dir, src)) moved_dirs.push_back(dir);
  for (const auto& dir : moved_dirs) {
    const std::string moved = dst + dir.substr(src.size());
    state_->dirs.erase(dir);
    state_->dirs.insert(moved);
    // An unrecorded owner becomes a recorded 0, which reads the same.
    state_->dir_owners[moved] = state_->FolderOwner(dir);
    state_->dir_owners.erase(dir);
    if (state_->sticky_dirs.erase(dir) != 0) state_->sticky_dirs.insert(moved);
    if (state_->others_write_dirs.erase(dir) != 0)
      state_->others_write_dirs.insert(moved);
  }
  return Status::Ok();
}

// With fail_if_exists false, an existing file at to is replaced; a folder there is refused either
// way.
Status MemoryEnv::CopyFile(const std::string& from, const std::string& to,
                           bool fail_if_exists) {
  const std::string src = Normalize(from);
  const std::string dst = Normalize(to);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->crashed) return Stopped(to);
  state_->CountStep();
  auto it = state_->files.find(src);
  if (it == state_->files.end()) {
    if (state_->dirs.count(src))
      return Status::IoError("copy \"" + from + "\": not a file");
    return Status::NotFound("copy \"" + from + "\": no such file");
  }
  if (fail_if_exists && state_->Exists(dst))
    return Status::AlreadyExists("copy to \"" + to + "\": file exists");
  if (state_->dirs.count(dst))
    return Status::IoError("copy to \"" + to + "\": is a folder");
  if (!state_->dirs.count(ParentOf(dst)))
    return Status::NotFound("copy to \"" + to + "\": no such folder");
  if (!state_->FolderWritable(dst)) return Denied("copy to", to);
  // The source is read under kDenyWrite, as the POSIX copy does.
  if (it->second->deny_readers > 0 || it->second->writers > 0)
    return Locked(from);
  auto copy = state_->NewNode();
  // Resize reserves the bytes against capacity on the empty node; the copy then overwrites them at
  // the same size, so the byte count stays right.
  Status s = state_->Resize(*copy, it->second->data.size(), to);
  if (!s.ok()) return s;
  copy->data = it->second->data;
  // Durable when the call returns: the POSIX copy syncs it before it puts
  // it in place.
  copy->synced = copy->data;
  // The copy keeps the source's modification time, and its owner is the process's user.
  copy->modified = it->second->modified;
  state_->files[dst] = std::move(copy);
  return Status::Ok();
}

// Open handles keep the node and can go on reading and writing it after the name is gone.
Status MemoryEnv::DeleteFile(const std::string& path) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->crashed) return Stopped(path);
  state_->CountStep();
  if (state_->dirs.count(norm))
    return Status::IoError("delete \"" + path + "\": is a folder");
  if (state_->files.count(norm) == 0)
    return Status::NotFound("delete \"" + path + "\": no such file");
  if (!state_->FolderWritable(norm)) return Denied("delete", path);
  if (!state_->MayRemove(norm)) return NotPermitted("delete", path);
  state_->files.erase(norm);
  return Status::Ok();
}

// Creates each missing folder from the top down, each owned by the current user; an existing
// folder returns ok without counting a step. A file in the chain stops the call and leaves the
// folders already made. Example: with "/a" existing and "/a/b" a file, creating "/a/b/c" fails at
// "/a/b".
Status MemoryEnv::CreateDirectories(const std::string& path) {
  // An empty path would normalise to the root, so it is refused first.
  if (path.empty()) return Status::InvalidArgument("empty folder name");
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->dirs.count(norm)) return Status::Ok();  // no step
  if (state_->crashed) return Stopped(path);
  state_->CountStep();
  std::vector<std::string> chain;
  for (std::string p = norm; p != "/"; p = ParentOf(p)) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (state_->files.count(*it))
      return Status::IoError("create folder \"" + *it +
                             "\": a file has that name");
    if (state_->dirs.count(*it)) continue;
    if (!state_->FolderWritable(*it)) return Denied("create folder", *it);
    state_->dirs.insert(*it);
    state_->dir_owners[*it] = state_->user;
  }
  return Status::Ok();
}

// Only an empty folder is deleted; any file or folder inside it makes the call fail.
Status MemoryEnv::DeleteDirectory(const std::string& path) {
  const std::string norm = Normalize(path);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->crashed) return Stopped(path);
  state_->CountStep();
  if (!state_->dirs.count(norm))
    return Status::NotFound("delete folder \"" + path + "\": no such folder");
  if (norm == "/") return Status::IoError("cannot delete the root folder");
  if (!state_->FolderWritable(norm)) return Denied("delete folder", path);
  if (!state_->MayRemove(norm)) return NotPermitted("delete folder", path);
  for (const auto& [name, node] : state_->files)
    if (IsInside(name, norm))
      return Status::IoError("delete folder \"" + path + "\": not empty");
  for (const auto& dir : state_->dirs)
    if (IsInside(dir, norm))
      return Status::IoError("delete folder \"" + path + "\": not empty");
  state_->dirs.erase(norm);
  return Status::Ok();
}

// Lists only direct children, files and folders together, sorted by name in byte order. The root
// is never listed as its own child.
Result<std::vector<std::string>> MemoryEnv::GetChildren(
    const std::string& dir) {
  const std::string norm = Normalize(dir);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->dirs.count(norm))
    return Status::NotFound("list \"" + dir + "\": no such folder");
  std::vector<std::string> names;
  for (const auto& [name, node] : state_->files)
    if (ParentOf(name) == norm)
      names.push_back(name.substr(name.rfind('/') + 1));
  for (const auto& d : state_->dirs)
    if (d != "/" && ParentOf(d) == norm)
      names.push_back(d.substr(d.rfind('/') + 1));
  std::sort(names.begin(), names.end());
  return names;
}

// The path is ignored, since the whole Env is one volume. Free space is floored at 0 when used
// exceeds a lowered capacity.
Result<uint64_t> MemoryEnv::GetFreeSpace(const std::string&) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->capacity - std::min(state_->capacity, state_->used.load());
}

Result<VolumeKind> MemoryEnv::GetVolumeKind(const std::string&) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->volume_kind;
}

// A name is prefix plus six characters, drawn from a sequence that SetRandomSeed does not touch; a
// taken name is skipped, up to 1000 tries. The file is made empty and with no opens. The returned
// name keeps dir as given, not normalised.
Result<std::string> MemoryEnv::CreateTempFile(const std::string& dir,
                                              const std::string& prefix) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->crashed) return Stopped(dir);
  state_->CountStep();
  if (!state_->dirs.count(Normalize(dir)))
    return Status::NotFound("create temporary file in \"" + dir +
                            "\": no such folder");
  if (state_->read_only_dirs.count(Normalize(dir)))
    return Denied("create temporary file in", dir);
  const std::string base = JoinPath(dir, prefix);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = base;
    uint64_t r = State::Next(state_->temp_name_state);
    for (int i = 0; i < 6; ++i) {
      // Each character takes r modulo 62, then r drops by that factor, so one draw supplies all
      // six characters.
      name += kAlphabet[r % 62];
      r /= 62;
    }
    const std::string norm = Normalize(name);
    if (state_->Exists(norm)) continue;
    state_->files[norm] = state_->NewNode();
    return name;
  }
  return Status::IoError("no free temporary name in \"" + dir + "\"");
}

// Counts a step and a sync but changes nothing. Restart never rolls back folder entries, so a
// rename or delete is durable at once in this Env.
Status MemoryEnv::SyncDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->crashed) return Stopped(dir);
  state_->CountStep();
  if (!state_->dirs.count(Normalize(dir)))
    return Status::NotFound("sync folder \"" + dir + "\": no such folder");
  ++state_->sync_count;
  return Status::Ok();
}

int64_t MemoryEnv::NowMicros() {
  std::lock_guard<std::mutex> lock(state_->mu);
  const int64_t now = state_->now;
  state_->now += state_->step;
  return now;
}

int32_t MemoryEnv::LocalUtcOffsetSeconds(int64_t) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->utc_offset;
}

std::string MemoryEnv::HostProgramFolder() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->host_folder;
}

// Only checks that the folder exists, and stores the path as given. Paths passed to the other
// calls are not resolved against it.
Status MemoryEnv::SetCurrentDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->dirs.count(Normalize(dir)) == 0)
    return Status::NotFound("\"" + dir + "\" is not a folder");
  state_->current_directory = dir;
  return Status::Ok();
}

std::string MemoryEnv::CurrentDirectory() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->current_directory;
}

// Fills the bytes eight at a time, one draw each, lowest byte first; a last partial group uses the
// low bytes of its draw. The same seed always gives the same bytes.
void MemoryEnv::RandomBytes(void* out, size_t n) {
  std::lock_guard<std::mutex> lock(state_->mu);
  uint8_t* dst = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t r = State::Next(state_->random_state);
    for (size_t j = 0; j < 8 && i + j < n; ++j)
      dst[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
}

}  // namespace test_support
