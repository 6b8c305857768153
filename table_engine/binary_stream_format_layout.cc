/*
 * Converts between a binary table stream and plain values: the names of field types and kinds, the
 * stream header, field and index definitions, record statuses and single field values, plus
 * BinaryTableImage, which reads, writes and compares a whole stream without any table. Every
 * stream has the same order: signature and version, a list of field definitions, a list of index
 * definitions, then a list of records. The version that ReadStreamHeader returns decides which of
 * these parts ReadFieldDef and BinaryTableImage::Read expect. BinaryTableImage::Write always
 * writes the current version, so it always writes null flags and record statuses.
 */
#include "table_engine/binary_stream_format_layout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/class_library/data_set.h"
#include "platform/text/ansi_text.h"
#include "table_engine/common.h"
#include "table_engine/errors.h"

namespace table_engine {
namespace {

using platform::TReader;
using platform::TWriter;

// loadable false means a type's name can still be written, but FieldTypeFromName refuses it when
// it is read back.
struct TypeEntry {
  const char* name;
  bool loadable;
};

// Indexed by the ordinal of TFieldType.
constexpr std::array<TypeEntry, platform::kFieldTypeCount> kTypeNames = {{
    {"Unknown", false},     {"String", true},      {"SmallInt", true},
    {"Integer", true},      {"Word", true},        {"Boolean", true},
    {"Float", true},        {"Currency", true},    {"BCD", true},
    {"Date", true},         {"Time", true},        {"DateTime", true},
    {"Bytes", true},        {"VarBytes", true},    {"AutoInc", true},
    {"Blob", true},         {"Memo", true},        {"Graphic", true},
    {"FmtMemo", true},      {"ParadoxOle", true},  {"dBaseOle", true},
    {"TypedBinary", true},  {"Cursor", false},     {"FixedChar", true},
    {"WideString", false},  {"LargeInt", true},    {"ADT", true},
    {"Array", true},        {"Reference", false},  {"DataSet", false},
    {"HugeBlob", true},     {"HugeClob", true},    {"Variant", false},
    {"Interface", false},   {"Dispatch", false},   {"Guid", true},
    {"SQLTimeStamp", true}, {"FMTBcdField", true},
}};

// Indexed by the ordinal of TFieldKind, in the same way kTypeNames is indexed by TFieldType.
constexpr std::array<const char*, 5> kKindNames = {
    "Data", "Calculated", "Lookup", "InternalCalc", "Aggregate"};

// Compares the raw 8 bytes, not the numbers: a NaN equals the same NaN, while 0.0 and -0.0 differ.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

}  // namespace

// An ordinal outside the table is written as "Unknown", and reading that name back fails.
const char* FieldTypeName(TFieldType type) {
  const auto i = static_cast<size_t>(type);
  return i < kTypeNames.size() ? kTypeNames[i].name : "Unknown";
}

bool IsLoadableFieldType(TFieldType type) {
  const auto i = static_cast<size_t>(type);
  return i < kTypeNames.size() && kTypeNames[i].loadable;
}

// The match is exact and case-sensitive. A name found with loadable false (for example "Cursor",
// or "Unknown" itself) ends the search and throws the same error as a name that is not in the
// table.
TFieldType FieldTypeFromName(const std::string& name) {
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    if (name == kTypeNames[i].name) {
      if (!kTypeNames[i].loadable) break;
      return static_cast<TFieldType>(i);
    }
  }
  throw EMemTableError(platform::FormatOne(kSUnknownFieldType, name));
}

// An ordinal outside the table is written as "Data".
const char* FieldKindName(TFieldKind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : "Data";
}

// An unknown name reads as fkData and raises no error, unlike FieldTypeFromName.
TFieldKind FieldKindFromName(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (name == kKindNames[i]) return static_cast<TFieldKind>(i);
  }
  return TFieldKind::fkData;
}

