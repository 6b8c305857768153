#include "container/container_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "container/checksum.h"
#include "container/compression.h"
#include "container/container_messages.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/base/scope_guard.h"

namespace container {
namespace {

constexpr int32_t kMaxBlockSize = 16 << 20;

[[noreturn]] void RaiseDamaged() {
  throw platform::Exception(msg::kDecompression);
}

// The offset right behind a block whose header is at offset: the stored
// form keeps it in 32 bits, so a block that would end beyond raises the
// compression message (every caller asks before it changes anything).
uint32_t OffsetBehind(int64_t offset, int32_t stored_size) {
  const int64_t next = offset + int64_t{kBlockHeaderSize} + stored_size;
  if (next > std::numeric_limits<uint32_t>::max()) {
    throw platform::Exception(msg::kCompression);
  }
  return static_cast<uint32_t>(next);
}

// Cuts the stored bytes behind the blocks kept. The bytes behind them are
// never read, so a cut the container reports as failed (the file is then
// at its new size all the same, or at its old one) does not stop the caller.
void CutStoredBytes(TCFSUserFileStream& user, int64_t size) {
  try {
    user.SetSize(size);
  } catch (const platform::EWriteError&) {
  }
}

// Raises once a rebuild of the container dropped the handle.
void CheckOpen(const TCFSUserFileStream& user) {
  if (user.Lost()) throw platform::Exception(msg::kStreamHandleLost);
}

}  // namespace

// --- TCFSUserFileStream ---

TCFSUserFileStream::TCFSUserFileStream(TContainerFileSystem* file_system,
                                       const std::string& file_name,
                                       int32_t mode,
                                       const std::string& password,
                                       const std::string& hint_question,
                                       const std::string& hint_answer)
    : fs_(file_system) {
  if (fs_ == nullptr) throw platform::Exception(msg::kUserStreamNil);
  handle_ =
      fs_->FileOpen(file_name, mode, password, hint_question, hint_answer);
  if (handle_ < 0) {
    throw platform::Exception(
        msg::kUserStreamOpen + ("\"" + file_name) + "\"" +
        (fs_->OpenRefusedForKey() ? msg::kUserStreamOtherPassword : ""));
  }
  epoch_ = fs_->HandleEpoch();
}

TCFSUserFileStream::~TCFSUserFileStream() {
  // A handle a rebuild dropped is not closed: its number may be another
  // file's by now.
  if (!Lost()) fs_->FileClose(handle_);
}

bool TCFSUserFileStream::Lost() const { return fs_->HandleEpoch() != epoch_; }

int32_t TCFSUserFileStream::Read(void* buffer, int32_t count) {
  CheckOpen(*this);
  return fs_->FileRead(handle_, buffer, count);
}

int32_t TCFSUserFileStream::Write(const void* buffer, int32_t count) {
  CheckOpen(*this);
  return fs_->FileWrite(handle_, buffer, count);
}

int64_t TCFSUserFileStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
  CheckOpen(*this);
  return fs_->FileSeek(handle_, static_cast<int32_t>(origin), offset);
}

int64_t TCFSUserFileStream::Size() {
  CheckOpen(*this);
  return fs_->FileGetSize(handle_);
}

void TCFSUserFileStream::SetSize(int64_t new_size) {
  CheckOpen(*this);
  // A size the container could not set (no room, a failed page write) is
  // raised, as a platform file stream does, never passed over.
  if (fs_->FileSetSize(handle_, new_size) < 0) {
    throw platform::EWriteError(platform::kSWriteError);
  }
}

// --- TCFSAdvancedFileStream ---

// The state of a file that every stream open on it shares, so that each
// reads what any of them wrote: the stream header and block table, the
// last stored block unpacked, the pending last block and the gathered
// bytes are held once for the file. Attached to each member's handle, it
// stores what it holds when the container asks.
struct TCFSAdvancedFileStream::Shared final
    : public TOpenFileHolder,
      public std::enable_shared_from_this<Shared> {
  void StoreHeld() override { members.front()->Flush(); }

  // The streams open on the file, in the order they were opened.
  std::vector<TCFSAdvancedFileStream*> members;
  std::vector<Block> blocks;
  int64_t size = 0;
  int64_t stored_size = 0;
  float ratio = 0;
  uint8_t compression_type = 0;
  int32_t block_size = 0;
  int32_t extra_header_size = 0;
  std::array<uint8_t, kStreamHeaderSize> header{};
  // The last stored block unpacked; dropped whenever the blocks change, so
  // it never serves bytes the file no longer holds.
  Slot cached;
  // The last block while pending (its index is then blocks.size() - 1).
  Slot pending;
  // Packed blocks whose stored write has not succeeded yet (each block's
  // table entry is final), and whether the stored stream header may be
  // behind the table.
  std::deque<PackedBlock> unstored;
  bool header_stale = false;
  // Pass-through: bytes written but not yet handed to the container, and
  // the position of the first one. Writes smaller than kGatherSize are
  // gathered until kGatherSize bytes are; any other operation that moves
  // bytes or the size stores them first.
  std::vector<uint8_t> gathered;
  int64_t gathered_at = 0;
  // A failure to pack or store was raised (from Write, SetSize, Flush, or
  // a Read that stored gathered bytes) since the last Write or Flush that
  // returned: the destructors then store nothing.
  bool failed = false;
};

