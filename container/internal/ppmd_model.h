// The PPMd (variant G) model: contexts with information inheritance,
// binary-context and secondary-escape estimation, driving the range coder.
//
// One PpmdModel instance codes one block at a time; all its state (model
// registers, tables, masks, sub-allocator bookkeeping) lives in the object,
// nothing in process-wide storage. The heap is a caller-owned buffer of
// PpmdSubAllocator::BufferBytes(megabytes << 20) bytes, so that a caller can
// keep it across blocks; its contents on entry do not affect the output.
//
// States of one run:
//   started   -> after Start: root with 256 symbols plus a chain along
//                symbol 0 up to the maximum order (last one pending)
//   coding    -> each symbol is coded in CUR, escaping to shorter contexts;
//                the model update creates and extends contexts
//   restarted -> when an allocation of the update fails the model starts
//                again from scratch (both directions at the same symbol)
#ifndef CONTAINER_INTERNAL_PPMD_MODEL_H_
#define CONTAINER_INTERNAL_PPMD_MODEL_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "container/internal/ppmd_range_coder.h"
#include "container/internal/ppmd_sub_allocator.h"

namespace container::internal {

inline constexpr int kPpmdMaxModelOrder = 16;

class PpmdModel {
 public:
  enum class DecodeStatus {
    kOk,       // end marker met; *produced bytes written
    kTooLong,  // the stream holds more symbols than the output has room for
    kDamaged,  // the coder met an interval it cannot take
  };

  // heap: BufferBytes(memory_bytes) bytes; order 2..16; memory_bytes must
  // exceed the 196,608-byte reserve (1 MB or more in practice).
  PpmdModel(uint8_t* heap, uint32_t memory_bytes, int order);

  // Codes size bytes, then the end marker, then the flush. Returns the bytes
  // written to out, or 0 when they would not fit in capacity (nothing is
  // written past out + capacity).
  size_t Encode(const uint8_t* data, size_t size, uint8_t* out,
                size_t capacity);

  // Decodes symbols until the end marker, writing at most capacity bytes.
  DecodeStatus Decode(const uint8_t* in, size_t in_size, uint8_t* out,
                      size_t capacity, size_t* produced);

  // Number of model restarts in the last Encode/Decode (for tests).
  int restarts() const { return restarts_; }
  // Bytes of coder input the last Decode took (reads past the end excluded).
  size_t consumed() const { return consumed_; }

 private:
  struct SeeCell {
    uint16_t sum;
    uint8_t shift;
    uint8_t count;
    void Init(int v) {
      shift = 3;
      sum = static_cast<uint16_t>(v << 3);
      count = 3;
    }
    uint32_t Mean() {
      uint32_t r = sum >> shift;
      sum = static_cast<uint16_t>(sum - r);
      r &= 1023;
      return r == 0 ? 1 : r;
    }
    void Update() {
      if (shift < 7 && --count == 0) {
        sum = static_cast<uint16_t>(sum * 2);
        count = static_cast<uint8_t>(3 << shift);
        ++shift;
      }
    }
  };

  // Record accessors. A context is one unit: nstates(u16) sumfreq(u16)
  // states(ref) suffix(ref); a binary or pending context keeps its single
  // state at offset 2. A state is 6 bytes: symbol, freq, successor(ref).
  uint8_t* P(uint32_t ref) const { return alloc_.Ptr(ref); }
  uint16_t NumStates(uint32_t c) const { return PpmdLoad16(P(c)); }
  void SetNumStates(uint32_t c, uint32_t v) {
    PpmdStore16(P(c), static_cast<uint16_t>(v));
  }
  uint16_t SumFreq(uint32_t c) const { return PpmdLoad16(P(c) + 2); }
  void SetSumFreq(uint32_t c, uint32_t v) {
    PpmdStore16(P(c) + 2, static_cast<uint16_t>(v));
  }
  uint32_t Stats(uint32_t c) const { return PpmdLoad32(P(c) + 4); }
  void SetStats(uint32_t c, uint32_t v) { PpmdStore32(P(c) + 4, v); }
  uint32_t Suffix(uint32_t c) const { return PpmdLoad32(P(c) + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { PpmdStore32(P(c) + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }
  uint8_t& Sym(uint32_t s) const { return P(s)[0]; }
  uint8_t& Freq(uint32_t s) const { return P(s)[1]; }
  uint32_t Succ(uint32_t s) const { return PpmdLoad32(P(s) + 2); }
  void SetSucc(uint32_t s, uint32_t v) { PpmdStore32(P(s) + 2, v); }

  void StartModel();
  void RestartModel();
  uint32_t FindState(uint32_t ctx, uint8_t symbol) const;
  uint16_t* BinaryCell();
  void BinaryHit(uint32_t s, uint16_t* cell);
  void BinaryMiss(uint32_t s, uint16_t* cell);
  void Promote(uint32_t s);
  void MaskAll(uint32_t ctx);
  SeeCell* SeeForMasked(int n, int unmasked, uint32_t* esc);
  void FirstHitState0(uint32_t stats, uint32_t total);
  void MaskedHit(uint32_t s, SeeCell* cell);
  void Rescale();
  bool CreateSuccessors(int mode, uint32_t hint);
  void UpdateModel();
  void AfterSymbol();

  void EncodeBinary(PpmdRangeEncoder& rc, int c);
  void EncodeFirst(PpmdRangeEncoder& rc, int c);
  void EncodeMasked(PpmdRangeEncoder& rc, int c);
  void DecodeBinary(PpmdRangeDecoder& rc);
  void DecodeFirst(PpmdRangeDecoder& rc);
  void DecodeMasked(PpmdRangeDecoder& rc);
  // After an escape: moves CUR to the next shorter context that still has
  // an unmasked symbol. False when the order-0 context was left (end marker).
  bool Descend();

  PpmdSubAllocator alloc_;
  int max_order_;
  int restarts_ = 0;
  size_t consumed_ = 0;

  uint32_t cur_ = 0;    // context coding the next interval
  uint32_t start_ = 0;  // context where the current symbol started
  uint32_t tail_ = 0;   // most recent pending context or successor
  uint32_t found_ = 0;  // state of the symbol just coded, 0 after an escape
  int fall_ = 0;        // maximum order minus the order of cur_
  int nmasked_ = 0;
  uint8_t init_esc_ = 0;
  uint8_t prev_success_ = 0;
  uint8_t gen_ = 1;
  std::array<uint8_t, 256> mask_{};
  uint16_t bin_[128][16] = {};
  SeeCell see_[43][8] = {};
  SeeCell see_full_{};  // for contexts holding all 256 symbols
};

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_PPMD_MODEL_H_
