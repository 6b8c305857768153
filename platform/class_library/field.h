// Field objects of the data-set contract (TField and its typed classes) and
// the field list of a data set (TFields).
//
// A field never holds a value itself: every read goes through its data set's
// GetFieldData into a buffer of DataSize() bytes in the record format of its
// type, every write through SetFieldData (which validates, refuses writes
// outside edit states and marks the change). Blob kinds go through the data
// set's blob streams instead.
//
// Record formats (DataSize bytes):
//   String/FixedChar  Size chars + zero     Guid      38 chars + zero
//   Smallint int16    Word uint16           Boolean   int16 (0 false)
//   Integer/AutoInc int32   Largeint int64  Float/Currency double
//   BCD/FMTBcd TBcd (34)    Date int32 day number (0001-01-01 is day 1)
//   Time int32 ms of day    DateTime double ms of the time-stamp calendar
//   TimeStamp TSQLTimeStamp (16)   Bytes Size bytes   VarBytes uint16 + Size
#ifndef PLATFORM_CLASS_LIBRARY_FIELD_H_
#define PLATFORM_CLASS_LIBRARY_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/class_library/field_type.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "platform/text/bcd.h"
#include "platform/text/currency.h"
#include "platform/text/date_time.h"

namespace platform {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

// Display and provider settings of a field. The data set keeps them with the
// field and copies them; they do not change how values are stored.
enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum class TProviderFlag : uint8_t { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = SmallSet<TProviderFlag>;

enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// Bytes one value of a field of this type and size takes in a record buffer
// (0 for blob kinds and structured types).
int32_t FieldDataSize(TFieldType type, int32_t size);

class TField {
 public:
  explicit TField(TFieldType type);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string v);
  const std::string& FullName() const { return field_name_; }
  TFieldType DataType() const { return data_type_; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t v);
  int32_t FieldNo() const { return field_no_; }
  void SetFieldNo(int32_t v) { field_no_ = v; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind v) { field_kind_ = v; }
  TDataSet* DataSet() const { return data_set_; }
  // Offset of a calculated field's slot in the calculated area.
  int32_t Offset() const { return offset_; }
  void SetOffset(int32_t v) { offset_ = v; }

  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  // DisplayLabel is the FieldName unless a label was set.
  const std::string& DisplayLabel() const {
    return display_label_.empty() ? field_name_ : display_label_;
  }
  void SetDisplayLabel(std::string v) { display_label_ = std::move(v); }
  const std::string& DisplayName() const { return DisplayLabel(); }
  const std::string& EditMask() const { return edit_mask_; }
  void SetEditMask(std::string v) { edit_mask_ = std::move(v); }
  // The class default (kFieldClassDefaults) until a width is set.
  int32_t DisplayWidth() const;
  void SetDisplayWidth(int32_t v) { display_width_ = v; }
  const std::string& DefaultExpression() const { return default_expression_; }
  void SetDefaultExpression(std::string v) {
    default_expression_ = std::move(v);
  }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t v) { precision_ = v; }
  // Left justified, numeric fields right justified, until set.
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v) { alignment_ = v; }
  // [pfInUpdate, pfInWhere] until set.
  TProviderFlags ProviderFlags() const { return provider_flags_; }
  void SetProviderFlags(TProviderFlags v) { provider_flags_ = v; }
  // Position in its data set's fields (-1 without data set); setting it
  // moves the field there (clamped to the last position).
  int32_t Index() const;
  void SetIndex(int32_t v);

  // Lookup settings (a lookup field has the kind fkLookup): the fields of
  // this data set that hold the key, the data set looked in (not owned), its
  // key fields and the field whose value is shown.
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(std::string v) { key_fields_ = std::move(v); }
  TDataSet* LookupDataSet() const { return lookup_data_set_; }
  void SetLookupDataSet(TDataSet* v) { lookup_data_set_ = v; }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(std::string v) { lookup_key_fields_ = std::move(v); }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(std::string v) {
    lookup_result_field_ = std::move(v);
  }

  const TFieldNotifyEvent& OnValidate() const { return on_validate_; }
  void SetOnValidate(TFieldNotifyEvent e) { on_validate_ = std::move(e); }
  const TFieldNotifyEvent& OnChange() const { return on_change_; }
  void SetOnChange(TFieldNotifyEvent e) { on_change_ = std::move(e); }

  // Bytes of this field's value in a record buffer.
  int32_t DataSize() const { return FieldDataSize(data_type_, size_); }
  virtual bool IsBlob() const { return false; }
  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  // Raw access in the record format: GetData copies DataSize() bytes into
  // buffer (which may be null: presence test only) and tells whether a value
  // is present; SetData stores them (null buffer: null value).
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);

  // Runs OnValidate while the value being stored is pending (called by the
  // data set before it stores; a raising handler stops the store).
  void Validate(const void* buffer);
  const void* ValidatingBuffer() const { return validating_buffer_; }
  // Fires OnChange (after a store).
  void Change();

  std::string AsString() const { return GetAsString(); }
  // AsString into *out (replaced; its storage is reused, so a loop over
  // many values need not allocate for each).
  void AsStringTo(std::string* out) const { GetAsStringTo(out); }
  // AsString into *out and whether the field holds a value (false, with an
  // empty text, for a null field): one read of the value where the kind
  // allows, where IsNull and AsString read it twice or three times.
  bool AsStringIfPresent(std::string* out) const {
    return GetAsStringIfPresent(out);
  }
  void SetAsString(const std::string& v) { SetAsStringImpl(v); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t v) { SetAsIntegerImpl(v); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t v) { SetAsLargeIntImpl(v); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double v) { SetAsFloatImpl(v); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(Currency v) { SetAsCurrencyImpl(v); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool v) { SetAsBooleanImpl(v); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime v) { SetAsDateTimeImpl(v); }
  TBcd AsBCD() const { return GetAsBCD(); }
  void SetAsBCD(const TBcd& v) { SetAsBCDImpl(v); }
  TSQLTimeStamp AsSQLTimeStamp() const { return GetAsSQLTimeStamp(); }
  void SetAsSQLTimeStamp(const TSQLTimeStamp& v) { SetAsSQLTimeStampImpl(v); }
  // Null for a null field; otherwise the value as the variant type of the
  // field's kind (text, integer, Int64, Boolean, double, currency, date).
  Variant AsVariant() const { return GetAsVariant(); }
  // Null and Empty clear the field; other values convert by the field type.
  void SetAsVariant(const Variant& v) { SetAsVariantImpl(v); }
  // The value before the pending edit and as stored (the data set's
  // dsOldValue and dsCurValue views); Null without a data set.
  Variant OldValue() const;
  Variant CurValue() const;
  std::vector<uint8_t> AsBytes() const { return GetAsBytes(); }
  void SetAsBytes(const std::vector<uint8_t>& v) { SetAsBytesImpl(v); }

 protected:
  friend class TDataSet;
  friend class TFields;
  void SetDataSetInternal(TDataSet* ds) { data_set_ = ds; }

  virtual std::string GetAsString() const;
  virtual void GetAsStringTo(std::string* out) const { *out = GetAsString(); }
  virtual bool GetAsStringIfPresent(std::string* out) const;
  virtual void SetAsStringImpl(const std::string& v);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerImpl(int32_t v);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntImpl(int64_t v);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatImpl(double v);
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrencyImpl(Currency v);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanImpl(bool v);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeImpl(TDateTime v);
  virtual TBcd GetAsBCD() const;
  virtual void SetAsBCDImpl(const TBcd& v);
  virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
  virtual void SetAsSQLTimeStampImpl(const TSQLTimeStamp& v);
  virtual std::vector<uint8_t> GetAsBytes() const;
  virtual void SetAsBytesImpl(const std::vector<uint8_t>& v);
  virtual Variant GetAsVariant() const;
  virtual void SetAsVariantImpl(const Variant& v);
  VariantContext VariantCtx() const;

  // EDatabaseError "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const char* type_name) const;
  // ERangeError "%s is not a valid value for field '%s'. The allowed range
  // is %s to %s".
  [[noreturn]] void RangeError(const std::string& value, const std::string& lo,
                               const std::string& hi) const;

 private:
  TDataSet* data_set_ = nullptr;
  std::string field_name_;
  TFieldType data_type_;
  int32_t size_ = 0;
  int32_t field_no_ = 0;
  int32_t offset_ = 0;
  int32_t display_width_ = 0;
  int32_t precision_ = 0;
  TFieldKind field_kind_ = TFieldKind::fkData;
  bool required_ = false;
  bool read_only_ = false;
  bool visible_ = true;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TProviderFlags provider_flags_{TProviderFlag::pfInUpdate,
                                 TProviderFlag::pfInWhere};
  std::string display_label_, edit_mask_, default_expression_;
  std::string key_fields_, lookup_key_fields_, lookup_result_field_;
  TDataSet* lookup_data_set_ = nullptr;
  TFieldNotifyEvent on_validate_, on_change_;
  const void* validating_buffer_ = nullptr;
};

