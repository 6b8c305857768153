// Stored byte layouts of the single-file container (all little-endian). The
// container is one logical byte stream (the part files below it are hidden by
// TCFSHugeFile) divided into pages of page_size bytes.
//
//   container      := page0 page*
//   page0          := container_header[438] unused
//   container_header := signature[8] checksum:u32 version:f32
//                       user_version:i32 reserved[208] encrypted:u8
//                       default_compression:u8 page_size:i32
//                       extent_page_count:i32 first_data_page:i32
//                       gam_page_count:i32 pfs_page_count:i32 page_count:i32
//                       password_record[172] dir_page_count:i32
//                       first_dir_page:i32 dir_item_count:i32
//   checksum       := xor of the 106 u32 words at offsets 12..435
//   page           := page_header[32] data[page_size - 32]
//   page_header    := next_page:i32 checksum:u32 page_type:u8 encryption:u8
//                     checksum_kind:u8 reserved[21]
//   directory data := dir_entry[512]{(page_size - 32) / 512}
//   dir_entry      := first_map_page:i32 size:i64 creation_time:u64
//                     last_write_time:u64 last_used_time:u64 attributes:u32
//                     parent_id:i32 reserved[4] password_record[172]
//                     is_directory:u8 deleted:u8 has_password:u8 reserved[1]
//                     name[260] (zero-terminated) reserved[28]
//   map data       := page_no:i32{(page_size - 32) / 4}
//   bitmap data    := bit per page (PFS) or per extent (GAM, SGAM), bit i is
//                     bit (i mod 8) of byte (i div 8)
//
// Stored form of a compressed file (inside the file's own bytes):
//   compressed_file := stream_header[128] extra[extra_header_size] block*
//   stream_header  := signature:u32 (0106120Ah) block_size:i32 reserved[4]
//                     block_count:i32 header_mark:u32 (40000000h)
//                     compression_type:u8 reserved[2] extra_header_size:i32
//                     reserved[101]
//   block          := stored_size:i32 unpacked_size:i32 crc16:u32
//                     next_offset:u32 packed[stored_size]
#ifndef CONTAINER_CONTAINER_FORMAT_H_
#define CONTAINER_CONTAINER_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "container/huge_file_format.h"
#include "container/password_format.h"

