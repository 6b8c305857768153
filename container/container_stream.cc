#include "container/container_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "container/checksum.h"
#include "container/compression.h"
#include "container/container_messages.h"
#include "platform/errors.h"
#include "platform/scope_guard.h"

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
    throw platform::Exception(msg::kUserStreamOpen + ("\"" + file_name) + "\"");
  }
}

TCFSUserFileStream::~TCFSUserFileStream() { fs_->FileClose(handle_); }

int32_t TCFSUserFileStream::Read(void* buffer, int32_t count) {
  return fs_->FileRead(handle_, buffer, count);
}

int32_t TCFSUserFileStream::Write(const void* buffer, int32_t count) {
  return fs_->FileWrite(handle_, buffer, count);
}

int64_t TCFSUserFileStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
  return fs_->FileSeek(handle_, static_cast<int32_t>(origin), offset);
}

int64_t TCFSUserFileStream::Size() { return fs_->FileGetSize(handle_); }

void TCFSUserFileStream::SetSize(int64_t new_size) {
  // A size the container could not set (no room, a failed page write) is
  // raised, as a platform file stream does, never passed over.
  if (fs_->FileSetSize(handle_, new_size) < 0) {
    throw platform::EWriteError(platform::kSWriteError);
  }
}

// --- TCFSAdvancedFileStream ---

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
  compression_type_ = compression_type != 0
                          ? compression_type
                          : file_system->GetDefaultCompression();
  size_ = user_->Size();
  user_->SetPosition(0);
  blocks_.clear();
  if (creating && compression_type_ == 0) return;  // pass-through
  if (creating) {
    header_.fill(0);
    PutLe32(header_.data() + kShSignatureOffset, kStreamSignature);
    block_size_ = CompressionBlockSize(compression_type_);
    PutLeI32(header_.data() + kShBlockSizeOffset, block_size_);
    PutLeI32(header_.data() + kShBlockCountOffset, 0);
    PutLe32(header_.data() + kShHeaderMarkOffset, kStreamHeaderMark);
    header_[kShCompressionTypeOffset] = compression_type_;
    if (user_->Write(header_.data(), kStreamHeaderSize) !=
        static_cast<int32_t>(kStreamHeaderSize)) {
      throw platform::Exception(msg::kAdvancedHeaderWrite);
    }
    user_->SetSize(kStreamHeaderSize);
  }
  size_ = 0;
  ReadStreamHeader();
  current_block_ = 0;
  position_ = 0;
}

TCFSAdvancedFileStream::~TCFSAdvancedFileStream() {
  // A destructor cannot report: writers call Flush and let it raise. When
  // the last change failed (the stream is most likely being destroyed by
  // that failure's unwinding), nothing more is stored here, so a change
  // reported as failed does not take effect behind the caller's back.
  if (failed_) return;
  try {
    Flush();
  } catch (...) {
  }
}

int64_t TCFSAdvancedFileStream::BlockZeroOffset() const {
  return int64_t{kStreamHeaderSize} + extra_header_size_;
}

void TCFSAdvancedFileStream::ReadStreamHeader() {
  cached_.index = -1;
  stored_size_ = 0;
  blocks_.clear();
  const int64_t user_size = user_->Size();
  const int64_t saved = user_->Position();
  uint8_t sig[4] = {};
  bool compressed = false;
  if (user_size >= static_cast<int64_t>(kStreamHeaderSize)) {
    user_->SetPosition(0);
    compressed = user_->Read(sig, 4) == 4 && GetLe32(sig) == kStreamSignature;
  }
  if (!compressed) {
    compression_type_ = 0;
    size_ = user_size;
    user_->SetPosition(saved);
    UpdateStatistics();
    return;
  }
  user_->SetPosition(0);
  user_->ReadBuffer(header_.data(), kStreamHeaderSize);
  block_size_ = GetLeI32(header_.data() + kShBlockSizeOffset);
  extra_header_size_ = GetLeI32(header_.data() + kShExtraHeaderSizeOffset);
  compression_type_ = header_[kShCompressionTypeOffset];
  const int32_t count = GetLeI32(header_.data() + kShBlockCountOffset);
  if (block_size_ < 1 || block_size_ > kMaxBlockSize ||
      extra_header_size_ < 0 ||
      extra_header_size_ > user_size - int64_t{kStreamHeaderSize} ||
      compression_type_ < 1 || compression_type_ > kHighestCompressionType ||
      count < 0) {
    RaiseDamaged();
  }
  int64_t offset = BlockZeroOffset();
  size_ = 0;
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
    Block b;
    b.stored_size = GetLeI32(head + kBhStoredSizeOffset);
    b.unpacked_size = GetLeI32(head + kBhUnpackedSizeOffset);
    b.checksum = GetLe32(head + kBhChecksumOffset);
    b.next_offset = GetLe32(head + kBhNextOffsetOffset);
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
        b.unpacked_size > block_size_ ||
        (!last && b.unpacked_size != block_size_) ||
        (!last && int64_t{b.next_offset} < end)) {
      RaiseDamaged();
    }
    // Every block before this one is full, so a short block must be last.
    if (!blocks_.empty() && blocks_.back().unpacked_size != block_size_) {
      RaiseDamaged();
    }
    size_ += b.unpacked_size;
    stored_size_ += b.stored_size;
    blocks_.push_back(b);
    offset = b.next_offset;
  }
  user_->SetPosition(saved);
  UpdateStatistics();
}

