/*
 * Compares raw field values by type under per-field index options, and compares whole records
 * field by field through those value comparisons. CompareRecords reads each value from the
 * record's slot, which is a presence byte followed by the bytes or a var block reference. A var
 * value may be decompressed by the owner's hook, and the owner's compare handler, when set,
 * replaces the built-in comparison. KeyOrderOf and KeyValuesTotallyOrdered tell callers whether a
 * field list's comparisons form a plain total order. TmtSortKeys caches the values of a batch of
 * records and builds a 64-bit head from the first field, so a sort can compare heads and fall back
 * to CompareValues.
 */
#include "table_engine/record_compare.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/text/bcd.h"
#include "platform/text/currency.h"
#include "platform/text/locale_compare.h"
#include "platform/text/string_utils.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TFieldType;

namespace {

// Copies the bytes rather than casting, so the data needs no alignment; a value shorter than T
// gives false and leaves out unchanged.
template <typename T>
bool Load(TmtRawValue v, T* out) {
  if (v.length < sizeof(T)) return false;
  std::memcpy(out, v.data, sizeof(T));
  return true;
}

// If either value is too short, both count as equal. Only < is used, so a double NaN compares
// equal to every value.
template <typename T>
int32_t CompareAs(TmtRawValue k, TmtRawValue a) {
  T x{}, y{};
  if (!Load(k, &x) || !Load(a, &y)) return 0;
  return x < y ? -1 : (y < x ? 1 : 0);
}

std::string_view Text(TmtRawValue v) {
  // The text ends at the first zero byte, or at the length when there is none; for example, the
  // bytes a, b, 0, x with length 4 give "ab".
  if (v.length == 0) return {};
  const void* z = std::memchr(v.data, 0, v.length);
  const size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) -
                                           v.data)
                     : v.length;
  return {reinterpret_cast<const char*>(v.data), n};
}

int32_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The BCD value v as currency; false when v is too short or does not
// convert.
bool BcdToCurrency(TmtRawValue v, platform::Currency& out) {
  platform::TBcd b;
  // A value shorter than a whole TBcd is rejected before any byte is read; byte 0 is the
  // precision, byte 1 holds the sign and places, and the fraction bytes follow.
  if (v.length < sizeof(platform::TBcd)) return false;
  b.Precision = v.data[0];
  b.SignSpecialPlaces = v.data[1];
  std::memcpy(b.Fraction, v.data + 2, sizeof b.Fraction);
  return platform::BCDToCurr(b, out);
}

// The store's flags of field i of list (none for a field it does not lay
// out).
uint8_t FieldFlagsOf(TmtCommon* store, const TmtFieldList& list, int32_t i) {
  // The list's field numbers are 1-based and the store's flags are 0-based; a number of 0 or one
  // past the store's field count gives no flags.
  const int32_t no = list.FieldNos(i);
  return no >= 1 && no <= store->StoreFieldCount() ? store->FieldFlags(no - 1)
                                                   : 0;
}

// Whether every comparison passes field i's values through the owner
// table's OnDecompressField.
bool DecompressedOnCompare(TmtCommon* store, const TmtFieldList& list,
                           int32_t i) {
  const TmtCustomMemTable* owner = store->OwnerTable();
  return (FieldFlagsOf(store, list, i) & ffCompressed) && owner &&
         owner->OnDecompressField();
}

}  // namespace