// String, FixedChar and (through TGuidField) Guid values: ANSI bytes.
class TStringField : public TField {
 public:
  explicit TStringField(TFieldType type = TFieldType::ftString);
  bool FixedChar() const { return DataType() == TFieldType::ftFixedChar; }
  // Whether the text is translated between character sets (stored; texts
  // are code page 936 throughout).
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool v) { transliterate_ = v; }

 protected:
  std::string GetAsString() const override;
  void GetAsStringTo(std::string* out) const override;
  bool GetAsStringIfPresent(std::string* out) const override;
  void SetAsStringImpl(const std::string& v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerImpl(int32_t v) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntImpl(int64_t v) override;
  double GetAsFloat() const override;
  void SetAsFloatImpl(double v) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanImpl(bool v) override;

 private:
  bool transliterate_ = true;
};

class TGuidField : public TStringField {
 public:
  TGuidField();
};

// Base of the integer, float, currency and BCD fields.
class TNumericField : public TField {
 public:
  explicit TNumericField(TFieldType type);
  // Display and edit formats (stored with the field).
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string v) { display_format_ = std::move(v); }
  const std::string& EditFormat() const { return edit_format_; }
  void SetEditFormat(std::string v) { edit_format_ = std::move(v); }

 protected:
  void SetAsStringImpl(const std::string& v) override;

 private:
  std::string display_format_, edit_format_;
};

