/*
 * Implements the typed field objects of a data set: each TField subclass turns the raw bytes its
 * data set holds for one column into strings, integers, floats, dates, BCD values or byte arrays,
 * and back. Reads go through ValueBuffer, which either points at the data set's own bytes through
 * PeekFieldData or copies them with GetData. Writes build a buffer laid out as FieldDataSize
 * describes and pass it to SetData, which hands it to the data set. The TField base throws an
 * access error for most conversions, so each type supports only the paths its subclass overrides.
 * CreateFieldOfType picks the subclass for a type, and TFields owns a data set's fields and keeps
 * a case-folding name map that it rebuilds lazily after adds, moves and clears.
 */
#include "platform/class_library/field.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/class_library/data_set.h"
#include "platform/class_library/field_defaults.h"
#include "platform/class_library/internal/name_fold.h"
#include "platform/text/format_settings.h"
#include "platform/text/string_utils.h"

namespace platform {

// Gives the bytes one value of a type takes in a record buffer. Strings add one byte for the
// terminator (Size 20 gives 21), var-bytes add a two-byte length prefix (Size 10 gives 12), and
// fixed-width types take their storage width. Any type not listed here, such as ftMemo, gives 0.
int32_t FieldDataSize(TFieldType type, int32_t size) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return size + 1;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      // Booleans are 16-bit values, which matches the int16 load and store in TBooleanField.
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      return 4;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint:
      return 8;
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return 34;
    case TFieldType::ftBytes:
      return size;
    case TFieldType::ftVarBytes:
      return size + 2;
    case TFieldType::ftGuid:
      return 39;
    case TFieldType::ftTimeStamp:
      return 16;
    default:
      return 0;
  }
}