// Groups the types by how their value travels in the stream. Any type not listed here, such as
// String, Memo, FixedChar or Guid, falls to the default and travels as text.
BinaryValueKind ValueKindOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return BinaryValueKind::kInteger;
    case TFieldType::ftBoolean:
      return BinaryValueKind::kBoolean;
    case TFieldType::ftFloat:
    case TFieldType::ftLargeint:
      return BinaryValueKind::kFloat;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return BinaryValueKind::kCurrency;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return BinaryValueKind::kDateTime;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
      return BinaryValueKind::kBytes;
    default:
      return BinaryValueKind::kText;
  }
}

// Two nulls are equal whatever their unused members hold. Floats and date-times are compared by
// their bits, so NaN values compare equal.
bool SameValue(BinaryValueKind kind, const BinaryValue& a,
               const BinaryValue& b) {
  if (a.is_null != b.is_null) return false;
  if (a.is_null) return true;
  switch (kind) {
    case BinaryValueKind::kInteger:
      return a.integer == b.integer;
    case BinaryValueKind::kBoolean:
      return a.boolean == b.boolean;
    case BinaryValueKind::kFloat:
    case BinaryValueKind::kDateTime:
      return SameBits(a.number, b.number);
    case BinaryValueKind::kCurrency:
      return a.currency == b.currency;
    case BinaryValueKind::kText:
    case BinaryValueKind::kBytes:
      return a.text == b.text;
  }
  return false;
}

void WriteStreamHeader(TWriter& writer) {
  writer.WriteSignature();
  writer.WriteInteger(kBinaryStreamVersion);
}

// NextValue only looks at the next value, so a stream that goes straight from the signature to the
// field list still has that list to read. It gets kBinaryStreamVersionNoVersion.
int32_t ReadStreamHeader(TReader& reader) {
  reader.ReadSignature();
  if (reader.NextValue() == platform::TValueType::vaList) {
    return kBinaryStreamVersionNoVersion;
  }
  return reader.ReadInteger();
}

// The order must match ReadFieldDef. The kind string is always written, as "Data" when
// save_field_kind is off, so a reader expecting a kind always finds a string.
void WriteFieldDef(TWriter& writer, const BinaryFieldDef& def,
                   bool save_field_kind) {
  writer.WriteString(def.name);
  writer.WriteString(FieldTypeName(def.type));
  writer.WriteInteger(def.size);
  writer.WriteString(def.display_name);
  writer.WriteString(def.edit_mask);
  writer.WriteInteger(def.display_width);
  writer.WriteBoolean(def.required);
  writer.WriteBoolean(def.read_only);
  writer.WriteString(save_field_kind ? FieldKindName(def.kind) : "Data");
  writer.WriteString(def.default_expression);
}

// After read_only, the kind and the default expression are read only from versions that carry
// them. Older streams leave those members at the defaults of BinaryFieldDef.
BinaryFieldDef ReadFieldDef(TReader& reader, int32_t version) {
  BinaryFieldDef def;
  reader.ReadString(&def.name);
  def.type = FieldTypeFromName(reader.ReadString());
  def.size = reader.ReadInteger();
  // The size lays out every record of the table: a size no field can have
  // is refused before anything is sized by it.
  if (def.size < 0 || def.size > MaxFieldSize(def.type)) {
    throw platform::EReadError(platform::kSInvalidPropertyValue);
  }
  reader.ReadString(&def.display_name);
  reader.ReadString(&def.edit_mask);
  def.display_width = reader.ReadInteger();
  def.required = reader.ReadBoolean();
  def.read_only = reader.ReadBoolean();
  if (version >= kFirstVersionWithFieldKind) {
    def.kind = FieldKindFromName(reader.ReadString());
  }
  if (version >= kFirstVersionWithDefaultExpression) {
    reader.ReadString(&def.default_expression);
  }
  return def;
}

void WriteIndexDef(TWriter& writer, const BinaryIndexDef& def) {
  writer.WriteString(def.name);
  writer.WriteString(def.fields);
  writer.WriteString(def.display_name);
  writer.WriteBoolean(def.descending);
  writer.WriteBoolean(def.case_insensitive);
  writer.WriteBoolean(def.non_maintained);
  writer.WriteBoolean(def.unique);
}