// Returns a negative, zero or positive value for key against a; full becomes false only when a
// partial text match finds lengths that differ.
int32_t CompareFieldValues(TmtRawValue key, TmtRawValue a, TFieldType type,
                           int32_t locale, TmtifoOptions options, bool& full) {
  int32_t result = 0;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid: {
      const std::string_view k = Text(key);
      std::string_view s = Text(a);
      // Without mtifoPartial the whole texts are compared, and any result counts as full.
      if (!options.Contains(TmtifoOption::mtifoPartial)) {
        full = true;
      } else {
        // For example, the partial key "ab" against "abc" cuts s to "ab", giving result 0 with
        // full false, so mode 0 of CompareRecords stops there.
        full = k.size() == s.size();
        // The key matches as a prefix of the record's text.
        if (!full) s = s.substr(0, std::min(k.size(), s.size()));
      }
      const bool ci = options.Contains(TmtifoOption::mtifoCaseInsensitive);
      if (options.Contains(TmtifoOption::mtifoIgnoreLocale)) {
        result = Sign(ci ? platform::CompareText(k, s)
                         : platform::CompareStr(k, s));
      } else {
        // CompareStringA returns 1, 2 or 3 for less, equal or greater, so subtracting 2 yields -1,
        // 0 or 1; its failure value 0 is raised as an invalid locale.
        const int r = platform::CompareStringA(
            locale, ci ? platform::kNormIgnoreCase : 0u, k, s);
        if (r == 0) throw EMemTableInvalidLocale(kSInvalidLocale);
        result = r - 2;
      }
      break;
    }
    case TFieldType::ftSmallint:
      full = true;
      result = CompareAs<int16_t>(key, a);
      break;
    case TFieldType::ftWord:
      full = true;
      result = CompareAs<uint16_t>(key, a);
      break;
    case TFieldType::ftBoolean: {
      full = true;
      uint16_t x = 0, y = 0;
      // Booleans compare as truth values: any nonzero word is true, and true sorts after false.
      if (Load(key, &x) && Load(a, &y))
        result = static_cast<int32_t>(x != 0) - static_cast<int32_t>(y != 0);
      break;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      full = true;
      result = CompareAs<int32_t>(key, a);
      break;
    case TFieldType::ftLargeint:
      full = true;
      result = CompareAs<int64_t>(key, a);
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      full = true;
      result = CompareAs<double>(key, a);
      break;
    case TFieldType::ftDateTime: {
      full = true;
      double x = 0, y = 0;
      if (Load(key, &x) && Load(a, &y)) {
        // Date-times compare by the sign of their difference, not by <.
        const double d = x - y;
        result = d < 0 ? -1 : (d > 0 ? 1 : 0);
      }
      break;
    }
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd: {
      full = true;
      platform::Currency cx, cy;
      // A BCD value that is too short or does not convert leaves result 0, equal to every value.
      if (!BcdToCurrency(key, cx) || !BcdToCurrency(a, cy)) break;
      result = cx.raw() < cy.raw() ? -1 : (cy.raw() < cx.raw() ? 1 : 0);
      break;
    }
    case TFieldType::ftTimeStamp: {
      full = true;
      // The layout is a signed 16-bit part at offset 0, five unsigned 16-bit parts at offsets 2 to
      // 10 and an unsigned 32-bit part at offset 12, compared in that order; values under 16 bytes
      // compare equal.
      if (key.length < 16 || a.length < 16) break;
      int16_t ky, ay;
      std::memcpy(&ky, key.data, 2);
      std::memcpy(&ay, a.data, 2);
      if (ky != ay) {
        result = ky < ay ? -1 : 1;
        break;
      }
      for (size_t off = 2; off < 12; off += 2) {
        uint16_t kx, ax;
        std::memcpy(&kx, key.data + off, 2);
        std::memcpy(&ax, a.data + off, 2);
        if (kx != ax) {
          result = kx < ax ? -1 : 1;
          break;
        }
      }
      if (result == 0) {
        uint32_t kf, af;
        std::memcpy(&kf, key.data + 12, 4);
        std::memcpy(&af, a.data + 12, 4);
        if (kf != af) result = kf < af ? -1 : 1;
      }
      break;
    }
    default:
      break;
  }
  // Descending negates the result after every type's comparison but leaves full as it is.
  if (options.Contains(TmtifoOption::mtifoDescending)) result = -result;
  return result;
}

namespace {

// The value of field i of list in record r (presence byte set): its bytes,
// from the var block for var-length fields (decompressed when flagged).
TmtRawValue FieldValue(TmtCustomMemTable* table, TmtCommon* store,
                       const TmtFieldList& list, int32_t i, TmtRecord* r,
                       const uint8_t* slot, std::vector<uint8_t>& plain) {
  platform::TField* f = list.Fields(i);
  const uint8_t flags = FieldFlagsOf(store, list, i);
  // A fixed-length value sits right after the presence byte, and a slot size of zero or less gives
  // an empty value.
  if (!(flags & ffVarLength)) {
    const int32_t size = store->SlotValueSize(f);
    return {slot + 1, static_cast<size_t>(size > 0 ? size : 0)};
  }
  VarBlock block = GetVarRef(slot);
  // A slot with no var block falls back to the store's stored copy of the record, found through
  // its slot number. A record with no slot number or no stored copy raises invalid record, and a
  // stored copy without a block gives an empty value.
  if (!block) {
    if (r->SlotNo < 0) throw EMemTableInvalidRecord(kSInvalidRecord);
    TmtRecord* stored = store->StoredRecordOf(r);
    if (!stored) throw EMemTableInvalidRecord(kSInvalidRecord);
    const uint8_t* s = store->FieldValuePtr(stored, f);
    block = s ? GetVarRef(s) : nullptr;
    if (!block) return {nullptr, 0};
  }
  const uint8_t* data = VarBlockData(block);
  size_t len = VarBlockLength(block);
  // Decompression works on a copy in plain, so the value returned points into plain and lasts only
  // until plain is reused; for that reason CompareRecords keeps separate buffers for the key and
  // the record.
  if (DecompressedOnCompare(store, list, i)) {
    TmtCustomMemTable* owner = store->OwnerTable();
    plain.assign(data, data + len);
    owner->OnDecompressField()(owner, f, plain);
    return {plain.data(), plain.size()};
  }
  (void)table;
  return {data, len};
}

}  // namespace