namespace {

// Strips leading and trailing bytes at or below the space character, so control characters are
// removed too. Because of the unsigned cast, bytes at 0x80 and above count as text. An all-blank
// input gives an empty string.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The whole trimmed text must be consumed, strtoll must not overflow, and the value must lie in
// [lo, hi]. For example, ' 42 ' gives 42, while '42x', '' and '3000000000' (against the int32
// bounds) throw EConvertError. The error message quotes the untrimmed text.
int64_t ParseInt64(const std::string& text, int64_t lo, int64_t hi) {
  const std::string s = Trimmed(text);
  // Cleared first because strtoll only sets errno on failure; a stale ERANGE would otherwise
  // reject a good value.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
    throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}

// Uses the data set's format settings when the field is attached and the local settings otherwise,
// the same choice SettingsOf makes.
double ParseFloat(const TField& f, const std::string& text) {
  return StrToFloat(text, f.DataSet() ? f.DataSet()->FormatSettings()
                                      : LocalFormatSettings());
}

// Every text conversion below goes through this, so a detached field formats and parses with the
// local settings.
const TFormatSettings& SettingsOf(const TField& f) {
  return f.DataSet() ? f.DataSet()->FormatSettings() : LocalFormatSettings();
}

// Text of a double as FloatToStr gives it.
std::string FloatText(const TField& f, double v) {
  return FloatToStr(v, SettingsOf(f));
}

// memcpy reads bytes at any alignment without breaking aliasing rules; values are in host byte
// order.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes in host byte order through memcpy, the counterpart of Load.
template <typename T>
void StoreTo(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A zeroed buffer for one value of f (on the stack for the usual sizes);
// tells whether a value is present.
class ValueBuffer {
 public:
  // A negative DataSize is clamped to 0. A successful peek either exposes the bytes in place,
  // which are used only when at least DataSize bytes are shown, or reports not-in-place, which
  // this treats as no value and returns without copying. A failed peek, or an in-place view that
  // is too short, falls through to the copy.
  explicit ValueBuffer(const TField& f) {
    const int32_t need = std::max(f.DataSize(), 0);
    // Read in place where the data set shows the value (the common case
    // of walking a table), copy otherwise.
    if (TDataSet* ds = f.DataSet()) {
      const uint8_t* data = nullptr;
      int32_t size = 0;
      bool in_place = false;
      if (ds->PeekFieldData(&f, &in_place, &data, &size) &&
          (!in_place || size >= need)) {
        present = in_place;
        if (in_place) p_ = data;
        return;
      }
    }
    // One byte beyond DataSize is reserved and zeroed, so a copied string value still ends in a
    // terminator. A ftString of Size 40 needs 41 + 1 = 42 bytes and stays in small_; Size 100
    // needs 102 bytes and goes to the heap.
    const size_t n = static_cast<size_t>(need) + 1;
    uint8_t* out = small_;
    if (n > sizeof small_) {
      heap_ = std::make_unique<uint8_t[]>(n);  // zeroed
      out = heap_.get();
    } else {
      std::memset(small_, 0, n);
    }
    p_ = out;
    // GetData fills the copy, and its result tells whether the field holds a value; a detached
    // field gives false.
    present = f.GetData(out);
  }
  const uint8_t* data() const { return p_; }
  // Readers must check this before interpreting data(), since storage behind a missing value
  // carries no meaning.
  bool present = false;

 private:
  // Large enough for every fixed-width type, including the 34-byte BCD and the 39-byte GUID text
  // plus the extra byte.
  uint8_t small_[72];
  std::unique_ptr<uint8_t[]> heap_;
  // When this points into small_ or heap_, data() is valid only while the ValueBuffer lives.
  const uint8_t* p_ = small_;
};

// Picks the date-only, time-only or full formatter by field type; ftTimeStamp and others use the
// full form.
std::string DateTimeText(const TField& f, TDateTime v) {
  switch (f.DataType()) {
    case TFieldType::ftDate:
      return DateToStr(v, SettingsOf(f));
    case TFieldType::ftTime:
      return TimeToStr(v, SettingsOf(f));
    default:
      return DateTimeToStr(v, SettingsOf(f));
  }
}

// The text of f's value from one read of the value: append(data, *out)
// writes it into the emptied *out, whose storage is kept (a loop over many
// values need not allocate); a null field gives false and an empty text.
template <typename Append>
bool ReadText(const TField& f, std::string* out, Append append) {
  ValueBuffer b(f);
  out->clear();
  if (!b.present) return false;
  // append runs only for a present value, so it can assume the buffer holds valid bytes of the
  // field's type.
  append(b.data(), *out);
  return true;
}

// AsString of a field that reads its text with AsStringIfPresent.
std::string PresentText(const TField& f) {
  // A null field gives an empty string.
  std::string out;
  f.AsStringIfPresent(&out);
  return out;
}

// Picks the parser by field type in the same way that DateTimeText picks the formatter.
TDateTime ParseDateTime(const TField& f, const std::string& text) {
  switch (f.DataType()) {
    case TFieldType::ftDate:
      return StrToDate(text, SettingsOf(f));
    case TFieldType::ftTime:
      return StrToTime(text, SettingsOf(f));
    default:
      return StrToDateTime(text, SettingsOf(f));
  }
}

}  // namespace

// --- TField ----------------------------------------------------------------

TField::TField(TFieldType type) : data_type_(type) {
  // Size and precision start from the per-type defaults table.
  size_ = DefaultsOf(type).size;
  precision_ = DefaultsOf(type).precision;
}

TField::~TField() = default;

// The owning field list is told through NameChanged; a detached field only stores the name.
void TField::SetFieldName(std::string v) {
  field_name_ = std::move(v);
  if (data_set_) data_set_->Fields().NameChanged();
}

void TField::SetSize(int32_t v) { size_ = v; }

// Position in the owner's list, or -1 when the field is detached.
int32_t TField::Index() const {
  return data_set_ != nullptr ? data_set_->Fields().IndexOf(this) : -1;
}

// Does nothing when the field is detached or absent from the list. Move clamps the target, so 99
// in a list of 5 moves the field to the end.
void TField::SetIndex(int32_t v) {
  if (data_set_ == nullptr) return;
  TFields& fields = data_set_->Fields();
  const int32_t from = fields.IndexOf(this);
  if (from >= 0) fields.Move(from, v);
}

// An explicit width wins. Otherwise the table value -1 means use Size, and -2 means Precision + 1,
// or 10 when no precision is set; for example, precision 15 gives 16.
int32_t TField::DisplayWidth() const {
  if (display_width_ > 0) return display_width_;
  const int32_t w = DefaultsOf(data_type_).display_width;
  if (w == -1) return size_;
  if (w == -2) return precision_ > 0 ? precision_ + 1 : 10;
  return w;
}

// Calls GetData with no buffer and treats false as null, so a detached field is always null.
bool TField::IsNull() const { return !GetData(nullptr); }

// Base path: a null check followed by the virtual GetAsStringTo. Subclasses below override this to
// read the value once.
bool TField::GetAsStringIfPresent(std::string* out) const {
  if (IsNull()) {
    out->clear();
    return false;
  }
  GetAsStringTo(out);
  return true;
}

// Null when detached; otherwise the data set supplies the value as seen in the old-value state.
Variant TField::OldValue() const {
  if (!data_set_) return Variant::Null();
  return data_set_->FieldValueInState(*this, TDataSetState::dsOldValue);
}

// Same as OldValue, but in the current-value state.
Variant TField::CurValue() const {
  if (!data_set_) return Variant::Null();
  return data_set_->FieldValueInState(*this, TDataSetState::dsCurValue);
}

// False without a data set, which is why detached fields read as null.
bool TField::GetData(void* buffer) const {
  if (!data_set_) return false;
  return data_set_->GetFieldData(this, buffer);
}

// A detached field throws here rather than losing the write.
void TField::SetData(const void* buffer) {
  if (!data_set_)
    throw EDatabaseError("Field '" + field_name_ + "' has no dataset");
  data_set_->SetFieldData(this, buffer);
}

// The pending buffer is visible to the handler only during the call. The scope guard resets it
// even when the handler throws, so a later read never sees a stale pointer.
void TField::Validate(const void* buffer) {
  if (!on_validate_) return;
  validating_buffer_ = buffer;
  auto reset = MakeScopeGuard([this] { validating_buffer_ = nullptr; });
  on_validate_(this);
}

void TField::Change() {
  if (on_change_) on_change_(this);
}

// Always throws. The base conversions below use it as their whole body, so they never return
// normally.
void TField::AccessError(const char* type_name) const {
  throw EDatabaseError("Cannot access field '" + DisplayName() + "' as type " +
                       type_name);
}

// Produces text such as: 70000 is not a valid value for field 'Qty'. The allowed range is -32768
// to 32767.
void TField::RangeError(const std::string& value, const std::string& lo,
                        const std::string& hi) const {
  throw ERangeError(value + " is not a valid value for field '" +
                    DisplayName() + "'. The allowed range is " + lo + " to " +
                    hi);
}

// Each default conversion throws through AccessError and names the requested type, so a subclass
// supports exactly the conversions it overrides.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringImpl(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerImpl(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeIntImpl(int64_t) { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatImpl(double) { AccessError("Float"); }
// Currency falls back to the float conversion, so any field that reads as float also reads as
// currency. A field without a float conversion still throws, naming 'Float'.
Currency TField::GetAsCurrency() const {
  return Currency::FromDouble(GetAsFloat());
}
void TField::SetAsCurrencyImpl(Currency v) { SetAsFloatImpl(v.ToDouble()); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanImpl(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeImpl(TDateTime) { AccessError("DateTime"); }
TBcd TField::GetAsBCD() const { AccessError("BCD"); }
void TField::SetAsBCDImpl(const TBcd&) { AccessError("BCD"); }
TSQLTimeStamp TField::GetAsSQLTimeStamp() const { AccessError("SQLTimeStamp"); }
void TField::SetAsSQLTimeStampImpl(const TSQLTimeStamp&) {
  AccessError("SQLTimeStamp");
}
std::vector<uint8_t> TField::GetAsBytes() const { AccessError("Bytes"); }
void TField::SetAsBytesImpl(const std::vector<uint8_t>&) {
  AccessError("Bytes");
}

// Settings are set only for an attached field; otherwise the context stays default.
VariantContext TField::VariantCtx() const {
  VariantContext ctx;
  if (data_set_) ctx.settings = &data_set_->FormatSettings();
  return ctx;
}

// Checks for null first, so a null field never reaches a typed getter. Each type family then maps
// to one variant kind: the BCD types come back as currency and all date types as a date variant.
Variant TField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  switch (data_type_) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return Variant(GetAsInteger());
    case TFieldType::ftLargeint:
      return Variant(GetAsLargeInt());
    case TFieldType::ftBoolean:
      return Variant(GetAsBoolean());
    case TFieldType::ftFloat:
      return Variant(GetAsFloat());
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return Variant(GetAsCurrency());
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return Variant::FromDate(GetAsDateTime());
    default:
      return Variant(GetAsString());
  }
}

void TField::SetAsVariantImpl(const Variant& v) {
  // A null or empty variant clears the field instead of converting.
  if (v.IsNull() || v.IsEmpty()) {
    Clear();
    return;
  }
  const VariantContext ctx = VariantCtx();
  switch (data_type_) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      SetAsIntegerImpl(v.AsInteger(ctx));
      break;
    case TFieldType::ftLargeint:
      SetAsLargeIntImpl(v.AsInt64(ctx));
      break;
    case TFieldType::ftBoolean:
      SetAsBooleanImpl(v.AsBoolean(ctx));
      break;
    case TFieldType::ftFloat:
      SetAsFloatImpl(v.AsDouble(ctx));
      break;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      SetAsCurrencyImpl(v.AsCurrency(ctx));
      break;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      // A string given to a date field goes through the field's own SetAsStringImpl, which parses
      // by field type (date, time or both) with the field's settings.
      if (v.VarType() == varString)
        SetAsStringImpl(v.AsString(ctx));
      else
        SetAsDateTimeImpl(v.AsDate(ctx));
      break;
    default:
      SetAsStringImpl(v.AsString(ctx));
  }
}