// Smallint, Word, Integer, AutoInc: 32-bit integer access with range checks.
// Values always stay inside the type's range; MinValue and MaxValue (both 0:
// no limit) narrow it further.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TFieldType type = TFieldType::ftInteger);
  int32_t MinValue() const { return min_value_; }
  void SetMinValue(int32_t v) { min_value_ = v; }
  int32_t MaxValue() const { return max_value_; }
  void SetMaxValue(int32_t v) { max_value_ = v; }

 protected:
  std::string GetAsString() const override;
  bool GetAsStringIfPresent(std::string* out) const override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerImpl(int32_t v) override;
  int64_t GetAsLargeInt() const override { return GetAsInteger(); }
  void SetAsLargeIntImpl(int64_t v) override;
  double GetAsFloat() const override { return GetAsInteger(); }
  void SetAsFloatImpl(double v) override;
  bool GetAsBoolean() const override { return GetAsInteger() != 0; }
  void SetAsBooleanImpl(bool v) override { SetAsIntegerImpl(v ? 1 : 0); }
  void SetAsStringImpl(const std::string& v) override;

 private:
  // The allowed range: the type's, narrowed by MinValue/MaxValue when set.
  int64_t Low() const;
  int64_t High() const;
  int32_t min_, max_;
  int32_t min_value_ = 0, max_value_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(TFieldType::ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(TFieldType::ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(TFieldType::ftAutoInc) {}
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField();

 protected:
  std::string GetAsString() const override;
  bool GetAsStringIfPresent(std::string* out) const override;
  void SetAsStringImpl(const std::string& v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerImpl(int32_t v) override { SetAsLargeIntImpl(v); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntImpl(int64_t v) override;
  double GetAsFloat() const override {
    return static_cast<double>(GetAsLargeInt());
  }
  void SetAsFloatImpl(double v) override;
};

// Float and Currency: a double. MinValue and MaxValue (both 0: no limit)
// limit the values stored; Currency marks a money display.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TFieldType type = TFieldType::ftFloat);
  double MinValue() const { return min_value_; }
  void SetMinValue(double v) { min_value_ = v; }
  double MaxValue() const { return max_value_; }
  void SetMaxValue(double v) { max_value_ = v; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool v) { currency_ = v; }

 protected:
  std::string GetAsString() const override;
  bool GetAsStringIfPresent(std::string* out) const override;
  void SetAsStringImpl(const std::string& v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerImpl(int32_t v) override { SetAsFloatImpl(v); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntImpl(int64_t v) override {
    SetAsFloatImpl(static_cast<double>(v));
  }
  double GetAsFloat() const override;
  void SetAsFloatImpl(double v) override;
  platform::Currency GetAsCurrency() const override {
    return platform::Currency::FromDouble(GetAsFloat());
  }
  void SetAsCurrencyImpl(platform::Currency v) override {
    SetAsFloatImpl(v.ToDouble());
  }

 private:
  double min_value_ = 0, max_value_ = 0;
  bool currency_ = false;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(TFieldType::ftCurrency) { SetCurrency(true); }
};

// BCD and FMTBcd: the packed decimal record; Size is the number of decimals.
// MinValue and MaxValue (both 0: no limit) limit the values stored.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TFieldType type = TFieldType::ftBCD);
  platform::Currency MinValue() const { return min_value_; }
  void SetMinValue(platform::Currency v) { min_value_ = v; }
  platform::Currency MaxValue() const { return max_value_; }
  void SetMaxValue(platform::Currency v) { max_value_ = v; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool v) { currency_ = v; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerImpl(int32_t v) override;
  double GetAsFloat() const override;
  void SetAsFloatImpl(double v) override;
  platform::Currency GetAsCurrency() const override;
  void SetAsCurrencyImpl(platform::Currency v) override;
  TBcd GetAsBCD() const override;
  void SetAsBCDImpl(const TBcd& v) override;

 private:
  platform::Currency min_value_, max_value_;
  bool currency_ = false;
};

class TFMTBCDField : public TBCDField {
 public:
  TFMTBCDField() : TBCDField(TFieldType::ftFMTBcd) {}
};

class TBooleanField : public TField {
 public:
  TBooleanField();
  // Texts shown for true and false ("Yes;No"; empty: the default texts).
  const std::string& DisplayValues() const { return display_values_; }
  void SetDisplayValues(std::string v) { display_values_ = std::move(v); }

 protected:
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& v) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanImpl(bool v) override;
  int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
  void SetAsIntegerImpl(int32_t v) override { SetAsBooleanImpl(v != 0); }

 private:
  std::string display_values_;
};

// Date, Time, DateTime (record formats differ, see the file comment).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = TFieldType::ftDateTime);
  // Display format (stored with the field).
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string v) { display_format_ = std::move(v); }

 protected:
  std::string GetAsString() const override;
  bool GetAsStringIfPresent(std::string* out) const override;
  void SetAsStringImpl(const std::string& v) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatImpl(double v) override { SetAsDateTimeImpl(v); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeImpl(TDateTime v) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampImpl(const TSQLTimeStamp& v) override;

 private:
  std::string display_format_;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(TFieldType::ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(TFieldType::ftTime) {}
};

class TSQLTimeStampField : public TField {
 public:
  TSQLTimeStampField();

 protected:
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& v) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeImpl(TDateTime v) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatImpl(double v) override { SetAsDateTimeImpl(v); }
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampImpl(const TSQLTimeStamp& v) override;
};

// Bytes (Size bytes) and VarBytes (16-bit length + up to Size bytes).
// AsString carries the raw bytes.
class TBytesField : public TField {
 public:
  explicit TBytesField(TFieldType type = TFieldType::ftBytes);

 protected:
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& v) override;
  std::vector<uint8_t> GetAsBytes() const override;
  void SetAsBytesImpl(const std::vector<uint8_t>& v) override;
};

class TVarBytesField : public TBytesField {
 public:
  TVarBytesField() : TBytesField(TFieldType::ftVarBytes) {}
};

// Every blob kind. Values move through the data set's blob streams; an empty
// value is stored as null.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = TFieldType::ftBlob);
  bool IsBlob() const override { return true; }
  // The blob kind shown for the field (its DataType until set; storage
  // always follows DataType) and whether its text is translated (stored).
  TFieldType BlobType() const { return blob_type_; }
  void SetBlobType(TFieldType v) { blob_type_ = v; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool v) { transliterate_ = v; }
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  int32_t BlobSize() const;
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& v) override;
  std::vector<uint8_t> GetAsBytes() const override;
  void SetAsBytesImpl(const std::vector<uint8_t>& v) override;

 private:
  bool modified_ = false;
  TFieldType blob_type_;
  bool transliterate_ = false;
};