TCFSAdvancedFileStream::TCFSAdvancedFileStream(
    TContainerFileSystem* file_system, const std::string& file_name,
    int32_t mode, const std::string& password, const std::string& hint_question,
    const std::string& hint_answer, uint8_t compression_type)
    : file_name_(file_name) {
  if (file_system == nullptr) throw platform::Exception(msg::kAdvancedNil);
  user_ = std::make_unique<TCFSUserFileStream>(
      file_system, file_name, mode, password, hint_question, hint_answer);
  const bool creating = IsCreateMode(mode);
  read_only_ = !creating && (mode & 3) == 0;
  // A file another stream has open (never one being created) is worked on
  // through that stream's state. Its members store and read that state
  // with their own keys, which are this one's: the container opens a file
  // with its own password under one key at a time.
  if (auto* other =
          dynamic_cast<Shared*>(file_system->FileHolder(user_->Handle()))) {
    file_ = other->shared_from_this();
  } else {
    file_ = std::make_shared<Shared>();
    InitFile(creating, compression_type != 0
                           ? compression_type
                           : file_system->GetDefaultCompression());
  }
  file_->members.push_back(this);
  file_system->SetFileHolder(user_->Handle(), file_.get());
}

void TCFSAdvancedFileStream::InitFile(bool creating, uint8_t compression_type) {
  Shared& f = *file_;
  f.compression_type = compression_type;
  if (creating && f.compression_type == 0) return;  // pass-through
  if (creating) {
    f.header.fill(0);
    platform::StoreLe32(f.header.data() + kShSignatureOffset, kStreamSignature);
    f.block_size = CompressionBlockSize(f.compression_type);
    platform::StoreLeI32(f.header.data() + kShBlockSizeOffset, f.block_size);
    platform::StoreLeI32(f.header.data() + kShBlockCountOffset, 0);
    platform::StoreLe32(f.header.data() + kShHeaderMarkOffset,
                        kStreamHeaderMark);
    f.header[kShCompressionTypeOffset] = f.compression_type;
    user_->SetPosition(0);
    if (user_->Write(f.header.data(), kStreamHeaderSize) !=
        static_cast<int32_t>(kStreamHeaderSize)) {
      throw platform::Exception(msg::kAdvancedHeaderWrite);
    }
    user_->SetSize(kStreamHeaderSize);
  }
  ReadStreamHeader();
}

TCFSAdvancedFileStream::~TCFSAdvancedFileStream() {
  // A destructor cannot report: writers call Flush and let it raise. When
  // the last change failed (the stream is most likely being destroyed by
  // that failure's unwinding), nothing more is stored here, so a change
  // reported as failed does not take effect behind the caller's back. A
  // stream opened read only leaves what others wrote to them; a stream
  // whose handle a rebuild dropped holds nothing (the rebuild stored it).
  if (!file_->failed && !read_only_ && !user_->Lost()) {
    try {
      Flush();
    } catch (...) {
    }
  }
  auto& members = file_->members;
  members.erase(std::find(members.begin(), members.end(), this));
}

int64_t TCFSAdvancedFileStream::BlockZeroOffset() const {
  const Shared& f = *file_;
  return int64_t{kStreamHeaderSize} + f.extra_header_size;
}