// Compares at most max_fields fields, or all of them when max_fields is 0 or less. When the loop
// runs out, the last field's result is returned.
int32_t CompareRecords(TmtCustomMemTable* table, const TmtFieldList& list,
                       int32_t max_fields, TmtRecord* key, TmtRecord* record,
                       bool ignore_nulls, bool partial, int32_t mode) {
  if (!key || !record) return 0;
  TmtCommon* store = table->Store();
  int32_t n = list.Count();
  if (max_fields > 0 && max_fields < n) n = max_fields;
  bool full = true;
  int32_t result = 0;
  std::vector<uint8_t> plain_key, plain_rec;
  TmtCustomMemTable* owner = store->OwnerTable();
  for (int32_t i = 0; i < n; ++i) {
    TmtifoOptions options = list.Options(i);
    // Any nonzero mode drops descending, so the range modes compare in ascending order.
    if (mode != 0) options.Exclude(TmtifoOption::mtifoDescending);
    if (partial) options.Include(TmtifoOption::mtifoPartial);
    const int32_t off = list.FieldOffsets(i);
    // A field with a negative offset has no place in the record layout and is skipped.
    if (off < 0) continue;
    const uint8_t* ks = key->ValueArea + off;
    const uint8_t* rs = record->ValueArea + off;
    // A null key field is skipped when ignore_nulls or the field's mtifoIgnoreNull is set, so it
    // matches any record value there.
    if (ks[0] == 0 &&
        (ignore_nulls || options.Contains(TmtifoOption::mtifoIgnoreNull)))
      continue;
    // Null sorts before any value: a present key against a null record gives 1, the reverse gives
    // -1, and two nulls give 0.
    if (ks[0] != 0 && rs[0] != 0) {
      const TmtRawValue kv = FieldValue(table, store, list, i, key, ks, plain_key);
      const TmtRawValue rv =
          FieldValue(table, store, list, i, record, rs, plain_rec);
      platform::TField* f = list.Fields(i);
      // The owner's handler gets only data pointers and no lengths; result is reset first, so a
      // handler that leaves it untouched yields equal.
      if (owner && owner->OnCompareFields()) {
        result = 0;
        owner->OnCompareFields()(owner, f, kv.data, rv.data, f->DataType(),
                                 options, full, result);
      } else {
        result = CompareFieldValues(kv, rv, f->DataType(), store->LocaleID(),
                                    options, full);
      }
    } else if (ks[0] != 0) {
      result = 1;
    } else if (rs[0] != 0) {
      result = -1;
    } else {
      result = 0;
    }
    // Mode 0 stops at the first difference or partial match. Modes 1 and 2 stop when the key is
    // below or above the record, and 3 and 4 when it is at most or at least the record. For
    // example, mode 1 with field results 0 then -1 returns -1 at the second field.
    switch (mode) {
      case 0:
        if (result != 0 || !full) return result;
        break;
      case 1:
        if (result < 0) return result;
        break;
      case 2:
        if (result > 0) return result;
        break;
      case 3:
        if (result <= 0) return result;
        break;
      case 4:
        if (result >= 0) return result;
        break;
      default:
        break;
    }
  }
  return result;
}