namespace container {

// --- container header ---
inline constexpr size_t kHdrSignatureOffset = 0;
inline constexpr size_t kHdrSignatureSize = 8;
inline constexpr size_t kHdrChecksumOffset = 8;
inline constexpr size_t kHdrVersionOffset = 12;
inline constexpr size_t kHdrUserVersionOffset = 16;
inline constexpr size_t kHdrReservedOffset = 20;
inline constexpr size_t kHdrReservedSize = 208;
inline constexpr size_t kHdrEncryptedOffset = 228;
inline constexpr size_t kHdrDefaultCompressionOffset = 229;
inline constexpr size_t kHdrPageSizeOffset = 230;
inline constexpr size_t kHdrExtentPageCountOffset = 234;
inline constexpr size_t kHdrFirstDataPageOffset = 238;
inline constexpr size_t kHdrGAMPageCountOffset = 242;
inline constexpr size_t kHdrPFSPageCountOffset = 246;
inline constexpr size_t kHdrPageCountOffset = 250;
inline constexpr size_t kHdrPasswordRecordOffset = 254;
inline constexpr size_t kHdrDirPageCountOffset = 426;
inline constexpr size_t kHdrFirstDirPageOffset = 430;
inline constexpr size_t kHdrDirItemCountOffset = 434;
inline constexpr size_t kContainerHeaderSize = 438;
// The checksum covers 426 bytes from offset 12: 106 whole words (to 435).
inline constexpr size_t kHdrChecksumStart = 12;
inline constexpr size_t kHdrChecksumLength = 426;

static_assert(kHdrSignatureOffset + kHdrSignatureSize == kHdrChecksumOffset);
static_assert(kHdrChecksumOffset + 4 == kHdrVersionOffset);
static_assert(kHdrVersionOffset + 4 == kHdrUserVersionOffset);
static_assert(kHdrUserVersionOffset + 4 == kHdrReservedOffset);
static_assert(kHdrReservedOffset + kHdrReservedSize == kHdrEncryptedOffset);
static_assert(kHdrEncryptedOffset + 1 == kHdrDefaultCompressionOffset);
static_assert(kHdrDefaultCompressionOffset + 1 == kHdrPageSizeOffset);
static_assert(kHdrPageSizeOffset + 4 == kHdrExtentPageCountOffset);
static_assert(kHdrExtentPageCountOffset + 4 == kHdrFirstDataPageOffset);
static_assert(kHdrFirstDataPageOffset + 4 == kHdrGAMPageCountOffset);
static_assert(kHdrGAMPageCountOffset + 4 == kHdrPFSPageCountOffset);
static_assert(kHdrPFSPageCountOffset + 4 == kHdrPageCountOffset);
static_assert(kHdrPageCountOffset + 4 == kHdrPasswordRecordOffset);
static_assert(kHdrPasswordRecordOffset + kPasswordRecordSize ==
              kHdrDirPageCountOffset);
static_assert(kHdrDirPageCountOffset + 4 == kHdrFirstDirPageOffset);
static_assert(kHdrFirstDirPageOffset + 4 == kHdrDirItemCountOffset);
static_assert(kHdrDirItemCountOffset + 4 == kContainerHeaderSize);
static_assert(kHdrChecksumStart + kHdrChecksumLength == kContainerHeaderSize);
static_assert(kContainerSignature.size() == kHdrSignatureSize);

// 1.11 as a 32-bit float.
inline constexpr uint32_t kContainerVersionBits = 0x3F8E147B;
inline constexpr int32_t kFirstDataPage = 1;

// --- page header ---
inline constexpr size_t kPgNextPageOffset = 0;
inline constexpr size_t kPgChecksumOffset = 4;
inline constexpr size_t kPgPageTypeOffset = 8;
inline constexpr size_t kPgEncryptionOffset = 9;
inline constexpr size_t kPgChecksumKindOffset = 10;
inline constexpr size_t kPgReservedOffset = 11;
inline constexpr size_t kPgReservedSize = 21;
inline constexpr size_t kPageHeaderSize = 32;
static_assert(kPgNextPageOffset + 4 == kPgChecksumOffset);
static_assert(kPgChecksumOffset + 4 == kPgPageTypeOffset);
static_assert(kPgPageTypeOffset + 1 == kPgEncryptionOffset);
static_assert(kPgEncryptionOffset + 1 == kPgChecksumKindOffset);
static_assert(kPgChecksumKindOffset + 1 == kPgReservedOffset);
static_assert(kPgReservedOffset + kPgReservedSize == kPageHeaderSize);

enum class PageType : uint8_t {
  kDirectory = 1,
  kGAM = 2,
  kSGAM = 3,
  kPFS = 4,
  kFileMap = 5,
  kFileData = 6,
};

// Page sizes: the smallest holds one directory entry behind its header; the
// largest is our own bound on what a header may claim (pages are buffered
// whole in memory).
inline constexpr int32_t kDefaultMinPageSize = 544;
inline constexpr int32_t kMaxPageSize = 1 << 20;
inline constexpr int32_t kDirUniformPageLimit = 8;

// --- directory entry ---
inline constexpr size_t kDeFirstMapPageOffset = 0;
inline constexpr size_t kDeSizeOffset = 4;
inline constexpr size_t kDeCreationTimeOffset = 12;
inline constexpr size_t kDeLastWriteTimeOffset = 20;
inline constexpr size_t kDeLastUsedTimeOffset = 28;
inline constexpr size_t kDeAttributesOffset = 36;
inline constexpr size_t kDeParentIdOffset = 40;
inline constexpr size_t kDeReserved1Offset = 44;
inline constexpr size_t kDePasswordRecordOffset = 48;
inline constexpr size_t kDeIsDirectoryOffset = 220;
inline constexpr size_t kDeDeletedOffset = 221;
inline constexpr size_t kDeHasPasswordOffset = 222;
inline constexpr size_t kDeReserved2Offset = 223;
inline constexpr size_t kDeNameOffset = 224;
inline constexpr size_t kDeNameSize = 260;
inline constexpr size_t kDeReserved3Offset = 484;
inline constexpr size_t kDirEntrySize = 512;
inline constexpr size_t kMaxEntryNameLength = kDeNameSize - 1;
static_assert(kDeFirstMapPageOffset + 4 == kDeSizeOffset);
static_assert(kDeSizeOffset + 8 == kDeCreationTimeOffset);
static_assert(kDeCreationTimeOffset + 8 == kDeLastWriteTimeOffset);
static_assert(kDeLastWriteTimeOffset + 8 == kDeLastUsedTimeOffset);
static_assert(kDeLastUsedTimeOffset + 8 == kDeAttributesOffset);
static_assert(kDeAttributesOffset + 4 == kDeParentIdOffset);
static_assert(kDeParentIdOffset + 4 == kDeReserved1Offset);
static_assert(kDeReserved1Offset + 4 == kDePasswordRecordOffset);
static_assert(kDePasswordRecordOffset + kPasswordRecordSize ==
              kDeIsDirectoryOffset);
static_assert(kDeIsDirectoryOffset + 1 == kDeDeletedOffset);
static_assert(kDeDeletedOffset + 1 == kDeHasPasswordOffset);
static_assert(kDeHasPasswordOffset + 1 == kDeReserved2Offset);
static_assert(kDeReserved2Offset + 1 == kDeNameOffset);
static_assert(kDeNameOffset + kDeNameSize == kDeReserved3Offset);
static_assert(kDeReserved3Offset + 28 == kDirEntrySize);
inline constexpr uint32_t kFolderAttribute = 0x10;

// --- compressed file stream ---
inline constexpr size_t kShSignatureOffset = 0;
inline constexpr size_t kShBlockSizeOffset = 4;
inline constexpr size_t kShReserved1Offset = 8;
inline constexpr size_t kShBlockCountOffset = 12;
inline constexpr size_t kShHeaderMarkOffset = 16;
inline constexpr size_t kShCompressionTypeOffset = 20;
inline constexpr size_t kShReserved2Offset = 21;
inline constexpr size_t kShExtraHeaderSizeOffset = 23;
inline constexpr size_t kShReserved3Offset = 27;
inline constexpr size_t kStreamHeaderSize = 128;
static_assert(kShSignatureOffset + 4 == kShBlockSizeOffset);
static_assert(kShBlockSizeOffset + 4 == kShReserved1Offset);
static_assert(kShReserved1Offset + 4 == kShBlockCountOffset);
static_assert(kShBlockCountOffset + 4 == kShHeaderMarkOffset);
static_assert(kShHeaderMarkOffset + 4 == kShCompressionTypeOffset);
static_assert(kShCompressionTypeOffset + 1 == kShReserved2Offset);
static_assert(kShReserved2Offset + 2 == kShExtraHeaderSizeOffset);
static_assert(kShExtraHeaderSizeOffset + 4 == kShReserved3Offset);
static_assert(kShReserved3Offset + 101 == kStreamHeaderSize);
inline constexpr uint32_t kStreamSignature = 0x0106120A;
inline constexpr uint32_t kStreamHeaderMark = 0x40000000;

inline constexpr size_t kBhStoredSizeOffset = 0;
inline constexpr size_t kBhUnpackedSizeOffset = 4;
inline constexpr size_t kBhChecksumOffset = 8;
inline constexpr size_t kBhNextOffsetOffset = 12;
inline constexpr size_t kBlockHeaderSize = 16;
static_assert(kBhStoredSizeOffset + 4 == kBhUnpackedSizeOffset);
static_assert(kBhUnpackedSizeOffset + 4 == kBhChecksumOffset);
static_assert(kBhChecksumOffset + 4 == kBhNextOffsetOffset);
static_assert(kBhNextOffsetOffset + 4 == kBlockHeaderSize);

}  // namespace container

#endif  // CONTAINER_CONTAINER_FORMAT_H_