void TCFSAdvancedFileStream::ReadStreamHeader() {
  Shared& f = *file_;
  f.cached.index = -1;
  f.stored_size = 0;
  f.blocks.clear();
  const int64_t user_size = user_->Size();
  uint8_t sig[4] = {};
  bool compressed = false;
  if (user_size >= static_cast<int64_t>(kStreamHeaderSize)) {
    user_->SetPosition(0);
    compressed =
        user_->Read(sig, 4) == 4 && platform::LoadLe32(sig) == kStreamSignature;
  }
  if (!compressed) {
    f.compression_type = 0;
    f.size = user_size;
    UpdateStatistics();
    return;
  }
  user_->SetPosition(0);
  user_->ReadBuffer(f.header.data(), kStreamHeaderSize);
  f.block_size = platform::LoadLeI32(f.header.data() + kShBlockSizeOffset);
  f.extra_header_size =
      platform::LoadLeI32(f.header.data() + kShExtraHeaderSizeOffset);
  f.compression_type = f.header[kShCompressionTypeOffset];
  const int32_t count =
      platform::LoadLeI32(f.header.data() + kShBlockCountOffset);
  if (f.block_size < 1 || f.block_size > kMaxBlockSize ||
      f.extra_header_size < 0 ||
      f.extra_header_size > user_size - int64_t{kStreamHeaderSize} ||
      f.compression_type < 1 || f.compression_type > kHighestCompressionType ||
      count < 0) {
    RaiseDamaged();
  }
  int64_t offset = BlockZeroOffset();
  f.size = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (user_size - offset < static_cast<int64_t>(kBlockHeaderSize)) {
      // Announced blocks that are missing: keep the complete ones.
      if (!read_only_) {
        CutStoredBytes(*user_, offset);
        StoreBlockCount(static_cast<size_t>(i));
      }
      break;
    }
    uint8_t head[kBlockHeaderSize];
    user_->SetPosition(offset);
    user_->ReadBuffer(head, kBlockHeaderSize);
    platform::ByteReader fields(head);
    Block b;
    b.stored_size = fields.I32();
    b.unpacked_size = fields.I32();
    b.checksum = fields.U32();
    b.next_offset = fields.U32();
    b.offset = offset;
    const int64_t end = offset + int64_t{kBlockHeaderSize} + b.stored_size;
    // The last block is the last one announced, or one behind which no
    // complete block header follows (the count announces blocks that are
    // missing; they are cut below). Deciding it from the count alone would
    // take a short last block for a damaged full one.
    const bool next_missing = int64_t{b.next_offset} >= end &&
                              user_size - int64_t{b.next_offset} <
                                  static_cast<int64_t>(kBlockHeaderSize);
    const bool last = i == count - 1 || next_missing;
    if (b.stored_size < 1 || end > user_size || b.unpacked_size < 1 ||
        b.unpacked_size > f.block_size ||
        (!last && b.unpacked_size != f.block_size) ||
        (!last && int64_t{b.next_offset} < end)) {
      RaiseDamaged();
    }
    // Every block before this one is full, so a short block must be last.
    if (!f.blocks.empty() && f.blocks.back().unpacked_size != f.block_size) {
      RaiseDamaged();
    }
    f.size += b.unpacked_size;
    f.stored_size += b.stored_size;
    f.blocks.push_back(b);
    offset = b.next_offset;
  }
  UpdateStatistics();
}

void TCFSAdvancedFileStream::WriteStreamHeader() {
  Shared& f = *file_;
  user_->SetPosition(0);
  user_->WriteBuffer(f.header.data(), kStreamHeaderSize);
}

void TCFSAdvancedFileStream::StoreBlockCount(size_t count) {
  Shared& f = *file_;
  platform::StoreLeI32(f.header.data() + kShBlockCountOffset,
                       static_cast<int32_t>(count));
  WriteStreamHeader();
}

void TCFSAdvancedFileStream::WriteUnstored() {
  Shared& f = *file_;
  while (!f.unstored.empty()) {
    WriteBlock(f.unstored.front().block, f.unstored.front().bytes);
    f.unstored.pop_front();
  }
}

void TCFSAdvancedFileStream::StoreBlocks() {
  Shared& f = *file_;
  WriteUnstored();
  // A pending block without a stored version (its table entry still has no
  // stored size) is not counted yet.
  const bool pending_new =
      f.pending.index >= 0 &&
      f.blocks[static_cast<size_t>(f.pending.index)].stored_size == 0;
  StoreBlockCount(f.blocks.size() - (pending_new ? 1 : 0));
  f.header_stale = false;
}

void TCFSAdvancedFileStream::UpdateStatistics() {
  Shared& f = *file_;
  f.stored_size = 0;
  for (const Block& b : f.blocks) f.stored_size += b.stored_size;
  if (f.compression_type == 0) {
    f.stored_size = f.size;
    f.ratio = 0;
  } else if (f.size > 0) {
    f.ratio = static_cast<float>(
        (1.0 - static_cast<double>(f.stored_size) / f.size) * 100.0);
  } else {
    f.stored_size = f.size;
    f.ratio = 0;
  }
}