// Returns a default order, not consistent, whenever the comparison may not be a plain per-field
// order. That covers an owner compare handler, a partial or ignore-null field, an unlisted type,
// or a decompressed field. Float and BCD fields set needs_value_check; those are the types
// KeyValuesTotallyOrdered checks record by record.
TmtKeyOrder KeyOrderOf(TmtCustomMemTable* table, const TmtFieldList& list) {
  TmtCommon* store = table->Store();
  TmtCustomMemTable* owner = store->OwnerTable();
  if (owner && owner->OnCompareFields()) return {};
  TmtKeyOrder order;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TmtifoOptions options = list.Options(i);
    if (options.Contains(TmtifoOption::mtifoPartial) ||
        options.Contains(TmtifoOption::mtifoIgnoreNull))
      return {};
    switch (list.Fields(i)->DataType()) {
      case TFieldType::ftString:
      case TFieldType::ftFixedChar:
      case TFieldType::ftGuid:
        order.has_text = true;
        break;
      case TFieldType::ftSmallint:
      case TFieldType::ftWord:
      case TFieldType::ftBoolean:
      case TFieldType::ftInteger:
      case TFieldType::ftAutoInc:
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftLargeint:
      case TFieldType::ftTimeStamp:
        break;
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
      case TFieldType::ftDateTime:
      case TFieldType::ftBCD:
      case TFieldType::ftFMTBcd:
        order.needs_value_check = true;
        break;
      default:
        return {};
    }
    if (DecompressedOnCompare(store, list, i)) return {};
  }
  order.consistent = true;
  return order;
}

// Returns false when a present value would break a total order: a NaN float, currency or
// date-time, or a readable BCD value that does not convert. Nulls, fields with no offset and a
// null record pass.
bool KeyValuesTotallyOrdered(TmtCustomMemTable* table, const TmtFieldList& list,
                             TmtRecord* record) {
  if (!record) return true;
  TmtCommon* store = table->Store();
  std::vector<uint8_t> plain;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const int32_t off = list.FieldOffsets(i);
    if (off < 0) continue;
    const uint8_t* slot = record->ValueArea + off;
    if (slot[0] == 0) continue;
    switch (list.Fields(i)->DataType()) {
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
      case TFieldType::ftDateTime: {
        double x = 0;
        if (Load(FieldValue(table, store, list, i, record, slot, plain), &x) &&
            std::isnan(x))
          return false;
        break;
      }
      case TFieldType::ftBCD:
      case TFieldType::ftFMTBcd: {
        // A value too short to read compares equal to every value, as every
        // other value of the field does: that stays an order.
        const TmtRawValue v =
            FieldValue(table, store, list, i, record, slot, plain);
        platform::Currency c;
        if (v.length >= sizeof(platform::TBcd) && !BcdToCurrency(v, c))
          return false;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

namespace {

bool IsTextType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar ||
         type == TFieldType::ftGuid;
}

// Heads of one field: 64-bit values in key order become heads 1 and up
// (0 is a null's); `exact` ends false when two values may share a head.
struct HeadMapper {
  bool descending;
  bool exact = true;

  // Takes a value already mapped so that its unsigned order is key order, and inverts it for
  // descending. The values 0 and 1 both become head 1, keeping 0 for nulls, so exact turns false;
  // for example, an all-ones value under descending gives 0, which becomes 1.
  uint64_t Of64(uint64_t ordered) {
    if (descending) ordered = ~ordered;
    if (ordered <= 1) {
      exact = false;
      return 1;
    }
    return ordered;
  }
  // Values of 32 bits or fewer, sign-extended: every one has a head of its
  // own.
  uint64_t Of32(int64_t v) {
    // Flipping the sign bit turns signed order into unsigned order: -1 gives 0x7FFFFFFF and 0
    // gives 0x80000000. Setting bit 32 keeps every head at 2^32 or above, apart from a null's 0
    // and the 64-bit collision head 1.
    uint32_t ordered = static_cast<uint32_t>(v) ^ 0x80000000u;
    if (descending) ordered = ~ordered;
    return uint64_t{1} << 32 | ordered;
  }
  // A double that is not a NaN: -0 and +0 compare equal and share a head.
  uint64_t OfDouble(double d) {
    // -0 is rewritten to +0, so both have the same bits.
    if (d == 0) d = 0;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // Inverting every bit of a negative double and setting the sign bit of any other makes the
    // unsigned order of the bits follow the numeric order of the IEEE 754 values.
    return Of64(bits >> 63 ? ~bits : bits | uint64_t{1} << 63);
  }
};

// An integer-like value of 32 bits or fewer as CompareFieldValues orders
// it (Booleans as 0 and 1); false when too short to read.
bool LoadInteger(TFieldType type, TmtRawValue raw, int64_t& out) {
  switch (type) {
    case TFieldType::ftSmallint: {
      int16_t x;
      if (!Load(raw, &x)) return false;
      out = x;
      return true;
    }
    case TFieldType::ftWord:
    case TFieldType::ftBoolean: {
      uint16_t x;
      if (!Load(raw, &x)) return false;
      out = type == TFieldType::ftBoolean ? x != 0 : x;
      return true;
    }
    default: {
      int32_t x;
      // Every other type is read as a signed 32-bit value, as CompareFieldValues does for integer,
      // auto-increment, date and time.
      if (!Load(raw, &x)) return false;
      out = x;
      return true;
    }
  }
}

// The first eight bytes of a text as a big-endian number (zero bytes after
// a shorter text): numbers in the order of the bytes, and a text that is a
// prefix of another is no greater, as no text holds a zero byte.
uint64_t TextPrefix(std::string_view text) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i)
    v = v << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0u);
  return v;
}

}  // namespace

