// Layout of a part file: every physical file of a container's chain of parts
// starts with a 280-byte part header; the first part may be preceded by
// foreign bytes (its header then starts at the chain's header offset).
//
//   part_file   := [foreign_bytes] part_header part_data
//   part_header := magic[6] reserved[2] part_size:int64le
//                  next_part_name[261] reserved[3]
//   magic       := 09h 0Ah 0Bh 0Ch 08h 20h
//   next_part_name := ANSI bare file name, zero-terminated (at most 260
//                     characters); empty (first byte 0) in the last part
//
// part_size is the largest physical size of any part of the chain, header
// included; each part but the last holds exactly part_size - 280 data bytes
// (the first part that less its header offset). The logical data of the
// first part begins with the container signature "ANAN" 09h 0Ah 1Fh 15h,
// which is used only to recognise a first part behind foreign bytes.
#ifndef CONTAINER_HUGE_FILE_FORMAT_H_
#define CONTAINER_HUGE_FILE_FORMAT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/base/little_endian.h"

namespace container {

inline constexpr size_t kPartMagicOffset = 0;
inline constexpr size_t kPartMagicSize = 6;
inline constexpr size_t kPartReserved1Offset = 6;
inline constexpr size_t kPartReserved1Size = 2;
inline constexpr size_t kPartSizeOffset = 8;
inline constexpr size_t kPartSizeSize = 8;
inline constexpr size_t kNextPartNameOffset = 16;
inline constexpr size_t kNextPartNameSize = 261;
inline constexpr size_t kPartReserved2Offset = 277;
inline constexpr size_t kPartReserved2Size = 3;
inline constexpr size_t kPartHeaderSize = 280;

static_assert(kPartMagicOffset + kPartMagicSize == kPartReserved1Offset);
static_assert(kPartReserved1Offset + kPartReserved1Size == kPartSizeOffset);
static_assert(kPartSizeOffset + kPartSizeSize == kNextPartNameOffset);
static_assert(kNextPartNameOffset + kNextPartNameSize == kPartReserved2Offset);
static_assert(kPartReserved2Offset + kPartReserved2Size == kPartHeaderSize);

inline constexpr std::array<uint8_t, kPartMagicSize> kPartMagic = {
    0x09, 0x0A, 0x0B, 0x0C, 0x08, 0x20};
// The longest next-part name (the field keeps its terminating zero).
inline constexpr size_t kMaxPartNameLength = kNextPartNameSize - 1;

// Part sizes: at least 100 data bytes per part; the largest usable value.
inline constexpr int64_t kMinimalPartDataSize = 100;
inline constexpr int64_t kMinimalPartSize =
    int64_t{kPartHeaderSize} + kMinimalPartDataSize;
static_assert(kMinimalPartSize == 380);
inline constexpr int64_t kUnlimitedPartSize = 0x7FFFFFFFFFFFFFFE;
// Part sizes chosen by volume kind.
inline constexpr int64_t kFatPartSize = 4294967295;
inline constexpr int64_t kIso9660PartSize = 2147483647;
// A size of 0 or less from the volume becomes this.
inline constexpr int64_t kFallbackPartSize = 2147483647;
// The first part's header lies below this offset in its file.
inline constexpr int64_t kMaxHeaderOffset = int64_t{1} << 31;

inline constexpr size_t kContainerSignatureSize = 8;
inline constexpr std::array<uint8_t, kContainerSignatureSize>
    kContainerSignature = {'A', 'N', 'A', 'N', 0x09, 0x0A, 0x1F, 0x15};

// A decoded part header.
struct PartHeader {
  int64_t part_size = 0;
  std::string next_part_name;  // ANSI bytes, empty in the last part
};

// Encodes a header. The name is cut to kMaxPartNameLength bytes (callers
// check names first); reserved bytes are written as zero.
inline std::array<uint8_t, kPartHeaderSize> EncodePartHeader(
    const PartHeader& header) {
  std::array<uint8_t, kPartHeaderSize> out{};
  platform::ByteWriter w(out, kPartMagicOffset);
  w.Bytes(kPartMagic);
  w.Bytes(std::array<uint8_t, kPartReserved1Size>{});
  w.I64(header.part_size);
  // At most kMaxPartNameLength bytes: the field keeps a terminating zero.
  const size_t n = std::min(header.next_part_name.size(), kMaxPartNameLength);
  w.Bytes({reinterpret_cast<const uint8_t*>(header.next_part_name.data()), n});
  return out;
}

inline bool HasPartMagic(const uint8_t* header) {
  return std::memcmp(header + kPartMagicOffset, kPartMagic.data(),
                     kPartMagicSize) == 0;
}

// Decodes a header. False when the magic differs or the name field has no
// terminating zero. The part size is returned as stored (callers check it).
inline bool DecodePartHeader(const uint8_t* bytes, PartHeader* header) {
  if (!HasPartMagic(bytes)) return false;
  platform::ByteReader in({bytes, kPartHeaderSize}, kPartSizeOffset);
  header->part_size = in.I64();
  const std::span<const uint8_t> name = in.Bytes(kNextPartNameSize);
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  if (end == name.end()) return false;
  header->next_part_name.assign(name.begin(), end);
  return true;
}

}  // namespace container

#endif  // CONTAINER_HUGE_FILE_FORMAT_H_