void TCFSAdvancedFileStream::DoProgress(double percent) {
  if (OnProgress && !suppress_progress_) OnProgress(this, percent);
}

const std::vector<uint8_t>& TCFSAdvancedFileStream::LoadBlock(size_t index) {
  Shared& f = *file_;
  if (f.cached.index == static_cast<int64_t>(index)) return f.cached.data;
  const Block& b = f.blocks.at(index);
  // A block whose stored write failed unpacks from the bytes kept for it
  // (the newest, when it was packed again since); any other is read.
  const uint8_t* packed = nullptr;
  for (const PackedBlock& u : f.unstored) {
    if (u.index == index) packed = u.bytes.data();
  }
  std::vector<uint8_t> read;
  if (packed == nullptr) {
    read.resize(static_cast<size_t>(b.stored_size));
    user_->SetPosition(b.offset + int64_t{kBlockHeaderSize});
    if (user_->Read(read.data(), b.stored_size) != b.stored_size) {
      RaiseDamaged();
    }
    packed = read.data();
  }
  BlockBuffer out;
  int32_t out_size = b.unpacked_size;
  const BlockUnpackResult unpacked =
      UnpackBlock(packed, b.stored_size, &out, f.compression_type, &out_size);
  if (unpacked == BlockUnpackResult::kFailed) RaiseDamaged();
  // A block that unpacks past its stated size was capped there: its size is
  // wrong, as for one that unpacks to fewer bytes.
  if (unpacked == BlockUnpackResult::kTooLong || out_size != b.unpacked_size) {
    throw platform::Exception(msg::kDecompressionSize);
  }
  if (ComputeCrc16(0, out.data(), out_size) != b.checksum) {
    throw platform::Exception(msg::kDecompressionCrc);
  }
  f.cached.index = -1;
  f.cached.data.assign(out.data(), out.data() + out_size);
  f.cached.index = static_cast<int64_t>(index);
  return f.cached.data;
}

const std::vector<uint8_t>& TCFSAdvancedFileStream::BlockBytes(int64_t index) {
  Shared& f = *file_;
  if (index == f.pending.index) return f.pending.data;
  return LoadBlock(static_cast<size_t>(index));
}

void TCFSAdvancedFileStream::PrepareBufferForWriting(
    const uint8_t* data, int32_t size, Block& block,
    std::vector<uint8_t>& packed) {
  Shared& f = *file_;
  block.unpacked_size = size;
  block.checksum = ComputeCrc16(0, data, size);
  BlockBuffer out;
  int32_t out_size = 0;
  if (!CompressBlock(data, size, &out, f.compression_type, &out_size)) {
    throw platform::Exception(msg::kCompression);
  }
  block.stored_size = out_size;
  packed.assign(out.data(), out.data() + out_size);
}

void TCFSAdvancedFileStream::WriteBlock(const Block& b,
                                        const std::vector<uint8_t>& packed) {
  uint8_t head[kBlockHeaderSize];
  platform::StoreLeI32(head + kBhStoredSizeOffset, b.stored_size);
  platform::StoreLeI32(head + kBhUnpackedSizeOffset, b.unpacked_size);
  platform::StoreLe32(head + kBhChecksumOffset, b.checksum);
  platform::StoreLe32(head + kBhNextOffsetOffset, b.next_offset);
  user_->SetPosition(b.offset);
  user_->WriteBuffer(head, kBlockHeaderSize);
  user_->WriteBuffer(packed.data(), b.stored_size);
}

void TCFSAdvancedFileStream::Flush() {
  CheckOpen(*user_);
  Shared& f = *file_;
  auto mark_failed = platform::MakeScopeGuard([&f] { f.failed = true; });
  if (f.compression_type == 0) {
    StoreGathered();
    mark_failed.Dismiss();
    f.failed = false;
    return;
  }
  if (f.pending.index >= 0) {
    const size_t k = static_cast<size_t>(f.pending.index);
    PackedBlock p{k, f.blocks[k], {}};
    PrepareBufferForWriting(f.pending.data.data(),
                            static_cast<int32_t>(f.pending.data.size()),
                            p.block, p.bytes);
    // The file's last block always ends right after its packed bytes.
    p.block.next_offset = OffsetBehind(p.block.offset, p.block.stored_size);
    f.blocks[k] = p.block;
    f.unstored.push_back(std::move(p));
    // Packed: its unpacked bytes serve later reads.
    f.cached = std::move(f.pending);
    f.pending = Slot{};
    f.header_stale = true;
    UpdateStatistics();
  }
  if (!f.unstored.empty() || f.header_stale) StoreBlocks();
  mark_failed.Dismiss();
  f.failed = false;
}

