// Glue between a data set and the filter parser and evaluator: the parser's
// view of the data set's fields, the data set's filter options as parser
// options, and the record under test read through the data set's fields.
//
// The table switches to dsFilter with the record under test as its filter
// buffer before it evaluates; field reads through DataSetRecordSource then
// see that record.
#ifndef TABLE_ENGINE_FILTER_BINDING_H_
#define TABLE_ENGINE_FILTER_BINDING_H_

#include <cstdint>
#include <string_view>

#include "platform/class_library/data_set.h"
#include "platform/class_library/expr_parser.h"
#include "table_engine/filter_evaluator.h"

namespace table_engine {

// The fields of a data set by name (ASCII case ignored), with their numbers
// and expression types (the field-type map).
class DataSetFilterSchema : public platform::ExprFieldSchema {
 public:
  explicit DataSetFilterSchema(const platform::TDataSet& data_set)
      : data_set_(data_set) {}
  bool FindField(std::string_view name,
                 platform::ExprFieldInfo* out) const override;

 private:
  const platform::TDataSet& data_set_;
};

// foCaseInsensitive and foNoPartialCompare.
platform::ExprParserOptions ParserOptionsOf(platform::TFilterOptions options);

// Field values of the data set's record under test: FieldByName (which
// raises "Field '%s' not found" for a name the data set does not have) read
// as a variant, Null for a null field.
class DataSetRecordSource : public FilterRecordSource {
 public:
  explicit DataSetRecordSource(const platform::TDataSet& data_set)
      : data_set_(data_set) {}
  platform::Variant FieldValue(int32_t field_no,
                               std::string_view name) override;

 private:
  const platform::TDataSet& data_set_;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_FILTER_BINDING_H_