void TCFSAdvancedFileStream::WriteStreamHeader() {
  user_->SetPosition(0);
  user_->WriteBuffer(header_.data(), kStreamHeaderSize);
}

void TCFSAdvancedFileStream::StoreBlockCount(size_t count) {
  PutLeI32(header_.data() + kShBlockCountOffset, static_cast<int32_t>(count));
  WriteStreamHeader();
}

void TCFSAdvancedFileStream::WriteUnstored() {
  while (!unstored_.empty()) {
    WriteBlock(unstored_.front().block, unstored_.front().bytes);
    unstored_.pop_front();
  }
}

void TCFSAdvancedFileStream::StoreBlocks() {
  WriteUnstored();
  // A pending block without a stored version (its table entry still has no
  // stored size) is not counted yet.
  const bool pending_new =
      pending_.index >= 0 &&
      blocks_[static_cast<size_t>(pending_.index)].stored_size == 0;
  StoreBlockCount(blocks_.size() - (pending_new ? 1 : 0));
  header_stale_ = false;
}

void TCFSAdvancedFileStream::UpdateStatistics() {
  stored_size_ = 0;
  for (const Block& b : blocks_) stored_size_ += b.stored_size;
  if (compression_type_ == 0) {
    stored_size_ = size_;
    ratio_ = 0;
  } else if (size_ > 0) {
    ratio_ = static_cast<float>(
        (1.0 - static_cast<double>(stored_size_) / size_) * 100.0);
  } else {
    stored_size_ = size_;
    ratio_ = 0;
  }
}

void TCFSAdvancedFileStream::DoProgress(double percent) {
  if (OnProgress && !suppress_progress_) OnProgress(this, percent);
}

