/*
 * Generates pseudo-random bytes as a coding object, from a 32-bit register in TRandom or from a
 * byte-wise shift register of selectable size in TRandom_LFSR. Each run of Fill, which either may
 * pass through a chained protection with kScramble, advances a running byte count. As a
 * protection, a run reseeds at start and finish and XORs the generated stream into each chunk. The
 * state (size, seeds, count and register) can be saved as MIME64 text with noise bytes, a CRC and
 * a flag, optionally coded by the chained protection, and SaveState and LoadState wrap that text
 * in a header of the class name and a hex length.
 */
#include "container/random.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "container/checksum.h"
#include "container/hash.h"
#include "container/protection_messages.h"
#include "container/string_format.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"

namespace container {
namespace {

// Process-wide default seed; each generator copies it when constructed, so later changes affect
// only new objects.
std::atomic<uint32_t> g_basic_seed{kDefaultRandomBasicSeed};

uint16_t StateCrc(const uint8_t* p, size_t n) {
  return ComputeInvertedCrc16(p, static_cast<int64_t>(n));
}

// Register sizes in bits, each paired with a tap byte; SelectSize takes the largest entry not
// above the requested size, and ReadStateFields accepts only these sizes.
constexpr std::array<TRandom_LFSR::SizeTap, 34> kSizes = {{
    {32, 0xF5},  {40, 0x9C},   {48, 0xED},   {56, 0xA9},   {64, 0xD8},
    {72, 0xFA},  {80, 0xF5},   {96, 0xBB},   {120, 0xE7},  {128, 0xE1},
    {144, 0xA9}, {152, 0xB2},  {160, 0xB4},  {176, 0xBD},  {200, 0xB4},
    {216, 0xD1}, {304, 0xFC},  {320, 0xD8},  {336, 0xC9},  {352, 0xBD},
    {400, 0xB4}, {408, 0xFA},  {440, 0xD8},  {480, 0xBB},  {488, 0xD8},
    {504, 0xFA}, {536, 0x95},  {672, 0xF6},  {712, 0x9C},  {728, 0xB8},
    {824, 0xFC}, {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3},
}};
constexpr size_t kRealSizes = kSizes.size();

}  // namespace

uint32_t RandomBasicSeed() { return g_basic_seed.load(); }
void SetRandomBasicSeed(uint32_t seed) { g_basic_seed.store(seed); }

// ---- TRandom -------------------------------------------------------------

TRandom::TRandom(std::string_view seed_text, int32_t bits, bool randomize,
                 std::shared_ptr<TProtection> protection)
    : TRandom(NoConstruct{}, seed_text, std::move(protection)) {
  // Construct runs in the body of each class's own constructor, so the sizing and reseeding used
  // are those of the class being built.
  Construct(bits, randomize);
}

TRandom::TRandom(NoConstruct, std::string_view seed_text,
                 std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)),
      seed_text_(seed_text),
      basic_seed_(RandomBasicSeed()) {}

// The seed text is wiped before its storage is released.
TRandom::~TRandom() { WipeBytes(seed_text_.data(), seed_text_.size()); }

// A size of 0 or less only sizes the generator and skips seeding; without randomize, an empty seed
// text reseeds from the basic seed.
void TRandom::Construct(int32_t bits, bool randomize) {
  SelectSize(bits);
  if (bits > 0) {
    if (randomize) {
      Reseed(nullptr, -1);
    } else {
      Reseed(seed_text_.data(), static_cast<int32_t>(seed_text_.size()));
    }
  }
}

// TRandom always works at 32 bits, whatever size is asked for.
void TRandom::SelectSize(int32_t) { size_ = 32; }

// Data bytes are summed into four lanes by index mod 4, each wrapping at 256; for "abcde", lane 0
// gets 'a'+'e' = 198. A negative length seeds from the clock plus the count plus 1, and any other
// case uses the basic seed.
void TRandom::Reseed(const void* data, int32_t length) {
  if (length > 0 && data != nullptr) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    const auto* p = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < length; ++i) bytes[i % 4] += p[i];
    register_ = platform::LoadLe32(bytes);
  } else if (length < 0) {
    register_ = ClockSeed() + count_ + 1;
  } else {
    register_ = basic_seed_;
  }
  // The chained protection scrambles the four register bytes in little-endian order.
  if (Protection()) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<uint8_t>(register_ >> (8 * i));
    Protection()->ProcessBuffer(bytes, 4, TPAction::kScramble);
    register_ = platform::LoadLe32(bytes);
  }
}

