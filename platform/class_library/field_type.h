// Field types and kinds of the data-set contract, with the class library's
// ordinals (they appear in messages and in stored streams), and the small
// enumeration-set type that the contract's option sets use.
#ifndef PLATFORM_CLASS_LIBRARY_FIELD_TYPE_H_
#define PLATFORM_CLASS_LIBRARY_FIELD_TYPE_H_

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace platform {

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

inline constexpr int Ordinal(TFieldType t) { return static_cast<int>(t); }

// The nine blob kinds.
inline constexpr bool IsBlobFieldType(TFieldType t) {
  switch (t) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      return true;
    default:
      return false;
  }
}

enum class TFieldKind : uint8_t {
  fkData,
  fkCalculated,
  fkLookup,
  fkInternalCalc,
  fkAggregate
};

// A set of up to 32 members of an enumeration whose ordinals are 0..31.
template <typename E>
class SmallSet {
  static_assert(std::is_enum_v<E>);

 public:
  constexpr SmallSet() = default;
  constexpr SmallSet(std::initializer_list<E> members) {
    for (E e : members) Include(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr SmallSet& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr SmallSet& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr static SmallSet FromBits(uint32_t bits) {
    SmallSet s;
    s.bits_ = bits;
    return s;
  }
  friend constexpr bool operator==(SmallSet a, SmallSet b) {
    return a.bits_ == b.bits_;
  }

 private:
  static constexpr uint32_t Bit(E e) {
    return uint32_t{1} << static_cast<unsigned>(e);
  }
  uint32_t bits_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_FIELD_TYPE_H_