class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(TFieldType::ftMemo) {}
};
class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(TFieldType::ftGraphic) {}
};

// A field object of the class that serves type (a plain TField for types
// without a class of their own; the table refuses those when it lays out).
std::unique_ptr<TField> CreateFieldOfType(TFieldType type);

// The fields of a data set in field order. FieldByName and FindField look a
// name up in a hash table (ASCII case ignored, code page 936 aware).
class TFields {
 public:
  explicit TFields(TDataSet* owner) : owner_(owner) {}
  ~TFields();
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TField* Fields(int32_t i) const {
    return items_.at(static_cast<size_t>(i)).get();
  }
  TField* operator[](int32_t i) const { return Fields(i); }
  // nullptr when no field has that name.
  TField* FindField(const std::string& name) const;
  // Raises EDatabaseError "Field '%s' not found" (with the data set's name).
  TField* FieldByName(const std::string& name) const;
  // The data field with that FieldNo, or nullptr.
  TField* FieldByNumber(int32_t field_no) const;
  int32_t IndexOf(const TField* f) const;
  // Takes ownership; the field's DataSet becomes the owner data set.
  TField* Add(std::unique_ptr<TField> field);
  // Moves the field at from to position to (clamped to the last one).
  void Move(int32_t from, int32_t to);
  void Clear();
  void NameChanged() { map_valid_ = false; }

 private:
  struct FoldHash {
    size_t operator()(const std::string& s) const;
  };
  struct FoldEq {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  void RebuildMap() const;

  TDataSet* owner_;
  std::vector<std::unique_ptr<TField>> items_;
  mutable std::unordered_map<std::string, TField*, FoldHash, FoldEq> map_;
  mutable bool map_valid_ = false;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_FIELD_H_