// --- TStringField -----------------------------------------------------------

TStringField::TStringField(TFieldType type) : TField(type) {}

// Builds the result through GetAsStringTo, so a null field gives an empty string.
std::string TStringField::GetAsString() const {
  std::string out;
  GetAsStringTo(&out);
  return out;
}

// Reads the value once through GetAsStringIfPresent.
void TStringField::GetAsStringTo(std::string* out) const {
  GetAsStringIfPresent(out);
}

bool TStringField::GetAsStringIfPresent(std::string* out) const {
  ValueBuffer b(*this);
  if (!b.present) {
    out->clear();
    return false;
  }
  // Bounded by Size, never by the terminator alone.
  const size_t limit = static_cast<size_t>(DataSize() > 0 ? DataSize() - 1 : 0);
  const char* p = reinterpret_cast<const char*>(b.data());
  out->assign(p, strnlen(p, limit));
  return true;
}

void TStringField::SetAsStringImpl(const std::string& v) {
  // The buffer is DataSize bytes, at least 1. Sizes up to 72 bytes use the stack array.
  const size_t size = static_cast<size_t>(std::max(DataSize(), 1));
  uint8_t small[72];
  std::vector<uint8_t> heap;
  uint8_t* buf = small;
  if (size > sizeof small) {
    heap.resize(size);
    buf = heap.data();
  }
  // Longer text is cut to Size bytes and the rest is zero-filled, so the stored value is always
  // terminated; "abcdefg" with Size 5 stores "abcde" plus a NUL.
  const size_t n = std::min(v.size(), size - 1);
  std::memcpy(buf, v.data(), n);
  std::memset(buf + n, 0, size - n);
  SetData(buf);
}