BinaryIndexDef ReadIndexDef(TReader& reader) {
  BinaryIndexDef def;
  reader.ReadString(&def.name);
  reader.ReadString(&def.fields);
  reader.ReadString(&def.display_name);
  def.descending = reader.ReadBoolean();
  def.case_insensitive = reader.ReadBoolean();
  def.non_maintained = reader.ReadBoolean();
  def.unique = reader.ReadBoolean();
  return def;
}

// Accepts 0 to kMaxRecordStatus inclusive. Any other value, negative ones included, fails the
// read.
int32_t ReadRecordStatus(TReader& reader) {
  const int32_t status = reader.ReadInteger();
  if (status < 0 || status > kMaxRecordStatus) {
    throw platform::EReadError(platform::kSInvalidPropertyValue);
  }
  return status;
}

// The null flag is written first in every case, and a null value has nothing after it.
void WriteFieldValue(TWriter& writer, BinaryValueKind kind,
                     const BinaryValue& value) {
  writer.WriteBoolean(value.is_null);
  if (value.is_null) return;
  switch (kind) {
    case BinaryValueKind::kInteger:
      writer.WriteInteger(value.integer);
      break;
    case BinaryValueKind::kBoolean:
      writer.WriteBoolean(value.boolean);
      break;
    case BinaryValueKind::kFloat:
    case BinaryValueKind::kDateTime:
      writer.WriteFloat(value.number);
      break;
    case BinaryValueKind::kCurrency:
      // Stored as the float of the value itself, with a double's precision.
      writer.WriteFloat(value.currency.ToDouble());
      break;
    case BinaryValueKind::kText:
    case BinaryValueKind::kBytes:
      writer.WriteString(value.text);
      break;
  }
}

// Reads no null flag, because the caller has already consumed it. is_null is cleared first, so a
// reused value never keeps an earlier null.
void ReadFieldValue(TReader& reader, BinaryValueKind kind, BinaryValue* value) {
  value->is_null = false;
  switch (kind) {
    case BinaryValueKind::kInteger:
      value->integer = reader.ReadInteger();
      break;
    case BinaryValueKind::kBoolean:
      value->boolean = reader.ReadBoolean();
      break;
    case BinaryValueKind::kFloat:
      value->number = reader.ReadFloat();
      break;
    case BinaryValueKind::kDateTime:
      value->number = reader.ReadFloat();
      // A stored 0 (30 December 1899, or midnight of a time field) reads
      // back as null; stored files rely on it.
      if (value->number == 0) value->is_null = true;
      break;
    case BinaryValueKind::kCurrency:
      // value x 10000 as a double, then half to even.
      if (!platform::Currency::TryFromDouble(reader.ReadFloat(),
                                             value->currency)) {
        throw platform::EReadError(platform::kSInvalidPropertyValue);
      }
      break;
    case BinaryValueKind::kText:
    case BinaryValueKind::kBytes:
      reader.ReadString(&value->text);
      break;
  }
}

// Returns the byte length of the longest run of whole characters that fits in size. Example: size
// 3 and the bytes "a" then two double-byte characters (5 bytes): positions 0 to 1 to 3, the next
// would reach 5 > 3, so the result is 3. With size 2 it stops at 1.
size_t AnsiPrefixLength(std::string_view text, size_t size) {
  if (text.size() <= size) return text.size();
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t n = platform::AnsiCharLength(text, pos);
    if (pos + n > size) break;
    pos += n;
  }
  return pos;
}

