/*
 * Checks Variant against tables of expected results: type codes and names, conversions and their
 * error messages, the comparison order, arithmetic and logic results, faults, and one-dimensional
 * arrays. Ctx() gives one fixed context, so number and date text does not depend on the machine's
 * locale. The dates in these tests show day before month. Describe folds a result into one
 * "Type:text" string, so each table row can state the result kind and the value together.
 */
#include "platform/class_library/variant.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Built once on first call. The lambda copies the fixed CSV settings and sets ReferenceYear. Both
// objects are static, so the settings pointer in ctx stays valid for the whole run.
// compare_strings is left empty, so strings compare with AnsiCompareStr.
const VariantContext& Ctx() {
  static const TFormatSettings fs = [] {
    TFormatSettings s = CsvFixedFormatSettings();
    s.ReferenceYear = 2026;
    return s;
  }();
  static const VariantContext ctx{&fs, nullptr};
  return ctx;
}

// Type and text of a variant, for table checks: "Integer:5".
std::string Describe(const Variant& v) {
  // Null is checked before AsString, because converting Null to text raises. Empty gets its own
  // label so it can't be mistaken for a String holding "".
  if (v.IsNull()) return "Null";
  if (v.IsEmpty()) return "Empty";
  // Uses Ctx, so a date prints as, for example, "Date:08/03/2005".
  return VarTypeAsText(v.VarType()) + ":" + v.AsString(Ctx());
}

TEST(VariantTest, TypeCodesAndNames) {
  EXPECT_EQ(Variant().VarType(), varEmpty);
  EXPECT_EQ(Variant::Null().VarType(), varNull);
  EXPECT_EQ(Variant(true).VarType(), varBoolean);
  EXPECT_EQ(Variant(5).VarType(), varInteger);
  EXPECT_EQ(Variant(int64_t{5}).VarType(), varInt64);
  EXPECT_EQ(Variant(5u).VarType(), varLongWord);
  EXPECT_EQ(Variant(1.5).VarType(), varDouble);
  EXPECT_EQ(Variant(Currency::FromRaw(1)).VarType(), varCurrency);
  EXPECT_EQ(Variant("x").VarType(), varString);
  EXPECT_EQ(Variant::FromDate(1).VarType(), varDate);
  EXPECT_EQ(Variant::FromSmallint(1).VarType(), varSmallint);
  EXPECT_EQ(Variant::FromShortInt(1).VarType(), varShortInt);
  EXPECT_EQ(Variant::FromByte(1).VarType(), varByte);
  EXPECT_EQ(Variant::FromWord(1).VarType(), varWord);
  EXPECT_EQ(Variant::FromSingle(1).VarType(), varSingle);
  // An array of variants reports both flags: varArray | varVariant is 0x200C, named "Array
  // Variant".
  EXPECT_EQ(VarArrayOf({1, 2}).VarType(), varArray | varVariant);
  EXPECT_EQ(VarTypeAsText(varString), "String");
  EXPECT_EQ(VarTypeAsText(varArray | varVariant), "Array Variant");
  EXPECT_EQ(VarTypeAsText(varLongWord), "LongWord");
  // 0x0123 is no known code, so it prints as "$" and four hex digits.
  EXPECT_EQ(VarTypeAsText(0x0123), "$0123");
  EXPECT_TRUE(VarIsNull(Variant::Null()));
  EXPECT_TRUE(VarIsEmpty(Variant()));
}

