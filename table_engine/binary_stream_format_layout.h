// Layout of the binary table stream ("3.00", stream version 251): the
// pieces both the table-driven format and standalone tools use to write and
// read it, and BinaryTableImage, a plain in-memory form of one whole table
// stream (definitions and records) that reads and writes the same bytes.
//
// Grammar, as written (values in the component filer's encoding):
//   stream      := "TPF0" version field-defs index-defs records
//   version     := integer 251         (absent in version 100: field-defs
//                                       follows the signature directly)
//   field-defs  := list { name type-name size display-name edit-mask
//                         display-width required read-only kind-name
//                         default-expression }
//   index-defs  := list { name fields display-name descending
//                         case-insensitive non-maintained unique }
//   records     := list { record }
//   record      := list { status { null-flag [value] } }  newest version
//                  first, older versions only when deltas are saved
//
// Older stream versions, each also having the differences of the rows below
// it:
//   < 251  no default-expression in a field definition (empty)
//   < 250  no kind-name either (Data)
//   < 249  no null flags: every field has a value
//   < 230  a record is not a list and has no status: the records list holds
//          the field values of each record one after another
//   < 200  no index-defs list
//   100    no version value
//
// Field values by type: the integer kinds (SmallInt, Integer, Word,
// AutoInc) as integers; Boolean as a boolean; Float and LargeInt as floats;
// Currency and BCD as the float of their value (53-bit precision; read back
// as value x 10000 rounded to a double, then half to even); Date, Time and
// DateTime as floats (a stored 0 reads back as null: stored files rely on
// it); every other type as a string. Fields that hold raw bytes (Bytes,
// VarBytes and the blob kinds other than the text ones) pass through the
// same text rule as texts where it gives their bytes back exactly (7-bit
// bytes with the short/long string tags, other code page 936 text as UTF-8);
// any other bytes are written raw with the short/long string tags, so binary
// data is never changed.
//
// Failures: the filer's errors (see platform/class_library/filer.h), EMemTableError
// "Unknown field type (%s)" for a type name that is not listed or not
// loadable, "Couldnt determine field count for load." for a stream without
// fields, "Invalid property value" for a record status outside 0..3 and for
// a field size the store does not lay out (MaxFieldSize, common.h).
#ifndef TABLE_ENGINE_BINARY_STREAM_FORMAT_LAYOUT_H_
#define TABLE_ENGINE_BINARY_STREAM_FORMAT_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/class_library/field_type.h"
#include "platform/class_library/filer.h"
#include "platform/class_library/stream.h"
#include "platform/text/currency.h"

