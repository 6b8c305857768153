// Defaults of the field classes that the data-set contract leaves to the
// class library: the size a field class starts with and its DisplayWidth when
// none was set. Kept in this one table so every place (field creation, the
// binary table stream's field definitions) agrees.
#ifndef PLATFORM_CLASS_LIBRARY_FIELD_DEFAULTS_H_
#define PLATFORM_CLASS_LIBRARY_FIELD_DEFAULTS_H_

#include <cstdint>

#include "platform/class_library/field_type.h"

namespace platform {

struct FieldClassDefaults {
  TFieldType type;
  int32_t size;           // Size of a new field object of this class
  int32_t display_width;  // DisplayWidth when unset; -1: the field's Size;
                          // -2: Precision + 1 when Precision > 0, else 10
  int32_t precision;      // Precision of a new field object (numeric kinds)
};

// Indexed by the ordinal of TFieldType.
inline constexpr FieldClassDefaults kFieldClassDefaults[kFieldTypeCount] = {
    {TFieldType::ftUnknown, 0, 10, 0},
    {TFieldType::ftString, 20, -1, 0},
    {TFieldType::ftSmallint, 0, 10, 0},
    {TFieldType::ftInteger, 0, 10, 0},
    {TFieldType::ftWord, 0, 10, 0},
    {TFieldType::ftBoolean, 0, 5, 0},  // the longer of "True" / "False"
    {TFieldType::ftFloat, 0, 10, 15},
    {TFieldType::ftCurrency, 0, 10, 15},
    {TFieldType::ftBCD, 4, -2, 0},
    {TFieldType::ftDate, 0, 10, 0},
    {TFieldType::ftTime, 0, 10, 0},
    {TFieldType::ftDateTime, 0, 18, 0},
    {TFieldType::ftBytes, 16, 10, 0},
    {TFieldType::ftVarBytes, 16, 10, 0},
    {TFieldType::ftAutoInc, 0, 10, 0},
    {TFieldType::ftBlob, 0, 10, 0},
    {TFieldType::ftMemo, 0, 10, 0},
    {TFieldType::ftGraphic, 0, 10, 0},
    {TFieldType::ftFmtMemo, 0, 10, 0},
    {TFieldType::ftParadoxOle, 0, 10, 0},
    {TFieldType::ftDBaseOle, 0, 10, 0},
    {TFieldType::ftTypedBinary, 0, 10, 0},
    {TFieldType::ftCursor, 0, 10, 0},
    {TFieldType::ftFixedChar, 20, -1, 0},
    {TFieldType::ftWideString, 20, -1, 0},
    {TFieldType::ftLargeint, 0, 15, 0},
    {TFieldType::ftADT, 0, 10, 0},
    {TFieldType::ftArray, 10, 10, 0},
    {TFieldType::ftReference, 0, 10, 0},
    {TFieldType::ftDataSet, 0, 10, 0},
    {TFieldType::ftOraBlob, 0, 10, 0},
    {TFieldType::ftOraClob, 0, 10, 0},
    {TFieldType::ftVariant, 0, 10, 0},
    {TFieldType::ftInterface, 0, 10, 0},
    {TFieldType::ftIDispatch, 0, 10, 0},
    {TFieldType::ftGuid, 38, -1, 0},
    {TFieldType::ftTimeStamp, 0, 18, 0},
    {TFieldType::ftFMTBcd, 8, -2, 15},
};

static_assert([] {
  for (int i = 0; i < kFieldTypeCount; ++i)
    if (Ordinal(kFieldClassDefaults[i].type) != i) return false;
  return true;
}());

inline const FieldClassDefaults& DefaultsOf(TFieldType t) {
  return kFieldClassDefaults[Ordinal(t)];
}

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_FIELD_DEFAULTS_H_