// The whole trimmed text must be an integer, so "12.5" throws EConvertError.
int32_t TStringField::GetAsInteger() const {
  return static_cast<int32_t>(ParseInt64(GetAsString(), INT32_MIN, INT32_MAX));
}
void TStringField::SetAsIntegerImpl(int32_t v) {
  SetAsStringImpl(std::to_string(v));
}
int64_t TStringField::GetAsLargeInt() const {
  return ParseInt64(GetAsString(), INT64_MIN, INT64_MAX);
}
void TStringField::SetAsLargeIntImpl(int64_t v) {
  SetAsStringImpl(std::to_string(v));
}
double TStringField::GetAsFloat() const {
  return ParseFloat(*this, GetAsString());
}
void TStringField::SetAsFloatImpl(double v) {
  SetAsStringImpl(FloatText(*this, v));
}
// Only the first character counts: "Yes" and "true" give true, while "", "1" and anything else
// give false.
bool TStringField::GetAsBoolean() const {
  const std::string s = GetAsString();
  return !s.empty() &&
         (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}
// Writes "T" or "F", which GetAsBoolean reads back.
void TStringField::SetAsBooleanImpl(bool v) { SetAsStringImpl(v ? "T" : "F"); }

TGuidField::TGuidField() : TStringField(TFieldType::ftGuid) {}

// --- numeric ----------------------------------------------------------------

TNumericField::TNumericField(TFieldType type) : TField(type) {
  // Numeric fields default to right alignment.
  SetAlignment(TAlignment::taRightJustify);
}

// Blank text clears the field. Any other text is parsed as a float and handed to the subclass's
// SetAsFloatImpl, so that subclass's range rules apply.
void TNumericField::SetAsStringImpl(const std::string& v) {
  if (Trimmed(v).empty()) {
    Clear();
    return;
  }
  SetAsFloatImpl(ParseFloat(*this, v));
}

// Sets the storage limits by type: int16 for smallint, 0 to 65535 for word, and int32 for the rest
// (Integer, AutoInc).
TIntegerField::TIntegerField(TFieldType type) : TNumericField(type) {
  switch (type) {
    case TFieldType::ftSmallint:
      min_ = INT16_MIN;
      max_ = INT16_MAX;
      break;
    case TFieldType::ftWord:
      min_ = 0;
      max_ = UINT16_MAX;
      break;
    default:
      min_ = INT32_MIN;
      max_ = INT32_MAX;
  }
}

// MinValue and MaxValue apply only when one of them is nonzero. With MinValue 0 and MaxValue 100,
// a smallint field gives Low 0 and High 100.
int64_t TIntegerField::Low() const {
  return (min_value_ != 0 || max_value_ != 0) ? std::max(min_, min_value_)
                                              : min_;
}
int64_t TIntegerField::High() const {
  return (min_value_ != 0 || max_value_ != 0) ? std::min(max_, max_value_)
                                              : max_;
}

namespace {

// The value of an integer field of f's type stored at p.
int32_t IntegerAt(const TField& f, const uint8_t* p) {
  switch (f.DataType()) {
    case TFieldType::ftSmallint:
      return Load<int16_t>(p);
    case TFieldType::ftWord:
      return Load<uint16_t>(p);
    default:
      return Load<int32_t>(p);
  }
}

}  // namespace

// A null field reads as 0.
int32_t TIntegerField::GetAsInteger() const {
  ValueBuffer b(*this);
  return b.present ? IntegerAt(*this, b.data()) : 0;
}

void TIntegerField::SetAsIntegerImpl(int32_t v) {
  // Checked before the narrowing casts below, so a value can never wrap on store.
  if (v < Low() || v > High())
    RangeError(std::to_string(v), std::to_string(Low()),
               std::to_string(High()));
  // Zeroed, so the upper two bytes stay 0 when a 2-byte type is stored.
  uint8_t buf[4] = {};
  switch (DataType()) {
    case TFieldType::ftSmallint:
      StoreTo<int16_t>(buf, static_cast<int16_t>(v));
      break;
    case TFieldType::ftWord:
      StoreTo<uint16_t>(buf, static_cast<uint16_t>(v));
      break;
    default:
      StoreTo<int32_t>(buf, v);
  }
  SetData(buf);
}

void TIntegerField::SetAsLargeIntImpl(int64_t v) {
  // Checked in 64 bits before narrowing, so 4294967296 is refused instead of being truncated to 0.
  if (v < Low() || v > High())
    RangeError(std::to_string(v), std::to_string(Low()),
               std::to_string(High()));
  SetAsIntegerImpl(static_cast<int32_t>(v));
}

void TIntegerField::SetAsFloatImpl(double v) {
  // nearbyint follows the current rounding mode; under the default round-to-nearest-even, 2.5
  // becomes 2 and 3.5 becomes 4. The negated comparison also rejects NaN.
  const double r = std::nearbyint(v);
  if (!(r >= static_cast<double>(Low()) && r <= static_cast<double>(High())))
    RangeError(FloatText(*this, v), std::to_string(Low()),
               std::to_string(High()));
  SetAsIntegerImpl(static_cast<int32_t>(r));
}

std::string TIntegerField::GetAsString() const { return PresentText(*this); }

bool TIntegerField::GetAsStringIfPresent(std::string* out) const {
  // Formats straight from the buffer with a single read, appending into the reused string.
  return ReadText(*this, out, [this](const uint8_t* p, std::string& text) {
    AppendIntToStr(text, IntegerAt(*this, p));
  });
}

void TIntegerField::SetAsStringImpl(const std::string& v) {
  if (Trimmed(v).empty()) {
    Clear();
    return;
  }
  // Parsed as int64 so that the largeint path can do the range check. On a smallint, "70000"
  // raises a range error, while "1.5" raises EConvertError because decimals are refused.
  const int64_t n = ParseInt64(v, INT64_MIN, INT64_MAX);
  SetAsLargeIntImpl(n);
}

TLargeintField::TLargeintField() : TNumericField(TFieldType::ftLargeint) {}

int64_t TLargeintField::GetAsLargeInt() const {
  ValueBuffer b(*this);
  // A null field reads as 0.
  return b.present ? Load<int64_t>(b.data()) : 0;
}
// Every int64 value is accepted, so no range check is made.
void TLargeintField::SetAsLargeIntImpl(int64_t v) {
  uint8_t buf[8];
  StoreTo<int64_t>(buf, v);
  SetData(buf);
}
int32_t TLargeintField::GetAsInteger() const {
  // Values outside int32 throw ERangeError rather than being truncated.
  const int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX)
    throw ERangeError(std::to_string(v) + " is not a valid integer value");
  return static_cast<int32_t>(v);
}
void TLargeintField::SetAsFloatImpl(double v) {
  // Truncates toward zero; values outside the 64-bit range are refused.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
    RangeError(FloatText(*this, v), std::to_string(INT64_MIN),
               std::to_string(INT64_MAX));
  SetAsLargeIntImpl(static_cast<int64_t>(v));
}
std::string TLargeintField::GetAsString() const { return PresentText(*this); }