namespace table_engine {

using platform::TFieldKind;
using platform::TFieldType;

inline constexpr char kBinaryFormatVersion[] = "3.00";
inline constexpr int32_t kBinaryStreamVersion = 251;
// The version of a stream whose first value after the signature is a list.
inline constexpr int32_t kBinaryStreamVersionNoVersion = 100;
inline constexpr int32_t kFirstVersionWithIndexDefs = 200;
inline constexpr int32_t kFirstVersionWithRecordStatus = 230;
inline constexpr int32_t kFirstVersionWithNullFlags = 249;
inline constexpr int32_t kFirstVersionWithFieldKind = 250;
inline constexpr int32_t kFirstVersionWithDefaultExpression = 251;

inline constexpr int32_t kMinBinaryBufferSize = 16384;

inline constexpr char kSUnknownFieldType[] = "Unknown field type (%s)";
inline constexpr char kSCouldntDetermineFieldCount[] =
    "Couldnt determine field count for load.";

// Record statuses (the update-status values) as stored.
inline constexpr int32_t kMaxRecordStatus = 3;

// The stored name of a field type ("String", "SmallInt", ...).
const char* FieldTypeName(TFieldType type);
// True for the types a stream may declare.
bool IsLoadableFieldType(TFieldType type);
// Exact, case-sensitive lookup of a stored type name among loadable types;
// raises EMemTableError "Unknown field type (<name>)" otherwise.
TFieldType FieldTypeFromName(const std::string& name);
// "Data", "Calculated", "Lookup", "InternalCalc", "Aggregate".
const char* FieldKindName(TFieldKind kind);
// Unknown names give fkData.
TFieldKind FieldKindFromName(std::string_view name);

// How a field type's value is stored.
enum class BinaryValueKind : uint8_t {
  kInteger,   // SmallInt, Integer, Word, AutoInc
  kBoolean,   // Boolean
  kFloat,     // Float, LargeInt
  kCurrency,  // Currency, BCD
  kDateTime,  // Date, Time, DateTime
  kText,      // String, Memo and every other text-like type
  kBytes,     // Bytes, VarBytes, Blob, Graphic, the OLE kinds, HugeBlob
};
BinaryValueKind ValueKindOf(TFieldType type);

// One field definition as stored.
struct BinaryFieldDef {
  std::string name;
  TFieldType type = TFieldType::ftString;
  int32_t size = 0;
  std::string display_name;
  std::string edit_mask;
  int32_t display_width = 0;
  bool required = false;
  bool read_only = false;
  TFieldKind kind = TFieldKind::fkData;
  std::string default_expression;
  friend bool operator==(const BinaryFieldDef&,
                         const BinaryFieldDef&) = default;
};

// One index definition as stored.
struct BinaryIndexDef {
  std::string name;
  std::string fields;
  std::string display_name;
  bool descending = false;
  bool case_insensitive = false;
  bool non_maintained = false;
  bool unique = false;
  friend bool operator==(const BinaryIndexDef&,
                         const BinaryIndexDef&) = default;
};

// One field value; which member holds it follows the field's value kind.
struct BinaryValue {
  bool is_null = true;
  int32_t integer = 0;
  bool boolean = false;
  double number = 0;  // kFloat and kDateTime
  platform::Currency currency;
  std::string text;  // kText and kBytes (ANSI text or raw bytes)
};
// Bitwise equality of the member the kind uses (NaN equals itself).
bool SameValue(BinaryValueKind kind, const BinaryValue& a,
               const BinaryValue& b);

// Signature and version 251.
void WriteStreamHeader(platform::TWriter& writer);
// Signature and stream version (100 when a list start follows the
// signature; the list start is not consumed). Any other version read is
// used as it stands: the thresholds above decide the layout.
int32_t ReadStreamHeader(platform::TReader& reader);

void WriteFieldDef(platform::TWriter& writer, const BinaryFieldDef& def,
                   bool save_field_kind);
BinaryFieldDef ReadFieldDef(platform::TReader& reader, int32_t version);
void WriteIndexDef(platform::TWriter& writer, const BinaryIndexDef& def);
BinaryIndexDef ReadIndexDef(platform::TReader& reader);

// A record status; a value outside 0..3 is "Invalid property value".
int32_t ReadRecordStatus(platform::TReader& reader);

// Null flag and value of one field.
void WriteFieldValue(platform::TWriter& writer, BinaryValueKind kind,
                     const BinaryValue& value);
// The value of one field (null flag excluded). A Date/Time/DateTime of
// exactly 0 reads as null.
void ReadFieldValue(platform::TReader& reader, BinaryValueKind kind,
                    BinaryValue* value);

// The longest prefix of ANSI text of at most size bytes that does not end
// inside a double-byte character.
size_t AnsiPrefixLength(std::string_view text, size_t size);

// One record: its versions, newest first, each a status and one value per
// field definition.
struct BinaryRecordVersion {
  int32_t status = 0;
  std::vector<BinaryValue> values;
};
struct BinaryRecord {
  std::vector<BinaryRecordVersion> versions;
};

struct BinaryImageWriteOptions {
  bool save_def = true;
  bool save_index_def = true;
  bool save_field_kind = true;
  bool save_deltas = false;
};

// A whole table stream in memory. Reading takes the definitions from the
// stream (a stream without field definitions fails with "Couldnt determine
// field count for load."); writing always writes version 251.
struct BinaryTableImage {
  int32_t stream_version = kBinaryStreamVersion;
  std::vector<BinaryFieldDef> field_defs;
  std::vector<BinaryIndexDef> index_defs;
  std::vector<BinaryRecord> records;

  // Reads one table stream from the stream's position; afterwards the
  // stream stands just after the table's last byte (also after a failure,
  // at the failing value).
  static BinaryTableImage Read(platform::TStream& stream,
                               int32_t buffer_size = kMinBinaryBufferSize);
  // Writes at the stream's position.
  void Write(platform::TStream& stream,
             const BinaryImageWriteOptions& options = {},
             int32_t buffer_size = kMinBinaryBufferSize) const;
  // Field by field comparison with SameValue.
  bool SameAs(const BinaryTableImage& other) const;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_BINARY_STREAM_FORMAT_LAYOUT_H_