// The buffer is zeroed first, so ScrambleBytes writes pure register output into it and returns the
// advanced register.
void TRandom::Fill(void* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(size));
  register_ = ScrambleBytes(register_, buffer, static_cast<size_t>(size));
  if (Protection())
    Protection()->ProcessBuffer(buffer, size, TPAction::kScramble);
  count_ += static_cast<uint32_t>(size);
}

// A range of 0 returns the raw signed value. A positive range gives |value| mod (range+1), in
// 0..range: -37 with range 10 gives 4. A negative range keeps the sign of value: -37 with range
// -10 gives -4.
int32_t TRandom::RandomInt(int32_t range) {
  uint8_t bytes[4];
  Fill(bytes, 4);
  count_ += 4;
  int64_t value = static_cast<int32_t>(platform::LoadLe32(bytes));
  if (range == 0 || value == 0) return static_cast<int32_t>(value);
  int64_t r = range;
  if (r > 0) {
    if (value < 0) value = -value;
  } else {
    r = -r;
  }
  // value is within [-2^31, 2^31], so the remainder fits 32 bits.
  return static_cast<int32_t>(value % (r + 1));
}

// The field order must match ReadStateFields and StateFieldsSize, since SetStateText checks the
// body length against the latter.
void TRandom::WriteStateFields(std::string& out) const {
  platform::AppendLe32(out, static_cast<uint32_t>(size_));
  platform::AppendLe32(out, basic_seed_);
  platform::AppendLe32(out, count_);
  platform::AppendLe32(out, register_);
}

// Only the 32-bit size is accepted; any other value rejects the whole state.
bool TRandom::ReadStateFields(platform::ByteReader& in) {
  if (in.I32() != 32) return false;
  SelectSize(32);
  basic_seed_ = in.U32();
  count_ = in.U32();
  register_ = in.U32();
  return true;
}

// The body is two clock-derived noise bytes, the state fields, and a little-endian CRC16 over
// both. When a protection is chained the body is encoded and bit 0 of the trailing flag is set;
// the flag itself stays uncoded so the reader can find it.
std::string TRandom::GetStateText() {
  uint8_t noise[2] = {0, 0};
  ScrambleBytes(ClockSeed(), noise, 2);
  std::string bytes(reinterpret_cast<const char*>(noise), 2);
  WriteStateFields(bytes);
  const uint16_t crc =
      StateCrc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  bytes.push_back(static_cast<char>(crc));
  bytes.push_back(static_cast<char>(crc >> 8));
  uint16_t flag = 0x0100;
  if (Protection()) {
    Protection()->ProcessBuffer(
        bytes.data(), static_cast<int32_t>(bytes.size()), TPAction::kEncode);
    flag |= 1;
  }
  bytes.push_back(static_cast<char>(flag));
  bytes.push_back(static_cast<char>(flag >> 8));
  return BytesToFormat(bytes, kFormatMIME64);
}

// Checks run in order: MIME64 decoding, then the flag in the last two bytes (256 to 511), then
// decoding by the chained protection if bit 0 is set, and only then the body length and CRC. Every
// failure raises ERandom.
void TRandom::SetStateText(std::string_view text) {
  std::string bytes;
  try {
    bytes = FormatToBytes(text, kFormatMIME64);
  } catch (const EStringFormat&) {
    throw ERandom(kSInvalidRandomData);
  }
  // Every length is checked before a field is read.
  if (bytes.size() < 2) throw ERandom(kSInvalidRandomData);
  const auto* raw = reinterpret_cast<uint8_t*>(bytes.data());
  const size_t body = bytes.size() - 2;
  const uint16_t flag = platform::LoadLe16(raw + body);
  if (flag < 256 || flag > 511) throw ERandom(kSInvalidRandomData);
  if (flag & 1) {
    if (!Protection()) throw ERandom(kSRandomDataProtected);
    Protection()->ProcessBuffer(bytes.data(), static_cast<int32_t>(body),
                                TPAction::kDecode);
  }
  if (body != 2 + StateFieldsSize() + 2) throw ERandom(kSInvalidRandomData);
  const uint16_t stored = platform::LoadLe16(raw + body - 2);
  if (StateCrc(raw, body - 2) != stored) throw ERandom(kSInvalidRandomData);
  // Reading starts at offset 2 to skip the noise, and the span ends before the CRC.
  platform::ByteReader fields({raw, body - 2}, 2);
  if (!ReadStateFields(fields)) throw ERandom(kSInvalidRandomData);
}

