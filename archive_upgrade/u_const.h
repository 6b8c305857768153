// The cost-estimating vocabulary of Cairnlift, in the variant of the
// archive-based product line: node kinds, fee variables, resource categories
// and the texts of the estimating model, with the load and unload work of
// the constant unit.
//
// Every table is a constant array of ANSI (code page 936) strings indexed
// from 0; the upgrade does not read them. Tables are built on first use (a
// pure conversion, no I/O) and live until the library is unloaded.
#ifndef ARCHIVE_UPGRADE_U_CONST_H_
#define ARCHIVE_UPGRADE_U_CONST_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/os/env.h"

namespace archive_upgrade {

template <size_t N>
using TStringTable = std::array<std::string, N>;

inline constexpr size_t kFeeVariableCount = 29;
inline constexpr size_t kResourceCategoryCount = 29;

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
// Suffixes of the feature and work-content texts, each with a leading blank.
const std::string& FeatureSuffix();
const std::string& ContentSuffix();

// Resource categories: short and long names, same index.
const TStringTable<kResourceCategoryCount>& ResourceCategoryNames();
const TStringTable<kResourceCategoryCount>& ResourceCategoryLongNames();

// The variables of the constant unit: the host folder and the two category
// arrays, filled at load.
struct UConstVariables {
  std::string host_folder;  // with a trailing delimiter; "" before load
  TStringTable<kResourceCategoryCount> category_names;
  TStringTable<kResourceCategoryCount> category_long_names;
};
const UConstVariables& UConstState();

// Called by the library at load: copies the short and long category names
// into the two arrays, then stores env->HostProgramFolder() (the running
// program's folder, trailing '/'). The current directory is left alone.
void UConstInitialization(platform::Env* env);
// Called at unload: releases the variables.
void UConstFinalization();

}  // namespace archive_upgrade

#endif  // ARCHIVE_UPGRADE_U_CONST_H_
