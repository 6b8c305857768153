// The cost-estimating vocabulary of Barrowlift: node kinds, fee variables,
// resource categories, display formats and the numerals for writing amounts,
// with the load and unload work of the constant and numeral units.
//
// Every table is a constant array of ANSI (code page 936) strings indexed
// from 0 in the order of the estimating model; the upgrade steps do not read
// them. Tables are built on first use (a pure conversion, no I/O) and live
// until the library is unloaded.
#ifndef CONTAINER_UPGRADE_U_CONST_H_
#define CONTAINER_UPGRADE_U_CONST_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/os/env.h"

namespace container_upgrade {

template <size_t N>
using TStringTable = std::array<std::string, N>;

inline constexpr size_t kFeeVariableCount = 26;
inline constexpr size_t kResourceCategoryCount = 31;

// Display formats for 0 to 9 decimal places: zero shown as "-", with
// thousands separators and zero shown as a blank, and plain.
const TStringTable<10>& ZeroDashFormats();
const TStringTable<10>& ThousandsFormats();
const TStringTable<10>& PlainFormats();
// "False", "True" (also the table of the unit of Boolean names).
const TStringTable<2>& BooleanNames();

const TStringTable<5>& NodeKindNames();
const TStringTable<5>& NodeKindShortNames();
const TStringTable<4>& DocumentKindNames();
// Fee-variable codes and their names, same index.
const TStringTable<kFeeVariableCount>& FeeVariableCodes();
const TStringTable<kFeeVariableCount>& FeeVariableNames();
// Index of the fee variable with exactly this code, or -1.
int FeeVariableIndexOf(std::string_view code);
const TStringTable<2>& PartyNames();
const TStringTable<4>& SummaryTargetNames();
const TStringTable<8>& FeeBaseNames();
const TStringTable<5>& RowKindNames();
const TStringTable<5>& TradeNames();
const std::string& ListSeparator();
// Suffixes of the feature and work-content texts, each with a leading blank.
const std::string& FeatureSuffix();
const std::string& ContentSuffix();
// Construction project, single project, unit project.
const TStringTable<3>& ProjectLevelNames();

// Resource categories: short and long names, same index.
const TStringTable<kResourceCategoryCount>& ResourceCategoryNames();
const TStringTable<kResourceCategoryCount>& ResourceCategoryLongNames();

// Numerals: the characters for amounts of money in words (digits 0 to 9,
// ten to trillion, yuan, jiao, fen, li, point, minus, whole) and the digit
// words zero to ten.
const TStringTable<23>& AmountCharacters();
const TStringTable<11>& DigitWords();

// The variables of the constant unit. This build leaves the two category
// arrays empty.
struct UConstVariables {
  std::string host_folder;  // with a trailing delimiter; "" before load
  TStringTable<kResourceCategoryCount> category_names;
  TStringTable<kResourceCategoryCount> category_long_names;
};
const UConstVariables& UConstState();

// Called by the library at load: stores env->HostProgramFolder() (the
// running program's folder, trailing '/') and makes it the process's
// current directory (env->SetCurrentDirectory); whether that succeeds is
// not checked.
void UConstInitialization(platform::Env* env);
// Called at unload: releases the variables.
void UConstFinalization();

// Called at load: saves the floating-point rounding mode, sets
// round-to-nearest and reserves the 8000-byte work buffer. Doubles are
// computed with a 53-bit mantissa on this platform, so there is no
// precision mode to set. At unload the saved rounding mode is restored and
// the buffer released.
void UUtilsInitialization();
void UUtilsFinalization();
// Size of the reserved work buffer (0 when not loaded).
size_t UUtilsBufferSize();

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_U_CONST_H_