// The text is split into 64-character lines joined by CRLF, with a CRLF added when its length is a
// multiple of 64, including empty text. The header is the class name, four upper-case hex digits
// of the wrapped length, and CRLF; 100 characters wrap to 102, written as "0066".
void TRandom::SaveState(platform::TStream& stream) {
  const std::string name = ShortClassName(ClassName());
  const std::string text = GetStateText();
  std::string wrapped;
  for (size_t i = 0; i < text.size(); i += 64) {
    if (i > 0) wrapped += "\r\n";
    wrapped.append(text, i, 64);
  }
  if (text.size() % 64 == 0) wrapped += "\r\n";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = name;
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(wrapped.size() >> shift) & 0xF]);
  }
  out += "\r\n";
  out += wrapped;
  stream.WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
}

// A wrong class name raises EAbort rather than ERandom. The length digits may be in either case,
// and line breaks are removed before the text is parsed.
void TRandom::LoadState(platform::TStream& stream) {
  const std::string name = ShortClassName(ClassName());
  std::string got(name.size(), '\0');
  if (stream.Read(got.data(), static_cast<int32_t>(got.size())) !=
          static_cast<int32_t>(got.size()) ||
      got != name) {
    throw platform::EAbort("Operation aborted");
  }
  char header[6];
  if (stream.Read(header, 6) != 6 || header[4] != '\r' || header[5] != '\n') {
    throw ERandom(kSInvalidRandomData);
  }
  int32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = header[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      throw ERandom(kSInvalidRandomData);
    length = length * 16 + v;
  }
  // At most FFFFh characters: the allocation is bounded by the format.
  std::string text(static_cast<size_t>(length), '\0');
  if (stream.Read(text.data(), length) != length) {
    throw ERandom(kSInvalidRandomData);
  }
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  SetStateText(text);
}

// A wipe run seeds from the clock; every other action seeds from the seed text, so equal seed text
// and basic seed give the same stream for encoding and decoding.
void TRandom::ReseedForRun(TPAction action) {
  if (action == TPAction::kWipe) {
    Reseed(nullptr, -1);
  } else {
    Reseed(seed_text_.data(), static_cast<int32_t>(seed_text_.size()));
  }
}

void TRandom::ProcessStart(TPAction action) {
  ReseedForRun(action);
  TProtection::ProcessStart(action);
}

// Reseeding after the chain finishes leaves the generator back at its seeded start for the next
// run.
void TRandom::ProcessFinish(TPAction action) {
  TProtection::ProcessFinish(action);
  ReseedForRun(action);
}

// For every action other than kDecode the chained protection codes the chunk before the XOR;
// decoding XORs first and then calls the chain, the reverse order. The stream is generated in
// blocks of at most 4096 bytes, and kCalculate advances the generator without changing the data.
void TRandom::ProcessChunk(void* buffer, int32_t size, TPAction action) {
  if (buffer == nullptr || size <= 0) return;
  if (action != TPAction::kDecode)
    TProtection::ProcessChunk(buffer, size, action);
  if (Actions().Contains(action)) {
    auto* p = static_cast<uint8_t*>(buffer);
    std::vector<uint8_t> stream(static_cast<size_t>(std::min(size, 4096)));
    for (int32_t pos = 0; pos < size; pos += 4096) {
      const int32_t n = std::min(4096, size - pos);
      Fill(stream.data(), n);
      if (action != TPAction::kCalculate) {
        for (int32_t i = 0; i < n; ++i)
          p[pos + i] ^= stream[static_cast<size_t>(i)];
      }
    }
    WipeBytes(stream.data(), stream.size());
  }
  if (action == TPAction::kDecode)
    TProtection::ProcessChunk(buffer, size, action);
}

// ---- TRandom_LFSR --------------------------------------------------------

const std::array<TRandom_LFSR::SizeTap, 34>& TRandom_LFSR::SizeTable() {
  return kSizes;
}

TRandom_LFSR::TRandom_LFSR(std::string_view seed_text, int32_t bits,
                           bool randomize,
                           std::shared_ptr<TProtection> protection)
    : TRandom(NoConstruct{}, seed_text, std::move(protection)) {
  Construct(bits, randomize);
}

// The register is cleared and then wiped before the object goes away.
TRandom_LFSR::~TRandom_LFSR() {
  // Resets the register when freed, as a reseed with nothing would.
  std::memset(lfsr_, 0, sizeof(lfsr_));
  WipeBytes(lfsr_, sizeof(lfsr_));
}

