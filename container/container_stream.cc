#include "container/container_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "container/checksum.h"
#include "container/compression.h"
#include "container/container_messages.h"
#include "platform/errors.h"

namespace container {
namespace {

constexpr int32_t kMaxBlockSize = 16 << 20;

[[noreturn]] void RaiseDamaged() {
  throw platform::Exception(msg::kDecompression);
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

TCFSAdvancedFileStream::~TCFSAdvancedFileStream() = default;

int64_t TCFSAdvancedFileStream::BlockZeroOffset() const {
  return int64_t{kStreamHeaderSize} + extra_header_size_;
}

void TCFSAdvancedFileStream::ReadStreamHeader() {
  cached_index_ = -1;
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
        PutLeI32(header_.data() + kShBlockCountOffset, i);
        WriteStreamHeader();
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

std::vector<uint8_t> TCFSAdvancedFileStream::LoadBlock(size_t index) {
  if (cached_index_ == static_cast<int64_t>(index)) return cached_block_;
  const Block& b = blocks_.at(index);
  std::vector<uint8_t> packed(static_cast<size_t>(b.stored_size));
  user_->SetPosition(b.offset + int64_t{kBlockHeaderSize});
  if (user_->Read(packed.data(), b.stored_size) != b.stored_size) {
    RaiseDamaged();
  }
  BlockBuffer out;
  int32_t out_size = b.unpacked_size;
  const BlockUnpackResult unpacked = UnpackBlock(
      packed.data(), b.stored_size, &out, compression_type_, &out_size);
  if (unpacked == BlockUnpackResult::kFailed) RaiseDamaged();
  // A block that unpacks past its stated size was capped there: its size is
  // wrong, as for one that unpacks to fewer bytes.
  if (unpacked == BlockUnpackResult::kTooLong || out_size != b.unpacked_size) {
    throw platform::Exception(msg::kDecompressionSize);
  }
  if (ComputeCrc16(0, out.data(), out_size) != b.checksum) {
    throw platform::Exception(msg::kDecompressionCrc);
  }
  cached_block_.assign(out.data(), out.data() + out_size);
  cached_index_ = static_cast<int64_t>(index);
  return cached_block_;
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

int32_t TCFSAdvancedFileStream::Read(void* buffer, int32_t count) {
  DoProgress(0);
  if (compression_type_ == 0) {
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
    const std::vector<uint8_t> data =
        LoadBlock(static_cast<size_t>(current_block_));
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
    const int32_t n = user_->Write(buffer, count);
    DoProgress(100);
    return n;
  }
  if (count <= 0) return 0;
  if (position_ > size_) {
    const int64_t target = position_;
    SetSize(target);
    position_ = target;
    if (size_ != target) return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int64_t bs = block_size_;
  // Blocks change below: forget the unpacked one on every way out.
  struct Forget {
    int64_t* index;
    ~Forget() { *index = -1; }
  } forget{&cached_index_};
  const int64_t write_pos = position_;
  const int64_t first = write_pos / bs;
  const int64_t last = (write_pos + count - 1) / bs;
  const int64_t last_existing = static_cast<int64_t>(blocks_.size()) - 1;
  bool relayout = last > last_existing;
  if (relayout) blocks_.resize(static_cast<size_t>(last + 1));
  if (size_ == 0) blocks_[0].offset = BlockZeroOffset();
  size_ = std::max<int64_t>(size_, write_pos + count);
  position_ += count;

  struct Pending {
    size_t index;
    std::vector<uint8_t> packed;
  };
  std::vector<Pending> pending;
  const int64_t table = static_cast<int64_t>(blocks_.size());
  for (int64_t r = first; r < table && (relayout || r <= last); ++r) {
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
    const bool file_last = r == table - 1;
    int32_t unpacked = static_cast<int32_t>(bs);
    if (file_last && size_ % bs != 0) {
      unpacked = static_cast<int32_t>(size_ % bs);
    }
    Block& b = blocks_[static_cast<size_t>(r)];
    const int32_t old_stored = b.stored_size;
    Pending p{static_cast<size_t>(r), {}};
    PrepareBufferForWriting(data.data(), unpacked, b, p.packed);
    const int64_t base =
        r == 0 ? blocks_[0].offset : int64_t{blocks_[r - 1].next_offset};
    const int64_t next = base + int64_t{kBlockHeaderSize} + b.stored_size;
    if (next > std::numeric_limits<uint32_t>::max()) {
      throw platform::Exception(msg::kCompression);
    }
    if (b.stored_size > old_stored) relayout = true;
    if (file_last || relayout) b.next_offset = static_cast<uint32_t>(next);
    pending.push_back(std::move(p));
    DoProgress(100.0 * static_cast<double>(r - first + 1) /
               static_cast<double>(table - first));
  }
  if (relayout) {
    for (size_t i = 1; i < blocks_.size(); ++i) {
      blocks_[i].offset = blocks_[i - 1].next_offset;
    }
  }
  for (const Pending& p : pending) {
    const Block& b = blocks_[p.index];
    uint8_t head[kBlockHeaderSize];
    PutLeI32(head + kBhStoredSizeOffset, b.stored_size);
    PutLeI32(head + kBhUnpackedSizeOffset, b.unpacked_size);
    PutLe32(head + kBhChecksumOffset, b.checksum);
    PutLe32(head + kBhNextOffsetOffset, b.next_offset);
    user_->SetPosition(b.offset);
    user_->WriteBuffer(head, kBlockHeaderSize);
    user_->WriteBuffer(p.packed.data(), b.stored_size);
  }
  PutLeI32(header_.data() + kShBlockCountOffset,
           static_cast<int32_t>(blocks_.size()));
  WriteStreamHeader();
  UpdateStatistics();
  DoProgress(100);
  return count;
}

int64_t TCFSAdvancedFileStream::Seek(int64_t offset,
                                     platform::TSeekOrigin origin) {
  if (compression_type_ == 0) return user_->Seek(offset, origin);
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
  if (compression_type_ == 0) return user_->Size();
  return size_;
}

void TCFSAdvancedFileStream::SetSize(int64_t new_size) {
  if (compression_type_ == 0) {
    user_->SetSize(new_size);
    return;
  }
  if (new_size < 0) new_size = 0;
  if (new_size == size_) return;
  if (new_size > size_) {
    const int64_t extend = new_size - size_;
    const bool saved = suppress_progress_;
    suppress_progress_ = true;
    position_ = size_;
    std::vector<uint8_t> zeros(
        static_cast<size_t>(std::min<int64_t>(extend, block_size_)), 0);
    int64_t left = extend;
    while (left > 0) {
      const int32_t n =
          static_cast<int32_t>(std::min<int64_t>(left, zeros.size()));
      if (Write(zeros.data(), n) != n) {
        suppress_progress_ = saved;
        throw platform::Exception(msg::kExtendHead + std::to_string(new_size) +
                                  msg::kExtendMid + std::to_string(extend));
      }
      left -= n;
    }
    suppress_progress_ = saved;
    return;
  }
  const int64_t k = new_size / block_size_;
  const int64_t r = new_size % block_size_;
  struct Forget {
    int64_t* index;
    ~Forget() { *index = -1; }
  } forget{&cached_index_};
  std::vector<uint8_t> packed;
  if (r > 0) {
    std::vector<uint8_t> data = LoadBlock(static_cast<size_t>(k));
    PrepareBufferForWriting(data.data(), static_cast<int32_t>(r),
                            blocks_[static_cast<size_t>(k)], packed);
  }
  blocks_.resize(static_cast<size_t>(k + (r > 0 ? 1 : 0)));
  PutLeI32(header_.data() + kShBlockCountOffset,
           static_cast<int32_t>(blocks_.size()));
  WriteStreamHeader();
  if (r > 0) {
    Block& b = blocks_[static_cast<size_t>(k)];
    CutStoredBytes(*user_, b.offset);
    b.next_offset =
        static_cast<uint32_t>(b.offset + kBlockHeaderSize + b.stored_size);
    uint8_t head[kBlockHeaderSize];
    PutLeI32(head + kBhStoredSizeOffset, b.stored_size);
    PutLeI32(head + kBhUnpackedSizeOffset, b.unpacked_size);
    PutLe32(head + kBhChecksumOffset, b.checksum);
    PutLe32(head + kBhNextOffsetOffset, b.next_offset);
    user_->SetPosition(b.offset);
    user_->WriteBuffer(head, kBlockHeaderSize);
    user_->WriteBuffer(packed.data(), b.stored_size);
  }
  size_ = new_size;
  if (position_ > size_) position_ = size_;
  UpdateStatistics();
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

}  // namespace container