bool TLargeintField::GetAsStringIfPresent(std::string* out) const {
  // Formats straight from the buffer with a single read.
  return ReadText(*this, out, [](const uint8_t* p, std::string& text) {
    AppendIntToStr(text, Load<int64_t>(p));
  });
}
void TLargeintField::SetAsStringImpl(const std::string& v) {
  if (Trimmed(v).empty()) {
    Clear();
    return;
  }
  // Only integer text is accepted; "1.5" throws EConvertError.
  SetAsLargeIntImpl(ParseInt64(v, INT64_MIN, INT64_MAX));
}

TFloatField::TFloatField(TFieldType type) : TNumericField(type) {}

double TFloatField::GetAsFloat() const {
  ValueBuffer b(*this);
  // A null field reads as 0.0.
  return b.present ? Load<double>(b.data()) : 0.0;
}
void TFloatField::SetAsFloatImpl(double v) {
  // The range applies only when MinValue or MaxValue is nonzero, and then NaN is refused too.
  if ((min_value_ != 0 || max_value_ != 0) &&
      !(v >= min_value_ && v <= max_value_))
    RangeError(FloatText(*this, v), FloatText(*this, min_value_),
               FloatText(*this, max_value_));
  uint8_t buf[8];
  StoreTo<double>(buf, v);
  SetData(buf);
}
int32_t TFloatField::GetAsInteger() const {
  // Rounds with nearbyint and then checks against int32, so 2147483647.4 passes and 2147483648.0
  // throws.
  const double r = std::nearbyint(GetAsFloat());
  if (!(r >= INT32_MIN && r <= INT32_MAX))
    throw ERangeError(FloatText(*this, r) + " is not a valid integer value");
  return static_cast<int32_t>(r);
}
int64_t TFloatField::GetAsLargeInt() const {
  // Uses the same rounding as GetAsInteger, checked against the int64 range with an exclusive
  // upper bound at 2^63.
  const double r = std::nearbyint(GetAsFloat());
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw ERangeError(FloatText(*this, r) + " is not a valid integer value");
  return static_cast<int64_t>(r);
}
std::string TFloatField::GetAsString() const { return PresentText(*this); }

bool TFloatField::GetAsStringIfPresent(std::string* out) const {
  return ReadText(*this, out, [this](const uint8_t* p, std::string& text) {
    // Formats from the buffer with the field's format settings and a single read.
    AppendFloatToStr(text, Load<double>(p), SettingsOf(*this));
  });
}
void TFloatField::SetAsStringImpl(const std::string& v) {
  // Blank text clears the field. Other text is parsed as a float and reaches this class's
  // SetAsFloatImpl, where the MinValue and MaxValue check applies.
  TNumericField::SetAsStringImpl(v);
}

TBCDField::TBCDField(TFieldType type) : TNumericField(type) {}

TBcd TBCDField::GetAsBCD() const {
  ValueBuffer b(*this);
  TBcd v;
  // A null field returns a default-constructed TBcd.
  if (b.present) std::memcpy(&v, b.data(), sizeof v);
  return v;
}
void TBCDField::SetAsBCDImpl(const TBcd& v) {
  // Both bounds are compared through double, and only when either bound differs from a default
  // Currency.
  if (min_value_ != platform::Currency() ||
      max_value_ != platform::Currency()) {
    const double d = BcdToDouble(v);
    if (!(d >= min_value_.ToDouble() && d <= max_value_.ToDouble()))
      RangeError(BcdToStr(v, SettingsOf(*this)),
                 FloatText(*this, min_value_.ToDouble()),
                 FloatText(*this, max_value_.ToDouble()));
  }
  uint8_t buf[sizeof(TBcd)];
  std::memcpy(buf, &v, sizeof v);
  SetData(buf);
}
Currency TBCDField::GetAsCurrency() const {
  platform::Currency c;
  // A null field gives a default Currency. A BCD value that does not fit Currency throws
  // EBcdOverflowException.
  if (!IsNull() && !BCDToCurr(GetAsBCD(), c))
    throw EBcdOverflowException(kSBcdOverflow);
  return c;
}
void TBCDField::SetAsCurrencyImpl(platform::Currency v) {
  TBcd b;
  // CurrToBCD is given 32 and Size. A false result throws before anything is stored.
  if (!CurrToBCD(v, b, 32, Size())) throw EBcdOverflowException(kSBcdOverflow);
  SetAsBCDImpl(b);
}
double TBCDField::GetAsFloat() const {
  return IsNull() ? 0.0 : BcdToDouble(GetAsBCD());
}
void TBCDField::SetAsFloatImpl(double v) {
  // A float goes to Currency and then to BCD, so the limits of both conversions apply.
  SetAsCurrencyImpl(platform::Currency::FromDouble(v));
}
int32_t TBCDField::GetAsInteger() const {
  // Rounds the float value with nearbyint.
  return static_cast<int32_t>(std::nearbyint(GetAsFloat()));
}
void TBCDField::SetAsIntegerImpl(int32_t v) {
  SetAsCurrencyImpl(platform::Currency::FromInt(v));
}
std::string TBCDField::GetAsString() const {
  // Null gives an empty string; otherwise BcdToStr formats the value with the field's settings.
  return IsNull() ? std::string() : BcdToStr(GetAsBCD(), SettingsOf(*this));
}
void TBCDField::SetAsStringImpl(const std::string& v) {
  TNumericField::SetAsStringImpl(v);
}

