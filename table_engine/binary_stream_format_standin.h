// STAND-IN (to be replaced when the table engine lands in main): the field
// type and kind enumerations of the data-set contract and the table engine's
// error class, with the same names and ordinals as the real ones
// (platform/field_type.h, table_engine/errors.h). The binary table stream
// layout code needs only these; swapping in the real declarations is a
// matter of replacing the three using-declarations below.
#ifndef TABLE_ENGINE_BINARY_STREAM_FORMAT_STANDIN_H_
#define TABLE_ENGINE_BINARY_STREAM_FORMAT_STANDIN_H_

#include <cstdint>

#include "platform/errors.h"

namespace table_engine {
namespace binfmt_standin {

enum class TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};
inline constexpr int kFieldTypeCount = 38;

enum class TFieldKind : uint8_t {
  fkData,
  fkCalculated,
  fkLookup,
  fkInternalCalc,
  fkAggregate
};

using platform::EDatabaseError;
PLATFORM_DECLARE_EXCEPTION(EMemTableError, EDatabaseError);

}  // namespace binfmt_standin

using binfmt_standin::EMemTableError;
using binfmt_standin::TFieldKind;
using binfmt_standin::TFieldType;

}  // namespace table_engine

#endif  // TABLE_ENGINE_BINARY_STREAM_FORMAT_STANDIN_H_
