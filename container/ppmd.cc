/*
 * Packs and unpacks PPMd variant G blocks behind a 4-byte header word that names the order and
 * model memory. Each pack or unpack call first checks its arguments. It then takes a model heap
 * from a PpmdWorkspace, either the caller's or this thread's, and builds a fresh PpmdModel over
 * that heap. It records the model's restarts, and for unpacking the bytes consumed, in the
 * workspace. A scope guard calls EndCall on every return after the checks, so a heap above
 * kPpmdCachedHeapLimitMb is never kept between calls.
 */
#include "container/ppmd.h"

#include <new>

#include "container/internal/ppmd_model.h"
#include "container/internal/ppmd_sub_allocator.h"
#include "platform/base/little_endian.h"
#include "platform/base/scope_guard.h"

namespace container {
namespace {

using internal::PpmdModel;
using internal::PpmdSubAllocator;

// One workspace per thread, so calls on different threads never share a heap.
PpmdWorkspace& ThreadWorkspace() {
  thread_local PpmdWorkspace workspace;
  return workspace;
}

// Converts megabytes to bytes by shifting left 20 bits: 10 gives 10,485,760.
uint32_t HeapBytes(int memory_mb) {
  return static_cast<uint32_t>(memory_mb) << 20;
}

// Gives the workspace back its cache policy on every exit path.
[[nodiscard]] auto EndCallOnExit(PpmdWorkspace& w) {
  return platform::MakeScopeGuard([&w] { w.EndCall(); });
}

}  // namespace

// The header is written only when every check passes. For example, the word 0x6092 shifted right
// 12 bits is 6; its low 4 bits, 2, give order 3; bits 4-11, 0x09, give memory 10 MB.
bool ParsePpmdHeader(const uint8_t* data, size_t size, PpmdHeader* header) {
  if (data == nullptr || size < static_cast<size_t>(kPpmdHeaderSize)) {
    return false;
  }
  const uint32_t word = platform::LoadLe32(data);
  // The shift keeps bits 12-31, so this test also requires bits 16-31 to be zero.
  if ((word >> 12) != kPpmdVariantG) return false;
  const int order = static_cast<int>(word & 0xF) + 1;
  // Order 1 is refused: the model of this variant breaks on the second
  // symbol at that order.
  if (order < kPpmdMinOrder) return false;
  header->order = order;
  header->memory_mb = static_cast<int>((word >> 4) & 0xFF) + 1;
  return true;
}

PpmdWorkspace::PpmdWorkspace() = default;
PpmdWorkspace::~PpmdWorkspace() = default;

void PpmdWorkspace::Release() {
  buffer_.reset();
  capacity_ = 0;
}

// A cached heap at least as large is reused as is. Otherwise the old heap is freed before the new
// one is allocated, so two heaps are never held at once. A failed allocation leaves capacity at 0
// and returns nullptr.
uint8_t* PpmdWorkspace::Acquire(size_t bytes) {
  if (capacity_ >= bytes) return buffer_.get();
  Release();
  // Not zero-filled: the codec's output does not depend on the heap's
  // contents, and untouched pages cost no memory.
  buffer_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!buffer_) return nullptr;
  capacity_ = bytes;
  ++allocations_;
  return buffer_.get();
}

// The limit is the buffer size for a 64 MB model heap. A heap requested for 64 MB or less is
// therefore kept for the next call.
void PpmdWorkspace::EndCall() {
  if (capacity_ >
      PpmdSubAllocator::BufferBytes(HeapBytes(kPpmdCachedHeapLimitMb))) {
    Release();
  }
}

int32_t PpmdPackBuffer(PpmdWorkspace& workspace, const uint8_t* data,
                       int32_t size, uint8_t* dest, int32_t dest_size,
                       int order, int memory_mb) {
  // Bad arguments return 0 before the workspace is touched, so its heap and counters stay as they
  // were.
  if (order < kPpmdMinOrder || order > kPpmdMaxOrder ||
      memory_mb < kPpmdMinMemoryMb || memory_mb > kPpmdMaxMemoryMb ||
      size < 0 || (size > 0 && data == nullptr) || dest == nullptr ||
      dest_size < kPpmdHeaderSize) {
    return 0;
  }
  const auto end_call = EndCallOnExit(workspace);
  const uint32_t heap_bytes = HeapBytes(memory_mb);
  uint8_t* heap = workspace.Acquire(PpmdSubAllocator::BufferBytes(heap_bytes));
  if (heap == nullptr) return 0;
  // The header goes in before encoding. The word fits in 16 bits, so bytes 2 and 3 are zero, as
  // ParsePpmdHeader requires.
  const uint32_t word = PpmdHeaderWord(order, memory_mb);
  dest[0] = static_cast<uint8_t>(word);
  dest[1] = static_cast<uint8_t>(word >> 8);
  dest[2] = 0;
  dest[3] = 0;
  PpmdModel model(heap, heap_bytes, order);
  // Encode is given only the room after the header. A result of 0 means the coded block did not
  // fit.
  const size_t coded =
      model.Encode(data, static_cast<size_t>(size), dest + kPpmdHeaderSize,
                   static_cast<size_t>(dest_size - kPpmdHeaderSize));
  // Restarts are recorded even when the packed block did not fit.
  workspace.set_last_restarts(model.restarts());
  if (coded == 0) return 0;
  return static_cast<int32_t>(coded) + kPpmdHeaderSize;
}

int32_t PpmdPackBuffer(const uint8_t* data, int32_t size, uint8_t* dest,
                       int32_t dest_size, int order, int memory_mb) {
  return PpmdPackBuffer(ThreadWorkspace(), data, size, dest, dest_size, order,
                        memory_mb);
}

int32_t PpmdUnpackBuffer(PpmdWorkspace& workspace, const uint8_t* data,
                         int32_t size, uint8_t* dest, int32_t dest_size,
                         bool* too_long) {
  // Cleared first, so *too_long is false on every early return.
  if (too_long != nullptr) *too_long = false;
  PpmdHeader header;
  if (size < 0 || dest_size < 0 || (dest_size > 0 && dest == nullptr) ||
      !ParsePpmdHeader(data, static_cast<size_t>(size), &header) ||
      header.memory_mb > workspace.unpack_memory_limit_mb()) {
    return 0;
  }
  const auto end_call = EndCallOnExit(workspace);
  const uint32_t heap_bytes = HeapBytes(header.memory_mb);
  uint8_t* heap = workspace.Acquire(PpmdSubAllocator::BufferBytes(heap_bytes));
  if (heap == nullptr) return 0;
  PpmdModel model(heap, heap_bytes, header.order);
  size_t produced = 0;
  const PpmdModel::DecodeStatus status = model.Decode(
      data + kPpmdHeaderSize, static_cast<size_t>(size - kPpmdHeaderSize), dest,
      static_cast<size_t>(dest_size), &produced);
  workspace.set_last_restarts(model.restarts());
  workspace.set_last_consumed(model.consumed());
  if (too_long != nullptr) {
    *too_long = status == PpmdModel::DecodeStatus::kTooLong;
  }
  // Any status other than kOk returns 0, even when some bytes were already written to dest.
  if (status != PpmdModel::DecodeStatus::kOk) return 0;
  return static_cast<int32_t>(produced);
}

int32_t PpmdUnpackBuffer(const uint8_t* data, int32_t size, uint8_t* dest,
                         int32_t dest_size, bool* too_long) {
  return PpmdUnpackBuffer(ThreadWorkspace(), data, size, dest, dest_size,
                          too_long);
}

void PpmdReleaseThreadCache() { ThreadWorkspace().Release(); }

}  // namespace container