TEST(VariantTest, Conversions) {
  // Each row is checked through both AsString and AsDouble. True reads as -1. Currency raw 123456
  // is 12.3456, since the raw count is in ten-thousandths. A date's double is its TDateTime.
  // Surrounding spaces stay in the text but don't stop "  3.25 " reading as 3.25. Empty gives ""
  // and 0.
  struct Case {
    Variant v;
    const char* as_string;
    double as_double;
  } cases[] = {
      {Variant(true), "True", -1},
      {Variant(false), "False", 0},
      {Variant(-7), "-7", -7},
      {Variant(2.5), "2.5", 2.5},
      {Variant(1e20), "1E20", 1e20},
      {Variant(Currency::FromRaw(123456)), "12.3456", 12.3456},
      {Variant::FromDate(EncodeDateTime(2005, 3, 7, 14, 5, 9, 0)),
       "07/03/2005 14:05:09", EncodeDateTime(2005, 3, 7, 14, 5, 9, 0)},
      {Variant("  3.25 "), "  3.25 ", 3.25},
      {Variant(), "", 0},
      {Variant::FromSingle(0.5f), "0.5", 0.5},
      // A Single shows the 15 digits of its exact value, as FloatToStr of
      // the widened number does.
      {Variant::FromSingle(0.1f), "0.100000001490116", static_cast<double>(0.1f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.as_string);
    EXPECT_EQ(c.v.AsString(Ctx()), c.as_string);
    EXPECT_EQ(c.v.AsDouble(Ctx()), c.as_double);
  }
  // Rounding to integers is half to even.
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);
  // Half to even: 3.5 goes up to 4, while -2.5 goes to -2.
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInteger(), -2);
  // Raw 25000 is 2.5, which becomes 2; raw -35000 is -3.5, which becomes -4.
  EXPECT_EQ(Variant(Currency::FromRaw(25000)).AsInteger(), 2);
  EXPECT_EQ(Variant(Currency::FromRaw(-35000)).AsInteger(), -4);
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  // "$" marks hex text: $1F is 31.
  EXPECT_EQ(Variant("$1F").AsInteger(), 31);
  // Text is read as a number first, so "2.5" also rounds half to even.
  EXPECT_EQ(Variant("2.5").AsInteger(Ctx()), 2);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  // Currency keeps ten-thousandths: 2.5 is raw 25000 and 3 is raw 30000.
  EXPECT_EQ(Variant(2.5).AsCurrency().raw(), 25000);
  // The fifth decimal doesn't survive: "1.00005" becomes raw 10000.
  EXPECT_EQ(Variant("1.00005").AsCurrency(Ctx()).raw(), 10000);
  EXPECT_EQ(Variant(3).AsCurrency().raw(), 30000);
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_FALSE(Variant("FALSE").AsBoolean());
  // "2" is not True/False text, so it is read as a number; being nonzero, it gives True.
  EXPECT_TRUE(Variant("2").AsBoolean(Ctx()));
  EXPECT_FALSE(Variant(0.0).AsBoolean());
  // Ctx reads day first, so this is 7 March.
  EXPECT_EQ(Variant("07/03/2005").AsDate(Ctx()), EncodeDate(2005, 3, 7));
  // VarToStr gives "" for Null, where AsString would raise.
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  // VarAsType changes the stored type, so Describe shows the new type's name.
  EXPECT_EQ(Describe(VarAsType(Variant("42"), varSmallint, Ctx())),
            "Smallint:42");
  EXPECT_EQ(Describe(VarAsType(Variant(7), varString, Ctx())), "String:7");
  EXPECT_EQ(Describe(VarAsType(Variant(255), varByte, Ctx())), "Byte:255");
}