// Pass-through pieces smaller than a gathering are collected and handed to
// the user stream in one write: every write of the container stores pages
// and the file's directory entry, a cost per call. A piece that does not
// follow the gathered bytes has them stored first.
int32_t TCFSAdvancedFileStream::WritePassThrough(const void* buffer,
                                                 int32_t count) {
  Shared& f = *file_;
  if (count <= 0) return 0;
  auto mark_failed = platform::MakeScopeGuard([&f] { f.failed = true; });
  if (!f.gathered.empty() &&
      position_ != f.gathered_at + static_cast<int64_t>(f.gathered.size())) {
    StoreGathered();
  }
  if (count >= kGatherSize || read_only_) {
    // Long enough on its own (or from a stream that does not store on its
    // destruction): what is gathered goes first, then this write goes
    // straight through (not copied behind the gathered bytes).
    StoreGathered();
    user_->SetPosition(position_);
    const int32_t n = user_->Write(buffer, count);
    position_ += n;
    mark_failed.Dismiss();
    f.failed = false;
    return n;
  }
  if (f.gathered.empty()) {
    f.gathered_at = position_;
    f.gathered.reserve(static_cast<size_t>(kGatherSize));
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  f.gathered.insert(f.gathered.end(), in, in + count);
  position_ += count;
  if (f.gathered.size() >= static_cast<size_t>(kGatherSize)) StoreGathered();
  mark_failed.Dismiss();
  f.failed = false;
  return count;
}

void TCFSAdvancedFileStream::StoreGathered() {
  Shared& f = *file_;
  if (f.gathered.empty()) return;
  user_->SetPosition(f.gathered_at);
  const int32_t n =
      user_->Write(f.gathered.data(), static_cast<int32_t>(f.gathered.size()));
  if (n > 0) {
    f.gathered.erase(f.gathered.begin(), f.gathered.begin() + n);
    f.gathered_at += n;
  }
  if (!f.gathered.empty()) throw platform::EWriteError(platform::kSWriteError);
  f.gathered.shrink_to_fit();
}

int32_t TCFSAdvancedFileStream::Read(void* buffer, int32_t count) {
  CheckOpen(*user_);
  Shared& f = *file_;
  DoProgress(0);
  if (f.compression_type == 0) {
    if (!f.gathered.empty()) {
      auto mark_failed = platform::MakeScopeGuard([&f] { f.failed = true; });
      StoreGathered();
      mark_failed.Dismiss();
    }
    user_->SetPosition(position_);
    const int32_t n = user_->Read(buffer, count);
    position_ += n;
    DoProgress(100);
    return n;
  }
  if (count <= 0 || position_ >= f.size) {
    DoProgress(100);
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  current_block_ = position_ / f.block_size;
  const int64_t blocks_left = std::max<int64_t>(
      1, static_cast<int64_t>(f.blocks.size()) - current_block_);
  double percent = 0;
  while (position_ < f.size && done < count) {
    const std::vector<uint8_t>& data = BlockBytes(current_block_);
    const int64_t in_block = position_ % f.block_size;
    const int64_t n = std::min<int64_t>(
        {f.block_size - in_block, count - done, f.size - position_,
         static_cast<int64_t>(data.size()) - in_block});
    if (n <= 0) RaiseDamaged();
    std::memcpy(out + done, data.data() + in_block, static_cast<size_t>(n));
    done += static_cast<int32_t>(n);
    position_ += n;
    if (done < count) ++current_block_;
    percent += 100.0 / static_cast<double>(blocks_left);
    DoProgress(std::min(percent, 100.0));
  }
  DoProgress(100);
  return done;
}

int32_t TCFSAdvancedFileStream::Write(const void* buffer, int32_t count) {
  CheckOpen(*user_);
  Shared& f = *file_;
  DoProgress(0);
  if (f.compression_type == 0) {
    const int32_t n = WritePassThrough(buffer, count);
    DoProgress(100);
    return n;
  }
  if (count <= 0) return 0;
  auto mark_failed = platform::MakeScopeGuard([&f] { f.failed = true; });
  if (position_ > f.size) {
    const int64_t target = position_;
    SetSize(target);
    position_ = target;
    if (f.size != target) return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int64_t last_block = static_cast<int64_t>(f.blocks.size()) - 1;
  if (position_ / f.block_size < last_block) {
    WriteInside(in, count);
  } else {
    WriteAtEnd(in, count);
  }
  mark_failed.Dismiss();
  f.failed = false;
  DoProgress(100);
  return count;
}

// The first byte lies in the last block or right behind it. Blocks the
// write completes are packed here, each once, in the layout a write through
// would give them (each starts where the one before ends); the block the
// write ends in becomes the pending last block. Nothing changes before every
// pack has succeeded.
void TCFSAdvancedFileStream::WriteAtEnd(const uint8_t* in, int32_t count) {
  Shared& f = *file_;
  const int64_t bs = f.block_size;
  const int64_t write_pos = position_;
  const int64_t write_end = write_pos + count;
  const int64_t first = write_pos / bs;
  const int64_t last = (write_end - 1) / bs;
  const int64_t old_last = static_cast<int64_t>(f.blocks.size()) - 1;
  // A pending full last block that the write starts behind is packed too.
  const int64_t from =
      f.pending.index >= 0 ? std::min(first, f.pending.index) : first;
  int64_t offset = from <= old_last ? f.blocks[static_cast<size_t>(from)].offset
                   : from == 0      ? BlockZeroOffset()
                                    : int64_t{f.blocks[from - 1].next_offset};
  std::vector<PackedBlock> packs;
  for (int64_t r = from; r < last; ++r) {
    const int64_t start = r * bs;
    PackedBlock p{static_cast<size_t>(r), {}, {}};
    if (r <= old_last) {
      // The last block so far, completed by this write.
      p.block = f.blocks[p.index];
      std::vector<uint8_t> data = BlockBytes(r);
      data.resize(static_cast<size_t>(bs), 0);
      if (write_pos < start + bs) {
        const int64_t at = std::max(write_pos, start);
        std::memcpy(data.data() + (at - start), in + (at - write_pos),
                    static_cast<size_t>(start + bs - at));
      }
      PrepareBufferForWriting(data.data(), static_cast<int32_t>(bs), p.block,
                              p.bytes);
    } else {
      // A new block wholly inside the caller's bytes.
      PrepareBufferForWriting(in + (start - write_pos),
                              static_cast<int32_t>(bs), p.block, p.bytes);
    }
    p.block.offset = offset;
    p.block.next_offset = OffsetBehind(offset, p.block.stored_size);
    offset = p.block.next_offset;
    packs.push_back(std::move(p));
    DoProgress(100.0 * static_cast<double>(r - from + 1) /
               static_cast<double>(last - from + 1));
  }

  // The block the write ends in becomes (or stays) the pending last block.
  if (last <= old_last) {
    // Inside the last block: nothing was packed above.
    if (f.pending.index != last) {
      LoadBlock(static_cast<size_t>(last));
      f.pending = std::move(f.cached);
      f.cached = Slot{};
    }
    const size_t end_in_block = static_cast<size_t>(write_end - last * bs);
    if (f.pending.data.size() < end_in_block) {
      f.pending.data.resize(end_in_block);
    }
    std::memcpy(f.pending.data.data() + (write_pos - last * bs), in,
                static_cast<size_t>(count));
  } else {
    std::vector<uint8_t> tail;
    tail.reserve(static_cast<size_t>(bs));
    tail.assign(in + (last * bs - write_pos), in + count);
    // Commit: nothing below fails before the stored writes.
    f.blocks.resize(static_cast<size_t>(last + 1));
    Block& b = f.blocks[static_cast<size_t>(last)];
    b = Block{};
    b.offset = offset;
    for (const PackedBlock& p : packs) f.blocks[p.index] = p.block;
    if (f.cached.index >= from) f.cached = Slot{};
    f.pending.index = last;
    f.pending.data = std::move(tail);
  }
  f.blocks[static_cast<size_t>(last)].unpacked_size =
      static_cast<int32_t>(f.pending.data.size());
  f.size = std::max<int64_t>(f.size, write_end);
  position_ = write_end;
  if (packs.empty()) return;
  for (PackedBlock& p : packs) f.unstored.push_back(std::move(p));
  f.header_stale = true;
  UpdateStatistics();
  StoreBlocks();
}

// The first byte lies in a block before the last one. The pending last
// block is stored first; then every block the write reaches is loaded,
// changed and packed, and when one packs larger than before, every later
// block is loaded and packed too and moved to follow it. The new layout is
// built aside and taken over once every block has packed; the stored
// writes follow.
void TCFSAdvancedFileStream::WriteInside(const uint8_t* in, int32_t count) {
  Shared& f = *file_;
  Flush();
  const int64_t bs = f.block_size;
  const int64_t write_pos = position_;
  const int64_t first = write_pos / bs;
  const int64_t last = (write_pos + count - 1) / bs;
  const int64_t last_existing = static_cast<int64_t>(f.blocks.size()) - 1;
  bool relayout = last > last_existing;
  std::vector<Block> table = f.blocks;
  if (relayout) table.resize(static_cast<size_t>(last + 1));
  const int64_t new_size = std::max<int64_t>(f.size, write_pos + count);

  std::vector<PackedBlock> packs;
  const int64_t count_after = static_cast<int64_t>(table.size());
  for (int64_t r = first; r < count_after && (relayout || r <= last); ++r) {
    std::vector<uint8_t> data;
    if (r <= last_existing) {
      data = LoadBlock(static_cast<size_t>(r));
    }
    data.resize(static_cast<size_t>(bs), 0);
    if (r <= last) {
      const int64_t start = r * bs;
      const int64_t from = std::max(write_pos, start);
      const int64_t to = std::min(write_pos + count, start + bs);
      std::memcpy(data.data() + (from - start), in + (from - write_pos),
                  static_cast<size_t>(to - from));
    }
    const bool file_last = r == count_after - 1;
    int32_t unpacked = static_cast<int32_t>(bs);
    if (file_last && new_size % bs != 0) {
      unpacked = static_cast<int32_t>(new_size % bs);
    }
    Block& b = table[static_cast<size_t>(r)];
    const int32_t old_stored = b.stored_size;
    PackedBlock p{static_cast<size_t>(r), {}, {}};
    PrepareBufferForWriting(data.data(), unpacked, b, p.bytes);
    const int64_t base =
        r == 0 ? table[0].offset : int64_t{table[r - 1].next_offset};
    const uint32_t next = OffsetBehind(base, b.stored_size);
    if (b.stored_size > old_stored) relayout = true;
    if (file_last || relayout) b.next_offset = next;
    packs.push_back(std::move(p));
    DoProgress(100.0 * static_cast<double>(r - first + 1) /
               static_cast<double>(count_after - first));
  }
  if (relayout) {
    for (size_t i = 1; i < table.size(); ++i) {
      table[i].offset = table[i - 1].next_offset;
    }
  }
  // Commit, then store.
  f.blocks = std::move(table);
  f.size = new_size;
  position_ = write_pos + count;
  f.cached = Slot{};
  for (PackedBlock& p : packs) {
    p.block = f.blocks[p.index];
    f.unstored.push_back(std::move(p));
  }
  f.header_stale = true;
  UpdateStatistics();
  StoreBlocks();
}

// Every stream keeps its own position (also without compression, where
// the bytes may go through another stream's handle), so a seek moves no
// bytes.
int64_t TCFSAdvancedFileStream::Seek(int64_t offset,
                                     platform::TSeekOrigin origin) {
  CheckOpen(*user_);
  const Shared& f = *file_;
  int64_t target = position_;
  switch (origin) {
    case platform::TSeekOrigin::soBeginning:
      target = offset;
      break;
    case platform::TSeekOrigin::soCurrent:
      if (__builtin_add_overflow(position_, offset, &target)) target = 0;
      break;
    case platform::TSeekOrigin::soEnd:
      if (__builtin_add_overflow(Size(), offset, &target)) target = 0;
      break;
  }
  position_ = target <= 0 ? 0 : target;
  if (f.compression_type != 0) {
    current_block_ = f.size == 0 ? 0 : position_ / f.block_size;
  }
  return position_;
}

int64_t TCFSAdvancedFileStream::Size() {
  CheckOpen(*user_);
  const Shared& f = *file_;
  if (f.compression_type == 0) {
    const int64_t stored = user_->Size();
    if (f.gathered.empty()) return stored;
    return std::max(stored,
                    f.gathered_at + static_cast<int64_t>(f.gathered.size()));
  }
  return f.size;
}

void TCFSAdvancedFileStream::SetSize(int64_t new_size) {
  CheckOpen(*user_);
  Shared& f = *file_;
  if (f.compression_type == 0) {
    auto mark_failed = platform::MakeScopeGuard([&f] { f.failed = true; });
    StoreGathered();
    user_->SetSize(new_size);
    // The container leaves the handle at the new size; so does the stream.
    position_ = std::max<int64_t>(new_size, 0);
    mark_failed.Dismiss();
    return;
  }
  if (new_size < 0) new_size = 0;
  if (new_size == f.size) return;
  auto mark_failed = platform::MakeScopeGuard([&f] { f.failed = true; });
  if (new_size > f.size) {
    const int64_t extend = new_size - f.size;
    const bool saved = suppress_progress_;
    suppress_progress_ = true;
    auto restore =
        platform::MakeScopeGuard([&] { suppress_progress_ = saved; });
    position_ = f.size;
    std::vector<uint8_t> zeros(
        static_cast<size_t>(std::min<int64_t>(extend, f.block_size)), 0);
    int64_t left = extend;
    while (left > 0) {
      const int32_t n =
          static_cast<int32_t>(std::min<int64_t>(left, zeros.size()));
      if (Write(zeros.data(), n) != n) {
        throw platform::Exception(msg::kExtendHead + std::to_string(new_size) +
                                  msg::kExtendMid + std::to_string(extend));
      }
      left -= n;
    }
    mark_failed.Dismiss();
    return;
  }
  // The pending last block is stored first, so the stored bytes the
  // shrink leaves behind are those of a write through.
  Flush();
  const int64_t k = new_size / f.block_size;
  const int64_t r = new_size % f.block_size;
  PackedBlock kept{static_cast<size_t>(k), {}, {}};
  if (r > 0) {
    kept.block = f.blocks[kept.index];
    const std::vector<uint8_t>& data = LoadBlock(kept.index);
    PrepareBufferForWriting(data.data(), static_cast<int32_t>(r), kept.block,
                            kept.bytes);
    kept.block.next_offset =
        OffsetBehind(kept.block.offset, kept.block.stored_size);
  }
  // Commit, then store: the stream header first, then the cut and the
  // shortened last block (kept for the next Flush until it is written).
  f.blocks.resize(static_cast<size_t>(k + (r > 0 ? 1 : 0)));
  if (r > 0) {
    f.blocks[kept.index] = kept.block;
    f.unstored.push_back(std::move(kept));
  }
  f.cached = Slot{};
  f.size = new_size;
  if (position_ > f.size) position_ = f.size;
  UpdateStatistics();
  f.header_stale = true;
  StoreBlockCount(f.blocks.size());
  f.header_stale = false;
  if (r > 0) {
    CutStoredBytes(*user_, f.blocks[static_cast<size_t>(k)].offset);
    WriteUnstored();
  }
  mark_failed.Dismiss();
}

uint8_t TCFSAdvancedFileStream::CompressionType() const {
  return file_->compression_type;
}

int32_t TCFSAdvancedFileStream::BlockSize() const { return file_->block_size; }

const std::vector<TCFSAdvancedFileStream::Block>&
TCFSAdvancedFileStream::Blocks() const {
  return file_->blocks;
}

int64_t TCFSAdvancedFileStream::StoredSize() const {
  return file_->stored_size;
}

float TCFSAdvancedFileStream::CompressionRatio() const { return file_->ratio; }

// --- TCFSFileStream ---

TCFSFileStream::TCFSFileStream(TContainerFileSystem* file_system,
                               const std::string& file_name, int32_t mode,
                               const std::string& password,
                               const std::string& hint_question,
                               const std::string& hint_answer,
                               uint8_t compression_type)
    : mode_(mode), file_name_(file_name), password_(password) {
  read_only_ = !IsCreateMode(mode) && (mode & 3) == 0;
  if (IsCreateMode(mode)) {
    advanced_ = std::make_unique<TCFSAdvancedFileStream>(
        file_system, file_name, mode, password, hint_question, hint_answer,
        compression_type);
  } else {
    advanced_ = std::make_unique<TCFSAdvancedFileStream>(
        file_system, file_name, mode, password, "", "", 0);
  }
}

TCFSFileStream::~TCFSFileStream() = default;

int32_t TCFSFileStream::Read(void* buffer, int32_t count) {
  advanced_->OnProgress = OnProgress;
  return advanced_->Read(buffer, count);
}

int32_t TCFSFileStream::Write(const void* buffer, int32_t count) {
  if (read_only_) throw platform::Exception(msg::kStreamReadOnlyWrite);
  advanced_->OnProgress = OnProgress;
  return advanced_->Write(buffer, count);
}

int64_t TCFSFileStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
  return advanced_->Seek(offset, origin);
}

int64_t TCFSFileStream::Size() { return advanced_->Size(); }

void TCFSFileStream::SetSize(int64_t new_size) {
  if (read_only_) throw platform::Exception(msg::kStreamReadOnlySetSize);
  advanced_->SetSize(new_size);
}

void TCFSFileStream::Flush() { advanced_->Flush(); }

}  // namespace container