// Returns false, with no entries, when the cache cannot reproduce the record comparison. That
// happens with an owner compare handler, more rows than a 32-bit row index holds, a text field
// needing an invalid locale, a decompressed field, or a failed read. If no heads can be built for
// the first field, every head stays 0 and first_ stays 0.
bool TmtSortKeys::Read(TmtCustomMemTable* table, const TmtFieldList& list,
                       const std::vector<TmtRecord*>& records) {
  entries_.clear();
  values_.clear();
  fields_.clear();
  TmtCommon* store = table->Store();
  TmtCustomMemTable* owner = store->OwnerTable();
  if (owner && owner->OnCompareFields()) return false;
  if (records.size() > UINT32_MAX) return false;
  count_ = list.Count();
  locale_ = store->LocaleID();
  for (int32_t i = 0; i < count_; ++i) {
    // skipped marks a field with no offset in the record layout.
    const Field f{list.Fields(i)->DataType(), list.Options(i),
                  list.FieldOffsets(i) < 0};
    if (IsTextType(f.type) &&
        !f.options.Contains(TmtifoOption::mtifoIgnoreLocale) &&
        !platform::IsValidCompareLocale(locale_))
      return false;
    if (DecompressedOnCompare(store, list, i)) return false;
    fields_.push_back(f);
  }
  bool read = false;
  try {
    read = ReadRows(table, list, records);
  } catch (...) {
    // The sort compares the records themselves and meets the failure at
    // its own point.
  }
  // Partly filled entries and values are dropped, so a failed Read leaves the object empty.
  if (!read) {
    entries_.clear();
    values_.clear();
    return false;
  }
  first_ = 0;
  if (count_ > 0 && !ReadHeads(fields_[0]))
    for (Entry& e : entries_) e.head = 0;
  return true;
}

// Builds one entry per record and a row-major values_ table of count_ values per row. The values
// point into the records' slots and var blocks without copying, so the records must outlive these
// keys.
bool TmtSortKeys::ReadRows(TmtCustomMemTable* table, const TmtFieldList& list,
                           const std::vector<TmtRecord*>& records) {
  TmtCommon* store = table->Store();
  const bool descending =
      count_ > 0 && fields_[0].options.Contains(TmtifoOption::mtifoDescending);
  entries_.resize(records.size());
  values_.resize(records.size() * static_cast<size_t>(count_));
  std::vector<uint8_t> plain;  // unused: no decompression here
  for (size_t row = 0; row < records.size(); ++row) {
    TmtRecord* r = records[row];
    // Loaded records (negative IndexPos) by slot, before all others.
    int32_t tie = INT32_MAX;
    if (r->IndexPos < 0) {
      // Loaded records get their slot number as the tie and all others get INT32_MAX; a slot of
      // INT32_MAX would tie with unloaded records and is refused.
      if (r->SlotNo < 0 || r->SlotNo == INT32_MAX) return false;
      tie = r->SlotNo;
    }
    // With a descending first field the tie is negated: slots 3 and 7 give -3 and -7.
    entries_[row] = {0, static_cast<uint32_t>(row), descending ? -tie : tie};
    for (int32_t i = 0; i < count_; ++i) {
      Value& v =
          values_[row * static_cast<size_t>(count_) + static_cast<size_t>(i)];
      // Each value starts absent, so skipped fields and nulls read as not present.
      v = {nullptr, 0, false};
      if (fields_[static_cast<size_t>(i)].skipped) continue;
      const uint8_t* slot = r->ValueArea + list.FieldOffsets(i);
      if (slot[0] == 0) continue;
      const TmtRawValue raw = FieldValue(table, store, list, i, r, slot, plain);
      v = {raw.data, static_cast<uint32_t>(raw.length), true};
    }
  }
  return true;
}