TBooleanField::TBooleanField() : TField(TFieldType::ftBoolean) {}

bool TBooleanField::GetAsBoolean() const {
  ValueBuffer b(*this);
  // Any nonzero int16 reads as true; a null field reads as false.
  return b.present && Load<int16_t>(b.data()) != 0;
}
void TBooleanField::SetAsBooleanImpl(bool v) {
  uint8_t buf[2];
  StoreTo<int16_t>(buf, v ? 1 : 0);
  SetData(buf);
}
std::string TBooleanField::GetAsString() const {
  if (IsNull()) return {};
  return GetAsBoolean() ? "True" : "False";
}
void TBooleanField::SetAsStringImpl(const std::string& v) {
  // Case-insensitive on trimmed text: " yes " gives true, "n" gives false, "1" throws
  // EDatabaseError, and blank text clears the field.
  const std::string s = internal::UpperNameAscii(Trimmed(v));
  if (s.empty()) {
    Clear();
  } else if (s == "TRUE" || s == "T" || s == "Y" || s == "YES") {
    SetAsBooleanImpl(true);
  } else if (s == "FALSE" || s == "F" || s == "N" || s == "NO") {
    SetAsBooleanImpl(false);
  } else {
    throw EDatabaseError("'" + v +
                         "' is not a valid boolean value for field '" +
                         DisplayName() + "'");
  }
}

// --- dates ------------------------------------------------------------------

TDateTimeField::TDateTimeField(TFieldType type) : TField(type) {}

namespace {

// The value of a date/time field of f's type stored at p.
TDateTime DateTimeAt(const TField& f, const uint8_t* p) {
  // A date is an int32 day value with zero time. A time is an int32 paired with the fixed date
  // kDateDelta. Every other type is a double of milliseconds.
  TTimeStamp ts;
  switch (f.DataType()) {
    case TFieldType::ftDate:
      ts.Date = Load<int32_t>(p);
      ts.Time = 0;
      break;
    case TFieldType::ftTime:
      ts.Date = kDateDelta;
      ts.Time = Load<int32_t>(p);
      break;
    default:
      return MSecsToDateTime(Load<double>(p));
  }
  return TimeStampToDateTime(ts);
}

}  // namespace

TDateTime TDateTimeField::GetAsDateTime() const {
  ValueBuffer b(*this);
  // A null field reads as 0.0.
  return b.present ? DateTimeAt(*this, b.data()) : 0.0;
}

void TDateTimeField::SetAsDateTimeImpl(TDateTime v) {
  // A date outside the calendar would be stored but could not be read back
  // (nor written as text): refused here, before anything is stored.
  if (DataType() != TFieldType::ftTime && !IsCalendarDateTime(v))
    throw EConvertError(kSDateEncodeError);
  const TTimeStamp ts = DateTimeToTimeStamp(v);
  // Zeroed 8-byte buffer: date and time values use the first 4 bytes, and the datetime double uses
  // all 8.
  uint8_t buf[8] = {};
  switch (DataType()) {
    case TFieldType::ftDate:
      StoreTo<int32_t>(buf, ts.Date);
      break;
    case TFieldType::ftTime:
      StoreTo<int32_t>(buf, ts.Time);
      break;
    default:
      StoreTo<double>(buf, DateTimeToMSecs(v));
  }
  SetData(buf);
}

TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const {
  return DateTimeToSQLTimeStamp(GetAsDateTime());
}
void TDateTimeField::SetAsSQLTimeStampImpl(const TSQLTimeStamp& v) {
  // Goes through SetAsDateTimeImpl, so the calendar check applies here too.
  SetAsDateTimeImpl(SQLTimeStampToDateTime(v));
}
std::string TDateTimeField::GetAsString() const { return PresentText(*this); }

bool TDateTimeField::GetAsStringIfPresent(std::string* out) const {
  // Converts and formats from a single read of the buffer.
  return ReadText(*this, out, [this](const uint8_t* p, std::string& text) {
    text = DateTimeText(*this, DateTimeAt(*this, p));
  });
}
void TDateTimeField::SetAsStringImpl(const std::string& v) {
  if (Trimmed(v).empty()) {
    Clear();
    return;
  }
  // Blank text clears the field. ParseDateTime chooses the parser by type.
  SetAsDateTimeImpl(ParseDateTime(*this, v));
}

TSQLTimeStampField::TSQLTimeStampField() : TField(TFieldType::ftTimeStamp) {}

