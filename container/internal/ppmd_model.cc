/*
 * Codes one block with a PPMd model. Encode and Decode both rebuild the model with StartModel.
 * Each symbol is coded first in cur_, by the binary path when the context has one state and by the
 * full-context path otherwise. After an escape, Descend follows suffix links and the symbol is
 * coded in masked contexts whose escape count comes from a SEE cell. A hit ends in AfterSymbol,
 * which either steps to the found state's successor or runs UpdateModel to add the symbol to the
 * escaped contexts. A mask mark counts only while it equals gen_, and a failed allocation restarts
 * both sides in step.
 */
#include "container/internal/ppmd_model.h"

#include <cstring>

namespace container::internal {
namespace {

// A state frequency pushed above this value triggers Rescale, which halves the context's
// frequencies so they stay within a byte after later increments.
constexpr uint32_t kMaxFreq = 124;
// A binary cell holds the hit share out of this total: a hit is coded as [0, b) and a miss as [b,
// kBinTotal).
constexpr uint32_t kBinTotal = 1u << kPpmdBinShift;

// Initial escape counts per binary-table column; StartModel divides each by row + 2 and subtracts
// the result from kBinTotal.
constexpr uint16_t kInitBinEsc[16] = {
    0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
    0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Indexed by a binary cell's top bits (cell >> 10) after a miss. The value becomes init_esc_,
// which UpdateModel uses to set the escape share when a one-state context grows to two states.
constexpr uint8_t kEscInit[16] = {25, 14, 9, 7, 5, 5, 4, 4,
                                  4,  3,  3, 3, 2, 2, 2, 2};

// Column of the binary table by the suffix context's state count - 1.
constexpr std::array<uint8_t, 256> kBinCol = [] {
  std::array<uint8_t, 256> t{};
  for (int n = 0; n < 256; ++n) {
    // Suffix state counts 1 to 6 map to even columns 0 to 10, counts 7 to 50 to column 12, and
    // larger counts to 14. BinaryCell adds prev_success_ (0 or 1) to reach the odd columns; for
    // example, a suffix with 3 states gives column 4 or 5.
    t[n] = static_cast<uint8_t>(n < 6 ? 2 * n : (n < 50 ? 12 : 14));
  }
  return t;
}();

// Row of the secondary-escape table by the unmasked state count - 1.
constexpr std::array<uint8_t, 256> kSeeRow = [] {
  std::array<uint8_t, 256> t{};
  for (int n = 0; n < 256; ++n) {
    int r;
    // Rows grow coarser as d grows: one row each for 0 to 3, then pairs, fours and eights. For n =
    // 255, 16 + 211 / 8 gives 42, the last of the 43 rows.
    if (n < 4) {
      r = n;
    } else if (n < 12) {
      r = 4 + (n - 4) / 2;
    } else if (n < 44) {
      r = 8 + (n - 12) / 4;
    } else {
      r = 16 + (n - 44) / 8;
    }
    t[n] = static_cast<uint8_t>(r);
  }
  return t;
}();
static_assert(kSeeRow[255] == 42);

constexpr uint32_t kStateSize = 6;

// Unpacked state: Rescale sorts these, and UpdateModel keeps the found state's fields here while
// it rewrites the model.
struct StateCopy {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};

// Whole 6-byte records are swapped, so a state's successor moves together with its symbol.
inline void SwapStates(uint8_t* a, uint8_t* b) {
  uint8_t t[kStateSize];
  std::memcpy(t, a, kStateSize);
  std::memcpy(a, b, kStateSize);
  std::memcpy(b, t, kStateSize);
}

}  // namespace

// Only attaches the heap; the model itself is built by StartModel at the start of every Encode and
// Decode.
PpmdModel::PpmdModel(uint8_t* heap, uint32_t memory_bytes, int order)
    : max_order_(order) {
  alloc_.Attach(heap, memory_bytes);
}

void PpmdModel::StartModel() {
  alloc_.Start();
  const uint32_t root = alloc_.AllocContext();
  // The root holds all 256 symbols with frequency 1; its sum of 257 leaves an escape share of 1.
  SetNumStates(root, 256);
  SetSumFreq(root, 257);
  SetSuffix(root, 0);
  // The 128 units hold the 256 six-byte states two per unit, the same (n + 1) / 2 rule that
  // Rescale's unit counts follow.
  const uint32_t stats = alloc_.AllocUnits(128);
  SetStats(root, stats);
  uint8_t* p = P(stats);
  for (uint32_t i = 0; i < 256; ++i, p += kStateSize) {
    p[0] = static_cast<uint8_t>(i);
    p[1] = 1;
    PpmdStore32(p + 2, 0);
  }
  prev_success_ = 0;
  // cur_ starts at the context just below the pending tail, one order under the maximum, so fall_
  // starts at 1.
  fall_ = 1;
  // A chain of contexts along symbol 0 up to the maximum order; the last
  // one is pending.
  uint32_t s = stats;
  uint32_t prev = root;
  uint32_t x = 0;
  for (int o = 1; o <= max_order_; ++o) {
    x = alloc_.AllocContext();
    SetNumStates(x, 1);
    SetSuffix(x, prev);
    // The previous state's successor becomes this context, and this context's suffix is the one
    // before it, linking the chain in both directions.
    SetSucc(s, x);
    prev = x;
    if (o == max_order_) break;
    s = OneState(x);
    Sym(s) = 0;
    Freq(s) = 1;
  }
  // A state count of 0 marks the last context as pending; UpdateModel fills in its inline state
  // later.
  SetNumStates(x, 0);
  tail_ = x;
  cur_ = start_ = Suffix(tail_);
  for (int r = 0; r < 128; ++r) {
    for (int k = 0; k < 16; ++k) {
      bin_[r][k] = static_cast<uint16_t>(kBinTotal - kInitBinEsc[k] / (r + 2));
    }
  }
  for (int r = 0; r < 43; ++r) {
    // Init sets sum to v << 3 with shift 3, so the first Mean returns about v; for example, row 0
    // gives sum 80 and a first Mean of 10.
    for (int k = 0; k < 8; ++k) see_[r][k].Init(4 * r + 10);
  }
  see_full_.sum = 0;
  see_full_.count = 0;
  see_full_.shift = 7;
  // Every mark is 0 while gen_ is 1 or more, so no symbol starts out masked.
  mask_.fill(0);
  gen_ = 1;
}

// Out of model memory in the middle of an update: start afresh. The symbol
// in hand has been coded already; coding goes on with the next one.
void PpmdModel::RestartModel() {
  ++restarts_;
  StartModel();
  gen_ = 0;  // the end-of-step check clears the marks
}

uint32_t PpmdModel::FindState(uint32_t ctx, uint8_t symbol) const {
  const uint32_t n = NumStates(ctx);
  // A context with fewer than two states has its inline state returned without checking the
  // symbol. Otherwise the states are searched in order, and 0 means the symbol is absent.
  if (n < 2) return OneState(ctx);
  uint32_t s = Stats(ctx);
  for (uint32_t i = 0; i < n; ++i, s += kStateSize) {
    if (Sym(s) == symbol) return s;
  }
  return 0;  // only in an inconsistent model; the caller restarts
}

// ---------------------------------------------------------------------------
// Binary contexts.

uint16_t* PpmdModel::BinaryCell() {
  const uint32_t s = OneState(cur_);
  // Example: a single state with frequency 1, a previous success and a 256-state suffix give
  // kBinCol[255] = 14, so row 0 and column 15.
  const int col = prev_success_ + kBinCol[(NumStates(Suffix(cur_)) - 1) & 255];
  return &bin_[(Freq(s) - 1) & 127][col];
}

void PpmdModel::BinaryHit(uint32_t s, uint16_t* cell) {
  const uint32_t b = *cell;
  found_ = s;
  // BinaryHit caps the frequency at 128, which keeps BinaryCell's row index within 0 to 127.
  if (Freq(s) < 128) ++Freq(s);
  *cell = static_cast<uint16_t>(b + 128 - ((b + 32) >> 7));
  prev_success_ = 1;
}

void PpmdModel::BinaryMiss(uint32_t s, uint16_t* cell) {
  const uint32_t b = *cell;
  *cell = static_cast<uint16_t>(b - ((b + 32) >> 7));
  init_esc_ = kEscInit[*cell >> 10];
  nmasked_ = 1;
  // The single symbol is masked so that shorter contexts code without it.
  mask_[Sym(s)] = gen_;
  prev_success_ = 0;
  found_ = 0;
}

void PpmdModel::EncodeBinary(PpmdRangeEncoder& rc, int c) {
  const uint32_t s = OneState(cur_);
  uint16_t* cell = BinaryCell();
  const uint32_t b = *cell;
  if (Sym(s) == c) {
    rc.EncodeBinary(0, b);
    BinaryHit(s, cell);
  } else {
    rc.EncodeBinary(b, kBinTotal);
    BinaryMiss(s, cell);
  }
}

void PpmdModel::DecodeBinary(PpmdRangeDecoder& rc) {
  const uint32_t s = OneState(cur_);
  uint16_t* cell = BinaryCell();
  const uint32_t b = *cell;
  if (rc.GetBinaryCount() < b) {
    rc.Decode(0, b);
    BinaryHit(s, cell);
  } else {
    rc.Decode(b, kBinTotal);
    BinaryMiss(s, cell);
  }
}

// ---------------------------------------------------------------------------
// First full context of a symbol (nothing masked yet).

void PpmdModel::FirstHitState0(uint32_t stats, uint32_t total) {
  const uint32_t f0 = Freq(stats);
  // prev_success_ is set when state 0 held more than half the total; for example, frequency 60 out
  // of 100 gives 1.
  prev_success_ = 2 * f0 > total ? 1 : 0;
  found_ = stats;
  Freq(stats) += 4;
  SetSumFreq(cur_, SumFreq(cur_) + 4);
  if (Freq(stats) > kMaxFreq) Rescale();
}

void PpmdModel::Promote(uint32_t s) {
  found_ = s;
  Freq(s) += 4;
  SetSumFreq(cur_, SumFreq(cur_) + 4);
  // Swapping with a lower-frequency predecessor keeps the array roughly sorted by falling
  // frequency, so frequent symbols are met first in the search.
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(P(s), P(s - kStateSize));
    found_ = s - kStateSize;
    if (Freq(found_) > kMaxFreq) Rescale();
  }
}

void PpmdModel::MaskAll(uint32_t ctx) {
  const uint32_t n = NumStates(ctx);
  const uint8_t* p = P(Stats(ctx));
  for (uint32_t i = 0; i < n; ++i, p += kStateSize) mask_[p[0]] = gen_;
  // Set to n rather than added to, because the symbols masked before are among the states of this
  // context.
  nmasked_ = static_cast<int>(n);
  found_ = 0;
}

void PpmdModel::EncodeFirst(PpmdRangeEncoder& rc, int c) {
  const uint32_t stats = Stats(cur_);
  const uint32_t n = NumStates(cur_);
  const uint32_t total = SumFreq(cur_);
  const uint8_t* p = P(stats);
  // Intervals follow array order, each [lo, lo + freq), and the escape takes [sum of frequencies,
  // total). For example, frequencies 5 and 3 with total 10 code the second symbol as [5, 8) and
  // the escape as [8, 10).
  if (p[0] == c) {
    rc.Encode(0, p[1], total);
    FirstHitState0(stats, total);
    return;
  }
  prev_success_ = 0;
  uint32_t lo = p[1];
  for (uint32_t i = 1; i < n; ++i) {
    p += kStateSize;
    if (p[0] == c) {
      rc.Encode(lo, lo + p[1], total);
      Promote(stats + i * kStateSize);
      return;
    }
    lo += p[1];
  }
  // The end marker -1 never equals a stored byte, so it always takes this escape.
  rc.Encode(lo, total, total);
  MaskAll(cur_);
}

void PpmdModel::DecodeFirst(PpmdRangeDecoder& rc) {
  const uint32_t stats = Stats(cur_);
  const uint32_t n = NumStates(cur_);
  const uint32_t total = SumFreq(cur_);
  const uint8_t* p = P(stats);
  // Counts compare as signed: a count of 2^31 or more selects state 0.
  const int32_t x = static_cast<int32_t>(rc.GetCount(total));
  if (x < static_cast<int32_t>(p[1])) {
    rc.Decode(0, p[1]);
    FirstHitState0(stats, total);
    return;
  }
  prev_success_ = 0;
  uint32_t hi = p[1];
  for (uint32_t i = 1; i < n; ++i) {
    p += kStateSize;
    hi += p[1];
    // Mirrors the encoder: the first state whose running sum passes x is the decoded symbol.
    if (static_cast<int32_t>(hi) > x) {
      rc.Decode(hi - p[1], hi);
      Promote(stats + i * kStateSize);
      return;
    }
  }
  rc.Decode(hi, total);
  MaskAll(cur_);
}

// ---------------------------------------------------------------------------
// Masked contexts (after at least one escape).

PpmdModel::SeeCell* PpmdModel::SeeForMasked(int n, int unmasked,
                                            uint32_t* esc) {
  if (n == 256) {
    *esc = 1;
    return &see_full_;
  }
  const int d = unmasked;
  const int col = (d < static_cast<int>(NumStates(Suffix(cur_))) - n ? 1 : 0) +
                  (SumFreq(cur_) < 11 * n ? 2 : 0) + (nmasked_ > d ? 4 : 0);
  // Column bits: 1 when fewer symbols remain than the suffix has beyond this context, 2 when the
  // sum is below 11 per state, and 4 when more are masked than remain. For example, n = 5 with 2
  // masked gives d = 3 and row kSeeRow[2] = 2. Mean takes 1/2^shift off the sum on every read.
  SeeCell* cell = &see_[kSeeRow[(d - 1) & 255]][col];
  *esc = cell->Mean();
  return cell;
}

void PpmdModel::MaskedHit(uint32_t s, SeeCell* cell) {
  cell->Update();
  found_ = s;
  Freq(s) += 4;
  SetSumFreq(cur_, SumFreq(cur_) + 4);
  if (Freq(s) > kMaxFreq) Rescale();
  // Only a hit after an escape leaves marks behind, so incrementing gen_ unmasks them all at once.
  // When gen_ wraps to 0, AfterSymbol refills the mask.
  ++gen_;
}

// The unmasked states are summed without a branch on the mask (it is as
// good as random); states past the last unmasked one add nothing.
void PpmdModel::EncodeMasked(PpmdRangeEncoder& rc, int c) {
  const int n = NumStates(cur_);
  const int d = n - nmasked_;
  uint32_t esc;
  SeeCell* cell = SeeForMasked(n, d, &esc);
  const uint32_t stats = Stats(cur_);
  const uint8_t* p = P(stats);
  const uint8_t gen = gen_;
  uint32_t sum = 0;
  uint32_t hit = 0;
  uint32_t hit_lo = 0;
  for (int i = 0; i < n; ++i, p += kStateSize) {
    // 0u - 1 gives all ones, so keep is all ones for an unmasked symbol and 0 for a masked one.
    const uint32_t keep = 0u - static_cast<uint32_t>(mask_[p[0]] != gen);
    if (p[0] == c && keep != 0) {
      hit = stats + static_cast<uint32_t>(i) * kStateSize;
      hit_lo = sum;
    }
    sum += p[1] & keep;
  }
  // The symbol takes [hit_lo, hit_lo + freq) and the escape takes [sum, total), where esc comes
  // from the SEE cell.
  const uint32_t total = esc + sum;
  if (hit != 0) {
    rc.Encode(hit_lo, hit_lo + Freq(hit), total);
    MaskedHit(hit, cell);
  } else {
    rc.Encode(sum, total, total);
    // An escape adds the whole total to the cell's sum, which raises later Mean estimates for this
    // cell.
    cell->sum = static_cast<uint16_t>(cell->sum + total);
    MaskAll(cur_);
  }
}

void PpmdModel::DecodeMasked(PpmdRangeDecoder& rc) {
  const int n = NumStates(cur_);
  const int d = n - nmasked_;
  uint32_t esc;
  SeeCell* cell = SeeForMasked(n, d, &esc);
  const uint32_t stats = Stats(cur_);
  const uint8_t* const first = P(stats);
  const uint8_t gen = gen_;
  uint32_t sum = 0;
  const uint8_t* p = first;
  for (int i = 0; i < n; ++i, p += kStateSize) {
    sum += p[1] & (0u - static_cast<uint32_t>(mask_[p[0]] != gen));
  }
  const uint32_t total = esc + sum;
  const int32_t x = static_cast<int32_t>(rc.GetCount(total));
  // A count below the unmasked sum selects a symbol; the second pass skips masked states to find
  // it.
  if (x < static_cast<int32_t>(sum)) {
    uint32_t hi = 0;
    p = first;
    for (int i = 0; i < n; ++i, p += kStateSize) {
      if (mask_[p[0]] == gen) continue;
      hi += p[1];
      if (static_cast<int32_t>(hi) > x) {
        rc.Decode(hi - p[1], hi);
        MaskedHit(stats + static_cast<uint32_t>(i) * kStateSize, cell);
        return;
      }
    }
  }
  rc.Decode(sum, total);
  cell->sum = static_cast<uint16_t>(cell->sum + total);
  MaskAll(cur_);
}

bool PpmdModel::Descend() {
  do {
    // Each step down one order adds 1 to fall_, which tracks the distance from the maximum order.
    // A cur_ of 0 means the order-0 root was left.
    ++fall_;
    cur_ = Suffix(cur_);
    if (cur_ == 0) return false;
    // A context whose symbols are all masked is passed over (the "<" only
    // guards against an inconsistent count).
  } while (NumStates(cur_) <= nmasked_);
  return true;
}

// ---------------------------------------------------------------------------
// Rescaling: halve the frequencies of CUR, drop states that reach zero (only
// at the maximum order) and keep the array roughly sorted.

void PpmdModel::Rescale() {
  const uint32_t ctx = cur_;
  const uint32_t n_old = NumStates(ctx);
  if (n_old < 2 || n_old > 256) return;  // only in an inconsistent model
  const uint32_t stats = Stats(ctx);
  StateCopy st[256];
  const uint8_t* p = P(stats);
  for (uint32_t i = 0; i < n_old; ++i, p += kStateSize) {
    st[i] = {p[0], p[1], PpmdLoad32(p + 2)};
  }
  // Move the found state to the front.
  uint32_t k = (found_ - stats) / kStateSize;
  if (k >= n_old) k = 0;  // only in an inconsistent model
  const StateCopy moved = st[k];
  for (uint32_t i = k; i > 0; --i) st[i] = st[i - 1];
  st[0] = moved;

  // The found state gets a further 4 before the halving. esc begins as the sum minus this
  // frequency, and the loop subtracts the other states' frequencies, so it ends as the escape
  // share.
  st[0].freq = static_cast<uint8_t>(st[0].freq + 4);
  uint16_t sumfreq = static_cast<uint16_t>(SumFreq(ctx) + 4);
  int esc = static_cast<int>(sumfreq) - st[0].freq;
  // Below the maximum order, adding 1 rounds up, so no frequency reaches 0. At the maximum order,
  // a frequency of 1 halves to 0 and its state is dropped.
  const int add = fall_ != 0 ? 1 : 0;
  st[0].freq = static_cast<uint8_t>((st[0].freq + add) >> 1);
  sumfreq = st[0].freq;
  for (uint32_t i = 1; i < n_old; ++i) {
    esc -= st[i].freq;
    const uint8_t nf = static_cast<uint8_t>((st[i].freq + add) >> 1);
    st[i].freq = nf;
    sumfreq = static_cast<uint16_t>(sumfreq + nf);
    if (nf > st[i - 1].freq) {
      const StateCopy t = st[i];
      uint32_t j = i;
      // Insertion step that keeps the states in falling frequency order after the halving.
      while (j > 0 && st[j - 1].freq < nf) {
        st[j] = st[j - 1];
        --j;
      }
      st[j] = t;
    }
  }
  uint32_t n_new = n_old;
  if (st[n_old - 1].freq == 0) {
    uint32_t z = 0;
    while (z < n_old && st[n_old - 1 - z].freq == 0) ++z;
    esc += static_cast<int>(z);
    n_new = n_old - z;
    SetNumStates(ctx, n_new);
    if (n_new == 1) {
      StateCopy t = st[0];
      do {
        // The last state and the escape share are halved until esc is at most 1. For example,
        // frequency 10 and esc 5 become 5 and 2, then 3 and 1.
        t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
        esc >>= 1;
      } while (esc > 1);
      alloc_.FreeUnits(stats, (n_old + 1) / 2);
      const uint32_t one = OneState(ctx);
      Sym(one) = t.symbol;
      Freq(one) = t.freq;
      SetSucc(one, t.successor);
      found_ = one;
      return;
    }
  }
  // The escape share is halved, rounding up (5 becomes 3), and the new sum is the new frequencies
  // plus this share.
  esc -= esc >> 1;
  sumfreq = static_cast<uint16_t>(sumfreq + esc);
  SetSumFreq(ctx, sumfreq);
  uint8_t* q = P(stats);
  for (uint32_t i = 0; i < n_new; ++i, q += kStateSize) {
    q[0] = st[i].symbol;
    q[1] = st[i].freq;
    PpmdStore32(q + 2, st[i].successor);
  }
  uint32_t new_stats = stats;
  // The array shrinks only when its unit count changes; for example, 5 states in 3 units becoming
  // 4 states in 2 units.
  if ((n_old + 1) / 2 != (n_new + 1) / 2) {
    new_stats = alloc_.ShrinkUnits(stats, (n_old + 1) / 2, (n_new + 1) / 2);
    SetStats(ctx, new_stats);
  }
  // The found state now sits at index 0 of the array.
  found_ = new_stats;
}

// ---------------------------------------------------------------------------
// Creating successors: turns the pending context FOUND.successor into real
// contexts along the suffix chain. Mode 0 also gives FOUND a new successor,
// mode 1 starts at CUR, mode 2 starts one order lower. False when a context
// allocation fails (the caller restarts the model).

bool PpmdModel::CreateSuccessors(int mode, uint32_t hint) {
  const uint32_t up = Succ(found_);
  const uint8_t symbol = Sym(found_);
  uint32_t list[kPpmdMaxModelOrder + 1];
  int count = 0;
  uint32_t p = cur_;
  bool walk = true;
  if (mode == 0) {
    // Mode 0 records found_ itself, so it also gets a new context.
    list[count++] = found_;
    if (Suffix(cur_) == 0) walk = false;
  } else if (mode == 2) {
    p = Suffix(cur_);
  }
  if (walk) {
    uint32_t q = 0;
    // hint is the suffix context's state that UpdateModel already looked up, so the first
    // FindState is skipped.
    if (hint != 0) {
      p = Suffix(p);
      q = hint;
    }
    for (;;) {
      if (q == 0) {
        p = Suffix(p);
        if (p == 0) return false;  // only in an inconsistent model
        q = FindState(p, symbol);
        if (q == 0) return false;
      }
      // A successor other than up is an existing real context; it becomes the suffix of the
      // contexts built below.
      if (Succ(q) != up) {
        p = Succ(q);
        break;
      }
      if (count > kPpmdMaxModelOrder) return false;
      list[count++] = q;
      if (Suffix(p) == 0) break;
      q = 0;
    }
  }
  // The new contexts' single state: the symbol that followed, with a
  // frequency inherited from P.
  const uint32_t u = OneState(up);
  if (NumStates(p) >= 2) {
    const uint32_t r = FindState(p, Sym(u));
    if (r == 0) return false;
    // cf is the symbol's frequency in p minus 1, and s0 is the rest of p's sum after taking one
    // per state. For example, cf 10 and s0 4 give f = 1 + 31 / 8 = 4, while cf 2 and s0 20 give f
    // = 1.
    const uint32_t cf = static_cast<uint32_t>(Freq(r)) - 1;
    const uint32_t s0 = static_cast<uint32_t>(SumFreq(p)) - NumStates(p) - cf;
    uint32_t f;
    if (2 * cf <= s0) {
      f = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      f = 1 + (2 * cf + 3 * s0 - 1) / (s0 != 0 ? 2 * s0 : 1);
    }
    Freq(u) = static_cast<uint8_t>(f);
  } else {
    Freq(u) = Freq(OneState(p));
  }
  uint8_t one[kStateSize];
  std::memcpy(one, P(u), kStateSize);
  // list is consumed from its last entry, the shortest order, so each new context takes the one
  // made before it as its suffix.
  while (count > 0) {
    const uint32_t x = alloc_.AllocContext();
    if (x == 0) return false;
    SetNumStates(x, 1);
    SetSuffix(x, p);
    SetSucc(list[--count], x);
    std::memcpy(P(OneState(x)), one, kStateSize);
    p = x;
  }
  if (fall_ == 0) {
    // At the maximum order, up itself gets one state and p as its suffix, which turns it into a
    // real context.
    SetNumStates(up, 1);
    SetSuffix(up, p);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Model update after a symbol was found.

void PpmdModel::UpdateModel() {
  // The found state is copied because the steps below rewrite states and may move arrays.
  const StateCopy f = {Sym(found_), Freq(found_), Succ(found_)};
  uint32_t hint = 0;
  // Suffix boost.
  if (f.freq < 31 && Suffix(cur_) != 0) {
    const uint32_t sp = Suffix(cur_);
    uint32_t q;
    if (NumStates(sp) >= 2) {
      q = FindState(sp, f.symbol);
      if (q == 0) {
        RestartModel();
        return;
      }
      // In the suffix context, the symbol gains 2 (only while below 108) and moves ahead of a
      // predecessor whose frequency it equals or beats.
      if (q != Stats(sp) && Freq(q) >= Freq(q - kStateSize)) {
        SwapStates(P(q), P(q - kStateSize));
        q -= kStateSize;
      }
      if (Freq(q) < 108) {
        Freq(q) += 2;
        SetSumFreq(sp, SumFreq(sp) + 2);
      }
    } else {
      q = OneState(sp);
      if (Freq(q) < 32) ++Freq(q);
    }
    hint = q;
  }
  if (fall_ == 0) {
    // The symbol was found at the maximum order, so only successors are built, starting one order
    // lower.
    if (!CreateSuccessors(2, 0)) {
      RestartModel();
      return;
    }
    cur_ = start_ = f.successor;
    return;
  }
  --fall_;
  uint32_t next;
  int mode;
  // When fall_ reaches 0, the next context is the found state's successor; otherwise a new pending
  // context with 0 states is allocated.
  if (fall_ == 0) {
    next = f.successor;
    mode = 1;
  } else {
    next = alloc_.AllocContext();
    if (next == 0) {
      RestartModel();
      return;
    }
    SetNumStates(next, 0);
    mode = 0;
  }
  if (tail_ == 0) {  // only in an inconsistent model
    RestartModel();
    return;
  }
  if (NumStates(tail_) == 0) {
    // The pending tail's inline state takes the symbol and points at next, which chains the
    // pending contexts.
    const uint32_t t = OneState(tail_);
    Sym(t) = f.symbol;
    SetSucc(t, next);
  }
  const uint32_t ns = NumStates(cur_);
  // The part of cur_'s sum outside the found symbol, less one per state.
  const uint32_t s0 = static_cast<uint32_t>(SumFreq(cur_)) - ns -
                      (static_cast<uint32_t>(f.freq) - 1);
  // Add the symbol to every context escaped from.
  for (uint32_t pc = start_; pc != cur_; pc = Suffix(pc)) {
    if (pc == 0) {  // only in an inconsistent model
      RestartModel();
      return;
    }
    const uint32_t m = NumStates(pc);
    if (m >= 2) {
      // Two states fit in a unit, so an even count means the array is full and grows from m/2
      // units to one more.
      if ((m & 1) == 0) {
        const uint32_t grown = alloc_.ExpandUnits(Stats(pc), m / 2);
        if (grown == 0) {
          RestartModel();
          return;
        }
        SetStats(pc, grown);
      }
      const uint32_t sf = SumFreq(pc);
      // Example: m = 2 and ns = 10 add 1, plus 2 more when the sum is at most 16.
      SetSumFreq(pc, sf + (2 * m < ns ? 1 : 0) +
                         ((4 * m <= ns && sf <= 8 * m) ? 2 : 0));
    } else {
      const uint32_t arr = alloc_.AllocUnits(1);
      if (arr == 0) {
        RestartModel();
        return;
      }
      std::memcpy(P(arr), P(OneState(pc)), kStateSize);
      SetStats(pc, arr);
      uint8_t& f0 = Freq(arr);
      // A context growing from one state moves that state into a one-unit array, doubling its
      // frequency (or setting 120 once it is 30 or more).
      f0 = f0 < 30 ? static_cast<uint8_t>(f0 * 2) : 120;
      SetSumFreq(pc, f0 + init_esc_ + (ns > 3 ? 1 : 0));
    }
    const uint32_t sf = SumFreq(pc);
    // Estimates the new state's frequency from the found frequency against the two sums. For
    // example, found frequency 4, sf 10 and s0 20 give w = 128 and t = 30, so nf = 3 and the sum
    // grows by 3.
    const uint32_t w = 2 * static_cast<uint32_t>(f.freq) * (sf + 6);
    const uint32_t t = s0 + sf;
    uint32_t nf;
    if (w < 6 * t) {
      nf = 1 + (w > t ? 1 : 0) + (w >= 4 * t ? 1 : 0);
      SetSumFreq(pc, sf + 3);
    } else {
      nf = 4 + (w >= 9 * t ? 1 : 0) + (w >= 12 * t ? 1 : 0) +
           (w >= 15 * t ? 1 : 0);
      SetSumFreq(pc, sf + nf);
    }
    const uint32_t s = Stats(pc) + m * kStateSize;
    Sym(s) = f.symbol;
    Freq(s) = static_cast<uint8_t>(nf);
    SetSucc(s, next);
    SetNumStates(pc, m + 1);
  }
  if (f.successor != 0) {
    if (NumStates(f.successor) == 0 && !CreateSuccessors(mode, hint)) {
      RestartModel();
      return;
    }
    cur_ = Succ(found_);
  } else {
    SetSucc(found_, next);
    // With no successor, found_ now points at next. cur_ stays where it was, so fall_ gets back
    // the 1 taken above.
    ++fall_;
  }
  start_ = cur_;
  tail_ = next;
}

void PpmdModel::AfterSymbol() {
  const uint32_t succ = Succ(found_);
  // Fast path: at the maximum order with a real successor, the model needs no update.
  if (fall_ == 0 && NumStates(succ) != 0) {
    cur_ = start_ = succ;
    return;
  }
  UpdateModel();
  // gen_ is 0 after a restart or a wrap, and then every old mark must be cleared before gen_
  // restarts at 1.
  if (gen_ == 0) {
    mask_.fill(0);
    gen_ = 1;
  }
}

// ---------------------------------------------------------------------------
// Coding loops.

size_t PpmdModel::Encode(const uint8_t* data, size_t size, uint8_t* out,
                         size_t capacity) {
  PpmdRangeEncoder rc(out, capacity);
  restarts_ = 0;
  StartModel();
  for (size_t i = 0;; ++i) {
    // A real byte is always among the root's 256 states, so only the end marker can escape past
    // the root and reach the flush.
    const int c = i < size ? data[i] : -1;  // -1: the end marker
    if (NumStates(cur_) != 1) {
      EncodeFirst(rc, c);
    } else {
      EncodeBinary(rc, c);
    }
    while (found_ == 0) {
      rc.Normalize();
      if (!Descend()) {
        rc.Flush();
        if (rc.overflow() || rc.fault()) return 0;
        return rc.written();
      }
      EncodeMasked(rc, c);
    }
    AfterSymbol();
    rc.Normalize();
    // Overflow is checked after every symbol, so coding stops as soon as out fills, and the result
    // is 0.
    if (rc.overflow() || rc.fault() || i >= size) return 0;
  }
}

PpmdModel::DecodeStatus PpmdModel::Decode(const uint8_t* in, size_t in_size,
                                          uint8_t* out, size_t capacity,
                                          size_t* produced) {
  PpmdRangeDecoder rc(in, in_size);
  restarts_ = 0;
  StartModel();
  size_t count = 0;
  *produced = 0;
  for (;;) {
    if (NumStates(cur_) != 1) {
      DecodeFirst(rc);
    } else {
      DecodeBinary(rc);
    }
    while (found_ == 0) {
      rc.Normalize();
      if (!Descend()) {
        *produced = count;
        // The end marker is the escape out of the root, which ends decoding.
        consumed_ = rc.consumed();
        return rc.fault() ? DecodeStatus::kDamaged : DecodeStatus::kOk;
      }
      DecodeMasked(rc);
    }
    if (rc.fault()) {
      *produced = count;
      consumed_ = rc.consumed();
      return DecodeStatus::kDamaged;
    }
    // The check comes before the write, so out is never written past capacity, and kTooLong is
    // returned only when one more symbol has really been decoded.
    if (count == capacity) {
      *produced = count;
      consumed_ = rc.consumed();
      return DecodeStatus::kTooLong;
    }
    out[count++] = Sym(found_);
    AfterSymbol();
    rc.Normalize();
  }
}

}  // namespace container::internal