// Every conversion goes through VarAsType. The handler catches the common base EVariantError, so
// cast and overflow errors are both compared by message text. ADD_FAILURE marks a row that didn't
// throw.
TEST(VariantTest, ConversionErrors) {
  struct Case {
    Variant v;
    TVarType target;
    const char* message;
  } cases[] = {
      {Variant::Null(), varInteger,
       "Could not convert variant of type (Null) into type (Integer)"},
      {Variant::Null(), varString,
       "Could not convert variant of type (Null) into type (String)"},
      {Variant("abc"), varDouble,
       "Could not convert variant of type (String) into type (Double)"},
      {Variant("abc"), varBoolean,
       "Could not convert variant of type (String) into type (Boolean)"},
      {Variant("abc"), varDate,
       "Could not convert variant of type (String) into type (Date)"},
      {Variant(1e10), varInteger,
       "Overflow while converting variant of type (Double) into type "
       "(Integer)"},
      {Variant(70000), varSmallint,
       "Overflow while converting variant of type (Integer) into type "
       "(Smallint)"},
      {Variant(-1), varByte,
       "Overflow while converting variant of type (Integer) into type (Byte)"},
      {VarArrayOf({1}), varInteger,
       "Could not convert variant of type (Array Variant) into type "
       "(Integer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      VarAsType(c.v, c.target, Ctx());
      ADD_FAILURE() << "no exception";
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // NaN has no integer value and raises the overflow error, not the cast error.
  EXPECT_THROW(Variant(std::nan("")).AsInteger(), EVariantOverflowError);
  EXPECT_THROW(Variant::Null().AsBoolean(), EVariantTypeCastError);
}

TEST(VariantTest, ComparisonTable) {
  using R = TVariantRelationship;
  const Variant date = Variant::FromDate(EncodeDate(2005, 3, 7));
  // Rows to note: 2^62 and 2^62+1 would be equal as doubles, so this row shows integers compare
  // exactly. "B" > "a" and "a" < "A" follow locale order, not byte order. "10" against 9 compares
  // as numbers, not as text. True equals -1. Null sorts below 0 and below Empty. NaN is neither
  // equal nor less in either direction.
  struct Case {
    Variant a, b;
    R r;
  } cases[] = {
      {Variant(1), Variant(2), R::vrLessThan},
      {Variant(2), Variant(2.0), R::vrEqual},
      {Variant(int64_t{1} << 62), Variant((int64_t{1} << 62) + 1),
       R::vrLessThan},
      {Variant("abc"), Variant("abd"), R::vrLessThan},
      {Variant("abc"), Variant("abc"), R::vrEqual},
      {Variant("b"), Variant("abc"), R::vrGreaterThan},
      {Variant("B"), Variant("a"), R::vrGreaterThan},  // locale order
      {Variant("a"), Variant("A"), R::vrLessThan},
      {Variant("a"), Variant("B"), R::vrLessThan},
      {Variant("10"), Variant(9), R::vrGreaterThan},  // text read as number
      {Variant(10), Variant("10.0"), R::vrEqual},
      {Variant(true), Variant(false), R::vrLessThan},  // -1 < 0
      {Variant(true), Variant(-1), R::vrEqual},
      {Variant("True"), Variant(true), R::vrEqual},
      {Variant(Currency::FromRaw(15000)), Variant(1.5), R::vrEqual},
      {Variant(Currency::FromRaw(15000)), Variant(2), R::vrLessThan},
      {date, Variant(EncodeDate(2005, 3, 7)), R::vrEqual},
      {date, Variant("07/03/2005"), R::vrEqual},
      {Variant::Null(), Variant::Null(), R::vrEqual},
      {Variant::Null(), Variant(0), R::vrLessThan},
      {Variant(0), Variant::Null(), R::vrGreaterThan},
      {Variant(), Variant(0), R::vrEqual},
      {Variant(), Variant(""), R::vrEqual},
      {Variant(), Variant(), R::vrEqual},
      {Variant(), Variant::Null(), R::vrGreaterThan},
      {Variant(std::nan("")), Variant(1.0), R::vrNotEqual},
  };
  // Rows are traced by number.
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    EXPECT_EQ(VarEqual(c.a, c.b, Ctx()), c.r == R::vrEqual);
    EXPECT_EQ(VarLess(c.a, c.b, Ctx()), c.r == R::vrLessThan);
    EXPECT_EQ(VarLess(c.b, c.a, Ctx()), c.r == R::vrGreaterThan);
    // VarCompareValue gives vrNotEqual whenever Null or Empty meets another value, so the table's
    // order for those rows holds only for VarEqual and VarLess.
    const bool open_kind = c.a.IsNull() || c.a.IsEmpty() || c.b.IsNull() ||
                           c.b.IsEmpty();
    if (!open_kind) {
      EXPECT_EQ(VarCompareValue(c.a, c.b, Ctx()), c.r);
    }
  }
  // VarCompareValue keeps Empty and Null out of the order.
  EXPECT_EQ(VarCompareValue(Variant(), Variant(), Ctx()), R::vrEqual);
  EXPECT_EQ(VarCompareValue(Variant::Null(), Variant::Null(), Ctx()),
            R::vrEqual);
  // Empty against 0 is equal for VarEqual but vrNotEqual here.
  EXPECT_EQ(VarCompareValue(Variant(), Variant(0), Ctx()), R::vrNotEqual);
  EXPECT_EQ(VarCompareValue(Variant(0), Variant::Null(), Ctx()),
            R::vrNotEqual);
  EXPECT_EQ(VarCompareValue(Variant(), Variant::Null(), Ctx()),
            R::vrNotEqual);
  // "abc" must become a number to meet 1, and the cast error passes out of VarCompareValue.
  EXPECT_THROW(VarCompareValue(Variant("abc"), Variant(1), Ctx()),
               EVariantTypeCastError);
  EXPECT_THROW(VarCompareValue(VarArrayOf({1}), Variant(1), Ctx()),
               EVariantInvalidOpError);
  // A context comparison replaces the byte order.
  VariantContext folded = Ctx();
  // Upper-cases copies of both strings, so "abc" and "ABC" compare as 0.
  folded.compare_strings = [](std::string_view a, std::string_view b) {
    std::string x(a), y(b);
    for (char& ch : x) ch = static_cast<char>(std::toupper(ch));
    for (char& ch : y) ch = static_cast<char>(std::toupper(ch));
    return x.compare(y);
  };
  EXPECT_EQ(VarCompareValue(Variant("abc"), Variant("ABC"), folded),
            R::vrEqual);
  // The operators use the default context; these cases don't depend on the settings.
  EXPECT_TRUE(Variant(1) < Variant(2));
  EXPECT_TRUE(Variant("a") == Variant("a"));
  EXPECT_TRUE(Variant(3) >= Variant(3.0));
}

TEST(VariantTest, ArithmeticTable) {
  enum class Op { kAdd, kSub, kMul, kDiv, kIntDiv, kMod, kAnd, kOr, kXor };
  const Variant date = Variant::FromDate(EncodeDate(2005, 3, 7));
  // Integer results that leave 32 bits widen to Int64. A String with a number gives Double, while
  // two strings concatenate. Currency with an integer stays Currency, but with a Double it becomes
  // Double. Date plus or minus days stays a Date, while Date minus Date is a Double count of days.
  struct Case {
    Variant a;
    Op op;
    Variant b;
    // For IntDiv and Mod: -7 IntDiv 2 truncates to -3, and -7 mod 2 is -1. 7.5 rounds half to even
    // to 8, and 8 mod 3 is 2. True + 1 is -1 + 1 = 0. Null wins even over a division by 0, and
    // Empty takes the other operand's kind.
    const char* result;
  } cases[] = {
      {Variant(2), Op::kAdd, Variant(3), "Integer:5"},
      {Variant(INT32_MAX), Op::kAdd, Variant(1), "Int64:2147483648"},
      {Variant(int64_t{2}), Op::kMul, Variant(3), "Int64:6"},
      {Variant(2), Op::kAdd, Variant(0.5), "Double:2.5"},
      {Variant("ab"), Op::kAdd, Variant("cd"), "String:abcd"},
      {Variant("1.5"), Op::kAdd, Variant(1), "Double:2.5"},
      {Variant("2"), Op::kMul, Variant("3"), "Double:6"},
      {Variant(Currency::FromRaw(15000)), Op::kAdd, Variant(1),
       "Currency:2.5"},
      {Variant(Currency::FromRaw(15000)), Op::kMul,
       Variant(Currency::FromRaw(15000)), "Currency:2.25"},
      {Variant(Currency::FromRaw(15000)), Op::kAdd, Variant(0.25),
       "Double:1.75"},
      {date, Op::kAdd, Variant(1), "Date:08/03/2005"},
      {date, Op::kSub, Variant(1), "Date:06/03/2005"},
      {date, Op::kSub, Variant::FromDate(EncodeDate(2005, 3, 1)), "Double:6"},
      {Variant(7), Op::kDiv, Variant(2), "Double:3.5"},
      {Variant(7), Op::kIntDiv, Variant(2), "Integer:3"},
      {Variant(-7), Op::kIntDiv, Variant(2), "Integer:-3"},
      {Variant(-7), Op::kMod, Variant(2), "Integer:-1"},
      {Variant(7.5), Op::kMod, Variant(3), "Integer:2"},  // 8 mod 3
      {Variant(true), Op::kAdd, Variant(1), "Integer:0"},
      {Variant(true), Op::kAnd, Variant(false), "Boolean:False"},
      {Variant(true), Op::kOr, Variant(false), "Boolean:True"},
      {Variant(true), Op::kXor, Variant(true), "Boolean:False"},
      {Variant(true), Op::kAnd, Variant("True"), "Boolean:True"},
      {Variant(12), Op::kAnd, Variant(10), "Integer:8"},
      {Variant(12), Op::kOr, Variant(3), "Integer:15"},
      {Variant(12), Op::kXor, Variant(10), "Integer:6"},
      {Variant::Null(), Op::kAdd, Variant(1), "Null"},
      {Variant(1), Op::kMul, Variant::Null(), "Null"},
      {Variant::Null(), Op::kAnd, Variant(true), "Null"},
      {Variant::Null(), Op::kDiv, Variant(0), "Null"},
      {Variant(), Op::kAdd, Variant(4), "Integer:4"},
      {Variant(), Op::kAdd, Variant("x"), "String:x"},
      {Variant(), Op::kAdd, Variant(), "Empty"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << row++ << " " << c.result);
    // r starts Empty, and every Op case assigns it.
    Variant r;
    switch (c.op) {
      case Op::kAdd: r = VarAdd(c.a, c.b, Ctx()); break;
      case Op::kSub: r = VarSubtract(c.a, c.b, Ctx()); break;
      case Op::kMul: r = VarMultiply(c.a, c.b, Ctx()); break;
      case Op::kDiv: r = VarDivide(c.a, c.b, Ctx()); break;
      case Op::kIntDiv: r = VarIntDiv(c.a, c.b, Ctx()); break;
      case Op::kMod: r = VarMod(c.a, c.b, Ctx()); break;
      case Op::kAnd: r = VarAnd(c.a, c.b, Ctx()); break;
      case Op::kOr: r = VarOr(c.a, c.b, Ctx()); break;
      case Op::kXor: r = VarXor(c.a, c.b, Ctx()); break;
    }
    EXPECT_EQ(Describe(r), c.result);
  }
}

TEST(VariantTest, UnaryOperations) {
  EXPECT_EQ(Describe(VarNot(Variant(true))), "Boolean:False");
  // Not on an integer is bitwise: not 0 is -1. The text "false" is read as a Boolean, so its Not
  // is True.
  EXPECT_EQ(Describe(VarNot(Variant(0))), "Integer:-1");
  EXPECT_EQ(Describe(VarNot(Variant("false"))), "Boolean:True");
  EXPECT_EQ(Describe(VarNot(Variant::Null())), "Null");
  EXPECT_EQ(Describe(VarNegate(Variant(5))), "Integer:-5");
  // -INT32_MIN is 2147483648, which needs 64 bits, so the result widens to Int64.
  EXPECT_EQ(Describe(VarNegate(Variant(INT32_MIN))), "Int64:2147483648");
  EXPECT_EQ(Describe(VarNegate(Variant(1.5))), "Double:-1.5");
  // Raw 5 is 0.0005.
  EXPECT_EQ(Describe(VarNegate(Variant(Currency::FromRaw(5)))),
            "Currency:-0.0005");
  EXPECT_EQ(Describe(VarNegate(Variant::Null())), "Null");
  EXPECT_EQ(Describe(-Variant("2.5")), "Double:-2.5");
}

TEST(VariantTest, ArithmeticFaults) {
  // VarDivide is the real division, so even two integers raise EZeroDivide, not EDivByZero.
  EXPECT_THROW(VarDivide(Variant(1), Variant(0)), EZeroDivide);
  EXPECT_THROW(VarDivide(Variant(0), Variant(0.0)), EInvalidOp);
  EXPECT_THROW(VarIntDiv(Variant(1), Variant(0)), EDivByZero);
  // Mod rounds 0.2 to 0 before dividing, so the integer error is raised.
  EXPECT_THROW(VarMod(Variant(1), Variant(0.2)), EDivByZero);  // 0.2 -> 0
  // The product, 1e600, is beyond a double.
  EXPECT_THROW(VarMultiply(Variant(1e300), Variant(1e300)), EOverflow);
  // Int64 results can't widen further, so leaving 64 bits raises.
  EXPECT_THROW(VarAdd(Variant(INT64_MAX), Variant(1)), EVariantOverflowError);
  // INT64_MIN / -1 would be 2^63, one past INT64_MAX.
  EXPECT_THROW(VarIntDiv(Variant(INT64_MIN), Variant(-1)),
               EVariantOverflowError);
  EXPECT_THROW(VarAdd(Variant("x"), Variant(1)), EVariantTypeCastError);
  try {
    // Arrays take no part in arithmetic; the message is checked as text.
    VarAdd(VarArrayOf({1}), Variant(1));
    ADD_FAILURE();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Invalid variant operation");
  }
}

TEST(VariantTest, Arrays) {
  // Elements may be of different kinds, Null included.
  Variant keys = VarArrayOf({Variant("A"), Variant(7), Variant::Null()});
  EXPECT_TRUE(VarIsArray(keys));
  EXPECT_EQ(VarArrayDimCount(keys), 1);
  // VarArrayOf starts at index 0; dimension 1 is the only one.
  EXPECT_EQ(VarArrayLowBound(keys, 1), 0);
  EXPECT_EQ(VarArrayHighBound(keys, 1), 2);
  EXPECT_EQ(keys.Element(0).AsString(), "A");
  EXPECT_TRUE(keys.Element(2).IsNull());
  EXPECT_THROW(keys.Element(3), EVariantArrayBoundsError);
  EXPECT_THROW(keys.Element(-1), EVariantArrayBoundsError);

  // Copies are independent (copy on write).
  Variant copy = keys;
  // The copy shares its items until this write, which gives the copy its own items, so keys still
  // holds 7.
  copy.SetElement(1, Variant(8));
  EXPECT_EQ(keys.Element(1).AsInteger(), 7);
  EXPECT_EQ(copy.Element(1).AsInteger(), 8);

  // Indexes 0..50 make 51 elements, each starting Empty.
  Variant list = VarArrayCreate(0, 50);
  EXPECT_EQ(VarArrayHighBound(list, 1), 50);
  EXPECT_TRUE(list.Element(50).IsEmpty());
  // Only indexes 5 and 6 exist, so 4 is out of bounds.
  Variant shifted = VarArrayCreate(5, 6);
  shifted.SetElement(6, Variant("x"));
  EXPECT_EQ(shifted.Element(6).AsString(), "x");
  EXPECT_THROW(shifted.Element(4), EVariantArrayBoundsError);

  // 2^31 elements is above kMaxVarArrayElements (2^24).
  EXPECT_THROW(VarArrayCreate(0, INT32_MAX), EVariantArrayCreateError);
  // A high bound below the low bound raises the same create error.
  EXPECT_THROW(VarArrayCreate(5, 3), EVariantArrayCreateError);
  try {
    Variant(1).Element(0);
    ADD_FAILURE();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Variant is not an array");
  }
}

}  // namespace
}  // namespace platform
