// Byte layout of the project archive: a zip-type archive with record
// signatures and header field orders of this system's own. Standard zip
// tools do not read it. Every value is little-endian.
//
//   archive      := entry* central_header* end_record
//   entry        := local_header name extra [crypt_header] data [descriptor]
//   local_header := 30 bytes (kLocal* below), signature at offset 14
//   name         := FileNameLength bytes, Directory + FileName, '/' between
//                   folders
//   extra        := extra-field-length bytes, skipped, never interpreted
//   crypt_header := 12 bytes of the traditional PKWARE cipher (Flags bit 0)
//   data         := CompressedSize - 12 (encrypted) or CompressedSize bytes,
//                   stored (method 0) or raw deflate (method 8)
//   descriptor   := 16 bytes when Flags bit 3 is set (never read)
//   central_header := 46 bytes (kCentral* below) name extra comment
//   end_record   := 22 bytes (kEnd* below) comment (CommentLength bytes)
//
// Headers are always decoded field by field through the helpers below,
// never by copying bytes over a struct.
#ifndef ARCHIVE_ZIP_FORMAT_H_
#define ARCHIVE_ZIP_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace archive {

// Record signatures of this system's archives, and the standard values that
// a signature of 0 selects.
inline constexpr uint32_t kCentralSignature = 0x04081018u;  // 18 10 08 04
inline constexpr uint32_t kLocalSignature = 0x10181018u;    // 18 10 18 10
inline constexpr uint32_t kEndSignature = 0x41311018u;      // 18 10 31 41
inline constexpr uint32_t kStandardCentralSignature = 0x02014B50u;
inline constexpr uint32_t kStandardLocalSignature = 0x04034B50u;
inline constexpr uint32_t kStandardEndSignature = 0x06054B50u;

// Local entry header: offset constants after the field names.
inline constexpr size_t kLocalFileDateTime = 0;        // 4: DOS time | date<<16
inline constexpr size_t kLocalUncompressedSize = 4;    // 4
inline constexpr size_t kLocalFlags = 8;               // 2
inline constexpr size_t kLocalCompressedSize = 10;     // 4
inline constexpr size_t kLocalSignatureOffset = 14;    // 4
inline constexpr size_t kLocalVersionNeeded = 18;      // 2
inline constexpr size_t kLocalCrc32 = 20;              // 4
inline constexpr size_t kLocalCompressionMethod = 24;  // 2
inline constexpr size_t kLocalFileNameLength = 26;     // 2
inline constexpr size_t kLocalExtraLength = 28;        // 2
inline constexpr size_t kLocalHeaderSize = 30;
static_assert(kLocalExtraLength + 2 == kLocalHeaderSize);
static_assert(kLocalFileDateTime + 4 == kLocalUncompressedSize &&
              kLocalUncompressedSize + 4 == kLocalFlags &&
              kLocalFlags + 2 == kLocalCompressedSize &&
              kLocalCompressedSize + 4 == kLocalSignatureOffset &&
              kLocalSignatureOffset + 4 == kLocalVersionNeeded &&
              kLocalVersionNeeded + 2 == kLocalCrc32 &&
              kLocalCrc32 + 4 == kLocalCompressionMethod &&
              kLocalCompressionMethod + 2 == kLocalFileNameLength &&
              kLocalFileNameLength + 2 == kLocalExtraLength);

// Central directory header: the first 30 bytes in the local header's order.
inline constexpr size_t kCentralFileDateTime = 0;
inline constexpr size_t kCentralUncompressedSize = 4;
inline constexpr size_t kCentralFlags = 8;
inline constexpr size_t kCentralCompressedSize = 10;
inline constexpr size_t kCentralSignatureOffset = 14;
inline constexpr size_t kCentralVersionNeeded = 18;
inline constexpr size_t kCentralCrc32 = 20;
inline constexpr size_t kCentralCompressionMethod = 24;
inline constexpr size_t kCentralFileNameLength = 26;
inline constexpr size_t kCentralExtraLength = 28;
inline constexpr size_t kCentralVersionMadeBy = 30;       // 2
inline constexpr size_t kCentralFileCommentLength = 32;   // 2
inline constexpr size_t kCentralDiskNumberStart = 34;     // 2
inline constexpr size_t kCentralInternalAttributes = 36;  // 2
inline constexpr size_t kCentralExternalAttributes = 38;  // 4
inline constexpr size_t kCentralLocalHeaderOffset = 42;   // 4
inline constexpr size_t kCentralHeaderSize = 46;
static_assert(kCentralExtraLength + 2 == kCentralVersionMadeBy &&
              kCentralVersionMadeBy + 2 == kCentralFileCommentLength &&
              kCentralFileCommentLength + 2 == kCentralDiskNumberStart &&
              kCentralDiskNumberStart + 2 == kCentralInternalAttributes &&
              kCentralInternalAttributes + 2 == kCentralExternalAttributes &&
              kCentralExternalAttributes + 4 == kCentralLocalHeaderOffset &&
              kCentralLocalHeaderOffset + 4 == kCentralHeaderSize);
static_assert(kCentralExtraLength == kLocalExtraLength &&
              kCentralSignatureOffset == kLocalSignatureOffset);

// End-of-directory record (the usual field order).
inline constexpr size_t kEndSignatureOffset = 0;   // 4
inline constexpr size_t kEndThisDisk = 4;          // 2
inline constexpr size_t kEndCentralStartDisk = 6;  // 2
inline constexpr size_t kEndEntriesThisDisk = 8;   // 2
inline constexpr size_t kEndTotalEntries = 10;     // 2
inline constexpr size_t kEndCentralSize = 12;      // 4
inline constexpr size_t kEndCentralOffset = 16;    // 4
inline constexpr size_t kEndCommentLength = 20;    // 2
inline constexpr size_t kEndRecordSize = 22;
static_assert(kEndSignatureOffset + 4 == kEndThisDisk &&
              kEndThisDisk + 2 == kEndCentralStartDisk &&
              kEndCentralStartDisk + 2 == kEndEntriesThisDisk &&
              kEndEntriesThisDisk + 2 == kEndTotalEntries &&
              kEndTotalEntries + 2 == kEndCentralSize &&
              kEndCentralSize + 4 == kEndCentralOffset &&
              kEndCentralOffset + 4 == kEndCommentLength &&
              kEndCommentLength + 2 == kEndRecordSize);

// Largest tail searched for the end record: a 65535-byte comment plus the
// record.
inline constexpr size_t kMaxEndSearch = 65535 + kEndRecordSize;
static_assert(kMaxEndSearch == 65557);

inline constexpr size_t kEncryptionHeaderSize = 12;
inline constexpr size_t kDataDescriptorSize = 16;

// Flags bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;

// Compression methods the writer produces.
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

}  // namespace archive

#endif  // ARCHIVE_ZIP_FORMAT_H_