const std::vector<uint8_t>& TCFSAdvancedFileStream::LoadBlock(size_t index) {
  if (cached_.index == static_cast<int64_t>(index)) return cached_.data;
  const Block& b = blocks_.at(index);
  // A block whose stored write failed unpacks from the bytes kept for it
  // (the newest, when it was packed again since); any other is read.
  const uint8_t* packed = nullptr;
  for (const PackedBlock& u : unstored_) {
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
      UnpackBlock(packed, b.stored_size, &out, compression_type_, &out_size);
  if (unpacked == BlockUnpackResult::kFailed) RaiseDamaged();
  // A block that unpacks past its stated size was capped there: its size is
  // wrong, as for one that unpacks to fewer bytes.
  if (unpacked == BlockUnpackResult::kTooLong || out_size != b.unpacked_size) {
    throw platform::Exception(msg::kDecompressionSize);
  }
  if (ComputeCrc16(0, out.data(), out_size) != b.checksum) {
    throw platform::Exception(msg::kDecompressionCrc);
  }
  cached_.index = -1;
  cached_.data.assign(out.data(), out.data() + out_size);
  cached_.index = static_cast<int64_t>(index);
  return cached_.data;
}

const std::vector<uint8_t>& TCFSAdvancedFileStream::BlockBytes(int64_t index) {
  if (index == pending_.index) return pending_.data;
  return LoadBlock(static_cast<size_t>(index));
}

void TCFSAdvancedFileStream::PrepareBufferForWriting(
    const uint8_t* data, int32_t size, Block& block,
    std::vector<uint8_t>& packed) {
  block.unpacked_size = size;
  block.checksum = ComputeCrc16(0, data, size);
  BlockBuffer out;
  int32_t out_size = 0;
  if (!CompressBlock(data, size, &out, compression_type_, &out_size)) {
    throw platform::Exception(msg::kCompression);
  }
  block.stored_size = out_size;
  packed.assign(out.data(), out.data() + out_size);
}

void TCFSAdvancedFileStream::WriteBlock(const Block& b,
                                        const std::vector<uint8_t>& packed) {
  uint8_t head[kBlockHeaderSize];
  PutLeI32(head + kBhStoredSizeOffset, b.stored_size);
  PutLeI32(head + kBhUnpackedSizeOffset, b.unpacked_size);
  PutLe32(head + kBhChecksumOffset, b.checksum);
  PutLe32(head + kBhNextOffsetOffset, b.next_offset);
  user_->SetPosition(b.offset);
  user_->WriteBuffer(head, kBlockHeaderSize);
  user_->WriteBuffer(packed.data(), b.stored_size);
}

void TCFSAdvancedFileStream::Flush() {
  auto mark_failed = platform::MakeScopeGuard([this] { failed_ = true; });
  if (compression_type_ == 0) {
    StoreGathered();
    mark_failed.Dismiss();
    failed_ = false;
    return;
  }
  if (pending_.index >= 0) {
    const size_t k = static_cast<size_t>(pending_.index);
    PackedBlock p{k, blocks_[k], {}};
    PrepareBufferForWriting(pending_.data.data(),
                            static_cast<int32_t>(pending_.data.size()), p.block,
                            p.bytes);
    // The file's last block always ends right after its packed bytes.
    p.block.next_offset = OffsetBehind(p.block.offset, p.block.stored_size);
    blocks_[k] = p.block;
    unstored_.push_back(std::move(p));
    // Packed: its unpacked bytes serve later reads.
    cached_ = std::move(pending_);
    pending_ = Slot{};
    header_stale_ = true;
    UpdateStatistics();
  }
  if (!unstored_.empty() || header_stale_) StoreBlocks();
  mark_failed.Dismiss();
  failed_ = false;
}

// Pass-through pieces smaller than a gathering are collected and handed to
// the user stream in one write: every write of the container stores pages
// and the file's directory entry, a cost per call.
int32_t TCFSAdvancedFileStream::WritePassThrough(const void* buffer,
                                                 int32_t count) {
  if (count <= 0 || read_only_) return user_->Write(buffer, count);
  auto mark_failed = platform::MakeScopeGuard([this] { failed_ = true; });
  if (count >= kGatherSize) {
    // Long enough on its own: what is gathered goes first, then this write
    // goes straight through (not copied behind the gathered bytes).
    StoreGathered();
    const int32_t n = user_->Write(buffer, count);
    mark_failed.Dismiss();
    failed_ = false;
    return n;
  }
  if (gathered_.empty()) {
    gathered_at_ = user_->Position();
    gathered_.reserve(static_cast<size_t>(kGatherSize));
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  gathered_.insert(gathered_.end(), in, in + count);
  if (gathered_.size() >= static_cast<size_t>(kGatherSize)) StoreGathered();
  mark_failed.Dismiss();
  failed_ = false;
  return count;
}

void TCFSAdvancedFileStream::StoreGathered() {
  if (gathered_.empty()) return;
  user_->SetPosition(gathered_at_);
  const int32_t n =
      user_->Write(gathered_.data(), static_cast<int32_t>(gathered_.size()));
  if (n > 0) {
    gathered_.erase(gathered_.begin(), gathered_.begin() + n);
    gathered_at_ += n;
  }
  if (!gathered_.empty()) throw platform::EWriteError(platform::kSWriteError);
  gathered_.shrink_to_fit();
}

int32_t TCFSAdvancedFileStream::Read(void* buffer, int32_t count) {
  DoProgress(0);
  if (compression_type_ == 0) {
    if (!gathered_.empty()) {
      auto mark_failed = platform::MakeScopeGuard([this] { failed_ = true; });
      StoreGathered();
      mark_failed.Dismiss();
    }
    const int32_t n = user_->Read(buffer, count);
    DoProgress(100);
    return n;
  }
  if (count <= 0 || position_ >= size_) {
    DoProgress(100);
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  current_block_ = position_ / block_size_;
  const int64_t blocks_left = std::max<int64_t>(
      1, static_cast<int64_t>(blocks_.size()) - current_block_);
  double percent = 0;
  while (position_ < size_ && done < count) {
    const std::vector<uint8_t>& data = BlockBytes(current_block_);
    const int64_t in_block = position_ % block_size_;
    const int64_t n = std::min<int64_t>(
        {block_size_ - in_block, count - done, size_ - position_,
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
  DoProgress(0);
  if (compression_type_ == 0) {
    const int32_t n = WritePassThrough(buffer, count);
    DoProgress(100);
    return n;
  }
  if (count <= 0) return 0;
  auto mark_failed = platform::MakeScopeGuard([this] { failed_ = true; });
  if (position_ > size_) {
    const int64_t target = position_;
    SetSize(target);
    position_ = target;
    if (size_ != target) return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int64_t last_block = static_cast<int64_t>(blocks_.size()) - 1;
  if (position_ / block_size_ < last_block) {
    WriteInside(in, count);
  } else {
    WriteAtEnd(in, count);
  }
  mark_failed.Dismiss();
  failed_ = false;
  DoProgress(100);
  return count;
}

// The first byte lies in the last block or right behind it. Blocks the
// write completes are packed here, each once, in the layout a write through
// would give them (each starts where the one before ends); the block the
// write ends in becomes the pending last block. Nothing changes before every
// pack has succeeded.
void TCFSAdvancedFileStream::WriteAtEnd(const uint8_t* in, int32_t count) {
  const int64_t bs = block_size_;
  const int64_t write_pos = position_;
  const int64_t write_end = write_pos + count;
  const int64_t first = write_pos / bs;
  const int64_t last = (write_end - 1) / bs;
  const int64_t old_last = static_cast<int64_t>(blocks_.size()) - 1;
  // A pending full last block that the write starts behind is packed too.
  const int64_t from =
      pending_.index >= 0 ? std::min(first, pending_.index) : first;
  int64_t offset = from <= old_last ? blocks_[static_cast<size_t>(from)].offset
                   : from == 0      ? BlockZeroOffset()
                                    : int64_t{blocks_[from - 1].next_offset};
  std::vector<PackedBlock> packs;
  for (int64_t r = from; r < last; ++r) {
    const int64_t start = r * bs;
    PackedBlock p{static_cast<size_t>(r), {}, {}};
    if (r <= old_last) {
      // The last block so far, completed by this write.
      p.block = blocks_[p.index];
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
    if (pending_.index != last) {
      LoadBlock(static_cast<size_t>(last));
      pending_ = std::move(cached_);
      cached_ = Slot{};
    }
    const size_t end_in_block = static_cast<size_t>(write_end - last * bs);
    if (pending_.data.size() < end_in_block) {
      pending_.data.resize(end_in_block);
    }
    std::memcpy(pending_.data.data() + (write_pos - last * bs), in,
                static_cast<size_t>(count));
  } else {
    std::vector<uint8_t> tail;
    tail.reserve(static_cast<size_t>(bs));
    tail.assign(in + (last * bs - write_pos), in + count);
    // Commit: nothing below fails before the stored writes.
    blocks_.resize(static_cast<size_t>(last + 1));
    Block& b = blocks_[static_cast<size_t>(last)];
    b = Block{};
    b.offset = offset;
    for (const PackedBlock& p : packs) blocks_[p.index] = p.block;
    if (cached_.index >= from) cached_ = Slot{};
    pending_.index = last;
    pending_.data = std::move(tail);
  }
  blocks_[static_cast<size_t>(last)].unpacked_size =
      static_cast<int32_t>(pending_.data.size());
  size_ = std::max<int64_t>(size_, write_end);
  position_ = write_end;
  if (packs.empty()) return;
  for (PackedBlock& p : packs) unstored_.push_back(std::move(p));
  header_stale_ = true;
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
  Flush();
  const int64_t bs = block_size_;
  const int64_t write_pos = position_;
  const int64_t first = write_pos / bs;
  const int64_t last = (write_pos + count - 1) / bs;
  const int64_t last_existing = static_cast<int64_t>(blocks_.size()) - 1;
  bool relayout = last > last_existing;
  std::vector<Block> table = blocks_;
  if (relayout) table.resize(static_cast<size_t>(last + 1));
  const int64_t new_size = std::max<int64_t>(size_, write_pos + count);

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
  blocks_ = std::move(table);
  size_ = new_size;
  position_ = write_pos + count;
  cached_ = Slot{};
  for (PackedBlock& p : packs) {
    p.block = blocks_[p.index];
    unstored_.push_back(std::move(p));
  }
  header_stale_ = true;
  UpdateStatistics();
  StoreBlocks();
}

int64_t TCFSAdvancedFileStream::Seek(int64_t offset,
                                     platform::TSeekOrigin origin) {
  if (compression_type_ == 0) {
    if (!gathered_.empty()) {
      // Asking for the position (or seeking to it) keeps gathering.
      const int64_t here =
          gathered_at_ + static_cast<int64_t>(gathered_.size());
      if (offset == 0 && origin == platform::TSeekOrigin::soCurrent) {
        return here;
      }
      if (origin == platform::TSeekOrigin::soBeginning && offset == here) {
        return here;
      }
      auto mark_failed = platform::MakeScopeGuard([this] { failed_ = true; });
      StoreGathered();
      mark_failed.Dismiss();
    }
    return user_->Seek(offset, origin);
  }
  int64_t target = position_;
  switch (origin) {
    case platform::TSeekOrigin::soBeginning:
      target = offset;
      break;
    case platform::TSeekOrigin::soCurrent:
      if (__builtin_add_overflow(position_, offset, &target)) target = 0;
      break;
    case platform::TSeekOrigin::soEnd:
      if (__builtin_add_overflow(size_, offset, &target)) target = 0;
      break;
  }
  position_ = target <= 0 ? 0 : target;
  current_block_ = size_ == 0 ? 0 : position_ / block_size_;
  return position_;
}

int64_t TCFSAdvancedFileStream::Size() {
  if (compression_type_ == 0) {
    const int64_t stored = user_->Size();
    if (gathered_.empty()) return stored;
    return std::max(stored,
                    gathered_at_ + static_cast<int64_t>(gathered_.size()));
  }
  return size_;
}

void TCFSAdvancedFileStream::SetSize(int64_t new_size) {
  if (compression_type_ == 0) {
    auto mark_failed = platform::MakeScopeGuard([this] { failed_ = true; });
    StoreGathered();
    user_->SetSize(new_size);
    mark_failed.Dismiss();
    return;
  }
  if (new_size < 0) new_size = 0;
  if (new_size == size_) return;
  auto mark_failed = platform::MakeScopeGuard([this] { failed_ = true; });
  if (new_size > size_) {
    const int64_t extend = new_size - size_;
    const bool saved = suppress_progress_;
    suppress_progress_ = true;
    auto restore =
        platform::MakeScopeGuard([&] { suppress_progress_ = saved; });
    position_ = size_;
    std::vector<uint8_t> zeros(
        static_cast<size_t>(std::min<int64_t>(extend, block_size_)), 0);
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
  const int64_t k = new_size / block_size_;
  const int64_t r = new_size % block_size_;
  PackedBlock kept{static_cast<size_t>(k), {}, {}};
  if (r > 0) {
    kept.block = blocks_[kept.index];
    const std::vector<uint8_t>& data = LoadBlock(kept.index);
    PrepareBufferForWriting(data.data(), static_cast<int32_t>(r), kept.block,
                            kept.bytes);
    kept.block.next_offset =
        OffsetBehind(kept.block.offset, kept.block.stored_size);
  }
  // Commit, then store: the stream header first, then the cut and the
  // shortened last block (kept for the next Flush until it is written).
  blocks_.resize(static_cast<size_t>(k + (r > 0 ? 1 : 0)));
  if (r > 0) {
    blocks_[kept.index] = kept.block;
    unstored_.push_back(std::move(kept));
  }
  cached_ = Slot{};
  size_ = new_size;
  if (position_ > size_) position_ = size_;
  UpdateStatistics();
  header_stale_ = true;
  StoreBlockCount(blocks_.size());
  header_stale_ = false;
  if (r > 0) {
    CutStoredBytes(*user_, blocks_[static_cast<size_t>(k)].offset);
    WriteUnstored();
  }
  mark_failed.Dismiss();
}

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