// The 16-byte layout is year as int16 at 0, month to second as uint16 at 2, 4, 6, 8 and 10, and
// fractions as uint32 at 12, matching FieldDataSize and the writer below. A null field returns a
// default TSQLTimeStamp.
TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
  ValueBuffer b(*this);
  TSQLTimeStamp v;
  if (b.present) {
    const uint8_t* p = b.data();
    v.Year = Load<int16_t>(p);
    v.Month = Load<uint16_t>(p + 2);
    v.Day = Load<uint16_t>(p + 4);
    v.Hour = Load<uint16_t>(p + 6);
    v.Minute = Load<uint16_t>(p + 8);
    v.Second = Load<uint16_t>(p + 10);
    v.Fractions = Load<uint32_t>(p + 12);
  }
  return v;
}
void TSQLTimeStampField::SetAsSQLTimeStampImpl(const TSQLTimeStamp& v) {
  uint8_t p[16];
  StoreTo<int16_t>(p, v.Year);
  StoreTo<uint16_t>(p + 2, v.Month);
  StoreTo<uint16_t>(p + 4, v.Day);
  StoreTo<uint16_t>(p + 6, v.Hour);
  StoreTo<uint16_t>(p + 8, v.Minute);
  StoreTo<uint16_t>(p + 10, v.Second);
  StoreTo<uint32_t>(p + 12, v.Fractions);
  SetData(p);
}
TDateTime TSQLTimeStampField::GetAsDateTime() const {
  // A null field reads as 0.0.
  return IsNull() ? 0.0 : SQLTimeStampToDateTime(GetAsSQLTimeStamp());
}
void TSQLTimeStampField::SetAsDateTimeImpl(TDateTime v) {
  // The conversion fills every part of the timestamp, and all of it is stored.
  SetAsSQLTimeStampImpl(DateTimeToSQLTimeStamp(v));
}
std::string TSQLTimeStampField::GetAsString() const {
  return IsNull() ? std::string()
                  : DateTimeToStr(GetAsDateTime(), SettingsOf(*this));
}
void TSQLTimeStampField::SetAsStringImpl(const std::string& v) {
  if (Trimmed(v).empty()) {
    Clear();
    return;
  }
  // ftTimeStamp falls to the full date-and-time parser in ParseDateTime.
  SetAsDateTimeImpl(ParseDateTime(*this, v));
}

// --- bytes ------------------------------------------------------------------

TBytesField::TBytesField(TFieldType type) : TField(type) {}

std::vector<uint8_t> TBytesField::GetAsBytes() const {
  ValueBuffer b(*this);
  if (!b.present) return {};
  // For ftBytes, Size bytes come back as they are; for ftVarBytes, a two-byte length prefix is
  // followed by the data.
  if (DataType() == TFieldType::ftVarBytes) {
    // The length is bounded by Size whatever the stored prefix says.
    const size_t n =
        std::min<size_t>(Load<uint16_t>(b.data()), static_cast<size_t>(Size()));
    return std::vector<uint8_t>(b.data() + 2, b.data() + 2 + n);
  }
  return std::vector<uint8_t>(b.data(), b.data() + Size());
}

void TBytesField::SetAsBytesImpl(const std::vector<uint8_t>& v) {
  // Zero-filled, so shorter input leaves the tail at 0.
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  if (DataType() == TFieldType::ftVarBytes) {
    // Length is capped at Size: six bytes written to a Size 4 var-bytes field store the prefix 4
    // and four bytes.
    const size_t n = std::min(v.size(), static_cast<size_t>(Size()));
    StoreTo<uint16_t>(buf.data(), static_cast<uint16_t>(n));
    if (n) std::memcpy(buf.data() + 2, v.data(), n);
  } else {
    // A fixed-bytes value is cut to DataSize bytes.
    const size_t n = std::min(v.size(), buf.size());
    if (n) std::memcpy(buf.data(), v.data(), n);
  }
  SetData(buf.data());
}

std::string TBytesField::GetAsString() const {
  // Byte-for-byte copy; NUL bytes are kept.
  const std::vector<uint8_t> b = GetAsBytes();
  return std::string(b.begin(), b.end());
}
void TBytesField::SetAsStringImpl(const std::string& v) {
  SetAsBytesImpl(std::vector<uint8_t>(v.begin(), v.end()));
}

// --- blobs ------------------------------------------------------------------

TBlobField::TBlobField(TFieldType type) : TField(type), blob_type_(type) {}

std::vector<uint8_t> TBlobField::GetAsBytes() const {
  // Each call opens a fresh read stream from the data set, reads its size, rewinds and reads
  // everything in a single ReadBuffer.
  auto s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this),
                                       TBlobStreamMode::bmRead);
  const int64_t n = s->Size();
  std::vector<uint8_t> out(static_cast<size_t>(n));
  s->SetPosition(0);
  if (n) s->ReadBuffer(out.data(), static_cast<int32_t>(n));
  return out;
}

void TBlobField::SetAsBytesImpl(const std::vector<uint8_t>& v) {
  // Opens a write stream and writes the bytes only when there are some.
  auto s = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (!v.empty()) s->WriteBuffer(v.data(), static_cast<int32_t>(v.size()));
}

std::string TBlobField::GetAsString() const {
  auto s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this),
                                       TBlobStreamMode::bmRead);
  // The string is sized from the stream and filled in one read, so NUL bytes survive.
  std::string out(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}
void TBlobField::SetAsStringImpl(const std::string& v) {
  auto s = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (!v.empty()) s->WriteBuffer(v.data(), static_cast<int32_t>(v.size()));
}

int32_t TBlobField::BlobSize() const {
  // A read stream is opened only to ask for its size.
  auto s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this),
                                       TBlobStreamMode::bmRead);
  return static_cast<int32_t>(s->Size());
}

void TBlobField::LoadFromStream(TStream& src) {
  auto s = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  // The source is rewound first, so all of it is copied; the loop moves 4096-byte chunks until
  // Read returns 0 or less.
  src.SetPosition(0);
  uint8_t chunk[4096];
  for (;;) {
    const int32_t n = src.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    s->WriteBuffer(chunk, n);
  }
}

void TBlobField::SaveToStream(TStream& dst) const {
  // Loads the whole blob into memory first and then writes it at dst's current position.
  const std::vector<uint8_t> b = GetAsBytes();
  if (!b.empty()) dst.WriteBuffer(b.data(), static_cast<int32_t>(b.size()));
}