BinaryTableImage BinaryTableImage::Read(platform::TStream& stream,
                                        int32_t buffer_size) {
  BinaryTableImage image;
  // Buffer sizes below kMinBinaryBufferSize are raised to it, matching SetBufferSize in the format
  // class.
  TReader reader(stream, std::max(buffer_size, kMinBinaryBufferSize));
  const int32_t version = ReadStreamHeader(reader);
  image.stream_version = version;

  reader.ReadListBegin();
  while (!reader.EndOfList()) {
    image.field_defs.push_back(ReadFieldDef(reader, version));
  }
  reader.ReadListEnd();

  if (version >= kFirstVersionWithIndexDefs) {
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
      image.index_defs.push_back(ReadIndexDef(reader));
    }
    reader.ReadListEnd();
  }

  // This check comes after the index list is read. Without field kinds the record values could not
  // be decoded.
  if (image.field_defs.empty()) {
    throw EMemTableError(kSCouldntDetermineFieldCount);
  }
  std::vector<BinaryValueKind> kinds;
  kinds.reserve(image.field_defs.size());
  for (const BinaryFieldDef& def : image.field_defs) {
    kinds.push_back(ValueKindOf(def.type));
  }
  const bool has_status = version >= kFirstVersionWithRecordStatus;
  const bool has_null_flags = version >= kFirstVersionWithNullFlags;

  reader.ReadListBegin();
  while (!reader.EndOfList()) {
    BinaryRecord& record = image.records.emplace_back();
    // With statuses, each record is a list of one or more versions, each starting with its status.
    // Without statuses each record holds exactly one version, and its status keeps its default.
    if (has_status) reader.ReadListBegin();
    for (;;) {
      BinaryRecordVersion& v = record.versions.emplace_back();
      if (has_status) v.status = ReadRecordStatus(reader);
      v.values.resize(kinds.size());
      for (size_t f = 0; f < kinds.size(); ++f) {
        // A null slot is skipped and keeps a default BinaryValue, the same value Write uses for a
        // missing slot.
        if (has_null_flags && reader.ReadBoolean()) continue;  // null
        ReadFieldValue(reader, kinds[f], &v.values[f]);
      }
      if (!has_status || reader.EndOfList()) break;
    }
    if (has_status) reader.ReadListEnd();
  }
  reader.ReadListEnd();
  return image;
}

void BinaryTableImage::Write(platform::TStream& stream,
                             const BinaryImageWriteOptions& options,
                             int32_t buffer_size) const {
  TWriter writer(stream, std::max(buffer_size, kMinBinaryBufferSize));
  WriteStreamHeader(writer);
  writer.WriteListBegin();
  if (options.save_def) {
    for (const BinaryFieldDef& def : field_defs) {
      WriteFieldDef(writer, def, options.save_field_kind);
    }
  }
  writer.WriteListEnd();
  writer.WriteListBegin();
  if (options.save_index_def) {
    for (const BinaryIndexDef& def : index_defs) WriteIndexDef(writer, def);
  }
  writer.WriteListEnd();

  // The value kinds come from field_defs whether or not save_def writes those definitions.
  std::vector<BinaryValueKind> kinds;
  for (const BinaryFieldDef& def : field_defs) {
    kinds.push_back(ValueKindOf(def.type));
  }
  writer.WriteListBegin();
  for (const BinaryRecord& record : records) {
    // A record with no versions is left out completely, so it would not read back as an empty
    // record.
    if (record.versions.empty()) continue;
    writer.WriteListBegin();
    for (const BinaryRecordVersion& v : record.versions) {
      writer.WriteInteger(v.status);
      for (size_t f = 0; f < kinds.size(); ++f) {
        static const BinaryValue kNull;
        WriteFieldValue(writer, kinds[f],
                        f < v.values.size() ? v.values[f] : kNull);
      }
      // Without save_deltas only the first stored version of each record is written.
      if (!options.save_deltas) break;
    }
    writer.WriteListEnd();
  }
  writer.WriteListEnd();
  // Pushes the buffered bytes into stream before the local writer goes out of scope.
  writer.FlushBuffer();
}

// Definitions are compared with their own ==. Records are compared version by version and value by
// value through SameValue, using the kind of each field's type.
bool BinaryTableImage::SameAs(const BinaryTableImage& other) const {
  if (field_defs != other.field_defs || index_defs != other.index_defs ||
      records.size() != other.records.size()) {
    return false;
  }
  for (size_t r = 0; r < records.size(); ++r) {
    const auto& a = records[r].versions;
    const auto& b = other.records[r].versions;
    if (a.size() != b.size()) return false;
    for (size_t v = 0; v < a.size(); ++v) {
      if (a[v].status != b[v].status ||
          a[v].values.size() != b[v].values.size()) {
        return false;
      }
      for (size_t f = 0; f < a[v].values.size(); ++f) {
        if (!SameValue(ValueKindOf(field_defs[f].type), a[v].values[f],
                       b[v].values[f])) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace table_engine