// Below 32 bits the 128-bit entry is used; otherwise the largest size not above bits, so 100 gives
// 96 bits and a last index of 11. Entry i of the table is the carry-less (XOR) product of i and
// the bit-reversed tap, at most 15 bits wide. The register is then reseeded with zeros.
void TRandom_LFSR::SelectSize(int32_t bits) {
  size_t pick = 9;  // 128 bits
  if (bits >= 32) {
    for (size_t i = 0; i < kRealSizes; ++i) {
      if (kSizes[i].bits <= bits) pick = i;
    }
  }
  size_ = kSizes[pick].bits;
  last_index_ = size_ / 8 - 1;
  uint8_t tap = kSizes[pick].tap;
  uint8_t reversed = 0;
  for (int i = 0; i < 8; ++i) {
    reversed = static_cast<uint8_t>((reversed << 1) | ((tap >> i) & 1));
  }
  for (int i = 0; i < 256; ++i) {
    uint16_t e = 0;
    for (int bit = 7; bit >= 0; --bit) {
      e = static_cast<uint16_t>(e << 1);
      if ((i >> bit) & 1) e ^= reversed;
    }
    table_[i] = e;
  }
  Reseed(nullptr, 0);
}

// Only the first last_index_+1 bytes are used; with 16 bytes, seed bytes 16 to 19 add onto bytes 0
// to 3. The clock case scrambles over the existing register contents, and every case then
// scrambles with the basic seed and passes the bytes to the chained protection.
void TRandom_LFSR::Reseed(const void* data, int32_t length) {
  position_ = 0;
  const int32_t n = last_index_ + 1;
  if (length > 0 && data != nullptr) {
    std::memset(lfsr_, 0, sizeof(lfsr_));
    const auto* p = static_cast<const uint8_t*>(data);
    for (int32_t k = 0; k < length; ++k) lfsr_[k % n] += p[k];
  } else if (length < 0) {
    ScrambleBytes(ClockSeed() + count_ + 1, lfsr_, static_cast<size_t>(n));
  } else {
    std::memset(lfsr_, 0, sizeof(lfsr_));
  }
  ScrambleBytes(basic_seed_, lfsr_, static_cast<size_t>(n));
  if (Protection()) Protection()->ProcessBuffer(lfsr_, n, TPAction::kScramble);
}

// The current byte is returned; its table entry's low byte replaces it, and the high byte is XORed
// into the previous byte, wrapping to the last index at position 0.
uint8_t TRandom_LFSR::NextByte() {
  const int32_t p = position_;
  const uint8_t a = lfsr_[p];
  const uint16_t b = table_[a];
  lfsr_[p] = static_cast<uint8_t>(b);
  lfsr_[p == 0 ? last_index_ : p - 1] ^= static_cast<uint8_t>(b >> 8);
  position_ = p == last_index_ ? 0 : p + 1;
  return a;
}

// The buffer is filled from its last byte back to its first.
void TRandom_LFSR::Fill(void* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t i = size - 1; i >= 0; --i) out[i] = NextByte();
  if (Protection())
    Protection()->ProcessBuffer(buffer, size, TPAction::kScramble);
  count_ += static_cast<uint32_t>(size);
}

// The whole register array is written whatever the selected size, so the record length is the same
// for every size.
void TRandom_LFSR::WriteStateFields(std::string& out) const {
  platform::AppendLe32(out, static_cast<uint32_t>(size_));
  out.append(reinterpret_cast<const char*>(lfsr_), sizeof(lfsr_));
  platform::AppendLe32(out, basic_seed_);
  platform::AppendLe32(out, count_);
  platform::AppendLe32(out, static_cast<uint32_t>(position_));
  platform::AppendLe32(out, static_cast<uint32_t>(last_index_));
}

bool TRandom_LFSR::ReadStateFields(platform::ByteReader& in) {
  const int32_t bits = in.I32();
  const std::span<const uint8_t> lfsr = in.Bytes(sizeof(lfsr_));
  const uint32_t basic_seed = in.U32();
  const uint32_t count = in.U32();
  const int32_t position = in.I32();
  const int32_t last = in.I32();
  // Only a size of the table, with a matching last index and a position
  // inside the register, is taken: anything else would index past it.
  bool known = false;
  for (size_t i = 0; i < kRealSizes; ++i) known |= kSizes[i].bits == bits;
  if (!in.ok() || !known || last != bits / 8 - 1 || position < 0 ||
      position > last) {
    return false;
  }
  // SelectSize rebuilds the table and reseeds with zeros, so the saved fields are copied in only
  // after it has run.
  SelectSize(bits);
  std::copy(lfsr.begin(), lfsr.end(), lfsr_);
  basic_seed_ = basic_seed;
  count_ = count;
  position_ = position;
  last_index_ = last;
  return true;
}

}  // namespace container