// --- factory ----------------------------------------------------------------

std::unique_ptr<TField> CreateFieldOfType(TFieldType type) {
  // Each listed type gets its subclass. Any other type becomes a TBlobField when IsBlobFieldType
  // accepts it, and otherwise a plain TField whose typed conversions throw.
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return std::make_unique<TStringField>(type);
    case TFieldType::ftGuid:
      return std::make_unique<TGuidField>();
    case TFieldType::ftSmallint:
      return std::make_unique<TSmallintField>();
    case TFieldType::ftInteger:
      return std::make_unique<TIntegerField>();
    case TFieldType::ftWord:
      return std::make_unique<TWordField>();
    case TFieldType::ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case TFieldType::ftLargeint:
      return std::make_unique<TLargeintField>();
    case TFieldType::ftBoolean:
      return std::make_unique<TBooleanField>();
    case TFieldType::ftFloat:
      return std::make_unique<TFloatField>();
    case TFieldType::ftCurrency:
      return std::make_unique<TCurrencyField>();
    case TFieldType::ftBCD:
      return std::make_unique<TBCDField>();
    case TFieldType::ftFMTBcd:
      return std::make_unique<TFMTBCDField>();
    case TFieldType::ftDate:
      return std::make_unique<TDateField>();
    case TFieldType::ftTime:
      return std::make_unique<TTimeField>();
    case TFieldType::ftDateTime:
      return std::make_unique<TDateTimeField>();
    case TFieldType::ftTimeStamp:
      return std::make_unique<TSQLTimeStampField>();
    case TFieldType::ftBytes:
      return std::make_unique<TBytesField>();
    case TFieldType::ftVarBytes:
      return std::make_unique<TVarBytesField>();
    case TFieldType::ftMemo:
      return std::make_unique<TMemoField>();
    case TFieldType::ftGraphic:
      return std::make_unique<TGraphicField>();
    default:
      if (IsBlobFieldType(type)) return std::make_unique<TBlobField>(type);
      return std::make_unique<TField>(type);
  }
}

// --- TFields ----------------------------------------------------------------

TFields::~TFields() = default;

size_t TFields::FoldHash::operator()(const std::string& s) const {
  // Hashes byte by byte with xor and then multiply, after folding ASCII a-z to upper case, so "id"
  // and "ID" hash alike. It must fold exactly as FoldEq compares, or equal names would land in
  // different buckets.
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    // A byte from 0x81 to 0xFE that has a following byte is hashed together with that next byte,
    // and neither is case-folded; a last byte in that range is hashed alone.
    if (c >= 0x81 && c <= 0xFE && i + 1 < s.size()) {
      h = (h ^ c) * 1099511628211ull;
      c = static_cast<uint8_t>(s[++i]);  // trail byte kept as is
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<uint8_t>(c - 'a' + 'A');
    }
    h = (h ^ c) * 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool TFields::FoldEq::operator()(const std::string& a,
                                 const std::string& b) const {
  // Differing lengths never match. Folding is byte-for-byte, so equal names always have equal
  // length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    // A pair that starts with 0x81 to 0xFE must match exactly in both bytes; only single ASCII
    // letters compare case-insensitively.
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

void TFields::RebuildMap() const {
  map_.clear();
  // Twice the count is reserved so that a rebuild causes no rehash.
  map_.reserve(items_.size() * 2);
  // The first of equal names wins, as a linear search would find it.
  for (const auto& f : items_) map_.emplace(f->FieldName(), f.get());
  map_valid_ = true;
}

TField* TFields::FindField(const std::string& name) const {
  // Rebuilds on first use after a change, so map_ and map_valid_ must be mutable for this const
  // method.
  if (!map_valid_) RebuildMap();
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  // Reports kSFieldNotFound through DatabaseError, with the owning data set, when the name is
  // absent.
  if (!f) DatabaseError(FormatOne(kSFieldNotFound, name), owner_);
  return f;
}

TField* TFields::FieldByNumber(int32_t field_no) const {
  // Linear scan that returns the first data-kind field with that number; calculated or lookup
  // kinds are skipped.
  for (const auto& f : items_)
    if (f->FieldNo() == field_no && f->FieldKind() == TFieldKind::fkData)
      return f.get();
  return nullptr;
}

int32_t TFields::IndexOf(const TField* f) const {
  // Matches by pointer identity and returns -1 when the field is not in the list.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == f) return static_cast<int32_t>(i);
  return -1;
}

TField* TFields::Add(std::unique_ptr<TField> field) {
  // Takes ownership and attaches the owning data set. Duplicate names are allowed, and lookup
  // finds the first of them.
  field->SetDataSetInternal(owner_);
  items_.push_back(std::move(field));
  map_valid_ = false;
  return items_.back().get();
}

void TFields::Move(int32_t from, int32_t to) {
  if (from < 0 || from >= Count()) return;
  // A from index out of range is ignored, and to is clamped. For A B C D, Move(0, 2) gives B C A D
  // and Move(3, 1) gives A D B C.
  to = std::clamp(to, 0, Count() - 1);
  if (from == to) return;
  auto first = items_.begin();
  if (from < to)
    std::rotate(first + from, first + from + 1, first + to + 1);
  else
    std::rotate(first + to, first + from, first + from + 1);
  map_valid_ = false;  // the first of equal names may have changed
}

void TFields::Clear() {
  // Destroys every field. The map is marked invalid, so the next lookup rebuilds it from the empty
  // list.
  items_.clear();
  map_.clear();
  map_valid_ = false;
}

}  // namespace platform
