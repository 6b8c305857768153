/*
 * Adapts a data set to the filter parser and evaluator. FindField answers the parser's name
 * lookups with the field number, the expression type and the field's own spelling of its name.
 * ParserOptionsOf carries the two filter options over, and FieldValue reads the current record's
 * field as a variant.
 */
#include "table_engine/filter_binding.h"

#include <string>

#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"

namespace table_engine {

bool DataSetFilterSchema::FindField(std::string_view name,
                                    platform::ExprFieldInfo* out) const {
  platform::TField* field = data_set_.FindField(std::string(name));
  if (field == nullptr) return false;
  out->field_no = field->FieldNo();
  // The field type's ordinal is looked up in the field-type map; the test shows currency mapping
  // to float and memo to blob.
  out->expr_type =
      platform::ExprTypeOfFieldType(platform::Ordinal(field->DataType()));
  out->name = field->FieldName();
  return true;
}

platform::ExprParserOptions ParserOptionsOf(platform::TFilterOptions options) {
  platform::ExprParserOptions out;
  out.case_insensitive =
      options.Contains(platform::TFilterOption::foCaseInsensitive);
  out.no_partial_compare =
      options.Contains(platform::TFilterOption::foNoPartialCompare);
  return out;
}

platform::Variant DataSetRecordSource::FieldValue(int32_t /*field_no*/,
                                                  std::string_view name) {
  platform::TField* field = data_set_.FieldByName(std::string(name));
  // A null field always reads as Null, whatever AsVariant would return for it.
  if (field->IsNull()) return platform::Variant::Null();
  return field->AsVariant();
}

}  // namespace table_engine