// Gives each entry a 64-bit head from its first-field value, so that head order agrees with that
// field's comparison. It returns false when some value's head cannot agree. first_ becomes 1,
// letting CompareValues skip field 0, only when no texts were seen and no heads collided.
bool TmtSortKeys::ReadHeads(const Field& field) {
  // A null skipped on one side only, or a prefix match, is no order of
  // numbers.
  if (field.skipped || field.options.Contains(TmtifoOption::mtifoIgnoreNull) ||
      field.options.Contains(TmtifoOption::mtifoPartial))
    return false;
  HeadMapper map{field.options.Contains(TmtifoOption::mtifoDescending)};
  // Only ordinal texts, which ignore the locale and keep case, use their raw bytes.
  const bool ordinal =
      field.options.Contains(TmtifoOption::mtifoIgnoreLocale) &&
      !field.options.Contains(TmtifoOption::mtifoCaseInsensitive);
  bool text = false;
  for (Entry& e : entries_) {
    const Value& v = values_[e.row * static_cast<size_t>(count_)];
    if (!v.present) {
      e.head = 0;
      continue;
    }
    const TmtRawValue raw{v.data, v.length};
    switch (field.type) {
      case TFieldType::ftString:
      case TFieldType::ftFixedChar:
      case TFieldType::ftGuid: {
        // Ordinal texts compare by their bytes, the others (the locale's
        // first level included) as CompareText, by their upper-cased bytes.
        const std::string_view t = Text(raw).substr(0, 8);
        const uint64_t p =
            ordinal ? TextPrefix(t) : TextPrefix(platform::UpperCase(t));
        // A text head holds only eight bytes and can equal a null's 0, so any text keeps first_ at
        // 0 and field 0 is compared again on equal heads.
        e.head = map.descending ? ~p : p;
        text = true;
        break;
      }
      case TFieldType::ftSmallint:
      case TFieldType::ftWord:
      case TFieldType::ftBoolean:
      case TFieldType::ftInteger:
      case TFieldType::ftAutoInc:
      case TFieldType::ftDate:
      case TFieldType::ftTime: {
        int64_t x;
        if (!LoadInteger(field.type, raw, x)) return false;
        e.head = map.Of32(x);
        break;
      }
      case TFieldType::ftLargeint: {
        int64_t x;
        if (!Load(raw, &x)) return false;
        // Flipping bit 63 turns signed order into unsigned order; Of64 then merges the two lowest
        // values, so INT64_MIN and INT64_MIN + 1 both become head 1.
        e.head = map.Of64(static_cast<uint64_t>(x) ^ uint64_t{1} << 63);
        break;
      }
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
      case TFieldType::ftDateTime: {
        // A NaN compares equal to every value; for the others the sign of
        // the difference (date-times) is that of the comparison.
        double x;
        if (!Load(raw, &x) || std::isnan(x)) return false;
        e.head = map.OfDouble(x);
        break;
      }
      case TFieldType::ftBCD:
      case TFieldType::ftFMTBcd: {
        // A value that does not convert compares equal to every value.
        platform::Currency c;
        if (!BcdToCurrency(raw, c)) return false;
        e.head = map.Of64(static_cast<uint64_t>(c.raw()) ^ uint64_t{1} << 63);
        break;
      }
      default:
        return false;
    }
  }
  first_ = text || !map.exact ? 0 : 1;
  return true;
}

// Compares cached rows a and b from first_ on, following CompareRecords in mode 0 with no extra
// ignore-null or partial argument: nulls sort first, and it stops at the first difference or
// partial match.
int32_t TmtSortKeys::CompareValues(uint32_t a, uint32_t b) const {
  const Value* x = &values_[a * static_cast<size_t>(count_)];
  const Value* y = &values_[b * static_cast<size_t>(count_)];
  int32_t result = 0;
  for (int32_t i = first_; i < count_; ++i) {
    const Field& f = fields_[static_cast<size_t>(i)];
    if (f.skipped) continue;
    if (!x[i].present && f.options.Contains(TmtifoOption::mtifoIgnoreNull))
      continue;
    bool full = true;
    if (x[i].present && y[i].present) {
      result =
          CompareFieldValues({x[i].data, x[i].length}, {y[i].data, y[i].length},
                             f.type, locale_, f.options, full);
    } else {
      result = x[i].present ? 1 : (y[i].present ? -1 : 0);
    }
    if (result != 0 || !full) return result;
  }
  return result;
}

}  // namespace table_engine
